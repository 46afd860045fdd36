// SPDX-License-Identifier: Apache-2.0
// vorabase_bench: every layer through its generic and dispatched path beside
// its peers and reference loops, and every row of every routine list called
// directly, on one thread. Run it through
// scripts/bench.sh, which adds repetitions, random interleaving and the
// ratio table; --vb_quick takes small sizes for a smoke check, --vb_rows adds
// the entries of every row of every routine list (bench/rows.cpp), --vb_goals
// lists the goal rows and exits.
#include <stdio.h>
#include <string.h>

#include <opencv2/core.hpp>
#include <string>
#include <vector>

#include "bench.h"

namespace {

std::string cpu_model() {
  FILE* f = fopen("/proc/cpuinfo", "r");
  if (f == nullptr) return "unknown";
  char line[512];
  std::string model = "unknown";
  while (fgets(line, sizeof line, f) != nullptr) {
    if (strncmp(line, "model name", 10) == 0) {
      const char* colon = strchr(line, ':');
      if (colon != nullptr) {
        model = colon + 1;
        while (!model.empty() && (model.front() == ' ' || model.front() == '\t')) model.erase(0, 1);
        while (!model.empty() && (model.back() == '\n' || model.back() == ' ')) model.pop_back();
      }
      break;
    }
  }
  fclose(f);
  return model;
}

}  // namespace

int main(int argc, char** argv) {
  vbb::Sizes sizes;
  bool rows = false;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (strcmp(argv[i], "--vb_quick") == 0) {
      sizes.quick = true;
    } else if (strcmp(argv[i], "--vb_rows") == 0) {
      rows = true;
    } else {
      args.push_back(argv[i]);
    }
  }
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;

  // The library starts no threads; its peers get one thread too.
  cv::setNumThreads(1);
  vb::cap_isa_for_testing(vb::kIsaAll);

  vbb::set_min_time(sizes.quick ? 0.005 : 0.1);
  vbb::register_eltwise(sizes);
  vbb::register_pooling(sizes);
  vbb::register_dense(sizes);
  vbb::register_tanh(sizes);
  vbb::register_conv(sizes);
  vbb::register_warp(sizes);
  vbb::register_heads(sizes);
  // The per-row entries quadruple a full run: on request, and always in the
  // quick smoke check so that they keep running.
  if (rows || sizes.quick) vbb::register_rows(sizes);

  vbb::publish_goals();
  benchmark::AddCustomContext("vb.quick", sizes.quick ? "1" : "0");
  benchmark::AddCustomContext("vb.cpu", cpu_model());
  // The instruction sets OpenCV was built for, its dispatched ones starred.
  benchmark::AddCustomContext("vb.opencv_cpu", cv::getCPUFeaturesLine());
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

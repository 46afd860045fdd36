// SPDX-License-Identifier: Apache-2.0
// The reference side of the ARM benchmark: XNNPACK's operators (Debian's
// arm64 package, unpacked beside the build by scripts/bench-arm.sh, never
// installed) on the shapes of main.cpp's convolutions and dense layers, one
// thread, each run between the same marker instructions that icount.c
// counts between. Creation and setup stay outside the span; each operator
// runs once before its span, so nothing done lazily on a first run is
// counted.
//
// stdout, one line per span in the order of the plugin's counts (the first
// span is empty and measures the markers' own cost):
//
//   span <tab> shape <tab> type <tab> MACs <tab> kernels
//
// shape is main.cpp's name of the shape ("32->64,56,k3s1p1", "25088->512"),
// type "qs8" or "f32", and kernels the offsets of the code the operator
// holds in XNNPACK's library ("+cc150,+90860"; "-" for none found).
#define _GNU_SOURCE
#include <dlfcn.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/auxv.h>

#include <xnnpack.h>

__attribute__((noinline)) static void mark(void) { __asm__ volatile("hint #100" ::: "memory"); }

// Every block XNNPACK allocates is noted with its sequence number, so the
// code pointers an operator holds (its micro-kernels, all hidden symbols)
// can be found in the blocks created with it.
enum { kMaxBlocks = 4096 };
static struct {
  void* p;
  size_t n;
  uint64_t seq;
} g_blocks[kMaxBlocks];
static uint64_t g_seq;

static void note(void* p, size_t n) {
  if (p == NULL) return;
  for (int i = 0; i < kMaxBlocks; i++) {
    if (g_blocks[i].p == NULL) {
      g_blocks[i].p = p;
      g_blocks[i].n = n;
      g_blocks[i].seq = g_seq++;
      return;
    }
  }
}

static void forget(void* p) {
  for (int i = 0; i < kMaxBlocks; i++) {
    if (g_blocks[i].p == p) g_blocks[i].p = NULL;
  }
}

static void* a_alloc(void* c, size_t n) {
  (void)c;
  void* p = malloc(n);
  note(p, n);
  return p;
}
static void* a_realloc(void* c, void* p, size_t n) {
  (void)c;
  forget(p);
  void* q = realloc(p, n);
  note(q, n);
  return q;
}
static void a_free(void* c, void* p) {
  (void)c;
  forget(p);
  free(p);
}
static void* a_aligned(void* c, size_t align, size_t n) {
  (void)c;
  void* p = NULL;
  if (posix_memalign(&p, align < sizeof(void*) ? sizeof(void*) : align, n) != 0) return NULL;
  note(p, n);
  return p;
}

static const struct xnn_allocator kAllocator = {NULL, a_alloc, a_realloc, a_free, a_aligned, a_free};

// The offsets into XNNPACK's library of the code pointers held by the blocks
// allocated since sequence number `first` (the operator's record: its
// micro-kernels and compute functions), "+off,+off,...". The script names
// the instruction set of each from the library's disassembly.
static void kernels_of(uint64_t first, char* out, size_t size) {
  Dl_info self;
  uintptr_t seen[64];
  size_t nseen = 0;
  out[0] = '\0';
  if (!dladdr((void*)xnn_run_operator, &self)) return;
  for (int i = 0; i < kMaxBlocks; i++) {
    // The record is a few KiB; the packed weights, far larger, hold no code.
    if (g_blocks[i].p == NULL || g_blocks[i].seq < first || g_blocks[i].n > 65536) continue;
    const uintptr_t* w = (const uintptr_t*)g_blocks[i].p;
    for (size_t k = 0; k < g_blocks[i].n / sizeof *w; k++) {
      Dl_info d;
      if (w[k] == 0 || !dladdr((void*)w[k], &d) || d.dli_fbase != self.dli_fbase) continue;
      const uintptr_t off = w[k] - (uintptr_t)d.dli_fbase;
      size_t j = 0;
      while (j < nseen && seen[j] != off) j++;
      if (j < nseen || nseen == 64) continue;
      seen[nseen++] = off;
      char item[32];
      snprintf(item, sizeof item, "%s+%lx", out[0] ? "," : "", (unsigned long)off);
      if (strlen(out) + strlen(item) < size) strcat(out, item);
    }
  }
}

static uint64_t g_seed = 1;
static uint32_t next(void) {
  g_seed = g_seed * 6364136223846793005ull + 1442695040888963407ull;
  return (uint32_t)(g_seed >> 32);
}
static void* fill_s8(size_t n) {
  int8_t* v = malloc(n ? n : 1);
  for (size_t i = 0; i < n; i++) v[i] = (int8_t)(next() >> 24);
  return v;
}
static void* fill_f32(size_t n) {
  float* v = malloc((n ? n : 1) * sizeof *v);
  for (size_t i = 0; i < n; i++) v[i] = (float)(next() >> 8) / 16777216.0f - 0.5f;
  return v;
}
static void* fill_i32(size_t n, int32_t range) {
  int32_t* v = malloc((n ? n : 1) * sizeof *v);
  for (size_t i = 0; i < n; i++) v[i] = (int32_t)(next() % (uint32_t)(2 * range + 1)) - range;
  return v;
}

static void check(enum xnn_status s, const char* what, const char* shape) {
  if (s != xnn_status_success) {
    fprintf(stderr, "xnnpack: %s %s failed (status %d)\n", what, shape, (int)s);
    exit(1);
  }
}

// Runs a set-up operator once, then once between the markers, and prints
// its span line.
static void measure(xnn_operator_t op, uint64_t first, const char* shape, const char* type, double macs) {
  char kernels[1024];
  kernels_of(first, kernels, sizeof kernels);
  check(xnn_run_operator(op, NULL), "warm-up run", shape);
  mark();
  enum xnn_status s = xnn_run_operator(op, NULL);
  mark();
  check(s, "run", shape);
  printf("span\t%s\t%s\t%.0f\t%s\n", shape, type, macs, kernels[0] ? kernels : "-");
  fflush(stdout);
  xnn_delete_operator(op);
}

struct Shape {
  uint32_t C, K, H, k, s, p;
};

static void conv(const struct Shape* c) {
  const uint32_t out = (c->H + 2 * c->p - c->k) / c->s + 1;
  const size_t in_n = (size_t)c->H * c->H * c->C, out_n = (size_t)out * out * c->K;
  const size_t w_n = (size_t)c->K * c->k * c->k * c->C;
  const double macs = (double)c->K * out * out * c->C * c->k * c->k;
  char shape[64];
  snprintf(shape, sizeof shape, "%u->%u,%u,k%us%up%u", c->C, c->K, c->H, c->k, c->s, c->p);
  {
    int8_t *in = fill_s8(in_n), *w = fill_s8(w_n), *o = malloc(out_n);
    int32_t* b = fill_i32(c->K, 1000);
    xnn_operator_t op = NULL;
    const uint64_t first = g_seq;
    check(xnn_create_convolution2d_nhwc_qs8(c->p, c->p, c->p, c->p, c->k, c->k, c->s, c->s, 1, 1, 1,
                                            c->C, c->K, c->C, c->K, 0, 1.0f, 1.0f, w, b, 0,
                                            (float)(c->C * c->k * c->k) * 64.0f, -128, 127, 0, &op),
          "create qs8 convolution", shape);
    check(xnn_setup_convolution2d_nhwc_qs8(op, 1, c->H, c->H, in, o, NULL), "setup qs8 convolution",
          shape);
    measure(op, first, shape, "qs8", macs);
    free(in), free(w), free(o), free(b);
  }
  {
    float *in = fill_f32(in_n), *w = fill_f32(w_n), *b = fill_f32(c->K);
    float* o = malloc(out_n * sizeof *o);
    xnn_operator_t op = NULL;
    const uint64_t first = g_seq;
    check(xnn_create_convolution2d_nhwc_f32(c->p, c->p, c->p, c->p, c->k, c->k, c->s, c->s, 1, 1, 1,
                                            c->C, c->K, c->C, c->K, w, b, -INFINITY, INFINITY, 0, &op),
          "create f32 convolution", shape);
    check(xnn_setup_convolution2d_nhwc_f32(op, 1, c->H, c->H, in, o, NULL), "setup f32 convolution",
          shape);
    measure(op, first, shape, "f32", macs);
    free(in), free(w), free(o), free(b);
  }
}

static void dense(uint32_t n, uint32_t m) {
  char shape[64];
  snprintf(shape, sizeof shape, "%u->%u", n, m);
  const double macs = (double)n * m;
  {
    int8_t *in = fill_s8(n), *w = fill_s8((size_t)n * m), *o = malloc(m);
    int32_t* b = fill_i32(m, 1000);
    xnn_operator_t op = NULL;
    const uint64_t first = g_seq;
    check(xnn_create_fully_connected_nc_qs8(n, m, n, m, 0, 1.0f, 1.0f, w, b, 0, (float)n * 64.0f,
                                            -128, 127, 0, &op),
          "create qs8 fully connected", shape);
    check(xnn_setup_fully_connected_nc_qs8(op, 1, in, o, NULL), "setup qs8 fully connected", shape);
    measure(op, first, shape, "qs8", macs);
    free(in), free(w), free(o), free(b);
  }
  {
    float *in = fill_f32(n), *w = fill_f32((size_t)n * m), *b = fill_f32(m);
    float* o = malloc(m * sizeof *o);
    xnn_operator_t op = NULL;
    const uint64_t first = g_seq;
    check(xnn_create_fully_connected_nc_f32(n, m, n, m, w, b, -INFINITY, INFINITY, 0, &op),
          "create f32 fully connected", shape);
    check(xnn_setup_fully_connected_nc_f32(op, 1, in, o, NULL), "setup f32 fully connected", shape);
    measure(op, first, shape, "f32", macs);
    free(in), free(w), free(o), free(b);
  }
}

int main(int argc, char** argv) {
  // main.cpp's convolution shapes, and the 5 x 5 first layer of its byte
  // convolution.
  static const struct Shape shapes[] = {
      {3, 32, 112, 3, 1, 1},   {32, 64, 56, 3, 1, 1},   {64, 64, 28, 3, 1, 1},
      {128, 128, 14, 3, 1, 1}, {128, 256, 14, 1, 1, 0}, {16, 32, 28, 5, 1, 2},
      {64, 128, 56, 3, 2, 1},  {3, 32, 112, 5, 1, 2},
  };
  const char* only = argc > 1 ? argv[1] : "";
  check(xnn_initialize(&kAllocator), "initialize", "");
  printf("hwcap asimddp %s\n", (getauxval(AT_HWCAP) & HWCAP_ASIMDDP) ? "yes" : "no");
  mark();
  mark();
  printf("span\t-\tmarkers\t1\t-\n");
  if (strstr("conv", only) || strstr(only, "conv")) {
    for (size_t i = 0; i < sizeof shapes / sizeof shapes[0]; i++) conv(&shapes[i]);
  }
  if (strstr("dense", only) || strstr(only, "dense")) {
    dense(25088, 512);
    dense(512, 512);
  }
  return 0;
}

// SPDX-License-Identifier: Apache-2.0
// Warps and alignment against OpenCV's warpAffine (INTER_LINEAR with
// WARP_INVERSE_MAP, constant border 0, one thread) on the same matrix, and
// the whole alignment against estimateAffinePartial2D (LMEDS) or a plain
// least-squares similarity in double, each followed by warpAffine.
#include <math.h>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "bench.h"
#include "vorabase.h"

namespace vbb {

namespace {

// A window of dw x dh pixels turned by deg degrees, each window step scale
// source pixels long, its centre on the source centre.
struct Case {
  // sw x sh is the source and dw x dh the window, in pixels. The step goes from window to source,
  // so a scale of 1.7 shrinks the picture by 1.7.
  int32_t sw, sh, dw, dh;
  double deg, scale;
  std::string name() const {
    char s[96];
    snprintf(s, sizeof s, "%dx%d->%dx%d,r%g,s%g", sw, sh, dw, dh, deg, scale);
    return s;
  }
  // Maps window coordinates to source coordinates, the direction WARP_INVERSE_MAP expects. The
  // translation is the source centre minus the turned window centre: for 640 x 480 to 112 x 112 at
  // 15 degrees and scale 1.7, c is about 1.642 and s about 0.440, so tx = 319.5 - 55.5 * (1.642 -
  // 0.440), about 252.8.
  AffineMatrix matrix() const {
    const double t = deg * 3.14159265358979323846 / 180.0;
    const double c = scale * cos(t), s = scale * sin(t);
    // Coordinates count pixel centres from 0, so the middle of 112 columns is 55.5, not 56.
    const double wx = (dw - 1) / 2.0, wy = (dh - 1) / 2.0;
    const double sx = (sw - 1) / 2.0, sy = (sh - 1) / 2.0;
    return {static_cast<float>(c),
            static_cast<float>(-s),
            static_cast<float>(s),
            static_cast<float>(c),
            static_cast<float>(sx - (c * wx - s * wy)),
            static_cast<float>(sy - (s * wx + c * wy))};
  }
};

// Five landmarks of a 112 x 112 face window (eyes, nose tip, mouth corners),
// stretched to the window.
std::vector<Point2f> window_template(const Case& c) {
  static const float kFace[5][2] = {
      {38.29f, 51.70f}, {73.53f, 51.50f}, {56.03f, 71.74f}, {41.55f, 92.37f}, {70.73f, 92.20f}};
  std::vector<Point2f> t;
  // The axes stretch separately, so a 1920 x 1080 window gets a widened face. An exact similarity
  // to the source still exists, because detected maps these same stretched points.
  for (const auto& p : kFace) t.push_back({p[0] * c.dw / 112.0f, p[1] * c.dh / 112.0f});
  return t;
}

// The template mapped through the case's matrix, moved by up to jitter pixels
// (a detector's noise), in source coordinates.
std::vector<Point2f> detected(const Case& c, float jitter) {
  const AffineMatrix m = c.matrix();
  // The seed is fixed, so the same case and jitter give the same landmarks on every call.
  Rng r(61);
  std::vector<Point2f> out;
  for (const Point2f& p : window_template(c)) {
    // Braced initialisers run left to right, so x takes its random number before y.
    out.push_back({m.a00 * p.x + m.a01 * p.y + m.tx + r.uniform(-jitter, jitter),
                   m.a10 * p.x + m.a11 * p.y + m.ty + r.uniform(-jitter, jitter)});
  }
  return out;
}

// OpenCV wants two rows with the translation as third column, whereas AffineMatrix is initialised
// with the four coefficients first and tx, ty last.
cv::Mat cv_matrix(const AffineMatrix& m) {
  return (cv::Mat_<double>(2, 3) << m.a00, m.a01, m.tx, m.a10, m.a11, m.ty);
}

// dst must arrive allocated, since its size sets the window. OpenCV keeps the memory when size and
// type already match, so the timed loops don't allocate it again. The inverse-map flag makes
// OpenCV use m as given instead of inverting it first.
void cv_warp(const cv::Mat& src, cv::Mat& dst, const cv::Mat& m) {
  cv::warpAffine(src, dst, m, dst.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                 cv::BORDER_CONSTANT, cv::Scalar());
}

// Sources and destinations of every case, shared: room for the largest
// (1920 x 1080, three channels).
constexpr int64_t kImageSamples = int64_t{1920} * 1080 * 3;

template <typename T>
T* image() {
  // The key depends on the sample size, so bytes and floats get separate buffers; one- and
  // three-channel cases of a type share one.
  return kept<T>(sizeof(T) == 1 ? "warp.src.u8" : "warp.src.f32", kImageSamples,
                 [](T* q, int64_t n) {
                   // The branch not taken must be discarded at compile time, as each fill function
                   // is meant for one sample type.
                   if constexpr (sizeof(T) == 1) {
                     fill_u8(q, n, 62);
                   } else {
                     fill_f32(q, n, 63, 0.0f, 255.0f);
                   }
                 });
}

template <typename T>
T* destination() {
  // The initialiser writes nothing, since the source's content matters to a warp and the
  // destination's old content does not.
  return kept<T>(sizeof(T) == 1 ? "warp.dst.u8" : "warp.dst.f32", kImageSamples,
                 [](T*, int64_t) {});
}

// OpenCV's warpAffine of a source of type (CV_8UC1, CV_8UC3, CV_32FC1) with
// the given matrix.
std::string add_cv_warp(const std::string& what, const Case& c, int type, const AffineMatrix& m) {
  // Returns the entry's name so that the caller can pass the registration straight to add_goal as
  // the peer.
  const std::string name = "warp/opencv_warpAffine_" + what + "/" + c.name();
  // Capturing by value copies the Case and the matrix behind the references, so the entry doesn't
  // depend on the caller's variables.
  add_entry(name, [=](benchmark::State& st) {
    // CV_MAT_DEPTH drops the channel count, so 8UC1 and 8UC3 both take the byte buffer.
    void* src_data = CV_MAT_DEPTH(type) == CV_32F ? static_cast<void*>(image<float>())
                                                  : static_cast<void*>(image<uint8_t>());
    // This header wraps the shared samples without copying or owning them.
    const cv::Mat src(c.sh, c.sw, type, src_data);
    cv::Mat dst(c.dh, c.dw, type);
    const cv::Mat mat = cv_matrix(m);
    for (auto _ : st) {
      cv_warp(src, dst, mat);
      benchmark::DoNotOptimize(dst.data);
    }
    count_pixels(st, double(c.dw) * c.dh);
  });
  return name;
}

// The matrix a library alignment call returns for the case's landmarks: what
// the peer is given, so that both sample the same positions.
AffineMatrix library_matrix(const Case& c) {
  const std::vector<Point2f> tpl = window_template(c), pts = detected(c, 0.0f);
  // Template first, detections second: the result maps window to source, as the warp needs.
  AffineMatrix* m = findSimilarityTransform(tpl.data(), pts.data(), 5);
  // The struct is copied out first because m must not be read after freeMemory.
  const AffineMatrix r = *m;
  freeMemory(m);
  return r;
}

// Four-parameter similarity q ~ [a -b; b a] p + t, least squares in double.
cv::Mat similarity_lsq(const std::vector<Point2f>& p, const std::vector<Point2f>& q) {
  // Needs at least one point, and q no shorter than p. Centring both sets removes the translation,
  // leaving a and b as two independent quotients. For p = (0,0), (2,0) and q = (0,0), (0,2), ss =
  // 2, sa = 0 and sb = 2, so a = 0 and b = 1, a quarter turn with zero translation.
  const size_t n = p.size();
  double px = 0, py = 0, qx = 0, qy = 0;
  for (size_t i = 0; i < n; ++i) {
    px += p[i].x, py += p[i].y, qx += q[i].x, qy += q[i].y;
  }
  px /= n, py /= n, qx /= n, qy /= n;
  double ss = 0, sa = 0, sb = 0;
  for (size_t i = 0; i < n; ++i) {
    const double ux = p[i].x - px, uy = p[i].y - py, vx = q[i].x - qx, vy = q[i].y - qy;
    ss += ux * ux + uy * uy;
    sa += ux * vx + uy * vy;
    sb += ux * vy - uy * vx;
  }
  // If all points of p coincide, ss is 0 and neither turn nor scale is defined; the result is then
  // a pure shift between the centroids.
  const double a = ss > 0 ? sa / ss : 1.0, b = ss > 0 ? sb / ss : 0.0;
  return (cv::Mat_<double>(2, 3) << a, -b, qx - (a * px - b * py), b, a, qy - (b * px + a * py));
}

}  // namespace

void register_warp(const Sizes& z) {
  // The two cases the goals name, then other sizes, angles and scales.
  const Case face = z.quick ? Case{320, 240, 112, 112, 15, 1.7} : Case{640, 480, 112, 112, 15, 1.7};
  // Turned by 10 degrees, this window reaches about 628 rows from the centre of the 1080-row
  // source, which has 539.5, so its corners sample the border. The face window stays inside its
  // source.
  const Case frame =
      z.quick ? Case{480, 270, 480, 270, 10, 0.9} : Case{1920, 1080, 1920, 1080, 10, 0.9};
  const Case others[] = {
      z.quick ? Case{256, 192, 64, 64, 40, 0.6} : Case{1024, 768, 256, 256, 40, 0.6},
      z.quick ? Case{320, 180, 160, 90, -25, 2.0} : Case{1280, 720, 640, 360, -25, 2.0}};

  // Gray planes.
  std::vector<Case> gray = {face, frame};
  for (const Case& c : others) gray.push_back(c);
  for (const Case& c : gray) {
    const AffineMatrix m = c.matrix();
    const std::string stem = "warp/imageTransformAffine/" + c.name();
    for (Path p : kPaths) {
      // The closure holds its own copy of m, and &m below points at that copy.
      add_entry(entry_name(stem, p), [=](benchmark::State& st) {
        const uint8_t* src = image<uint8_t>();
        uint8_t* dst = destination<uint8_t>();
        time_library(st, p, [&] {
          imageTransformAffine(&m, src, c.sw, c.sh, dst, c.dw, c.dh);
          // Makes the compiler treat the written window as observed, so the stores can't be
          // dropped.
          benchmark::ClobberMemory();
        });
        count_pixels(st, double(c.dw) * c.dh);
      });
    }
    // The peer is registered while the arguments are evaluated, and its returned name is the
    // goal's second entry.
    add_goal(12, "imageTransformAffine " + c.name() + " / warpAffine 8UC1",
             entry_name(stem, Path::kDispatched), add_cv_warp("8UC1", c, CV_8UC1, m), 3.0,
             "warp_u8");
  }

  // Interleaved three channels and float planes through the alignment
  // functions, five landmarks placing the window as the case says.
  for (const Case& c : {face, frame}) {
    // With zero jitter the landmarks are the template under the case's matrix, up to float
    // rounding, so the window lands where the case says.
    const std::vector<Point2f> tpl = window_template(c), pts = detected(c, 0.0f);
    const std::string stem = "warp/imageNormByShapeRGB/" + c.name();
    for (Path p : kPaths) {
      add_entry(entry_name(stem, p), [=](benchmark::State& st) {
        const uint8_t* src = image<uint8_t>();
        uint8_t* dst = destination<uint8_t>();
        // The timed body covers the landmark fit and the release of the returned matrix as well as
        // the warp; the OpenCV peer gets its matrix ready made.
        time_library(st, p, [&] {
          AffineMatrix* m = imageNormByShapeRGB(src, c.sw, c.sh, pts.data(), 5, dst, c.dw, c.dh,
                                                tpl.data(), nullptr);
          benchmark::ClobberMemory();
          freeMemory(m);
        });
        count_pixels(st, double(c.dw) * c.dh);
      });
    }
    add_goal(12, "imageNormByShapeRGB " + c.name() + " / warpAffine 8UC3",
             entry_name(stem, Path::kDispatched),
             add_cv_warp("8UC3", c, CV_8UC3, library_matrix(c)), 3.0, "warp_rgb");
  }
  {
    const Case& c = frame;
    const std::vector<Point2f> tpl = window_template(c), pts = detected(c, 0.0f);
    const std::string stem = "warp/imageNormByShapeFloat/" + c.name();
    for (Path p : kPaths) {
      add_entry(entry_name(stem, p), [=](benchmark::State& st) {
        const float* src = image<float>();
        float* dst = destination<float>();
        time_library(st, p, [&] {
          // One plane is passed, so this case uses the first third of the shared float buffer.
          AffineMatrix* m = imageNormByShapeFloat(src, 1, c.sw, c.sh, pts.data(), 5, dst, c.dw,
                                                  c.dh, tpl.data(), nullptr);
          benchmark::ClobberMemory();
          freeMemory(m);
        });
        count_pixels(st, double(c.dw) * c.dh);
      });
    }
    add_goal(12, "imageNormByShapeFloat " + c.name() + " / warpAffine 32FC1",
             entry_name(stem, Path::kDispatched),
             add_cv_warp("32FC1", c, CV_32FC1, library_matrix(c)), 3.0, "warp_f32");
  }

  // The whole alignment of a face: noisy landmarks, matrix and corners.
  {
    const Case& c = face;
    // A jitter of 1.5 pixels leaves no exact similarity, so each estimator has residuals to
    // settle.
    const std::vector<Point2f> tpl = window_template(c), pts = detected(c, 1.5f);
    const std::string tail = "5pts," + c.name();
    const std::string stem = "align/imageNormByShape/" + tail;
    for (Path p : kPaths) {
      add_entry(entry_name(stem, p), [=](benchmark::State& st) {
        const uint8_t* src = image<uint8_t>();
        uint8_t* dst = destination<uint8_t>();
        CornerQuad corners;
        time_library(st, p, [&] {
          AffineMatrix* m = imageNormByShape(src, 1, c.sw, c.sh, pts.data(), 5, dst, c.dw, c.dh,
                                             tpl.data(), &corners);
          benchmark::DoNotOptimize(corners);
          benchmark::ClobberMemory();
          freeMemory(m);
        });
        count_pixels(st, double(c.dw) * c.dh);
      });
    }
    // The points are converted once, outside the timed loops. They go from template to detection,
    // so the estimate is already the inverse map cv_warp expects.
    std::vector<cv::Point2f> from, to;
    for (int i = 0; i < 5; ++i) {
      from.emplace_back(tpl[i].x, tpl[i].y);
      to.emplace_back(pts[i].x, pts[i].y);
    }
    const std::string lmeds = "align/opencv_lmeds+warpAffine/" + tail;
    add_entry(lmeds, [=](benchmark::State& st) {
      const cv::Mat src(c.sh, c.sw, CV_8UC1, image<uint8_t>());
      cv::Mat dst(c.dh, c.dw, CV_8UC1);
      for (auto _ : st) {
        // The estimate stays inside the loop because the library call it is compared with also
        // fits on each iteration.
        const cv::Mat m = cv::estimateAffinePartial2D(from, to, cv::noArray(), cv::LMEDS);
        cv_warp(src, dst, m);
        benchmark::DoNotOptimize(dst.data);
      }
      count_pixels(st, double(c.dw) * c.dh);
    });
    const std::string lsq = "align/lsq_double+warpAffine/" + tail;
    add_entry(lsq, [=](benchmark::State& st) {
      const cv::Mat src(c.sh, c.sw, CV_8UC1, image<uint8_t>());
      cv::Mat dst(c.dh, c.dw, CV_8UC1);
      for (auto _ : st) {
        const cv::Mat m = similarity_lsq(tpl, pts);
        cv_warp(src, dst, m);
        benchmark::DoNotOptimize(dst.data);
      }
      count_pixels(st, double(c.dw) * c.dh);
    });
    add_goal(12, "imageNormByShape " + tail + " / LMEDS estimate + warpAffine",
             entry_name(stem, Path::kDispatched), lmeds, 3.0, "warp_u8");
    add_goal(12, "imageNormByShape " + tail + " / double least squares + warpAffine",
             entry_name(stem, Path::kDispatched), lsq, 2.0, "warp_u8");

    // Crops of the same window size, for the record.
    for (Path p : kPaths) {
      // The rectangle's side of 190 is close to the face window's 112 * 1.7 = 190.4. Its bottom
      // edge, 80.25 + 190 = 270.25, lies inside the 480-row source but below the 240-row quick
      // one.
      add_entry(entry_name("align/cropImageFrom/" + c.name(), p), [=](benchmark::State& st) {
        const uint8_t* src = image<uint8_t>();
        time_library(st, p, [&] {
          // The library allocates the result, so allocation and release are part of the measured
          // time.
          uint8_t* out =
              cropImageFrom(src, 1, c.sw, c.sh, 100.5f, 80.25f, 190.0f, 190.0f, c.dw, c.dh);
          benchmark::DoNotOptimize(out);
          freeMemory(out);
        });
        count_pixels(st, double(c.dw) * c.dh);
      });
      add_entry(entry_name("align/cropImageFloatFrom/" + c.name(), p), [=](benchmark::State& st) {
        const float* src = image<float>();
        time_library(st, p, [&] {
          float* out =
              cropImageFloatFrom(src, 1, c.sw, c.sh, 100.5f, 80.25f, 190.0f, 190.0f, c.dw, c.dh);
          benchmark::DoNotOptimize(out);
          freeMemory(out);
        });
        count_pixels(st, double(c.dw) * c.dh);
      });
    }

    // Small calls.
    const std::string sim = "align/findSimilarityTransform/5pts";
    for (Path p : kPaths) {
      add_entry(entry_name(sim, p), [=](benchmark::State& st) {
        time_library(st, p, [&] {
          AffineMatrix* m = findSimilarityTransform(tpl.data(), pts.data(), 5);
          benchmark::DoNotOptimize(m);
          freeMemory(m);
        });
      });
    }
    // Here both sides are the library's own entries, comparing the dispatched path with the
    // generic one.
    add_goal(12, "findSimilarityTransform 5 points: dispatched / generic",
             entry_name(sim, Path::kDispatched), entry_name(sim, Path::kGeneric), 0.95, "");
  }
  // Even this small window leaves its source: pixel (0, 0) maps to about (0.44, -0.34), above the
  // first row.
  const Case tiny{4, 4, 4, 4, 15, 1.0};
  const AffineMatrix tm = tiny.matrix();
  const std::string small = "warp/imageTransformAffine/" + tiny.name();
  for (Path p : kPaths) {
    add_entry(entry_name(small, p), [=](benchmark::State& st) {
      // Sixteen bytes hold the 4 x 4 plane; with so few pixels, the fixed cost of a call weighs
      // heavily.
      uint8_t src[16], dst[16];
      fill_u8(src, 16, 64);
      time_library(st, p, [&] {
        imageTransformAffine(&tm, src, 4, 4, dst, 4, 4);
        benchmark::DoNotOptimize(dst);
      });
    });
  }
  add_goal(12, "imageTransformAffine 4x4 -> 4x4: dispatched / generic",
           entry_name(small, Path::kDispatched), entry_name(small, Path::kGeneric), 0.95,
           "warp_u8");
}

}  // namespace vbb

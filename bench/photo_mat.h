// FillPhoto's picture as an OpenCV matrix, for the benchmarks that hand
// their inputs to OpenCV as well.
#pragma once

#include <opencv2/core.hpp>

#include "bench_util.h"

namespace bench {

// B, G, R, `height` rows of `width` pixels.
inline cv::Mat PhotoMat(int width, int height) {
  cv::Mat m(height, width, CV_8UC3);
  FillPhoto(m.data, static_cast<int>(m.step), width, height);
  return m;
}

}  // namespace bench

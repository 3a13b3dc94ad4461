// FillPhoto's picture as an OpenCV matrix, and matrices as images of the
// library, for the benchmarks that hand their inputs to OpenCV as well.
#pragma once

#include <opencv2/core.hpp>

#include "bench_image.h"
#include "bench_util.h"

namespace bench {

// B, G, R, `height` rows of `width` pixels.
inline cv::Mat PhotoMat(int width, int height) {
  cv::Mat m(height, width, CV_8UC3);
  FillPhoto(m.data, static_cast<int>(m.step), width, height);
  return m;
}

// A new image of `type` holding the matrix's rows as they are, one buffer
// or tiled; null on failure.
inline ImagePtr ImageOf(uint32_t type, const cv::Mat& m, bool tiled) {
  Start(tiled);
  ImagePtr image(RIPCreateImageEx2(type, m.cols, m.rows, 0, 0, tiled ? 1 : 2, nullptr, nullptr));
  if (image)
    RIPSetImageData(image.get(), 0, 0, m.cols, m.rows, static_cast<int>(m.step), m.data, 0);
  return image;
}

}  // namespace bench

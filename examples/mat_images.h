// Moving pictures between OpenCV matrices (rows top first) and the library's
// images (rows bottom first) in the examples.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include <opencv2/core.hpp>

#include <qmkrip/qmkrip.h>

namespace example {

// A new image of `type` holding the matrix; null on failure.
inline _RIMAGE* FromMat(const cv::Mat& m, uint32_t type = R_IMG_RGB24) {
  _RIMAGE* image = RIPCreateImageEx2(type, m.cols, m.rows, 3780, 3780, 1, nullptr, nullptr);
  if (!image) return nullptr;
  cv::Mat flipped;
  cv::flip(m, flipped, 0);
  RIPSetImageData(image, 0, 0, m.cols, m.rows, int(flipped.step), flipped.data, 0);
  return image;
}

// A mask of `width` x `height` bytes (rows a multiple of four) as a top-down
// gray matrix.
inline cv::Mat MaskToMat(_RIMAGE* mask, int width, int height) {
  std::vector<unsigned char> bytes(size_t(width) * height);
  RIPGetImageData(mask, 0, 0, width, height, bytes.data());
  cv::Mat mat(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y) {
    std::copy_n(&bytes[size_t(y) * width], width, mat.ptr(height - 1 - y));
  }
  return mat;
}

}  // namespace example

// The frame of the conversion examples: a synthetic 512 x 512 picture, panels
// of a sheet filled through a conversion back to RGB, and the sheet written
// as <outdir>/<name>.png.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <qmkrip/qmkrip.h>

namespace example {

constexpr int kSize = 512;

inline _RIMAGE* NewImage(uint32_t type) {
  return RIPCreateImageEx2(type, kSize, kSize, 3780000, 3780000, 1, nullptr, nullptr);
}

// Smooth colour gradients with rings, as B, G, R rows bottom first.
inline std::vector<unsigned char> Picture(int bytesPerLine) {
  std::vector<unsigned char> pixels(static_cast<size_t>(bytesPerLine) * kSize);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double r = std::hypot(x - 256.0, y - 256.0);
      unsigned char* p = &pixels[static_cast<size_t>(y) * bytesPerLine + x * 3];
      p[0] = static_cast<unsigned char>(255.0 * y / (kSize - 1));
      p[1] = static_cast<unsigned char>(127.5 + 127.5 * std::cos(r / 12.0));
      p[2] = static_cast<unsigned char>(255.0 * x / (kSize - 1));
    }
  }
  return pixels;
}

// The picture as a new RGB image; null (and a message) on failure.
inline _RIMAGE* PictureImage() {
  _RIMAGE* source = NewImage(R_IMG_RGB24);
  const int bpl = (kSize * 3 + 3) / 4 * 4;
  std::vector<unsigned char> picture = Picture(bpl);
  if (!source ||
      RIPSetImageData(source, 0, 0, kSize, kSize, bpl, picture.data(), RIPROP_COPY) != 1) {
    std::fprintf(stderr, "could not make the picture\n");
    if (source) RIPDestroyImage(source);
    return nullptr;
  }
  return source;
}

// The image converted into RGB, as a picture for the sheet.
inline bool Show(_RIMAGE* image, cv::Mat panel) {
  _RIMAGE* rgb = NewImage(R_IMG_RGB24);
  bool ok = rgb && RIPConvertImageToImage(nullptr, rgb, 0, 0, image, 0, 0, kSize, kSize) == 1;
  const int bpl = (kSize * 3 + 3) / 4 * 4;
  std::vector<unsigned char> pixels(static_cast<size_t>(bpl) * kSize);
  ok = ok && RIPGetImageData(rgb, 0, 0, kSize, kSize, pixels.data()) == 1;
  RIPDestroyImage(rgb);
  if (!ok) return false;
  for (int y = 0; y < kSize; ++y) {  // rows are stored bottom first
    std::memcpy(panel.ptr(kSize - 1 - y), &pixels[static_cast<size_t>(y) * bpl], kSize * 3);
  }
  return true;
}

// An arbitrary palette of 27 colours: three levels on each channel.
inline __RPALETTE* ArbitraryPalette() {
  __RPALETTE* palette = RIPCreatePalette(R_PAL_COLOR, 27);
  static constexpr unsigned char kLevels[3] = {20, 120, 235};
  for (int i = 0; palette && i < 27; ++i) {
    RIPSetPaletteEntry(palette, static_cast<uint16_t>(i), kLevels[i % 3], kLevels[i / 3 % 3],
                       kLevels[i / 9]);
  }
  return palette;
}

// Writes the sheet as <outDir>/<name>.png; the exit code of the example.
inline int WriteSheet(const std::string& outDir, const char* name, const cv::Mat& sheet,
                      int failures) {
  const std::string path = outDir + "/" + name + ".png";
  if (!cv::imwrite(path, sheet)) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return failures == 0 ? 0 : 1;
}

}  // namespace example

// Converts a synthetic 512 x 512 picture into gray, into RGB48 and back, into
// Lab and back, into CMYK, into float, into one bit with render types 1 and
// 3 to 6, and into the 236-colour palette, through RIPConvertImageToImage
// only, and writes the results side by side as out/conversions.png (each
// panel shown through a conversion back to RGB).
#include <cmath>
#include <cstring>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "qmkrip/qmkrip.h"

namespace {

constexpr int kSize = 512;

_RIMAGE* NewImage(uint32_t type) {
  return RIPCreateImageEx2(type, kSize, kSize, 3780000, 3780000, 1, nullptr, nullptr);
}

// Smooth colour gradients with rings, as B, G, R rows bottom first.
std::vector<unsigned char> Picture(int bytesPerLine) {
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

// The image converted into RGB, as a picture for the sheet.
bool Show(_RIMAGE* image, cv::Mat panel) {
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

// Converts `from` into a new image of `type`; null on failure.
_RIMAGE* ConvertTo(_RIMAGE* from, uint32_t type) {
  _RIMAGE* to = NewImage(type);
  if (to && RIPConvertImageToImage(nullptr, to, 0, 0, from, 0, 0, kSize, kSize) != 1) {
    RIPDestroyImage(to);
    return nullptr;
  }
  return to;
}

// Converts `from` into a new one-bit image with the render type; null on
// failure.
_RIMAGE* ToOneBit(_RIMAGE* from, uint32_t renderType) {
  _RS* rs = RIPCreateRS();
  _RIMAGE* to = rs ? NewImage(R_IMG_BW1) : nullptr;
  if (to) RIPSetRenderType(rs, renderType);
  if (to && RIPConvertImageToImage(rs, to, 0, 0, from, 0, 0, kSize, kSize) != 1) {
    RIPDestroyImage(to);
    to = nullptr;
  }
  if (rs) RIPDestroyRS(rs);
  return to;
}

// The picture as an 8-bit image of the 236-colour palette; null on failure.
_RIMAGE* ToSystemPalette(_RIMAGE* from, __RPALETTE* palette) {
  _RIMAGE* to = palette ? RIPCreatePalettedImageEx2(palette, kSize, kSize, 8, 1, 3780000, 3780000,
                                                    1, nullptr, nullptr)
                        : nullptr;
  if (to && RIPConvertImageToImage(nullptr, to, 0, 0, from, 0, 0, kSize, kSize) != 1) {
    RIPDestroyImage(to);
    to = nullptr;
  }
  return to;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  if (RIPInitialize() != 1) return 1;
  _RIMAGE* source = NewImage(R_IMG_RGB24);
  const int bpl = (kSize * 3 + 3) / 4 * 4;
  std::vector<unsigned char> picture = Picture(bpl);
  if (!source ||
      RIPSetImageData(source, 0, 0, kSize, kSize, bpl, picture.data(), RIPROP_COPY) != 1) {
    std::fprintf(stderr, "could not make the picture\n");
    return 1;
  }
  struct Panel {
    const char* label;
    _RIMAGE* image;
  };
  _RIMAGE* rgb48 = ConvertTo(source, R_IMG_RGB48);
  _RIMAGE* lab = ConvertTo(source, R_IMG_LAB24);
  _RIMAGE* gray = ConvertTo(source, R_IMG_GRAY8);
  // Float images convert only into gray levels and floats: shown through gray.
  _RIMAGE* floats = gray ? ConvertTo(gray, R_IMG_FLOAT32) : nullptr;
  std::vector<Panel> panels = {
      {"RGB", source},
      {"gray", gray},
      {"RGB48 and back", rgb48 ? ConvertTo(rgb48, R_IMG_RGB24) : nullptr},
      {"Lab and back", lab ? ConvertTo(lab, R_IMG_RGB24) : nullptr},
      {"CMYK", ConvertTo(source, R_IMG_CMYK32)},
      {"float", floats ? ConvertTo(floats, R_IMG_GRAY8) : nullptr},
      {"one bit, threshold", ToOneBit(source, R_RENDER_NONE)},
      {"one bit, Bayer", ToOneBit(source, R_RENDER_ORDERED)},
      {"one bit, cluster 4", ToOneBit(source, R_RENDER_CLUSTERED_4)},
      {"one bit, cluster 16", ToOneBit(source, R_RENDER_CLUSTERED_16)},
      {"one bit, plain Bayer", ToOneBit(source, R_RENDER_ORDERED_PLAIN)},
  };
  // A paletted source, shown through its expansion into RGB.
  __RPALETTE* system = RIPCreatePalette(R_PAL_SYSTEM, 236);
  panels.push_back({"236 colours to RGB", ToSystemPalette(source, system)});
  cv::Mat sheet(kSize + 30, kSize * static_cast<int>(panels.size()), CV_8UC3,
                cv::Scalar(255, 255, 255));
  int failures = 0;
  for (size_t i = 0; i < panels.size(); ++i) {
    cv::Mat panel = sheet(cv::Rect(static_cast<int>(i) * kSize, 0, kSize, kSize));
    if (!panels[i].image || !Show(panels[i].image, panel)) {
      std::fprintf(stderr, "%s: conversion failed\n", panels[i].label);
      ++failures;
    }
    cv::putText(sheet, panels[i].label, cv::Point(static_cast<int>(i) * kSize + 10, kSize + 22),
                cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 1);
    if (panels[i].image != source && panels[i].image != gray) RIPDestroyImage(panels[i].image);
  }
  RIPDestroyImage(rgb48);
  RIPDestroyImage(lab);
  RIPDestroyImage(gray);
  RIPDestroyImage(floats);
  RIPDestroyImage(source);
  if (system) RIPDestroyPalette(system);
  RIPShutdown();
  const std::string path = outDir + "/conversions.png";
  if (!cv::imwrite(path, sheet)) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return failures == 0 ? 0 : 1;
}

// Converts a synthetic 512 x 512 picture into paletted images: the
// 236-colour palette by nearest colour and by ordered dithering, the
// 16-colour palette by ordered dithering (four bits per pixel), and an
// arbitrary 8-bit palette of 27 colours by nearest colour and by ordered
// dithering, through RIPConvertImageToImage only, and writes the results side
// by side as out/palettes.png (each panel shown through a conversion back to
// RGB).
#include <cmath>
#include <cstdio>
#include <cstring>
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

// The picture as a paletted image of `bits` per pixel, converted with the
// render type; null on failure.
_RIMAGE* ToPalette(_RIMAGE* from, __RPALETTE* palette, int bits, uint32_t renderType) {
  _RS* rs = RIPCreateRS();
  _RIMAGE* to = rs && palette ? RIPCreatePalettedImageEx2(palette, kSize, kSize, bits, 1, 3780000,
                                                          3780000, 1, nullptr, nullptr)
                              : nullptr;
  if (to) RIPSetRenderType(rs, renderType);
  if (to && RIPConvertImageToImage(rs, to, 0, 0, from, 0, 0, kSize, kSize) != 1) {
    RIPDestroyImage(to);
    to = nullptr;
  }
  if (rs) RIPDestroyRS(rs);
  return to;
}

// 27 colours: three levels per channel, off the cube's corners.
__RPALETTE* ArbitraryPalette() {
  __RPALETTE* palette = RIPCreatePalette(R_PAL_COLOR, 27);
  static constexpr unsigned char kLevels[3] = {20, 120, 235};
  for (int i = 0; palette && i < 27; ++i) {
    RIPSetPaletteEntry(palette, static_cast<uint16_t>(i), kLevels[i % 3], kLevels[i / 3 % 3],
                       kLevels[i / 9]);
  }
  return palette;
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
  __RPALETTE* system = RIPCreatePalette(R_PAL_SYSTEM, 236);
  __RPALETTE* sixteen = RIPCreatePalette(R_PAL_16COLOR, 16);
  __RPALETTE* arbitrary = ArbitraryPalette();
  struct Panel {
    const char* label;
    _RIMAGE* image;
  };
  const Panel panels[] = {
      {"RGB", source},
      {"236 colours, nearest", ToPalette(source, system, 8, R_RENDER_NONE)},
      {"236 colours, ordered", ToPalette(source, system, 8, R_RENDER_ORDERED)},
      {"16 colours, ordered", ToPalette(source, sixteen, 4, R_RENDER_ORDERED_PLAIN)},
      {"27 colours, nearest", ToPalette(source, arbitrary, 8, R_RENDER_NONE)},
      {"27 colours, ordered", ToPalette(source, arbitrary, 8, R_RENDER_ORDERED)},
  };
  const int count = static_cast<int>(sizeof panels / sizeof panels[0]);
  cv::Mat sheet(kSize + 30, kSize * count, CV_8UC3, cv::Scalar(255, 255, 255));
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    cv::Mat panel = sheet(cv::Rect(i * kSize, 0, kSize, kSize));
    if (!panels[i].image || !Show(panels[i].image, panel)) {
      std::fprintf(stderr, "%s: conversion failed\n", panels[i].label);
      ++failures;
    }
    cv::putText(sheet, panels[i].label, cv::Point(i * kSize + 10, kSize + 22),
                cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 1);
    if (panels[i].image) RIPDestroyImage(panels[i].image);
  }
  for (__RPALETTE* palette : {system, sixteen, arbitrary}) {
    if (palette) RIPDestroyPalette(palette);
  }
  RIPShutdown();
  const std::string path = outDir + "/palettes.png";
  if (!cv::imwrite(path, sheet)) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return failures == 0 ? 0 : 1;
}

// Converts a synthetic 512 x 512 picture into paletted images: the
// 236-colour palette by nearest colour and by ordered dithering, the
// 16-colour palette by ordered dithering (four bits per pixel), and an
// arbitrary 8-bit palette of 27 colours by nearest colour and by ordered
// dithering, through RIPConvertImageToImage only; below them optimised
// palettes of 16 and 256 colours by median cut, octree and popularity with
// the picture remapped onto each (nearest colour), and bar charts of the
// picture's luminance and channel histograms. Writes the sheet as
// out/palettes.png (each panel shown through a conversion back to RGB).
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "examples/picture_sheet.h"
#include "qmkrip/qmkrip.h"

namespace {

using example::ArbitraryPalette;
using example::kSize;
using example::NewImage;
using example::Show;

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
// A bar chart of one block of 256 counters.
void Bars(cv::Mat chart, const int32_t* counters, cv::Scalar colour) {
  int32_t top = 1;
  for (int i = 0; i < 256; ++i) top = counters[i] > top ? counters[i] : top;
  for (int i = 0; i < 256; ++i) {
    const int h = static_cast<int>(static_cast<int64_t>(counters[i]) * (chart.rows - 1) / top);
    cv::line(chart, cv::Point(2 * i, chart.rows - 1), cv::Point(2 * i, chart.rows - 1 - h), colour);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  if (RIPInitialize() != 1) return 1;
  _RIMAGE* source = example::PictureImage();
  if (!source) return 1;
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
  // Rows: the fixed palettes, the optimised ones, the histograms.
  cv::Mat sheet(2 * (kSize + 30) + 150, kSize * count, CV_8UC3, cv::Scalar(255, 255, 255));
  int failures = 0;
  for (int i = 0; i < count; ++i) {
    cv::Mat panel = sheet(cv::Rect(i * kSize, 0, kSize, kSize));
    if (!panels[i].image || !Show(panels[i].image, panel)) {
      std::fprintf(stderr, "%s: conversion failed\n", panels[i].label);
      ++failures;
    }
    cv::putText(sheet, panels[i].label, cv::Point(i * kSize + 10, kSize + 22),
                cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 1);
    if (panels[i].image && panels[i].image != source) RIPDestroyImage(panels[i].image);
  }
  struct Method {
    const char* name;
    unsigned kind;
  };
  const Method methods[] = {{"median cut", RIPOPTPAL_MEDIANCUT},
                            {"octree", RIPOPTPAL_OCTREE},
                            {"popularity", RIPOPTPAL_POPULARITY}};
  int column = 0;
  for (short colours : {short{16}, short{256}}) {
    for (const Method& method : methods) {
      __RPALETTE* optimised = RIPGetOptimizedPaletteRImage(source, method.kind, colours);
      _RIMAGE* remapped = ToPalette(source, optimised, 8, R_RENDER_NONE);
      const int x = column++ * kSize, y = kSize + 30;
      if (!remapped || !Show(remapped, sheet(cv::Rect(x, y, kSize, kSize)))) {
        std::fprintf(stderr, "%s, %d colours: failed\n", method.name, colours);
        ++failures;
      }
      const std::string label = std::string(method.name) + ", " + std::to_string(colours);
      cv::putText(sheet, label, cv::Point(x + 10, y + kSize + 22), cv::FONT_HERSHEY_SIMPLEX, 0.6,
                  cv::Scalar(0, 0, 0), 1);
      if (remapped) RIPDestroyImage(remapped);
      if (optimised) RIPDestroyPalette(optimised);
    }
  }
  // Luminance, red, green and blue of the picture.
  std::vector<int32_t> counters(1280);
  unsigned total = 0;
  if (RIPHistogram(source, RECT{0, kSize - 1, kSize - 1, 0}, nullptr, {}, nullptr, {},
                   counters.data(), &total, ColorSystem::ColorContext()) != 1) {
    std::fprintf(stderr, "histogram failed\n");
    ++failures;
  }
  const cv::Scalar barColours[4] = {{60, 60, 60}, {0, 0, 220}, {0, 170, 0}, {220, 0, 0}};
  for (int b = 0; b < 4; ++b) {
    Bars(sheet(cv::Rect(b * kSize, 2 * (kSize + 30) + 10, kSize, 130)),
         counters.data() + 256 * b, barColours[b]);
  }
  for (__RPALETTE* palette : {system, sixteen, arbitrary}) {
    if (palette) RIPDestroyPalette(palette);
  }
  RIPDestroyImage(source);
  RIPShutdown();
  return example::WriteSheet(outDir, "palettes", sheet, failures);
}

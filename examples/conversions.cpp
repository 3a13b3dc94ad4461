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

#include "examples/picture_sheet.h"
#include "qmkrip/qmkrip.h"

namespace {

using example::kSize;
using example::NewImage;
using example::Show;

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
  _RIMAGE* source = example::PictureImage();
  if (!source) return 1;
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
  return example::WriteSheet(outDir, "conversions", sheet, failures);
}

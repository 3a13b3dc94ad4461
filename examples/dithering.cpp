// Converts a synthetic 512 x 512 picture into one bit and into a palette of
// 27 colours by Floyd-Steinberg, Stucki, Jarvis-Judice-Ninke and the local
// threshold, and screens its gray form through the four halftone dot shapes
// at 0 and 45 degrees, through the exported interface only, and writes the
// results as two rows of panels into out/dithering.png (each shown through
// a conversion back to RGB). The last panel of the first row is the gray
// form made on the OpenCL device against the processor's, their difference
// times 32 (black when no device exists).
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

// `from` converted with the render type into one bit (no palette) or into
// an 8-bit image of the palette; null on failure.
_RIMAGE* Render(_RIMAGE* from, uint32_t renderType, __RPALETTE* palette) {
  _RS* rs = RIPCreateRS();
  _RIMAGE* to = nullptr;
  if (rs) {
    to = palette ? RIPCreatePalettedImageEx2(palette, kSize, kSize, 8, 1, 3780000, 3780000, 1,
                                             nullptr, nullptr)
                 : NewImage(R_IMG_BW1);
  }
  if (to) RIPSetRenderType(rs, renderType);
  if (to && RIPConvertImageToImage(rs, to, 0, 0, from, 0, 0, kSize, kSize) != 1) {
    RIPDestroyImage(to);
    to = nullptr;
  }
  if (rs) RIPDestroyRS(rs);
  return to;
}

_RIMAGE* Halftone(_RIMAGE* gray, int shape, int angle) {
  _RIMAGE* to = NewImage(R_IMG_BW1);
  if (to &&
      RIPSetBWFromGrayWithHalftone(to, 0, 0, gray, 0, 0, kSize, kSize, shape, angle, 8) != 1) {
    RIPDestroyImage(to);
    to = nullptr;
  }
  return to;
}

// The gray picture converted on the OpenCL device against `cpuGray` into
// `panel`: their difference, times 32. Black without a device.
bool OpenCLDifference(_RIMAGE* source, _RIMAGE* cpuGray, cv::Mat panel) {
  panel.setTo(cv::Scalar(0, 0, 0));
  CAppPrefManager::GetInstance().SetStoredText(L"Rendering/EnableOpenCL", L"1");
  _RIMAGE* deviceGray = NewImage(R_IMG_GRAY8);
  const bool converted = deviceGray && OpenCLConvertImage(source, deviceGray);
  CAppPrefManager::GetInstance().ClearStoredText(L"Rendering/EnableOpenCL");
  bool ok = true;
  if (converted) {
    cv::Mat a(kSize, kSize, CV_8UC3), b(kSize, kSize, CV_8UC3), difference;
    ok = Show(deviceGray, a) && Show(cpuGray, b);
    cv::absdiff(a, b, difference);
    difference.convertTo(panel, CV_8UC3, 32.0);
    std::printf("OpenCL gray against the processor's: largest difference %d\n",
                static_cast<int>(cv::norm(a, b, cv::NORM_INF)));
  } else {
    std::printf("OpenCL: no device or the conversion did not run; its panel stays black\n");
  }
  if (deviceGray) RIPDestroyImage(deviceGray);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  if (RIPInitialize() != 1) return 1;
  _RIMAGE* source = example::PictureImage();
  if (!source) return 1;
  _RIMAGE* gray = NewImage(R_IMG_GRAY8);
  if (gray && RIPConvertImageToImage(nullptr, gray, 0, 0, source, 0, 0, kSize, kSize) != 1) {
    std::fprintf(stderr, "could not make the gray picture\n");
    return 1;
  }
  __RPALETTE* palette = ArbitraryPalette();
  struct Panel {
    const char* label;
    _RIMAGE* image;
  };
  const std::vector<std::vector<Panel>> rows = {
      {{"Floyd-Steinberg", Render(source, R_RENDER_FLOYD_STEINBERG, nullptr)},
       {"Stucki", Render(source, R_RENDER_STUCKI, nullptr)},
       {"Jarvis-Judice-Ninke", Render(source, R_RENDER_JARVIS, nullptr)},
       {"local threshold", Render(source, R_RENDER_LOCAL_MEAN, nullptr)},
       {"27 colours, Floyd-Steinberg", Render(source, R_RENDER_FLOYD_STEINBERG, palette)},
       {"27 colours, Stucki", Render(source, R_RENDER_STUCKI, palette)},
       {"27 colours, Jarvis", Render(source, R_RENDER_JARVIS, palette)}},
      {{"square, 0", Halftone(gray, 1, 0)},
       {"circle, 0", Halftone(gray, 2, 0)},
       {"lines, 0", Halftone(gray, 3, 0)},
       {"corners, 0", Halftone(gray, 4, 0)},
       {"square, 45", Halftone(gray, 1, 45)},
       {"circle, 45", Halftone(gray, 2, 45)},
       {"lines, 45", Halftone(gray, 3, 45)},
       {"corners, 45", Halftone(gray, 4, 45)}},
  };
  const int columns = 8, height = kSize + 30;
  cv::Mat sheet(2 * height, kSize * columns, CV_8UC3, cv::Scalar(255, 255, 255));
  int failures = 0;
  const int openclLeft = 7 * kSize;
  if (!OpenCLDifference(source, gray, sheet(cv::Rect(openclLeft, 0, kSize, kSize)))) ++failures;
  cv::putText(sheet, "OpenCL - CPU, x32", cv::Point(openclLeft + 10, kSize + 22),
              cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 1);
  for (size_t r = 0; r < rows.size(); ++r) {
    for (size_t i = 0; i < rows[r].size(); ++i) {
      const int left = static_cast<int>(i) * kSize, top = static_cast<int>(r) * height;
      cv::Mat panel = sheet(cv::Rect(left, top, kSize, kSize));
      if (!rows[r][i].image || !Show(rows[r][i].image, panel)) {
        std::fprintf(stderr, "%s: conversion failed\n", rows[r][i].label);
        ++failures;
      }
      cv::putText(sheet, rows[r][i].label, cv::Point(left + 10, top + kSize + 22),
                  cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 1);
      if (rows[r][i].image) RIPDestroyImage(rows[r][i].image);
    }
  }
  RIPDestroyImage(gray);
  RIPDestroyImage(source);
  if (palette) RIPDestroyPalette(palette);
  RIPShutdown();
  return example::WriteSheet(outDir, "dithering", sheet, failures);
}

// Fountains through a rasterizer context: a self-intersecting five-pointed
// star filled with a radial fountain and a circle filled with a linear one,
// both anti-aliased. Writes <outdir>/fountain_paths.png (argv[1], default
// "out").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "qmkrip/fountain.h"
#include "qmkrip/image.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/rasterizer.h"
#include "qmkrip/startup.h"

// Fills two polygons in one RGB image, then copies the image row by row into an OpenCV matrix and
// saves that as a PNG. Each shape has its own block, so its rasterizer context is destroyed before
// the next one is made and before the image goes away. A failed fill is only counted: the picture
// is still written, but the exit code becomes 1.
int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  std::filesystem::create_directories(outDir);
  if (RIPInitialize() != 1) return 1;
  constexpr int kW = 820, kH = 420;
  CLR_COLORSPEC background = CLR_COLORSPEC::MakeRGB(235, 235, 230);
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 3780, 3780, 2, &background, nullptr);
  if (!image) return 1;
  // The edges are inclusive and the top is the larger number, since rows count upwards: 0 to 819
  // across, 0 to 419 up.
  const RECT whole{0, kH - 1, kW - 1, 0};
  const double pi = std::acos(-1.0);
  int failures = 0;

  // The star: every second point of a pentagon, so the path crosses itself.
  CLR_FOUNTCOLOR_ARRAY warm;
  warm.stops.push_back({CLR_COLORSPEC::MakeRGB(255, 240, 120), 0.0});
  warm.stops.push_back({CLR_COLORSPEC::MakeRGB(230, 90, 30), 0.6});
  warm.stops.push_back({CLR_COLORSPEC::MakeRGB(120, 20, 60), 1.0});
  {
    const double cx = 210, cy = 210, r = 190;
    // The two outer points, (400, 210) and (210, 400), lie 190 from the centre at right angles, as
    // far out as the star's tips.
    std::unique_ptr<CRasterizerContext> rc =
        RIPGetFFRasterizer(nullptr, CLR_FOUNTAIN_RADIAL, warm, 0, image, &whole, {cx, cy},
                           {cx + r, cy}, {cx, cy + r}, 4);
    std::vector<POINT> star;
    for (int i = 0; i < 5; ++i) {
      // Steps of 144 degrees starting at 90 give 90, 234, 18, 162 and 306 degrees; the second tip,
      // for example, rounds to (98, 56).
      const double a = pi / 2 + i * 4 * pi / 5;
      star.push_back(POINT{static_cast<int32_t>(std::lround(cx + r * std::cos(a))),
                           static_cast<int32_t>(std::lround(cy + r * std::sin(a)))});
    }
    if (!rc || rc->Polygon(star.data(), static_cast<int>(star.size())) != 1) ++failures;
  }
  // The circle, with an oblique linear fountain.
  CLR_FOUNTCOLOR_ARRAY cool;
  cool.stops.push_back({CLR_COLORSPEC::MakeRGB(20, 40, 140), 0.0});
  cool.stops.push_back({CLR_COLORSPEC::MakeRGB(40, 190, 200), 0.5});
  cool.stops.push_back({CLR_COLORSPEC::MakeRGB(230, 250, 240), 1.0});
  {
    const double cx = 610, cy = 210, r = 180;
    // The factors 0.6 and 0.8 form a unit vector, so the end point (718, 354) lies exactly on the
    // circle.
    std::unique_ptr<CRasterizerContext> rc =
        RIPGetFFRasterizer(nullptr, CLR_FOUNTAIN_LINEAR, cool, 0, image, &whole, {cx, cy},
                           {cx + 0.6 * r, cy + 0.8 * r}, {0, 0}, 4);
    std::vector<POINT> circle;
    // At radius 180 the 256 corners are about 4.4 pixels apart, close enough to look round.
    for (int i = 0; i < 256; ++i) {
      const double a = 2 * pi * i / 256;
      circle.push_back(POINT{static_cast<int32_t>(std::lround(cx + r * std::cos(a))),
                             static_cast<int32_t>(std::lround(cy + r * std::sin(a)))});
    }
    if (!rc || rc->Polygon(circle.data(), static_cast<int>(circle.size())) != 1) ++failures;
  }

  // The image's rows run bottom-up; the picture's top-down.
  cv::Mat picture(kH, kW, CV_8UC3);
  for (int y = 0; y < kH; ++y) {
    // Copying 2460 bytes from one pointer relies on the whole row being contiguous.
    const unsigned char* src = RIPGetImageDataPtr(image, 0, kH - 1 - y);
    std::copy(src, src + kW * 3, picture.ptr<unsigned char>(y));
  }
  const std::string path = outDir + "/fountain_paths.png";
  const bool written = cv::imwrite(path, picture);
  std::printf("%s %s (%d failed fills)\n", path.c_str(), written ? "written" : "NOT written",
              failures);
  RIPDestroyImage(image);
  RIPShutdown();
  return written && failures == 0 ? 0 : 1;
}

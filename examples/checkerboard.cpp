// Writes boards of several square sizes side by side and, under a soft alpha
// image, a picture blended over a transparency board, as
// <outdir>/checkerboard.png (argv[1], default "out").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "qmkrip/display.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/startup.h"
#include "qmkrip/qmkrip.h"

// Fills one 480 x 320 RGB image in two parts, then copies it pixel by pixel into an OpenCV
// picture. Rows 0 to 119 take the plain boards. The 200 rows above take the colour bands first and
// the masked board last, because that call blends with the bands already there. The board results
// gather in ok, which together with the PNG write decides the exit code.
int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  if (RIPInitialize() != 1) return 1;
  const ColorSystem::ColorContext& context = ColorSystem::ColorContext::GetActiveColorContext();
  constexpr int kW = 480, kH = 320, kStrip = 120;
  CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  CLR_COLORSPEC none = CLR_COLORSPEC::MakeGRAY(0);
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 0, 0, 1, &black, nullptr);
  _RIMAGE* alpha = RIPCreateImageEx2(R_IMG_SOFTMASK, kW, kH - kStrip, 0, 0, 1, &none, nullptr);
  if (!image || !alpha) return 1;

  int ok = 1;
  // The bottom strip: boards of squares of 4, 8, 16 and 32.
  CLR_COLORSPEC dark = CLR_COLORSPEC::MakeRGB(60, 70, 90);
  CLR_COLORSPEC light = CLR_COLORSPEC::MakeRGB(230, 220, 190);
  for (int i = 0; i < 4; ++i) {
    // The left edges fall at 0, 120, 240 and 360, and 4 << i doubles the square size each time.
    ok &= RIPCheckerBoardEx2(image, nullptr, nullptr, i * kW / 4, 0, kW / 4, kStrip, 0, 0, &dark,
                             &light, 4 << i, context);
  }
  // Above it a picture of colour bands, seen through a soft disc over a
  // transparency board of squares of 16.
  for (int x = 0; x < kW; ++x) {
    // Red rises from 0 to 254 while blue falls from 255 to 1.
    const CLR_COLORSPEC c = CLR_COLORSPEC::MakeRGB(static_cast<uint8_t>(x * 255 / kW), 90,
                                                   static_cast<uint8_t>(255 - x * 255 / kW));
    RIPScanlineROP(nullptr, image, x, kStrip, 1, kH - kStrip, nullptr, nullptr, nullptr, nullptr,
                   &c, 0);
  }
  for (int y = 0; y < kH - kStrip; ++y) {
    for (int x = 0; x < kW; ++x) {
      const double r = std::hypot(x - kW / 2.0, y - (kH - kStrip) / 2.0);
      // Full up to 60 pixels from the centre and zero from 110, so r = 85 gives 127. The clamp
      // keeps the cast within a byte.
      const CLR_COLORSPEC g = CLR_COLORSPEC::MakeGRAY(
          static_cast<uint8_t>(std::clamp(255.0 * (110 - r) / 50, 0.0, 255.0)));
      RIPScanlineROP(nullptr, alpha, x, y, 1, 1, nullptr, nullptr, nullptr, nullptr, &g, 0);
    }
  }
  CLR_COLORSPEC grey = CLR_COLORSPEC::MakeRGB(192, 192, 192);
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  // Rows count upwards, so top is 319 and bottom 120, both included: 200 rows, the height of the
  // alpha image.
  const RECT placed{0, kH - 1, kW - 1, kStrip};
  ok &= RIPCheckerBoardEx2(image, alpha, &placed, 0, kStrip, kW, kH - kStrip, 0, 0, &grey, &white,
                           16, context);

  cv::Mat sheet(kH, kW, CV_8UC3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      CLR_COLORSPEC c;
      GetPixelColorSpec(&c, image, x, y);
      // Image row 0 is the bottom one and lands in sheet row 319.
      sheet.at<cv::Vec3b>(kH - 1 - y, x) = cv::Vec3b(c.GetBlue(), c.GetGreen(), c.GetRed());
    }
  }
  std::filesystem::create_directories(outDir);
  const std::string path = outDir + "/checkerboard.png";
  const bool written = cv::imwrite(path, sheet);
  std::printf("boards %s, wrote %s: %s\n", ok ? "succeeded" : "failed", path.c_str(),
              written ? "yes" : "no");
  RIPDestroyImage(alpha);
  RIPDestroyImage(image);
  RIPShutdown();
  return ok && written ? 0 : 1;
}

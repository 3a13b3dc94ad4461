// Composites a few shapes into an image whose opacity is kept in a separate
// transparency image, and writes colour and opacity side by side as
// <outdir>/transparency.png (argv[1], default "out").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/startup.h"
#include "qmkrip/transparency.h"

// Paints four overlapping shapes into a colour image while a second, 8-bit image collects their
// opacity. A soft disc and a gradient are prepared first as sources, then each paint call takes
// its strength from the opacity last set in the render state. The two results are copied into one
// double-width sheet and saved. The exit code is 0 only if the painting and the writing both
// succeed.
int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  if (RIPInitialize() != 1) return 1;
  constexpr int kW = 320, kH = 240;
  CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  CLR_COLORSPEC clear = CLR_COLORSPEC::MakeGRAY(0);
  CLR_COLORSPEC none = CLR_COLORSPEC::MakeGRAY(0);
  // The canvas starts black and the opacity image at 0, so the right half of the sheet shows only
  // what the paint calls add.
  _RIMAGE* canvas = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 0, 0, 1, &black, nullptr);
  _RIMAGE* opacity = RIPCreateImageEx2(R_IMG_GRAY8, kW, kH, 0, 0, 1, &clear, nullptr);
  _RIMAGE* disc = RIPCreateImageEx2(R_IMG_SOFTMASK, 120, 120, 0, 0, 1, &none, nullptr);
  _RIMAGE* source = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 0, 0, 1, &black, nullptr);
  _RS* rs = RIPCreateRS();
  if (!canvas || !opacity || !disc || !source || !rs) return 1;

  // A soft disc and a horizontal gradient to blit.
  for (int y = 0; y < 120; ++y) {
    for (int x = 0; x < 120; ++x) {
      // Pixels 0 to 119 have their centre at 59.5. The clamp gives 255 up to radius 40, 127 at
      // radius 50 and 0 from radius 60 on.
      const double r = std::hypot(x - 59.5, y - 59.5);
      const CLR_COLORSPEC g = CLR_COLORSPEC::MakeGRAY(
          static_cast<uint8_t>(std::clamp(255.0 * (60 - r) / 20, 0.0, 255.0)));
      RIPScanlineROP(nullptr, disc, x, y, 1, 1, nullptr, nullptr, nullptr, nullptr, &g, 0);
    }
  }
  for (int x = 0; x < kW; ++x) {
    // Red rises from 0 to 254 (319 * 255 / 320) while blue falls from 255 to 1.
    const CLR_COLORSPEC c =
        CLR_COLORSPEC::MakeRGB(static_cast<uint8_t>(x * 255 / kW), 200, 255 - x * 255 / kW);
    RIPScanlineROP(nullptr, source, x, 0, 1, kH, nullptr, nullptr, nullptr, nullptr, &c, 0);
  }

  // A result without its low bit clears ok for good, but the later shapes are still painted.
  int ok = 1;
  const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(220, 40, 30);
  const CLR_COLORSPEC blue = CLR_COLORSPEC::MakeRGB(30, 80, 230);
  RIPSetOpacity(rs, 180);
  ok &= RIPScanTrans(rs, canvas, opacity, nullptr, 20, 30, 160, 120, nullptr, nullptr, nullptr,
                     nullptr, &red, 0, 0);
  RIPSetOpacity(rs, 255);
  ok &= RIPDrawSoftMaskTrans(rs, canvas, opacity, 120, 80, 120, 120, disc, 0, 0, &blue, 0);
  RIPSetOpacity(rs, 140);
  ok &= RIPBlitTrans(rs, canvas, 60, 150, 240, 70, opacity, nullptr, source, 60, 150,
                     28 /* screen */, 0);
  RIPSetOpacity(rs, 255);
  ok &= RIPScanTrans(rs, canvas, opacity, nullptr, 200, 10, 100, 100, nullptr, nullptr, nullptr,
                     nullptr, &red, 32 /* dissolve */, 0);

  cv::Mat sheet(kH, 2 * kW, CV_8UC3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      CLR_COLORSPEC c;
      GetPixelColorSpec(&c, canvas, x, y);
      const uint8_t a = GetBytePixel(opacity, x, y);
      // Image row 0 is the bottom one while OpenCV stores the top row first, hence the flip; its
      // pixels are in blue, green, red order.
      sheet.at<cv::Vec3b>(kH - 1 - y, x) = cv::Vec3b(c.GetBlue(), c.GetGreen(), c.GetRed());
      sheet.at<cv::Vec3b>(kH - 1 - y, kW + x) = cv::Vec3b(a, a, a);
    }
  }
  std::filesystem::create_directories(outDir);
  const std::string path = outDir + "/transparency.png";
  const bool written = cv::imwrite(path, sheet);
  std::printf("painting %s, wrote %s: %s\n", ok ? "succeeded" : "failed", path.c_str(),
              written ? "yes" : "no");

  RIPDestroyRS(rs);
  RIPDestroyImage(source);
  RIPDestroyImage(disc);
  RIPDestroyImage(opacity);
  RIPDestroyImage(canvas);
  RIPShutdown();
  return ok && written ? 0 : 1;
}

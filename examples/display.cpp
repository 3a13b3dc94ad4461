// Shows a picture through a soft disc, with bleed around it and the
// transparency board under it, on an in-memory GDI device and on a Skia
// surface, and writes both framebuffers as <outdir>/display_gdi.png and
// <outdir>/display_skia.png (argv[1], default "out").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "qmkrip/qmkrip.h"

namespace {

// B, G, R, X or B, G, R, A rows, top-down, into a picture.
bool Write(const std::string& path, const uint8_t* pixels, int w, int h, int stride) {
  cv::Mat sheet(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = pixels + y * stride + x * 4;
      sheet.at<cv::Vec3b>(y, x) = cv::Vec3b(p[0], p[1], p[2]);
    }
  }
  return cv::imwrite(path, sheet);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  if (RIPInitialize() != 1) return 1;
  constexpr int kW = 320, kH = 200, kFrameW = 720, kFrameH = 480;
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 0, 0, 1, nullptr, nullptr);
  _RIMAGE* mask = RIPCreateImageEx2(R_IMG_SOFTMASK, kW, kH, 0, 0, 1, nullptr, nullptr);
  if (!image || !mask) return 1;
  for (int x = 0; x < kW; ++x) {
    const CLR_COLORSPEC c = CLR_COLORSPEC::MakeRGB(static_cast<uint8_t>(x * 255 / kW), 120,
                                                   static_cast<uint8_t>(255 - x * 255 / kW));
    RIPScanlineROP(nullptr, image, x, 0, 1, kH, nullptr, nullptr, nullptr, nullptr, &c, 0);
  }
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const double r = std::hypot(x - kW / 2.0, y - kH / 2.0);
      const CLR_COLORSPEC g = CLR_COLORSPEC::MakeGRAY(
          static_cast<uint8_t>(std::clamp(255.0 * (95 - r) / 30, 0.0, 255.0)));
      RIPScanlineROP(nullptr, mask, x, y, 1, 1, nullptr, nullptr, nullptr, nullptr, &g, 0);
    }
  }

  // The device: a framebuffer; the canvas: a Skia surface.
  HDC hdc = GdiCreateFramebufferDC(kFrameW, kFrameH, GdiProfile32Bit());
  Framework::PDXCDC gdi(new __PDXDC(hdc, true));
  sk_sp<SkSurface> surface = SkSurface::MakeRaster(SkImageInfo::MakeN32Premul(kFrameW, kFrameH));
  Framework::PDXCDC skia(new __PDXDC);
  if (!hdc || !surface) return 1;
  skia->SetSkSurface(surface, surface->getCanvas());

  _RDISPLAY* display = RIPInitializeDisplayEx(gdi);
  if (!display) return 1;
  const CLR_COLORSPEC bleed = CLR_COLORSPEC::MakeRGB(40, 44, 52);
  RIPSetBleedColor(display, &bleed, nullptr);
  _RS* rs = RIPCreateRS();
  RIPSetStretchMode(rs, R_STRETCH_LINEAR);
  // The picture enlarged twice into the middle of the frame.
  const RECT paint{0, 0, kFrameW - 1, kFrameH - 1};
  const RECT dest{40, 40, 40 + 2 * kW - 1, 40 + 2 * kH - 1};
  int ok = 1;
  for (const Framework::PDXCDC* dc : {&gdi, &skia}) {
    ok &= RIPDisplay(rs, display, *dc, image, mask, &paint, &dest, nullptr) != 0;
  }
  std::filesystem::create_directories(outDir);
  int w, h, stride;
  const uint8_t* frame = GdiPixels(hdc, &w, &h, &stride);
  const bool written =
      Write(outDir + "/display_gdi.png", frame, w, h, stride) &&
      Write(outDir + "/display_skia.png", static_cast<const uint8_t*>(surface->bitmap().getPixels()),
            kFrameW, kFrameH, static_cast<int>(surface->bitmap().rowBytes()));
  std::printf("display %s, wrote %s/display_gdi.png and display_skia.png: %s\n",
              ok ? "succeeded" : "failed", outDir.c_str(), written ? "yes" : "no");
  RIPDestroyRS(rs);
  RIPShutdownDisplay(display);
  RIPDestroyImage(mask);
  RIPDestroyImage(image);
  RIPShutdown();
  return ok && written ? 0 : 1;
}

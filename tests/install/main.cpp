// Builds against the installed package: the example of the README, checked.
#include <cstdio>
#include <vector>

#include "qmkrip/qmkrip.h"

int main() {
  if (RIPInitialize() != 1) return 1;
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_RGB24, 640, 480, 3780000, 3780000, 1, &white, nullptr);
  _RS* rs = RIPCreateRS();
  CLR_COLORSPEC orange = CLR_COLORSPEC::MakeRGB(255, 128, 0);
  const int painted = RIPScanlineROP(rs, image, 100, 100, 200, 120, nullptr, nullptr, nullptr,
                                     nullptr, &orange, RIPROP_COPY);
  std::vector<unsigned char> pixels(static_cast<size_t>(RIPGetBytesPerLine(image)) * 480);
  const int read = RIPGetImageData(image, 0, 0, 640, 480, pixels.data());
  const unsigned char* p = &pixels[150 * RIPGetBytesPerLine(image) + 150 * 3];
  // Source-over of an opaque white layer through a half-covering alpha.
  CLR_COLORSPEC half = CLR_COLORSPEC::MakeGRAY(128);
  CLR_COLORSPEC opaque = CLR_COLORSPEC::MakeGRAY(255);
  _RIMAGE* layer = RIPCreateImageEx2(R_IMG_RGB24, 640, 480, 3780000, 3780000, 1, &white, nullptr);
  _RIMAGE* layerAlpha = RIPCreateImageEx2(R_IMG_SOFTMASK, 640, 480, 0, 0, 1, &half, nullptr);
  _RIMAGE* imageAlpha = RIPCreateImageEx2(R_IMG_SOFTMASK, 640, 480, 0, 0, 1, &opaque, nullptr);
  const RIPErrorCodeType composited =
      RIPCompositeImages(rs, image, 0, 0, imageAlpha, 0, 0, layer, 0, 0, layerAlpha, 0, 0, 640,
                         480, RIPCOMPOSITE_SOURCE_OVER);
  std::vector<unsigned char> after(pixels.size());
  RIPGetImageData(image, 0, 0, 640, 480, after.data());
  const unsigned char* q = &after[150 * RIPGetBytesPerLine(image) + 150 * 3];
  RIPDestroyImage(layer);
  RIPDestroyImage(layerAlpha);
  RIPDestroyImage(imageAlpha);
  const bool ok = painted == 1 && read == 1 && p[0] == 0 && p[1] == 128 && p[2] == 255 &&
                  composited == RIP_OK && q[0] == 128 && q[1] == 192 && q[2] == 255;
  RIPDestroyRS(rs);
  RIPDestroyImage(image);
  RIPShutdown();
  std::printf("installed package: %s\n", ok ? "works" : "FAILED");
  return ok ? 0 : 1;
}

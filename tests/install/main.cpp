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
  // A quarter of the image, cut out and enlarged back with the cubic filter.
  _RIMAGE* quarter = RIPCreateSubImage(image, RECT{0, 240, 320, 0});
  _RIMAGE* enlarged = quarter ? RIPCreateImageEx2(R_IMG_RGB24, 640, 480, 0, 0, 2, nullptr, nullptr) : nullptr;
  const RECT from{0, 239, 319, 0}, to{0, 479, 639, 0};
  const bool resampled = enlarged && RIPResample(nullptr, enlarged, &to, &to, nullptr, nullptr, quarter, &from,
                                                 nullptr, nullptr, R_STRETCH_CUBIC, 0) == RIP_OK;
  RIPDestroyImage(enlarged);
  RIPDestroyImage(quarter);
  const bool ok = painted == 1 && read == 1 && p[0] == 0 && p[1] == 128 && p[2] == 255 && resampled;
  RIPDestroyRS(rs);
  RIPDestroyImage(image);
  RIPShutdown();
  std::printf("installed package: %s\n", ok ? "works" : "FAILED");
  return ok ? 0 : 1;
}

// The frame of the drawing examples: draws the same picture into an untiled
// and a tiled RGB image, checks that both hold the same bytes, and writes the
// untiled one as <outdir>/<name>.png (argv[1], default "out").
#pragma once

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <qmkrip/qmkrip.h>

namespace example {

template <class Draw>
int RunUntiledAndTiled(int argc, char** argv, const char* name, int width, int height,
                       const Draw& draw) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  std::filesystem::create_directories(outDir);
  if (RIPInitialize() != 1) return 1;
  if (RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr) != 1) return 1;
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(250, 250, 245);
  _RIMAGE* plain = RIPCreateImageEx2(R_IMG_RGB24, width, height, 3780, 3780, 2, &white, nullptr);
  _RIMAGE* tiled = RIPCreateImageEx2(R_IMG_RGB24, width, height, 3780, 3780, 1, &white, nullptr);
  _RS* rs = RIPCreateRS();
  if (plain == nullptr || tiled == nullptr || rs == nullptr) return 1;
  RIPSetMapMode(rs, 10, 10, 1, 1);
  const bool drawn = draw(plain, rs) && draw(tiled, rs);

  const size_t rowBytes = size_t(RIPGetBytesPerLine(plain));
  std::vector<unsigned char> a(rowBytes * size_t(height)), b(rowBytes * size_t(height));
  const bool read = RIPGetImageData(plain, 0, 0, width, height, a.data()) == 1 &&
                    RIPGetImageData(tiled, 0, 0, width, height, b.data()) == 1;
  const bool same = read && a == b;
  std::printf("%s: %s, untiled and tiled %s\n", name, drawn ? "drawn" : "FAILED",
              same ? "identical" : "DIFFER");

  // Row 0 is the bottom row: write the rows top-down.
  cv::Mat picture(height, width, CV_8UC3);
  for (int y = 0; y < height; ++y) {
    std::copy_n(&a[size_t(height - 1 - y) * rowBytes], size_t(width) * 3,
                picture.ptr<unsigned char>(y));
  }
  const bool written = cv::imwrite(outDir + "/" + name + ".png", picture);
  RIPDestroyRS(rs);
  RIPDestroyImage(tiled);
  RIPDestroyImage(plain);
  RIPShutdownTileManager();
  RIPShutdown();
  return drawn && same && written ? 0 : 1;
}

}  // namespace example

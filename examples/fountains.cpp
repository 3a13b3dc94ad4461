// A panel of vector fountain fills: rows linear, radial, conical and square;
// columns without repeat, with mirrored repeat and with repeat, each plain
// and smoothed. Writes <outdir>/fountains.png (argv[1], default "out").
#include <cstdio>
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "qmkrip/fountain.h"
#include "qmkrip/image.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/startup.h"

// Lays out a grid of square cells in one RGB image and fills each directly with a vector fountain;
// the row picks the kind, the column the repeat and smoothing flags. Control points are set
// relative to the cell's centre, so cells of one kind differ only in flags and, for conical ones,
// steps. Failed fills are counted without stopping the loop and turn the exit code to 1.
int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  std::filesystem::create_directories(outDir);
  if (RIPInitialize() != 1) return 1;
  constexpr int kCell = 200, kGap = 8, kColumns = 6, kRows = 4;
  // A gap surrounds every cell, giving 6 * 208 + 8 = 1256 by 4 * 208 + 8 = 840 pixels.
  constexpr int kW = kColumns * (kCell + kGap) + kGap, kH = kRows * (kCell + kGap) + kGap;
  CLR_COLORSPEC background = CLR_COLORSPEC::MakeRGB(40, 40, 40);
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 3780, 3780, 2, &background, nullptr);
  if (!image) return 1;

  CLR_FOUNTCOLOR_ARRAY colours;
  colours.stops.push_back({CLR_COLORSPEC::MakeRGB(250, 210, 40), 0.0});
  colours.stops.push_back({CLR_COLORSPEC::MakeRGB(200, 30, 90), 0.5});
  colours.stops.push_back({CLR_COLORSPEC::MakeRGB(20, 60, 180), 1.0});
  const ClrFountainFillType kinds[kRows] = {CLR_FOUNTAIN_LINEAR, CLR_FOUNTAIN_RADIAL,
                                            CLR_FOUNTAIN_CONICAL, CLR_FOUNTAIN_SQUARE};
  int failures = 0;
  for (int row = 0; row < kRows; ++row) {
    for (int column = 0; column < kColumns; ++column) {
      // Row 0 at the top of the picture; image rows count from the bottom.
      const int left = kGap + column * (kCell + kGap);
      // Row 0 starts at 840 - 208 = 632 and its cell ends at 831, leaving the 8-pixel gap above;
      // row 3 starts at 8.
      const int bottom = kH - (row + 1) * (kCell + kGap);
      const RECT cell{left, bottom + kCell - 1, left + kCell - 1, bottom};
      const double cx = left + kCell / 2.0, cy = bottom + kCell / 2.0;
      // Column pairs give repeat 0, 1 or 2, which never overlaps the smoothing bit 4, so the two
      // can be joined with OR: column 5 passes 6.
      const unsigned repeat = static_cast<unsigned>(column / 2);
      const unsigned smooth = column % 2 ? 4u : 0u;
      // These points lie some 35 and 42 pixels from the centre, well inside the 100 to the cell's
      // edge, which leaves room for the repeats to show.
      ZndMath::vector2dT<double, 1> p0{cx, cy}, p1{cx + 30, cy + 17}, p2{cx - 12, cy + 40};
      int steps = 0;
      if (kinds[row] == CLR_FOUNTAIN_LINEAR) p1 = {cx + 26, cy + 15};
      if (kinds[row] == CLR_FOUNTAIN_CONICAL) {
        p1 = {cx + 40, cy + 10};
        p2 = {cx - 10, cy + 40};
        steps = repeat ? 12 : 64;
      }
      if (RIPVectorFountainFill(nullptr, kinds[row], colours, steps, image, &cell, p0, p1, p2,
                                repeat | smooth) != 1) {
        ++failures;
      }
    }
  }
  // The image's rows run bottom-up; the picture's top-down.
  cv::Mat picture(kH, kW, CV_8UC3);
  for (int y = 0; y < kH; ++y) {
    const unsigned char* src = RIPGetImageDataPtr(image, 0, kH - 1 - y);
    std::copy(src, src + kW * 3, picture.ptr<unsigned char>(y));
  }
  const std::string path = outDir + "/fountains.png";
  const bool written = cv::imwrite(path, picture);
  std::printf("%s %s (%d failed fills)\n", path.c_str(), written ? "written" : "NOT written",
              failures);
  RIPDestroyImage(image);
  RIPShutdown();
  return written && failures == 0 ? 0 : 1;
}

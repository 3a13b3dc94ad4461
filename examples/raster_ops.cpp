// A sheet of swatches of every raster-operation code.
//
// A tiled 1344 x 768 RGB image holds a horizontal gray gradient; each of its
// 7 x 6 cells shows one code (0 to 41, left to right from the top row)
// painting the colour (200, 80, 40) over the gradient: the upper half at
// full coverage, the lower half through a soft-mask disc passed as coverage
// image. A cell whose code cannot be painted shows a checkerboard. The sheet
// is written to <outdir>/raster_ops.png (outdir: first argument, default
// "out"); the result of every call is printed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

constexpr int kColumns = 7, kRows = 6;
constexpr int kCellWidth = 192, kCellHeight = 128, kMargin = 6;
constexpr int kWidth = kColumns * kCellWidth, kHeight = kRows * kCellHeight;
constexpr int kSwatchWidth = kCellWidth - 2 * kMargin;
constexpr int kHalfHeight = kCellHeight / 2 - kMargin;
const CLR_COLORSPEC kColour = CLR_COLORSPEC::MakeRGB(200, 80, 40);

int Paint(_RIMAGE* image, int x, int y, int width, int height, const CLR_COLORSPEC& colour,
          RIPROP rop, _RIMAGE* coverage = nullptr, RECT* coverageRect = nullptr) {
  return RIPScanlineROP(nullptr, image, x, y, width, height, nullptr, nullptr, coverage,
                        coverageRect, &colour, rop);
}

CLR_COLORSPEC Gray(int level) { return CLR_COLORSPEC::MakeRGB(level, level, level); }

// A soft mask of one swatch half holding an anti-aliased disc.
ImagePtr MakeDisc() {
  CLR_COLORSPEC clear = CLR_COLORSPEC::MakeGRAY(0);
  ImagePtr disc(
      RIPCreateImageEx2(R_IMG_SOFTMASK, kSwatchWidth, kHalfHeight, 0, 0, 1, &clear, nullptr));
  if (!disc) return disc;
  const double cx = kSwatchWidth / 2.0, cy = kHalfHeight / 2.0, radius = kHalfHeight / 2.0 - 2;
  for (int y = 0; y < kHalfHeight; ++y) {
    for (int x = 0; x < kSwatchWidth; ++x) {
      const double d = std::hypot(x + 0.5 - cx, y + 0.5 - cy);
      const double level = std::clamp(radius - d + 0.5, 0.0, 1.0);
      if (level > 0) Paint(disc.get(), x, y, 1, 1, CLR_COLORSPEC::MakeGRAY(level * 255 + 0.5), 0);
    }
  }
  return disc;
}

// The image's pixels, top row first, as an OpenCV matrix (tiles locked for
// reading one at a time).
cv::Mat ToMat(_RIMAGE* image) {
  cv::Mat mat(image->height, image->width, CV_8UC3);  // B, G, R like the image
  for (int ty = 0; ty < image->numYTiles; ++ty) {
    for (int tx = 0; tx < image->numXTiles; ++tx) {
      WVMTileRef* tile = &image->tiles[ty][tx];
      if (!RIPLockTileForRead(tile)) continue;
      const RECT& r = tile->rect;
      for (int y = r.bottom; y <= r.top; ++y) {
        std::memcpy(mat.ptr<uint8_t>(image->height - 1 - y) + 3 * r.left,
                    tile->data + static_cast<size_t>(y - r.bottom) * tile->bytesPerLine,
                    3 * static_cast<size_t>(r.right - r.left + 1));
      }
      RIPUnlockTile(tile);
    }
  }
  return mat;
}

int SolidTiles(const _RIMAGE* image) {
  int count = 0;
  for (int ty = 0; ty < image->numYTiles; ++ty) {
    for (int tx = 0; tx < image->numXTiles; ++tx)
      count += RIPGetTileColor(&image->tiles[ty][tx]) != nullptr;
  }
  return count;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outdir = argc > 1 ? argv[1] : "out";
  if (RIPInitialize() != 1) return 1;
  const bool manager = RIPInitializeTileManager(0, 0, 65536, 64, 0, nullptr, nullptr, nullptr) == 1;
  int status = 0;
  {
    CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
    ImagePtr sheet(RIPCreateImageEx2(R_IMG_RGB24, kWidth, kHeight, 0, 0, 1, &black, nullptr));
    ImagePtr disc = MakeDisc();
    if (!sheet || !disc) return 1;
    // The gradient, one column at a time.
    for (int x = 0; x < kWidth; ++x) {
      Paint(sheet.get(), x, 0, 1, kHeight, Gray(x * 255 / (kWidth - 1)), 0);
    }
    std::printf("code  full  coverage\n");
    for (int code = 0; code < kColumns * kRows; ++code) {
      const int left = (code % kColumns) * kCellWidth + kMargin;
      const int bottom = (kRows - 1 - code / kColumns) * kCellHeight + kMargin;
      const int full = Paint(sheet.get(), left, bottom + kHalfHeight, kSwatchWidth, kHalfHeight,
                             kColour, static_cast<RIPROP>(code));
      RECT discRect{left, bottom + kHalfHeight - 1, left + kSwatchWidth - 1, bottom};
      const int covered =
          Paint(sheet.get(), left, bottom, kSwatchWidth, kHalfHeight, kColour,
                static_cast<RIPROP>(code) | RIPROP_USESOFTMASK, disc.get(), &discRect);
      for (int half = 0; half < 2; ++half) {
        if ((half == 0 ? covered : full) == 1) continue;
        // A checkerboard marks what could not be painted.
        const int y0 = bottom + half * kHalfHeight;
        for (int y = 0; y < kHalfHeight; y += 8) {
          for (int x = 0; x < kSwatchWidth; x += 8) {
            Paint(sheet.get(), left + x, y0 + y, std::min(8, kSwatchWidth - x),
                  std::min(8, kHalfHeight - y), Gray(((x + y) / 8) % 2 ? 255 : 0), 0);
          }
        }
      }
      std::printf("%4d  %4d  %8d\n", code, full, covered);
    }
    std::printf("solid tiles: %d of %d\n", SolidTiles(sheet.get()),
                sheet->numXTiles * sheet->numYTiles);
    std::error_code error;
    std::filesystem::create_directories(outdir, error);
    const std::string path = outdir + "/raster_ops.png";
    if (!cv::imwrite(path, ToMat(sheet.get()))) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      status = 1;
    } else {
      std::printf("wrote %s\n", path.c_str());
    }
  }
  if (manager) RIPShutdownTileManager();
  RIPShutdown();
  return status;
}

// A 20000 x 20000 RGB image that costs almost no memory: created with an
// initial colour, every tile is solid (one shared colour block, no pixels).
// The demo then gives the tiles a checkerboard of colours, reads a 1000 x 1000
// subsampled view through tile locks (solid tiles give their colour without
// being expanded; the tiles of the diagonal are given pixels of their own) and
// writes it as <outdir>/big_image.png.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "qmkrip/colormap.h"
#include "qmkrip/image.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

constexpr int kSize = 20000;  // image pixels along each side
constexpr int kView = 1000;   // view pixels along each side
constexpr int kStep = kSize / kView;
constexpr int kCheckerTiles = 8;  // tiles per checkerboard square

using Clock = std::chrono::steady_clock;

double MillisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void PrintMemory(const char* when, _RIMAGE* image) {
  std::printf("%-28s image holds %d bytes, the tile manager %d bytes\n", when,
              RIPGetMemUsed(image, 1), RIPGetMemAllocated());
}

// The colour of checkerboard square (sx, sy): light and dark squares shaded
// across the image.
CLR_COLORSPEC SquareColour(int sx, int sy, int squares) {
  if ((sx + sy) % 2 == 0) return CLR_COLORSPEC::MakeRGB(240, 235, 220);
  const auto red = static_cast<uint8_t>(40 + 180 * sx / squares);
  const auto blue = static_cast<uint8_t>(220 - 180 * sy / squares);
  return CLR_COLORSPEC::MakeRGB(red, 60, blue);
}

// View pixel k samples image pixel k * kStep + kStep / 2 (along either axis):
// the first and last samples within image pixels lo..hi.
int SampleAt(int k) { return k * kStep + kStep / 2; }
int FirstSample(int lo) { return (lo - kStep / 2 + kStep - 1) / kStep; }
int LastSample(int hi) { return (hi - kStep / 2 + kStep) / kStep - 1; }

bool PaintCheckerboard(_RIMAGE* image) {
  const int columns = RIPGetNumXTiles(image), rows = RIPGetNumYTiles(image);
  const int squares = (columns + kCheckerTiles - 1) / kCheckerTiles;
  for (int ty = 0; ty < rows; ++ty) {
    for (int tx = 0; tx < columns; ++tx) {
      const CLR_COLORSPEC colour = SquareColour(tx / kCheckerTiles, ty / kCheckerTiles, squares);
      if (RIPSetTileColor(&image->tiles[ty][tx], &colour) != 1) return false;
    }
  }
  return true;
}

// Gives the tiles of the diagonal pixels of their own (a gradient), so the
// view mixes solid tiles with tiles that hold pixels.
bool PaintDiagonal(_RIMAGE* image) {
  const int count = std::min(RIPGetNumXTiles(image), RIPGetNumYTiles(image));
  for (int i = 0; i < count; ++i) {
    WVMTileRef* tile = &image->tiles[i][i];
    if (RIPLockTileForWriteOnly(tile) != 1) return false;
    const RECT& r = tile->rect;
    for (int y = r.bottom; y <= r.top; ++y) {
      unsigned char* p = RIPGetTileDataPtr(image, tile, 0, y - r.bottom);
      for (int x = r.left; x <= r.right; ++x, p += 3) {
        p[0] = static_cast<uint8_t>(y);
        p[1] = static_cast<uint8_t>(x ^ y);
        p[2] = static_cast<uint8_t>(x);
      }
    }
    if (RIPUnlockTile(tile) != 1) return false;
  }
  return true;
}

// Reads every kStep-th pixel tile by tile. View row 0 is the top row, image
// row 0 the bottom one. OpenCV's BGR order is the byte order of RGB images.
bool ReadView(_RIMAGE* image, cv::Mat& view, int* solidTiles) {
  *solidTiles = 0;
  for (int ty = 0; ty < RIPGetNumYTiles(image); ++ty) {
    for (int tx = 0; tx < RIPGetNumXTiles(image); ++tx) {
      WVMTileRef* tile = &image->tiles[ty][tx];
      if (RIPLockTileForColorSpecRead(tile) != 1) return false;
      unsigned char solid[4] = {};
      const CLR_COLORSPEC* colour = RIPGetTileColor(tile);
      if (colour != nullptr) {
        ++*solidTiles;
        if (RIPGetPixelFromColorSpec(solid, colour) != 1) {
          RIPUnlockTile(tile);
          return false;
        }
      }
      const RECT& r = tile->rect;
      for (int vy = FirstSample(r.bottom); vy <= LastSample(r.top); ++vy) {
        auto* out = view.ptr<unsigned char>(kView - 1 - vy);
        const int y = SampleAt(vy);
        for (int vx = FirstSample(r.left); vx <= LastSample(r.right); ++vx) {
          const int x = SampleAt(vx);
          const unsigned char* pixel =
              colour ? solid : RIPGetTileDataPtr(image, tile, x - r.left, y - r.bottom);
          if (pixel == nullptr) {
            RIPUnlockTile(tile);
            return false;
          }
          out[3 * vx] = pixel[0];
          out[3 * vx + 1] = pixel[1];
          out[3 * vx + 2] = pixel[2];
        }
      }
      if (RIPUnlockTile(tile) != 1) return false;
    }
  }
  return true;
}

int Run(const std::string& outDir) {
  // 64 KB blocks, 64 blocks (4 MB) per heap chunk, no examination of idle blocks.
  if (RIPInitializeTileManager(0, 0, 65536, 64, 0, nullptr, nullptr, nullptr) != 1) {
    std::fprintf(stderr, "the tile manager did not start\n");
    return 1;
  }
  int result = 1;
  CLR_COLORSPEC sky = CLR_COLORSPEC::MakeRGB(90, 150, 220);
  const Clock::time_point created = Clock::now();
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_RGB24, kSize, kSize, 3780, 3780, 1, &sky, nullptr);
  const double createMs = MillisecondsSince(created);
  if (image == nullptr) {
    std::fprintf(stderr, "could not create the image\n");
  } else {
    std::printf("created %d x %d RGB (%.1f GB of pixels) in %.2f ms: %d x %d tiles of %d x %d\n",
                kSize, kSize, 3.0 * kSize * kSize / 1e9, createMs, RIPGetNumXTiles(image),
                RIPGetNumYTiles(image), RIPGetRIMAGETileWidth(image),
                RIPGetRIMAGETileHeight(image));
    PrintMemory("after creation:", image);

    const Clock::time_point painted = Clock::now();
    const bool checkered = PaintCheckerboard(image);
    std::printf("checkerboard of tile colours set in %.2f ms\n", MillisecondsSince(painted));
    PrintMemory("after the checkerboard:", image);
    const bool diagonal = checkered && PaintDiagonal(image);
    PrintMemory("after the diagonal tiles:", image);

    cv::Mat view(kView, kView, CV_8UC3);
    int solidTiles = 0;
    const Clock::time_point read = Clock::now();
    const bool viewed = diagonal && ReadView(image, view, &solidTiles);
    std::printf("%d x %d view read in %.2f ms (%d solid tiles read as colours)\n", kView, kView,
                MillisecondsSince(read), solidTiles);
    PrintMemory("after reading the view:", image);

    std::error_code error;
    std::filesystem::create_directories(outDir, error);
    const std::string path = outDir + "/big_image.png";
    if (!viewed) {
      std::fprintf(stderr, "could not set the tiles or read the view\n");
    } else if (!cv::imwrite(path, view)) {
      std::fprintf(stderr, "could not write %s\n", path.c_str());
    } else {
      std::printf("wrote %s\n", path.c_str());
      result = 0;
    }
    RIPDestroyImage(image);
  }
  RIPShutdownTileManager();
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  if (RIPInitialize() != 1) {
    std::fprintf(stderr, "RIPInitialize failed\n");
    return 1;
  }
  const int result = Run(argc > 1 ? argv[1] : "out");
  RIPShutdown();
  return result;
}

// Flood fills on a drawing of outlined regions: one region filled with a
// uniform colour through RIPFloodFill, one through RIPAntialiasFloodFill, and
// beside them the one-bit and the soft flood masks of a third region.
// Writes <outdir>/flood.png (argv[1], default "out").
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "examples/mat_images.h"
#include "qmkrip/qmkrip.h"

namespace {

// Draws dark outlines on a light matrix with OpenCV, moves it into a library image, floods two
// regions in place, derives two masks of a third region and joins the three results side by side.
// FromMat and ToMat both flip the rows, because matrices start at the top and the images at the
// bottom. Fills and masks work with whichever fill mode rs holds at that moment, so the order of
// the calls decides what each one uses.
constexpr int kW = 360, kH = 260;

cv::Mat Drawing() {
  cv::Mat m(kH, kW, CV_8UC3, cv::Scalar(245, 245, 245));
  cv::circle(m, {90, 90}, 70, {40, 40, 40}, 3, cv::LINE_AA);
  cv::rectangle(m, cv::Rect(190, 30, 140, 110), {40, 40, 40}, 3, cv::LINE_AA);
  std::vector<cv::Point> star = {{180, 250}, {205, 185}, {260, 170}, {215, 140}, {230, 90},
                                 {180, 120}, {130, 90}, {145, 140}, {100, 170}, {155, 185}};
  cv::polylines(m, star, true, {40, 40, 40}, 3, cv::LINE_AA);
  return m;
}

using example::FromMat;

cv::Mat ToMat(_RIMAGE* image) {
  const int bpp = image->bitsPerPlane;
  // Bits are rounded up to bytes, then rows to a multiple of four: at width 360 a one-bit row
  // needs 45 bytes and takes 48, a 24-bit row takes exactly 1080.
  const int stride = ((image->width * bpp + 7) / 8 + 3) / 4 * 4;
  std::vector<uint8_t> buffer(size_t(stride) * image->height);
  RIPGetImageData(image, 0, 0, image->width, image->height, buffer.data());
  cv::Mat out(image->height, image->width, CV_8UC3);
  for (int y = 0; y < image->height; ++y) {
    const uint8_t* row = buffer.data() + size_t(image->height - 1 - y) * stride;
    for (int x = 0; x < image->width; ++x) {
      uint8_t b, g, r;
      if (bpp == 1) {
        // The leftmost pixel sits in the highest bit, so x = 10 is bit 5 of byte 1.
        b = g = r = (row[x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
      } else if (bpp == 8) {
        b = g = r = row[x];
      } else {
        b = row[3 * x], g = row[3 * x + 1], r = row[3 * x + 2];
      }
      out.at<cv::Vec3b>(y, x) = {b, g, r};
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  std::filesystem::create_directories(outDir);
  RIPInitialize();
  RIPInitializeTileManager(0, 0, 65536, 16, 0, nullptr, nullptr, nullptr);
  _RIMAGE* image = FromMat(Drawing());
  _RS* rs = RIPCreateRS();
  if (!image || !rs) return 1;
  // Tolerance 60 below and above the seed in every channel, four-connected.
  const CLR_COLORSPEC window = CLR_COLORSPEC::MakeRGB(60, 60, 60);
  const CLR_COLORSPEC soft = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  const CLR_COLORSPEC orange = CLR_COLORSPEC::MakeRGB(250, 140, 20);
  const CLR_COLORSPEC teal = CLR_COLORSPEC::MakeRGB(20, 150, 160);
  bool ok = true;
  // RIPSetFillMode hands back the mode it replaces, so the outer call frees the old one while the
  // new one stays in rs.
  RIPDestroyFillMode(RIPSetFillMode(rs, RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &orange, nullptr,
                                                          &window, &window, 0, 0, 0, 0, nullptr,
                                                          nullptr, 0)));
  // Rows count from the bottom here: y = 170 is row 260 - 1 - 170 = 89 of the drawing, next to the
  // circle's centre at 90.
  const POINT inCircle{90, kH - 90};
  ok = ok && RIPFloodFill(rs, image, &inCircle) == 1;
  RIPDestroyFillMode(RIPSetFillMode(rs, RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &teal, nullptr,
                                                          &window, &soft, 0, 0, 0, 0, nullptr,
                                                          nullptr, 0)));
  const POINT inBox{260, kH - 85};
  ok = ok && RIPAntialiasFloodFill(rs, image, &inBox) == 1;

  // Both masks use the teal mode, which is still set in rs.
  const POINT inStar{180, kH - 160};
  _RIMAGE* bits = RIPCreateBWFloodMask(nullptr, image, RIPGetFillMode(rs), inStar.x, inStar.y,
                                       nullptr);
  _RIMAGE* coverage = RIPCreateAntialiasFloodMask(nullptr, image, RIPGetFillMode(rs), inStar.x,
                                                  inStar.y, nullptr);
  ok = ok && bits && coverage;
  cv::Mat sheet;
  // ToMat dereferences its argument, so it runs only when both masks exist.
  if (ok) cv::hconcat(std::vector<cv::Mat>{ToMat(image), ToMat(bits), ToMat(coverage)}, sheet);
  const std::string path = outDir + "/flood.png";
  const bool written = ok && cv::imwrite(path, sheet);
  std::printf("flood: %s %s\n", written ? "wrote" : "could not write", path.c_str());
  RIPDestroyImage(bits);
  RIPDestroyImage(coverage);
  RIPDestroyImage(image);
  RIPDestroyRS(rs);
  RIPShutdownTileManager();
  return written ? 0 : 1;
}

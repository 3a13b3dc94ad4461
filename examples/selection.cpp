// Selection by colour on a synthetic picture: a colour-range mask of the
// reddish pixels, a selection grown from a small seed to the connected
// pixels of similar colour, and the grown selection's anti-aliased rim, each
// drawn as an overlay. Writes <outdir>/selection.png (argv[1], default "out").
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

// Runs three selection methods on one drawn picture and shows them side by side. Each yields a
// different kind of object, a one-bit image, a mask or a soft mask, so BitsOf, MaskOf and a copy
// loop in main bring them to a common form: one coverage byte per pixel, rows bottom first,
// without padding. Overlay then blends a marker colour into the picture by that coverage. The
// steps depend on each other, since the seed becomes the selection, which is grown before its rim
// is computed.
constexpr int kW = 320, kH = 220;

cv::Mat Picture() {
  // The shapes are chosen to tell the methods apart. The two overlapping circles differ by at most
  // 20 in a channel, within the growing tolerance of 30. The ellipse is just as red but surrounded
  // by green, so it fits the colour range without being connected to the circles.
  cv::Mat m(kH, kW, CV_8UC3, cv::Scalar(200, 190, 170));
  cv::circle(m, {90, 100}, 60, {40, 40, 210}, cv::FILLED, cv::LINE_AA);
  cv::circle(m, {150, 130}, 35, {60, 50, 190}, cv::FILLED, cv::LINE_AA);
  cv::rectangle(m, cv::Rect(200, 40, 90, 140), {60, 160, 60}, cv::FILLED);
  cv::ellipse(m, {250, 110}, {30, 50}, 20, 0, 360, {40, 40, 220}, cv::FILLED, cv::LINE_AA);
  return m;
}

using example::FromMat;

// The picture darkened, with `colour` blended in by coverage (rows bottom-up).
cv::Mat Overlay(const cv::Mat& picture, const std::vector<uint8_t>& coverage, cv::Vec3b colour) {
  // The scaled picture is a new matrix, so the original stays unchanged for the next overlay.
  cv::Mat out = picture * 0.6;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      const int c = coverage[size_t(kH - 1 - y) * kW + x];
      cv::Vec3b& p = out.at<cv::Vec3b>(y, x);
      // Coverage 0 keeps the darkened pixel and 255 gives the pure colour. Between them, 120 and
      // 255 at coverage 128 give (120 * 127 + 255 * 128) / 255 = 187.
      for (int k = 0; k < 3; ++k) p[k] = uint8_t((p[k] * (255 - c) + colour[k] * c) / 255);
    }
  }
  return out;
}

std::vector<uint8_t> BitsOf(_RIMAGE* bw) {
  // One bit per pixel, rows padded to four bytes: 320 pixels take 40 bytes.
  const int stride = ((kW + 7) / 8 + 3) / 4 * 4;
  std::vector<uint8_t> packed(size_t(stride) * kH), out(size_t(kW) * kH);
  RIPGetImageData(bw, 0, 0, kW, kH, packed.data());
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // The leftmost pixel is the highest bit of its byte: x = 10 is read from byte 1 after a
      // shift by 5.
      out[size_t(y) * kW + x] = (packed[size_t(y) * stride + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0;
    }
  }
  return out;
}

// Asks the mask about each pixel in turn and keeps its row order, so the result lines up with that
// of BitsOf.
std::vector<uint8_t> MaskOf(_RMASK* mask) {
  std::vector<uint8_t> out(size_t(kW) * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) out[size_t(y) * kW + x] = RIPIsMaskPixelON(mask, x, y) ? 255 : 0;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  std::filesystem::create_directories(outDir);
  RIPInitialize();
  RIPInitializeTileManager(0, 0, 65536, 16, 0, nullptr, nullptr, nullptr);
  const cv::Mat picture = Picture();
  _RIMAGE* image = FromMat(picture);
  _RS* rs = RIPCreateRS();
  if (!image || !rs) return 1;
  bool ok = true;

  // Reddish pixels: red 150 and more, green and blue up to 80.
  CLR_COLORSPEC low = CLR_COLORSPEC::MakeRGB(150, 0, 0), high = CLR_COLORSPEC::MakeRGB(255, 80, 80);
  // The two bounds form a single range, tested on red, green and blue alike.
  _RIMAGE* ranges = RIPCreateColorMask(rs, image, &low, &high, 1, 1);
  ok = ok && ranges;

  // A seed selection inside the big circle, grown with a tolerance of 30.
  const CLR_COLORSPEC window = CLR_COLORSPEC::MakeRGB(30, 30, 30);
  const CLR_COLORSPEC black = CLR_COLORSPEC::MakeRGB(0, 0, 0);
  // The fill mode carries the colour window. RIPGrowSimilarColorMask gets only rs, the image and
  // the selection, so the tolerance has to be set on rs before the growing starts. Whatever
  // RIPSetFillMode returns is passed on to be destroyed.
  RIPDestroyFillMode(RIPSetFillMode(rs, RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &black, nullptr,
                                                          &window, &window, 0, 0, 0, 0, nullptr,
                                                          nullptr, 0)));
  _RIMAGE* seedBits = RIPCreateImageEx2(R_IMG_BW1, kW, kH, 0, 0, 1, nullptr, nullptr);
  // The seed image is cleared first, so that only the square drawn next is set.
  ok = ok && seedBits && RIPMemsetData(seedBits, 0) == 1;
  const CLR_COLORSPEC on = CLR_COLORSPEC::MakeBW(1);
  // Rows count from the bottom here: the square covers x 85 to 94 and rows 115 to 124, which are
  // rows 95 to 104 from the top, around the big circle's centre at (90, 100).
  ok = ok && RIPScanlineROP(nullptr, seedBits, 85, kH - 105, 10, 10, nullptr, nullptr, nullptr,
                            nullptr, &on, RIPROP_COPY) == 1;
  _RMASK* selection = seedBits ? RIPCreateMaskFromBWImage(seedBits) : nullptr;
  // The growing changes selection itself, so the rim below is that of the grown region and not of
  // the seed.
  ok = ok && selection && RIPGrowSimilarColorMask(rs, image, selection) == 1;

  // Its soft rim.
  _RIMAGE* soft = RIPCreateImageEx2(R_IMG_SOFTMASK, kW, kH, 0, 0, 1, nullptr, nullptr);
  ok = ok && soft &&
       RIPAntialiasMask(rs, soft, selection, image, 0, 0, kW, kH, 60) == 1;

  cv::Mat sheet;
  if (ok) {
    std::vector<uint8_t> rim(size_t(kW) * kH);
    const int stride = (kW + 3) / 4 * 4;
    std::vector<uint8_t> rows(size_t(stride) * kH);
    RIPGetImageData(soft, 0, 0, kW, kH, rows.data());
    for (int y = 0; y < kH; ++y) {
      // Drops the row padding. For a width of 320 there is none, but other widths would otherwise
      // shift each row.
      for (int x = 0; x < kW; ++x) rim[size_t(y) * kW + x] = rows[size_t(y) * stride + x];
    }
    // The marker colours are in B, G, R order: cyan for the range, yellow for the grown selection,
    // magenta for the rim.
    cv::hconcat(std::vector<cv::Mat>{Overlay(picture, BitsOf(ranges), {255, 255, 0}),
                                     Overlay(picture, MaskOf(selection), {0, 255, 255}),
                                     Overlay(picture, rim, {255, 0, 255})},
                sheet);
  }
  const std::string path = outDir + "/selection.png";
  // After a failure the sheet is empty; testing ok first keeps it from reaching imwrite.
  const bool written = ok && cv::imwrite(path, sheet);
  std::printf("selection: %s %s\n", written ? "wrote" : "could not write", path.c_str());
  RIPDestroyImage(ranges);
  RIPDestroyImage(seedBits);
  RIPDestroyImage(soft);
  RIPDestroyMask(selection);
  RIPDestroyImage(image);
  RIPDestroyRS(rs);
  RIPShutdownTileManager();
  return written ? 0 : 1;
}

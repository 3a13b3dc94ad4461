// A test card rotated and sheared. Writes <outdir>/rotate.png (argv[1],
// default "out"): the card rotated by 30 degrees with point sampling and with
// bilinear sampling, and by a quarter turn; and <outdir>/shear.png: shears by
// 0.4 along rows and columns and a 30-degree three-shear rotation, each in
// the three modes (whole pixels, two-pixel blend, area coverage) above its
// coverage.
#include <algorithm>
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

// Turns one drawn card into a series of transformed images and arranges them on two contact
// sheets. FromMat makes the card a RIP image, each operation returns a new image, and ToMat copies
// that into a top-down BGR matrix before it is destroyed. Row sets such matrices side by side and
// Stack puts rows under each other. One rendering state, rs, is shared by all operations, so the
// stretch mode set on it persists. The flag ok gathers failures, and a sheet is written only if it
// still holds at that point.
constexpr int kW = 320, kH = 240;

cv::Mat TestCard() {
  cv::Mat card(kH, kW, CV_8UC3, cv::Scalar(235, 235, 235));
  const cv::Scalar bars[] = {{255, 255, 255}, {0, 255, 255}, {255, 255, 0}, {0, 255, 0},
                             {255, 0, 255},   {0, 0, 255},   {255, 0, 0},   {40, 40, 40}};
  // Eight bars, each 40 pixels wide and 80 high, fill the top third; the grid and circle below
  // make angles and stair-steps easy to judge.
  for (int i = 0; i < 8; ++i) {
    cv::rectangle(card, cv::Rect(i * kW / 8, 0, kW / 8, kH / 3), bars[i], cv::FILLED);
  }
  for (int x = 0; x < kW; x += 32) cv::line(card, {x, kH / 3}, {x, kH}, {90, 90, 90}, 1);
  for (int y = kH / 3; y < kH; y += 32) cv::line(card, {0, y}, {kW, y}, {90, 90, 90}, 1);
  cv::circle(card, {kW / 2, kH * 2 / 3}, kH / 4, {30, 30, 200}, 3);
  return card;
}

// Image rows are bottom-up; OpenCV's top-down.
using example::FromMat;

cv::Mat ToMat(_RIMAGE* image) {
  // Rows are padded to a multiple of four bytes: 101 pixels of 24 bits take 303 bytes and so a
  // stride of 304. bitsPerPlane is used here as the bits of a whole pixel, and anything but 8 is
  // read as three bytes.
  const int stride = ((image->width * image->bitsPerPlane + 7) / 8 + 3) / 4 * 4;
  std::vector<uint8_t> buffer(size_t(stride) * image->height);
  RIPGetImageData(image, 0, 0, image->width, image->height, buffer.data());
  const int type = image->bitsPerPlane == 8 ? CV_8UC1 : CV_8UC3;
  // m only wraps the buffer, which dies with this function. The flip writes into out, which has
  // its own storage and can be returned.
  cv::Mat m(image->height, image->width, type, buffer.data(), stride), out;
  cv::flip(m, out, 0);
  // Coverage becomes three-channel as well, because Row copies into a CV_8UC3 sheet; with another
  // type copyTo would allocate a new matrix instead of writing into the sheet.
  if (type == CV_8UC1) cv::cvtColor(out, out, cv::COLOR_GRAY2BGR);
  return out;
}

// Pictures side by side on a dark sheet, tops aligned.
cv::Mat Row(const std::vector<cv::Mat>& pictures) {
  // A margin of 10 pixels precedes the first picture and follows each one: widths 100 and 50 give
  // 10 + 110 + 60 = 180. An empty list gives just the margins.
  int w = 10, h = 0;
  for (const cv::Mat& p : pictures) w += p.cols + 10, h = std::max(h, p.rows);
  cv::Mat sheet(h + 20, w, CV_8UC3, cv::Scalar(50, 50, 50));
  int x = 10;
  for (const cv::Mat& p : pictures) {
    p.copyTo(sheet(cv::Rect(x, 10, p.cols, p.rows)));
    x += p.cols + 10;
  }
  return sheet;
}

cv::Mat Stack(const std::vector<cv::Mat>& rows) {
  int w = 0;
  for (const cv::Mat& r : rows) w = std::max(w, r.cols);
  std::vector<cv::Mat> padded;
  for (const cv::Mat& r : rows) {
    // vconcat needs equal widths, so each row is padded on the right to the widest one in the
    // sheet's own background colour.
    cv::Mat p(r.rows, w, CV_8UC3, cv::Scalar(50, 50, 50));
    r.copyTo(p(cv::Rect(0, 0, r.cols, r.rows)));
    padded.push_back(p);
  }
  cv::Mat out;
  cv::vconcat(padded, out);
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  std::filesystem::create_directories(outDir);
  RIPInitialize();
  RIPInitializeTileManager(0, 0, 65536, 16, 0, nullptr, nullptr, nullptr);
  _RS* rs = RIPCreateRS();
  _RIMAGE* card = FromMat(TestCard());
  if (!rs || !card) return 1;
  bool ok = true;

  const CLR_COLORSPEC background = CLR_COLORSPEC::MakeRGB(60, 60, 60);
  std::vector<cv::Mat> rotations;
  for (int mode : {1, 2}) {
    RIPSetStretchMode(rs, mode);
    // The angle is an integer in millionths of a degree: 30000000 is 30 degrees, and 90000000
    // below is the quarter turn.
    _RIMAGE* r = RIPRotateImageWithClr(rs, card, 30000000, 0, &background);
    ok = ok && r;
    if (r) rotations.push_back(ToMat(r));
    RIPDestroyImage(r);
  }
  // The stretch mode is still 2 here, left on rs by the last pass of the loop.
  _RIMAGE* quarter = RIPRotateImageWithClr(rs, card, 90000000, 0, &background);
  ok = ok && quarter;
  if (quarter) rotations.push_back(ToMat(quarter));
  RIPDestroyImage(quarter);
  const std::string rotatePath = outDir + "/rotate.png";
  // Decided before the shears run, so a failure among them does not affect this sheet.
  const bool rotateWritten = ok && cv::imwrite(rotatePath, Row(rotations));

  std::vector<cv::Mat> rows;
  for (unsigned mode : {0u, 1u, 2u}) {
    std::vector<cv::Mat> pictures, coverages;
    for (int kind = 0; kind < 3; ++kind) {
      _RIMAGE* out = nullptr;
      // Kinds 0 and 1 are the two shear directions and kind 2 the rotation, whose angle is given
      // here in plain degrees.
      const RIPErrorCodeType e =
          kind == 2 ? RIPRotate2(rs, card, 30.0, &out, mode, nullptr)
                    : RIPShear(rs, card, 0.4, kind == 0 ? 1 : 0, &out, mode, nullptr);
      ok = ok && e == RIP_OK && out;
      if (!out) continue;
      // The coverage is reached through out, so both conversions must come before out is
      // destroyed.
      pictures.push_back(ToMat(out));
      coverages.push_back(ToMat(out->alpha));
      RIPDestroyImage(out);
    }
    // Two rows for each mode, pictures then coverages, make six rows in the sheet.
    rows.push_back(Row(pictures));
    rows.push_back(Row(coverages));
  }
  const std::string shearPath = outDir + "/shear.png";
  const bool shearWritten = ok && cv::imwrite(shearPath, Stack(rows));

  std::printf("rotate: %s %s, %s %s\n", rotateWritten ? "wrote" : "could not write",
              rotatePath.c_str(), shearWritten ? "wrote" : "could not write", shearPath.c_str());
  RIPDestroyImage(card);
  RIPDestroyRS(rs);
  RIPShutdownTileManager();
  return rotateWritten && shearWritten ? 0 : 1;
}

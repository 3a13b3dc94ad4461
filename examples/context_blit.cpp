// A card with a soft-edged alpha image (an ellipse that fades out) blitted
// through a rasterizer context, rotated by 30 degrees, onto a checked
// background: with the anti-aliased blit (graded edges, bilinear sampling)
// and without it (whole pixels). Writes <outdir>/context_blit.png (argv[1],
// default "out").
#include <cmath>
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

// Builds a card and its alpha image in OpenCV, converts both to library images and draws the card
// turned onto two identical sheets, one for each anti-aliasing setting. Each sheet is read back
// into a cv::Mat before it is destroyed, and the two pictures are joined side by side. A failure
// clears ok, which stays false and stops the file from being written.
constexpr int kW = 240, kH = 160, kOut = 320;

cv::Mat Card() {
  cv::Mat card(kH, kW, CV_8UC3, cv::Scalar(40, 160, 240));
  for (int i = 0; i < 6; ++i) {
    // Stripes 20 pixels wide start every 40 pixels.
    cv::rectangle(card, cv::Rect(i * kW / 6, 0, kW / 12, kH), cv::Scalar(200, 60, 30), cv::FILLED);
  }
  cv::putText(card, "QmkRip", {30, kH / 2 + 15}, cv::FONT_HERSHEY_SIMPLEX, 1.6, {255, 255, 255},
              4);
  return card;
}

cv::Mat Coverage() {
  cv::Mat alpha(kH, kW, CV_8UC1, cv::Scalar(0));
  // The half axes of 114 and 74 leave a margin of 6 pixels for the blur to fade into.
  cv::ellipse(alpha, {kW / 2, kH / 2}, {kW / 2 - 6, kH / 2 - 6}, 0, 0, 360, 255, cv::FILLED);
  cv::GaussianBlur(alpha, alpha, {0, 0}, 5);
  return alpha;
}

// Image rows are bottom-up; OpenCV's top-down.
using example::FromMat;

cv::Mat ToMat(_RIMAGE* image) {
  // Rows are padded to a multiple of four bytes: 320 pixels need 960 as they are, 321 would need
  // 964 instead of 963.
  const int stride = (image->width * 3 + 3) / 4 * 4;
  std::vector<uint8_t> buffer(size_t(stride) * image->height);
  RIPGetImageData(image, 0, 0, image->width, image->height, buffer.data());
  // m only wraps buffer, while the flip writes into storage that out owns, so the result outlives
  // the buffer.
  cv::Mat m(image->height, image->width, CV_8UC3, buffer.data(), stride), out;
  cv::flip(m, out, 0);
  return out;
}

_RIMAGE* Background() {
  cv::Mat board(kOut, kOut, CV_8UC3, cv::Scalar(250, 250, 250));
  for (int y = 0; y < kOut; y += 16) {
    // Odd rows of squares start 16 pixels further right.
    for (int x = (y / 16 % 2) * 16; x < kOut; x += 32) {
      cv::rectangle(board, cv::Rect(x, y, 16, 16), cv::Scalar(200, 200, 200), cv::FILLED);
    }
  }
  return FromMat(board, R_IMG_RGB24);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  std::filesystem::create_directories(outDir);
  RIPInitialize();
  RIPInitializeTileManager(0, 0, 65536, 16, 0, nullptr, nullptr, nullptr);
  _RIMAGE* card = FromMat(Card(), R_IMG_RGB24);
  _RIMAGE* alpha = FromMat(Coverage(), R_IMG_SOFTMASK);
  if (!card || !alpha) return 1;
  card->alpha = alpha;
  card->alphaRect = RECT{0, kH - 1, kW - 1, 0};

  // The card placed in the middle of the sheet and turned about its centre.
  const double c = kOut / 2.0, r = 30.0 * std::acos(-1.0) / 180.0;
  // The third and sixth values move the centre back to itself: with c = 160 they are about 101.4
  // and -58.6, and (160, 160) maps to (160, 160).
  const MATRIX turn{std::cos(r), -std::sin(r), c - std::cos(r) * c + std::sin(r) * c,
                    std::sin(r), std::cos(r),  c - std::sin(r) * c - std::cos(r) * c};
  RECT area{(kOut - kW) / 2, (kOut + kH) / 2, (kOut + kW) / 2, (kOut - kH) / 2};
  const ColorSystem::ColorContext colours;

  bool ok = true;
  std::vector<cv::Mat> pictures;
  for (int aa : {1, 0}) {
    // A fresh sheet for each pass keeps the second blit off the first one's result.
    _RIMAGE* sheet = Background();
    CRasterizerContext* rc = sheet ? CreateRC(sheet, nullptr) : nullptr;
    ok = ok && rc;
    if (rc) {
      rc->EnableAABlit(aa);
      ok = ok && rc->BitBlt(nullptr, card, &area, &area, &turn, RIPROP_COPY, 255, colours) == 1;
      pictures.push_back(ToMat(sheet));
    }
    // The context goes before the sheet it draws on.
    DeleteRC(rc);
    RIPDestroyImage(sheet);
  }
  cv::Mat sheet;
  if (ok) cv::hconcat(pictures, sheet);
  const std::string path = outDir + "/context_blit.png";
  const bool written = ok && cv::imwrite(path, sheet);
  std::printf("context_blit: %s %s\n", written ? "wrote" : "could not write", path.c_str());
  RIPDestroyImage(card);
  RIPShutdownTileManager();
  return written ? 0 : 1;
}

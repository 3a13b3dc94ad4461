// Blurs and compositing: a test card blurred by the exact Gaussian at three
// radii (<outdir>/blur.png), and the 13 compositing operators applied to a
// red disc and a blue square, each with its own soft alpha, shown over a
// checkerboard (<outdir>/composite.png). argv[1] is the output folder
// (default "out").
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/startup.h"

namespace {

// Row length of the buffers RIPGetImageData and RIPSetImageData use.
int RowBytes(int width, int bits) { return (width * bits / 8 + 3) / 4 * 4; }

// An image of `type` holding `bytes` (rows bottom first, RowBytes long).
_RIMAGE* ImageFrom(uint32_t type, int w, int h, int bits, std::vector<unsigned char>& bytes) {
  _RIMAGE* image = RIPCreateImageEx2(type, w, h, 0, 0, 1, nullptr, nullptr);
  // The stride passed here has to match the padded rows the callers build. A refused copy destroys
  // the new image, so the caller gets either a filled image it owns or null.
  if (image && RIPSetImageData(image, 0, 0, w, h, RowBytes(w, bits), bytes.data(), 0) != 1) {
    RIPDestroyImage(image);
    return nullptr;
  }
  return image;
}

// The RGB image as a top-down OpenCV matrix.
cv::Mat ToMat(_RIMAGE* image, int w, int h) {
  std::vector<unsigned char> bytes(static_cast<size_t>(RowBytes(w, 24)) * h);
  RIPGetImageData(image, 0, 0, w, h, bytes.data());
  cv::Mat mat(h, w, CV_8UC3);
  for (int y = 0; y < h; ++y) {
    // Row 0 of the buffer is the bottom row, so with h = 180 it lands in matrix row 179. Only w *
    // 3 bytes are copied, which leaves out any padding at the row end.
    std::copy_n(&bytes[static_cast<size_t>(y) * RowBytes(w, 24)], w * 3, mat.ptr(h - 1 - y));
  }
  return mat;
}

// Each tile starts from a fresh image of the same card, so the blurs do not add up. Sigma 0 skips
// the blur and gives the reference tile.
bool WriteBlurSheet(const std::string& path) {
  constexpr int kW = 240, kH = 180;
  std::vector<unsigned char> card(static_cast<size_t>(RowBytes(kW, 24)) * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      unsigned char* p = &card[static_cast<size_t>(y) * RowBytes(kW, 24) + x * 3];
      const bool checker = ((x / 20) + (y / 20)) % 2 == 0;
      // Integer division makes bars 4 pixels wide with gaps of 4: the first covers x = 152 to 155,
      // the last 232 to 235. They override the checker and both gradients with white.
      const bool stripe = x > 150 && (x / 4) % 2 == 0;
      p[0] = static_cast<unsigned char>(stripe ? 255 : checker ? 40 : 220);
      p[1] = static_cast<unsigned char>(stripe ? 255 : y * 255 / kH);
      p[2] = static_cast<unsigned char>(stripe ? 255 : x * 255 / kW);
    }
  }
  std::vector<cv::Mat> tiles;
  for (float sigma : {0.0f, 1.0f, 3.0f, 8.0f}) {
    _RIMAGE* image = ImageFrom(R_IMG_RGB24, kW, kH, 24, card);
    if (!image) return false;
    // The third argument grows with the blur as three sigmas: 3, 9 and 24 here.
    if (sigma > 0) RIPPerfectGaussianBlur(image, sigma, static_cast<unsigned>(3 * sigma), true);
    cv::Mat tile = ToMat(image, kW, kH);
    // The label is drawn twice, thick black and then thin white, so that it stays legible on dark
    // and light squares. It goes on after the blur and the flip, which keeps it sharp and upright.
    cv::putText(tile, sigma > 0 ? "sigma " + std::to_string(static_cast<int>(sigma)) : "original",
                cv::Point(6, 18), cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(0, 0, 0), 2);
    cv::putText(tile, sigma > 0 ? "sigma " + std::to_string(static_cast<int>(sigma)) : "original",
                cv::Point(6, 18), cv::FONT_HERSHEY_SIMPLEX, 0.5, cv::Scalar(255, 255, 255), 1);
    tiles.push_back(tile);
    RIPDestroyImage(image);
  }
  cv::Mat sheet;
  cv::hconcat(tiles, sheet);
  return cv::imwrite(path, sheet);
}

bool WriteCompositeSheet(const std::string& path) {
  constexpr int kS = 140;
  // The loop's op indexes this list and is also cast to the operator type, so the order here must
  // follow the numeric values of that enumeration.
  const char* names[] = {"clear",     "source",  "destination", "source over", "dest over",
                         "source in", "dest in", "source out",  "dest out",    "source atop",
                         "dest atop", "xor",     "plus"};
  auto solid = [&](unsigned char b, unsigned char g, unsigned char r) {
    std::vector<unsigned char> v(static_cast<size_t>(RowBytes(kS, 24)) * kS);
    for (int y = 0; y < kS; ++y) {
      for (int x = 0; x < kS; ++x) {
        unsigned char* p = &v[static_cast<size_t>(y) * RowBytes(kS, 24) + x * 3];
        p[0] = b, p[1] = g, p[2] = r;
      }
    }
    return v;
  };
  // Coverage is sampled at pixel centres, clamped to 0..1 and rounded to a byte: 0.85 gives 217.
  auto alpha = [&](auto coverage) {
    std::vector<unsigned char> v(static_cast<size_t>(RowBytes(kS, 8)) * kS);
    for (int y = 0; y < kS; ++y) {
      for (int x = 0; x < kS; ++x) {
        v[static_cast<size_t>(y) * RowBytes(kS, 8) + x] = static_cast<unsigned char>(
            std::clamp(coverage(x + 0.5, y + 0.5), 0.0, 1.0) * 255.0 + 0.5);
      }
    }
    return v;
  };
  std::vector<unsigned char> red = solid(40, 40, 230), blue = solid(220, 90, 30);
  // Alpha is full up to 47 pixels from the centre and falls to zero at 50. As y counts from the
  // bottom row, the disc appears at the lower left.
  std::vector<unsigned char> disc =
      alpha([](double x, double y) { return (50.0 - std::hypot(x - 58, y - 58)) / 3.0; });
  std::vector<unsigned char> square = alpha([](double x, double y) {
    // The distance to the nearest side sets a ramp 3 pixels wide. The cap keeps even the middle of
    // the square translucent.
    const double inside = std::min(std::min(x - 52, 125 - x), std::min(y - 52, 125 - y)) / 3.0;
    return std::min(inside, 0.85);
  });

  // Sixteen cells for 13 operators: the last three stay white.
  cv::Mat sheet(4 * kS, 4 * kS, CV_8UC3, cv::Scalar(255, 255, 255));
  for (int op = 0; op < 13; ++op) {
    // The red disc is the destination and the blue square the source. All four images are rebuilt
    // for each operator because the result is read back from d and da.
    _RIMAGE* d = ImageFrom(R_IMG_RGB24, kS, kS, 24, red);
    _RIMAGE* da = ImageFrom(R_IMG_SOFTMASK, kS, kS, 8, disc);
    _RIMAGE* s = ImageFrom(R_IMG_RGB24, kS, kS, 24, blue);
    _RIMAGE* sa = ImageFrom(R_IMG_SOFTMASK, kS, kS, 8, square);
    if (!d || !da || !s || !sa ||
        RIPCompositeImages(nullptr, d, 0, 0, da, 0, 0, s, 0, 0, sa, 0, 0, kS, kS,
                           static_cast<RIPCompositeOperationType>(op)) != RIP_OK) {
      return false;
    }
    const cv::Mat colour = ToMat(d, kS, kS);
    std::vector<unsigned char> a(static_cast<size_t>(RowBytes(kS, 8)) * kS);
    RIPGetImageData(da, 0, 0, kS, kS, a.data());
    cv::Mat cell(kS, kS, CV_8UC3);
    for (int y = 0; y < kS; ++y) {
      for (int x = 0; x < kS; ++x) {
        // ToMat has already flipped the colour, but the alpha buffer is still bottom first, so its
        // row is mirrored here to match.
        const double t = a[static_cast<size_t>(kS - 1 - y) * RowBytes(kS, 8) + x] / 255.0;
        const double check = ((x / 10) + (y / 10)) % 2 ? 200 : 150;
        const cv::Vec3b c = colour.at<cv::Vec3b>(y, x);
        for (int k = 0; k < 3; ++k) {
          // Colour is weighted by alpha here, so it is taken as not premultiplied. A byte of 220
          // at alpha 217 over a board of 200 gives 217.
          cell.at<cv::Vec3b>(y, x)[k] =
              static_cast<unsigned char>(c[k] * t + check * (1 - t) + 0.5);
        }
      }
    }
    cv::putText(cell, names[op], cv::Point(4, kS - 6), cv::FONT_HERSHEY_SIMPLEX, 0.4,
                cv::Scalar(0, 0, 0), 1);
    cell.copyTo(sheet(cv::Rect((op % 4) * kS, (op / 4) * kS, kS, kS)));
    RIPDestroyImage(d);
    RIPDestroyImage(da);
    RIPDestroyImage(s);
    RIPDestroyImage(sa);
  }
  return cv::imwrite(path, sheet);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  if (RIPInitialize() != 1) return 1;
  // The folder must exist before the sheets are written, since imwrite does not create it.
  std::filesystem::create_directories(outDir);
  const bool blur = WriteBlurSheet(outDir + "/blur.png");
  const bool composite = WriteCompositeSheet(outDir + "/composite.png");
  std::printf("wrote %s/blur.png: %s, %s/composite.png: %s\n", outDir.c_str(), blur ? "yes" : "no",
              outDir.c_str(), composite ? "yes" : "no");
  RIPShutdown();
  return blur && composite ? 0 : 1;
}

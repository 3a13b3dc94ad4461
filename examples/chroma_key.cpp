// Chroma key: a synthetic green-screen picture (a figure of discs and bars in
// front of a green backdrop with a soft shadow) keyed out in the HSB and RGB
// models with softness 0 and 50, and the figure composited over a
// checkerboard through the HSB key of softness 50. The four masks and the
// composite are side by side in <outdir>/chroma_key.png. argv[1] is the
// output folder (default "out").
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "examples/mat_images.h"
#include "qmkrip/chroma_key.h"
#include "qmkrip/image.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/render_state.h"  // the colour values
#include "qmkrip/startup.h"

namespace {

constexpr int kW = 240, kH = 180;  // rows of 240 * 3 bytes need no padding

std::vector<unsigned char> Scene() {
  std::vector<unsigned char> v(kW * kH * 3);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      unsigned char* p = &v[(y * kW + x) * 3];  // blue, green, red
      const double shade = 0.75 + 0.25 * std::exp(-((x - 170.0) * (x - 170.0)) / 900.0);
      p[0] = 40, p[1] = static_cast<unsigned char>(200 * shade), p[2] = 50;
      const double dx = x - 100.0, dy = y - 90.0;
      if (dx * dx + dy * dy < 45 * 45) p[0] = 40, p[1] = 90, p[2] = 220;  // an orange disc
      if (x > 60 && x < 80 && y > 20 && y < 160) p[0] = 200, p[1] = 60, p[2] = 60;  // a blue bar
      if (dx * dx + dy * dy < 12 * 12) p[0] = p[1] = p[2] = 245;  // a white dot
    }
  }
  return v;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "out";
  std::filesystem::create_directories(out);
  if (!RIPInitialize()) return 1;
  std::vector<unsigned char> scene = Scene();
  _RIMAGE* source = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 0, 0, 1, nullptr, nullptr);
  RIPSetImageData(source, 0, 0, kW, kH, kW * 3, scene.data(), 0);
  std::vector<cv::Mat> tiles;
  cv::Mat composite;
  int failures = 0;
  struct Key {
    unsigned model;
    int softness;
  } keys[] = {{R_CHROMA_HSB, 0}, {R_CHROMA_HSB, 50}, {R_CHROMA_RGB, 0}, {R_CHROMA_RGB, 50}};
  for (const Key& k : keys) {
    _RIMAGE* mask = RIPCreateImageEx2(R_IMG_SOFTMASK, kW, kH, 0, 0, 1, nullptr, nullptr);
    CLR_COLORSPEC key, tol;
    if (k.model == R_CHROMA_HSB) {
      key = CLR_COLORSPEC::MakeHSB(114, 190, 180);
      tol = CLR_COLORSPEC::MakeHSB(25, 60, 80);
    } else {
      key = CLR_COLORSPEC::MakeRGB(50, 175, 40);
      tol = CLR_COLORSPEC::MakeRGB(40, 60, 40);
    }
    if (!mask || RIPSetChromaSoftMask(nullptr, mask, source, &tol, &key, &tol, 1, k.softness, 0,
                                      k.model, 0) != 1) {
      std::fprintf(stderr, "model %u softness %d failed\n", k.model, k.softness);
      ++failures;
    } else {
      cv::Mat m = example::MaskToMat(mask, kW, kH);
      cv::Mat shown;
      cv::cvtColor(m, shown, cv::COLOR_GRAY2BGR);
      tiles.push_back(shown);
      if (k.model == R_CHROMA_HSB && k.softness == 50) {
        // The figure over a checkerboard through the key.
        composite.create(kH, kW, CV_8UC3);
        for (int y = 0; y < kH; ++y) {
          for (int x = 0; x < kW; ++x) {
            const unsigned char* p = &scene[((kH - 1 - y) * kW + x) * 3];
            const int board = ((x / 16) + (y / 16)) % 2 ? 230 : 120;
            const int a = m.at<unsigned char>(y, x);
            for (int c = 0; c < 3; ++c) {
              composite.at<cv::Vec3b>(y, x)[c] =
                  static_cast<unsigned char>((p[c] * a + board * (255 - a)) / 255);
            }
          }
        }
      }
    }
    if (mask) RIPDestroyImage(mask);
  }
  if (!composite.empty()) tiles.push_back(composite);
  if (!tiles.empty()) {
    cv::Mat strip;
    cv::hconcat(tiles, strip);
    cv::imwrite(out + "/chroma_key.png", strip);
  }
  RIPDestroyImage(source);
  RIPShutdown();
  std::printf("chroma key: %s/chroma_key.png\n", out.c_str());
  return failures == 0 ? 0 : 1;
}

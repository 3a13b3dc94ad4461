// Makes a synthetic photograph tile seamlessly by the radial blend, the
// linear border blend and edge matching, and writes each result tiled 2 x 2
// beside the original tiled the same way as out/seamless.png.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "qmkrip/qmkrip.h"

namespace {

// Compares three ways of hiding the seams of a repeated picture. Photo computes the pixels, which
// are loaded into one source image; two of the methods return new images from it, and the third
// changes a second image, matched, in place. The four images are listed with their labels in
// panels, and one loop has Tile repeat each of them 2 x 2 in its part of the sheet, writes the
// label and destroys the image.
constexpr int kW = 320, kH = 240;
// Bytes per row, rounded up to a multiple of four. Here 320 * 3 = 960 already is one, but the
// formula keeps other widths right.
constexpr int kBpl = (kW * 3 + 3) / 4 * 4;

// A "photograph": a sky gradient, hills, a sun and some texture, as B, G, R
// rows bottom first. Its opposite edges do not match.
std::vector<unsigned char> Photo() {
  std::vector<unsigned char> px(static_cast<size_t>(kBpl) * kH);
  // A fixed seed, so the texture is the same on every run.
  unsigned grain = 99;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      unsigned char* p = &px[static_cast<size_t>(y) * kBpl + x * 3];
      const double hill = 60 + 30 * std::sin(x / 37.0) + 12 * std::cos(x / 11.0);
      const double sun = std::hypot(x - 240.0, y - 180.0);
      // Unsigned arithmetic wraps by definition, which this generator relies on. The noise is
      // taken from bit 16 upwards because the low bits repeat after short periods; % 13 and - 6
      // bring it to -6 to 6.
      grain = grain * 1103515245u + 12345u;
      const int noise = static_cast<int>((grain >> 16) % 13) - 6;
      double b, g, r;
      // Rows count from the bottom, so a y below the hill line is ground. The line lies between 18
      // and 102.
      if (y < hill) {
        b = 40, g = 110 + 40 * std::sin(x / 7.0 + y / 5.0), r = 50 + y;
      } else {
        // Red rises by 0.2 per column, from 90 at the left edge to about 154 at the right, which
        // makes a clear seam when the picture is repeated.
        b = 200 + 0.2 * y, g = 140 + 0.3 * y, r = 90 + 0.4 * x / 2;
      }
      if (sun < 25) b = 80, g = 220, r = 255;
      // Noise can push a channel out of range: the sun's red of 255 plus 6 is 261 and is held at
      // 255 instead of wrapping round to 5.
      auto clamp = [](double v) {
        return static_cast<unsigned char>(v < 0 ? 0 : v > 255 ? 255 : v);
      };
      p[0] = clamp(b + noise), p[1] = clamp(g + noise), p[2] = clamp(r + noise);
    }
  }
  return px;
}

// The image tiled 2 x 2 into `panel` (2 kW by 2 kH).
bool Tile(_RIMAGE* image, cv::Mat panel) {
  std::vector<unsigned char> px(static_cast<size_t>(kBpl) * kH);
  // The call takes no stride, so the buffer is laid out with padded rows of kBpl bytes. On failure
  // the panel keeps the white of the sheet.
  if (!image || RIPGetImageData(image, 0, 0, kW, kH, px.data()) != 1) return false;
  for (int ty = 0; ty < 2; ++ty) {
    for (int tx = 0; tx < 2; ++tx) {
      for (int y = 0; y < kH; ++y) {
        // panel is passed by value but shares its pixels with the sheet, so this writes into the
        // sheet. Row 0 is the bottom one: in the upper tiles it goes to row 239.
        std::memcpy(panel.ptr(ty * kH + kH - 1 - y) + tx * kW * 3,
                    &px[static_cast<size_t>(y) * kBpl], kW * 3);
      }
    }
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  if (RIPInitialize() != 1) return 1;
  std::vector<unsigned char> photo = Photo();
  _RIMAGE* source = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 3780000, 3780000, 1, nullptr, nullptr);
  if (!source || RIPSetImageData(source, 0, 0, kW, kH, kBpl, photo.data(), RIPROP_COPY) != 1) {
    std::fprintf(stderr, "could not make the picture\n");
    return 1;
  }
  _RIMAGE* matched = RIPGetImageOfType(source, R_IMG_RGB24);
  RIPApplyEdgeMatching(matched, 60);
  struct Panel {
    const char* label;
    _RIMAGE* image;
  };
  // The loop destroys each image it finds here, so no image may be listed twice. A method that
  // failed leaves a null, which Tile reports as a failure.
  const Panel panels[] = {{"original", source},
                          {"radial blend", RIPApplyRadialBlend(source)},
                          {"linear blend 30 %", RIPApplyLinearBlend(source, 30)},
                          {"edge matching 60 %", matched}};
  cv::Mat sheet(2 * kH + 30, 4 * 2 * kW + 3 * 10, CV_8UC3, cv::Scalar(255, 255, 255));
  int failures = 0;
  for (int i = 0; i < 4; ++i) {
    // Panels are 640 pixels wide and 10 apart: the last begins at 1950 and ends at 2590, the
    // sheet's width.
    cv::Mat panel = sheet(cv::Rect(i * (2 * kW + 10), 0, 2 * kW, 2 * kH));
    if (!Tile(panels[i].image, panel)) {
      std::fprintf(stderr, "%s failed\n", panels[i].label);
      ++failures;
    }
    cv::putText(sheet, panels[i].label, cv::Point(i * (2 * kW + 10) + 10, 2 * kH + 22),
                cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 1);
    if (panels[i].image) RIPDestroyImage(panels[i].image);
  }
  RIPShutdown();
  const std::string path = outDir + "/seamless.png";
  if (!cv::imwrite(path, sheet)) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return failures == 0 ? 0 : 1;
}

// Pastes a patch of one synthetic picture into another three ways: plainly,
// blended in the gradient domain (RIPPoissonBlend), and blended with the
// target's own gradients mixed in; writes out/poisson.png.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "qmkrip/qmkrip.h"

namespace {

// Two synthetic pictures and a disc-shaped mask are built as bottom-up byte buffers and wrapped
// into library images. The source then goes into the target by a masked blit and by two
// gradient-domain blends. Each result is read back, flipped to top-down order and placed in one
// labelled sheet. Library calls sit between RIPInitialize and RIPShutdown, and the images are
// destroyed before shutdown.
constexpr int kW = 320, kH = 240;
// Row stride in bytes, rounded up to a multiple of 4; 320 pixels give 960, so there is no padding
// at this width.
constexpr int kBpl = (kW * 3 + 3) / 4 * 4;

// The target: a warm sunset gradient with stripes; the source: a cool
// textured disc on gray. B, G, R rows bottom first.
std::vector<unsigned char> Picture(bool source) {
  std::vector<unsigned char> px(static_cast<size_t>(kBpl) * kH);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      unsigned char* p = &px[static_cast<size_t>(y) * kBpl + x * 3];
      if (source) {
        const double r = std::hypot(x - 160.0, y - 120.0);
        const double v = r < 60 ? 128 + 90 * std::sin(x / 4.0) * std::cos(y / 5.0) : 120;
        // v reaches 218 inside the disc, so v + 60 can be 278 and is capped before the cast to a
        // byte.
        p[0] = static_cast<unsigned char>(std::min(255.0, v + 60));
        p[1] = static_cast<unsigned char>(v);
        p[2] = static_cast<unsigned char>(v * 0.5);
      } else {
        p[0] = static_cast<unsigned char>(40 + y / 3);
        p[1] = static_cast<unsigned char>(80 + y / 2 + 20 * std::sin(x / 9.0));
        p[2] = static_cast<unsigned char>(180 + 0.2 * x);
      }
    }
  }
  return px;
}

_RIMAGE* Make(uint32_t type, const std::vector<unsigned char>& px, int bpl) {
  _RIMAGE* image = RIPCreateImageEx2(type, kW, kH, 3780000, 3780000, 1, nullptr, nullptr);
  // Hands back either a fully filled image or null, so callers need only one check.
  if (image && RIPSetImageData(image, 0, 0, kW, kH, bpl, const_cast<unsigned char*>(px.data()),
                               RIPROP_COPY) != 1) {
    RIPDestroyImage(image);
    return nullptr;
  }
  return image;
}

// The panel is a matrix header passed by value that shares the sheet's pixels, so the copied rows
// land in the sheet.
bool Show(_RIMAGE* image, cv::Mat panel) {
  std::vector<unsigned char> px(static_cast<size_t>(kBpl) * kH);
  if (!image || RIPGetImageData(image, 0, 0, kW, kH, px.data()) != 1) return false;
  for (int y = 0; y < kH; ++y) {
    std::memcpy(panel.ptr(kH - 1 - y), &px[static_cast<size_t>(y) * kBpl], kW * 3);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  if (RIPInitialize() != 1) return 1;
  const int maskBpl = (kW + 3) / 4 * 4;
  std::vector<unsigned char> disc(static_cast<size_t>(maskBpl) * kH, 0);
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) {
      // Radius 64 exceeds the textured disc's 60, so the mask's edge runs through the flat gray
      // ground.
      if (std::hypot(x - 160.0, y - 120.0) < 64) disc[static_cast<size_t>(y) * maskBpl + x] = 255;
    }
  }
  _RIMAGE* source = Make(R_IMG_RGB24, Picture(true), kBpl);
  _RIMAGE* target = Make(R_IMG_RGB24, Picture(false), kBpl);
  _RIMAGE* mask = Make(R_IMG_SOFTMASK, disc, maskBpl);
  if (!source || !target || !mask) {
    std::fprintf(stderr, "could not make the pictures\n");
    return 1;
  }
  // The plain paste: the source copied through the mask.
  _RIMAGE* pasted = RIPDuplicateImage(target, false);
  if (pasted) {
    source->alpha = mask;
    // Inclusive bounds with y upwards: top is 239 and bottom is 0, covering the whole source.
    source->alphaRect = RECT{0, kH - 1, kW - 1, 0};
    RIPStretchBlitInContext(nullptr, pasted, 0, 0, kW, kH, nullptr, source, 0, 0, kW, kH, nullptr,
                            RIPROP_COPY | RIPROP_USESOFTMASK);
    // The mask was only lent for the blit; it is detached before the blends, which take it as
    // their own argument.
    source->alpha = nullptr;
  }
  struct Panel {
    const char* label;
    _RIMAGE* image;
  };
  const Panel panels[] = {
      {"pasted", pasted},
      {"Poisson blend", RIPPoissonBlend(source, mask, target, 0, false)},
      {"Poisson blend, mix 0.5", RIPPoissonBlend(source, mask, target, 0.5, false)}};
  cv::Mat sheet(kH + 30, 3 * kW + 20, CV_8UC3, cv::Scalar(255, 255, 255));
  int failures = 0;
  for (int i = 0; i < 3; ++i) {
    // Panels start at x = 0, 330 and 660, and the last ends at the sheet width of 980. A failed
    // panel stays white but makes the exit code 1.
    if (!Show(panels[i].image, sheet(cv::Rect(i * (kW + 10), 0, kW, kH)))) {
      std::fprintf(stderr, "%s failed\n", panels[i].label);
      ++failures;
    }
    cv::putText(sheet, panels[i].label, cv::Point(i * (kW + 10) + 10, kH + 22),
                cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 1);
    RIPDestroyImage(panels[i].image);
  }
  RIPDestroyImage(source);
  RIPDestroyImage(target);
  RIPDestroyImage(mask);
  RIPShutdown();
  const std::string path = outDir + "/poisson.png";
  if (!cv::imwrite(path, sheet)) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return failures == 0 ? 0 : 1;
}

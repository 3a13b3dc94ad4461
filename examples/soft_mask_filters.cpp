// Soft-mask filters: a hard star selection feathered inward, centred and
// outward, smoothed by the box average and the median, grown and shrunk over
// a disc and by moving its soft edges, turned into a border band, and
// remapped through a grain texture. Each result is a gray PNG
// <outdir>/soft_mask_<step>.png, and all of them side by side in
// <outdir>/soft_mask_strip.png. argv[1] is the output folder (default "out").
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include "examples/mat_images.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/startup.h"

namespace {

// Applies a list of named mask operations to the same starting shape and saves a picture of each.
// Star computes the shape once as bytes, and MaskFrom loads it into a new mask for each step, so
// no step sees the result of another. A step changes the mask it is given and returns nonzero on
// success; the loop in main then converts the mask, saves it under the step's name and keeps it
// for the strip. The last step also reads a noise texture made beforehand, which must therefore
// live until the loop is done.
constexpr int kSize = 200;  // a multiple of 4: rows need no padding

// A five-pointed star, 255 inside and 0 outside (rows bottom first).
std::vector<unsigned char> Star() {
  std::vector<double> px, py;
  // Ten corners, 36 degrees apart, alternate between radius 85 and 35. The first is at 90 degrees,
  // (100, 185), so a tip points up when rows count from the bottom.
  for (int i = 0; i < 10; ++i) {
    const double a = M_PI / 2 + i * M_PI / 5;
    const double r = i % 2 == 0 ? 85.0 : 35.0;
    px.push_back(kSize / 2 + r * std::cos(a));
    py.push_back(kSize / 2 + r * std::sin(a));
  }
  std::vector<unsigned char> v(kSize * kSize, 0);
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      bool inside = false;
      // Counts the edges to the right of the pixel's centre; an odd number means inside. j trails
      // i and starts at the last corner, so the closing edge is tested too.
      for (size_t i = 0, j = px.size() - 1; i < px.size(); j = i++) {
        // True only if the edge's ends lie on different sides of the pixel row, so the heights
        // differ and the division below cannot be by zero. Comparing with > at both ends counts a
        // corner shared by two edges consistently.
        if ((py[i] > y + 0.5) != (py[j] > y + 0.5) &&
            x + 0.5 < (px[j] - px[i]) * (y + 0.5 - py[i]) / (py[j] - py[i]) + px[i]) {
          inside = !inside;
        }
      }
      v[y * kSize + x] = inside ? 255 : 0;
    }
  }
  return v;
}

// Returns a mask the caller must destroy, or null if none could be created. kSize is passed as the
// stride too, which works because the rows need no padding.
_RIMAGE* MaskFrom(std::vector<unsigned char>& bytes) {
  _RIMAGE* mask = RIPCreateImageEx2(R_IMG_SOFTMASK, kSize, kSize, 0, 0, 1, nullptr, nullptr);
  if (mask) RIPSetImageData(mask, 0, 0, kSize, kSize, kSize, bytes.data(), 0);
  return mask;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string out = argc > 1 ? argv[1] : "out";
  std::filesystem::create_directories(out);
  if (!RIPInitialize()) return 1;
  std::vector<unsigned char> star = Star();
  _RIMAGE* texture = RIPCreateImageEx2(R_IMG_SOFTMASK, 32, 32, 0, 0, 1, nullptr, nullptr);
  std::vector<unsigned char> noise(32 * 32);
  unsigned seed = 1;
  // A fixed seed gives the same grain on each run. The top byte of each state is used, the first
  // being 65, as the low bits of such a generator repeat quickly.
  for (auto& b : noise) b = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);
  RIPSetImageData(texture, 0, 0, 32, 32, 32, noise.data(), 0);

  using Step = std::function<int(_RIMAGE*)>;
  // The name is also part of the output file's name. The first step does nothing, so the strip
  // opens with the unchanged star.
  const std::vector<std::pair<std::string, Step>> steps = {
      {"star", [](_RIMAGE*) { return 1; }},
      {"feather_inward", [](_RIMAGE* m) { return RIPFeatherSoftMask(nullptr, m, 12, 0, 0, 0, nullptr); }},
      {"feather_centred", [](_RIMAGE* m) { return RIPFeatherSoftMask(nullptr, m, 12, 1, 0, 0, nullptr); }},
      {"feather_outward", [](_RIMAGE* m) { return RIPFeatherSoftMask(nullptr, m, 12, 2, 5, 0, nullptr); }},
      {"box_average", [](_RIMAGE* m) { return RIPAverageSoftMask(nullptr, m, 6); }},
      {"median", [](_RIMAGE* m) { return RIPSmoothSoftMask(nullptr, m, 9); }},
      {"grow_disc", [](_RIMAGE* m) { return RIPExpandSoftMaskBorderCircular(nullptr, m, 8); }},
      {"shrink_disc", [](_RIMAGE* m) { return RIPReduceSoftMaskBorderCircular(nullptr, m, 8); }},
      {"grow_edges", [](_RIMAGE* m) {
         // The star's edge is hard, so it is feathered first to give the following call a soft
         // edge to move. If the feathering fails, that call is skipped.
         return RIPFeatherSoftMask(nullptr, m, 6, 1, 0, 0, nullptr) &&
                RIPExpandSoftMaskBorder(nullptr, m, 10);
       }},
      {"shrink_edges", [](_RIMAGE* m) {
         return RIPFeatherSoftMask(nullptr, m, 6, 1, 0, 0, nullptr) &&
                RIPReduceSoftMaskBorder(nullptr, m, 10);
       }},
      {"border", [](_RIMAGE* m) {
         // The shape is taken from m as runs, with 128 as threshold, before m is overwritten with
         // the band. The runs are released whether or not the band succeeded.
         _RMASK* runs = RIPCreateMaskFromSoftMask(m, nullptr, 128);
         const int ok = runs && RIPCreateBorderSoftMask(nullptr, m, runs, 9, 0);
         if (runs) RIPDestroyMask(runs);
         return ok;
       }},
      {"grainy", [&](_RIMAGE* m) {
         // The remapping reads m and writes to a second mask, so the result is copied back into m
         // afterwards, since the loop below looks only at the mask it passed in.
         _RIMAGE* soft = RIPCreateImageEx2(R_IMG_SOFTMASK, kSize, kSize, 0, 0, 1, nullptr, nullptr);
         const int ok = soft && RIPFeatherSoftMask(nullptr, m, 16, 2, 0, 0, nullptr) &&
                        RIPMapGrainyAASoftMaskValues(soft, 230, m, 255, 0, texture, 0, 0, 100, 60);
         std::vector<unsigned char> bytes(kSize * kSize);
         if (ok) RIPGetImageData(soft, 0, 0, kSize, kSize, bytes.data());
         if (ok) RIPSetImageData(m, 0, 0, kSize, kSize, kSize, bytes.data(), 0);
         if (soft) RIPDestroyImage(soft);
         return ok;
       }},
  };
  std::vector<cv::Mat> tiles;
  int failures = 0;
  for (const auto& [name, step] : steps) {
    // A new mask for each step, because the steps work in place.
    _RIMAGE* mask = MaskFrom(star);
    if (!mask || !step(mask)) {
      std::fprintf(stderr, "%s failed\n", name.c_str());
      ++failures;
    } else {
      const cv::Mat mat = example::MaskToMat(mask, kSize, kSize);
      cv::imwrite(out + "/soft_mask_" + name + ".png", mat);
      // The matrix is kept after the mask is destroyed, so MaskToMat has to return one with its
      // own pixels.
      tiles.push_back(mat);
    }
    if (mask) RIPDestroyImage(mask);
  }
  // A failed step adds no tile and only shortens the strip; with all twelve it is 2400 pixels
  // wide. If no tile was made there is nothing to join.
  if (!tiles.empty()) {
    cv::Mat strip;
    cv::hconcat(tiles, strip);
    cv::imwrite(out + "/soft_mask_strip.png", strip);
  }
  RIPDestroyImage(texture);
  RIPShutdown();
  std::printf("soft-mask filters: %zu pictures in %s\n", tiles.size(), out.c_str());
  return failures == 0 ? 0 : 1;
}

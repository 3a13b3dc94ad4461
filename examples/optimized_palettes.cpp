// Reduces a synthetic 512 x 512 picture to optimised palettes of 16 and 256
// colours by median cut, octree and popularity, shows each picture remapped
// onto its palette (nearest colour, no dithering) with the palette beneath
// it, and draws the luminance and channel histograms of the picture as bar
// charts; writes out/optimized_palettes.png.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "qmkrip/qmkrip.h"

namespace {

// Builds a synthetic picture in memory, loads it into a library image and asks for six optimised
// palettes, one per method and size. Remap works on the in-memory pixels rather than the image, so
// both must hold the same rows, bottom first. Panels and charts are views into one sheet, so
// drawing into them fills the sheet directly. A failed palette or histogram is counted and
// reported, yet the sheet is still written.
constexpr int kSize = 512;
// Rounds the row up to a multiple of four bytes; 512 * 3 = 1536 already is one, so padding would
// appear only with another size, such as 1530 becoming 1532.
constexpr int kBpl = (kSize * 3 + 3) / 4 * 4;

// Smooth colour gradients with rings and a patch of noise, as B, G, R rows
// bottom first.
std::vector<unsigned char> Picture() {
  std::vector<unsigned char> pixels(static_cast<size_t>(kBpl) * kSize);
  unsigned noise = 7;
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const double r = std::hypot(x - 256.0, y - 256.0);
      unsigned char* p = &pixels[static_cast<size_t>(y) * kBpl + x * 3];
      p[0] = static_cast<unsigned char>(255.0 * y / (kSize - 1));
      p[1] = static_cast<unsigned char>(127.5 + 127.5 * std::cos(r / 12.0));
      p[2] = static_cast<unsigned char>(255.0 * x / (kSize - 1));
      if (x > 380 && y > 380) {
        // Unsigned arithmetic wraps, and the fixed seed gives the same noise on each run. The top
        // byte is taken because the low bits of such a generator repeat quickly.
        noise = noise * 1103515245u + 12345u;
        p[1] = static_cast<unsigned char>(noise >> 24);
      }
    }
  }
  return pixels;
}

// The picture remapped onto `palette` as RGB rows (bottom first).
bool Remap(const std::vector<unsigned char>& picture, const __RPALETTE* palette, cv::Mat panel) {
  const int n = RIPGetPaletteSize(palette);
  // Without an entry the search below would have nothing to index.
  if (n < 1) return false;
  std::vector<unsigned char> entries;
  for (int i = 0; i < n; ++i) {
    unsigned char r, g, b;
    if (RIPGetPaletteEntry(palette, &r, &g, &b, static_cast<uint16_t>(i)) != 1) return false;
    // Stored as blue, green, red like the picture's pixels, so distances compare matching channels
    // and an entry can be copied straight into the panel.
    entries.insert(entries.end(), {b, g, r});
  }
  for (int y = 0; y < kSize; ++y) {
    for (int x = 0; x < kSize; ++x) {
      const unsigned char* p = &picture[static_cast<size_t>(y) * kBpl + x * 3];
      // The start value exceeds the largest possible distance, 3 * 255 * 255 = 195075, so the
      // first entry always replaces it; on a tie the lower index stays.
      int best = 1 << 30, index = 0;
      for (int i = 0; i < n; ++i) {
        const int d0 = p[0] - entries[3 * i], d1 = p[1] - entries[3 * i + 1],
                  d2 = p[2] - entries[3 * i + 2];
        const int d = d0 * d0 + d1 * d1 + d2 * d2;
        if (d < best) best = d, index = i;
      }
      // The panel starts at the top, so the picture's row 0 goes to panel row 511.
      std::memcpy(panel.ptr(kSize - 1 - y) + 3 * x, &entries[3 * index], 3);
    }
  }
  // The palette as a strip of swatches below the picture.
  const int w = kSize / std::max(1, std::min(n, 64));
  for (int i = 0; i < n; ++i) {
    // Up to 64 swatches share a row: 16 colours give one row of 32-pixel swatches, 256 give four
    // rows of 8-pixel ones, 32 pixels high in all.
    const int row = i / 64, column = i % 64;
    cv::rectangle(panel, cv::Rect(column * w, kSize + 4 + row * 8, w, 8),
                  cv::Scalar(entries[3 * i], entries[3 * i + 1], entries[3 * i + 2]), cv::FILLED);
  }
  return true;
}

// A bar chart of one block of 256 counters.
void Bars(cv::Mat chart, const int32_t* counters, cv::Scalar colour) {
  // At least 1, so that empty counters do not cause a division by zero.
  const int32_t top = std::max(1, *std::max_element(counters, counters + 256));
  for (int i = 0; i < 256; ++i) {
    // The product is formed in 64 bits so that large counters cannot overflow; the highest counter
    // reaches the chart's top row.
    const int h = static_cast<int>(static_cast<int64_t>(counters[i]) * (chart.rows - 1) / top);
    cv::line(chart, cv::Point(2 * i, chart.rows - 1), cv::Point(2 * i, chart.rows - 1 - h), colour);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  if (RIPInitialize() != 1) return 1;
  std::vector<unsigned char> picture = Picture();
  _RIMAGE* source =
      RIPCreateImageEx2(R_IMG_RGB24, kSize, kSize, 3780000, 3780000, 1, nullptr, nullptr);
  if (!source ||
      RIPSetImageData(source, 0, 0, kSize, kSize, kBpl, picture.data(), RIPROP_COPY) != 1) {
    std::fprintf(stderr, "could not make the picture\n");
    return 1;
  }
  struct Method {
    const char* name;
    unsigned kind;
  };
  const Method methods[] = {{"median cut", RIPOPTPAL_MEDIANCUT},
                            {"octree", RIPOPTPAL_OCTREE},
                            {"popularity", RIPOPTPAL_POPULARITY}};
  const short counts[] = {16, 256};
  // Picture, 4-pixel gap, four swatch rows of 8 pixels and the label add up to 578.
  const int panelHeight = kSize + 4 + 32 + 30;
  // The extra 280 pixels hold two chart rows of 140.
  cv::Mat sheet(2 * panelHeight + 280, 3 * kSize, CV_8UC3, cv::Scalar(255, 255, 255));
  int failures = 0;
  for (int c = 0; c < 2; ++c) {
    for (int m = 0; m < 3; ++m) {
      cv::Mat panel = sheet(cv::Rect(m * kSize, c * panelHeight, kSize, panelHeight));
      __RPALETTE* palette = RIPGetOptimizedPaletteRImage(source, methods[m].kind, counts[c]);
      if (!palette || !Remap(picture, palette, panel)) {
        std::fprintf(stderr, "%s, %d colours: failed\n", methods[m].name, counts[c]);
        ++failures;
      }
      const std::string label = std::string(methods[m].name) + ", " +
                                std::to_string(RIPGetPaletteSize(palette)) + " of " +
                                std::to_string(counts[c]) + " colours";
      cv::putText(panel, label, cv::Point(10, panelHeight - 10), cv::FONT_HERSHEY_SIMPLEX, 0.6,
                  cv::Scalar(0, 0, 0), 1);
      RIPDestroyPalette(palette);
    }
  }
  // Histograms: luminance, then red, green and blue.
  std::vector<int32_t> counters(1280);
  unsigned total = 0;
  const RECT whole{0, kSize - 1, kSize - 1, 0};
  if (RIPHistogram(source, whole, nullptr, {}, nullptr, {}, counters.data(), &total,
                   ColorSystem::ColorContext()) != 1) {
    std::fprintf(stderr, "histogram failed\n");
    ++failures;
  }
  const cv::Scalar colours[4] = {{60, 60, 60}, {0, 0, 220}, {0, 170, 0}, {220, 0, 0}};
  for (int b = 0; b < 4; ++b) {
    // Three charts fit in a row, so the fourth, b = 3, starts the second row at the left.
    cv::Mat chart = sheet(cv::Rect((b % 3) * kSize, 2 * panelHeight + (b / 3) * 140, kSize, 130));
    Bars(chart, counters.data() + 256 * b, colours[b]);
  }
  RIPDestroyImage(source);
  RIPShutdown();
  const std::string path = outDir + "/optimized_palettes.png";
  if (!cv::imwrite(path, sheet)) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return failures == 0 ? 0 : 1;
}

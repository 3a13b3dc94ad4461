// Resamples a test card with the four filters: a small card enlarged three
// times (top row) and a large card reduced to a third (bottom row), point,
// area/linear, tent and cubic from left to right. Writes out/resample.png.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "qmkrip/qmkrip.h"

namespace {

// A test card of size x size pixels (B, G, R, rows bottom-up): a colour
// gradient, a checkerboard, fine lines and a ring.
std::vector<unsigned char> TestCard(int size) {
  // Rows are packed without padding, so the stride is size * 3. Later patterns overwrite earlier
  // ones: the gradient comes first and the ring lies on top of everything.
  std::vector<unsigned char> card(static_cast<size_t>(size) * size * 3);
  const double c = size / 2.0;
  for (int y = 0; y < size; ++y) {
    for (int x = 0; x < size; ++x) {
      unsigned char* p = &card[(static_cast<size_t>(y) * size + x) * 3];
      p[0] = static_cast<unsigned char>(255 * x / size);
      p[1] = static_cast<unsigned char>(255 * y / size);
      p[2] = static_cast<unsigned char>(128 + 127 * std::sin(x * 0.05));
      // The cell scales with the card, 8 pixels at size 96 and 24 at 288, so both cards show the
      // same checks. A size below 12 would make the cell 0 and the divisions below invalid.
      const int cell = size / 12;
      if (y < size / 3 && ((x / cell + y / cell) % 2 == 0)) p[0] = p[1] = p[2] = 20;
      // The line period is 4 pixels at either size. Reduced to a third it becomes about 1.3
      // pixels, less than the two that a line and its gap need, so this band shows how the filters
      // treat detail too fine to keep.
      if (y > 2 * size / 3 && x % 4 < 1) p[0] = p[1] = p[2] = 250;
      const double r = std::hypot(x - c, y - c);
      // The ring has radius size / 4 and a half-width of size / 60 + 0.5: for the small card, 24
      // and 2.1 pixels.
      if (std::fabs(r - size / 4.0) < size / 60.0 + 0.5) {
        p[0] = 30;
        p[1] = 30;
        p[2] = 230;
      }
    }
  }
  return card;
}

// Returns an image the caller must destroy, or null if it could not be created or filled; an image
// that was created but not filled is destroyed here.
_RIMAGE* CardImage(int size) {
  _RIMAGE* image =
      RIPCreateImageEx2(R_IMG_RGB24, size, size, 3780000, 3780000, 1, nullptr, nullptr);
  std::vector<unsigned char> card = TestCard(size);
  if (image && !RIPSetImageData(image, 0, 0, size, size, size * 3, card.data(), RIPROP_COPY)) {
    RIPDestroyImage(image);
    return nullptr;
  }
  return image;
}

// Pastes an RGB image into the sheet at (left, top), flipping its rows.
bool Paste(cv::Mat& sheet, _RIMAGE* image, int left, int top) {
  const int w = RIPGetWidth(image), h = RIPGetHeight(image);
  std::vector<unsigned char> pixels(static_cast<size_t>(w) * h * 3);
  if (!RIPGetImageDataEx(image, 0, 0, w, h, w * 3, pixels.data())) return false;
  for (int y = 0; y < h; ++y) {
    // Row 0 is the bottom one and goes to the lowest sheet row: with h = 288 and top = 28 it lands
    // on row 315. The caller must choose a position where the whole image fits.
    std::copy_n(&pixels[static_cast<size_t>(y) * w * 3], w * 3,
                sheet.ptr<unsigned char>(top + h - 1 - y) + left * 3);
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  if (RIPInitialize() != 1) {
    std::fprintf(stderr, "RIPInitialize failed\n");
    return 1;
  }
  const int small = 96, large = 288, gap = 8;
  const char* names[] = {"point", "area / linear", "tent", "cubic"};
  // Four columns of 288 pixels with 8-pixel gaps, 1192 wide, and two rows of that height plus gaps
  // and room for the labels, 640 high.
  cv::Mat sheet(2 * large + 3 * gap + 40, 4 * (large + gap) + gap, CV_8UC3,
                cv::Scalar(255, 255, 255));
  _RIMAGE* smallCard = CardImage(small);
  _RIMAGE* largeCard = CardImage(large);
  // A missing card counts as a failure, which keeps the loop from running at all; the first
  // failing mode ends it as well.
  int failures = smallCard && largeCard ? 0 : 1;
  for (uint32_t mode = R_STRETCH_POINT; mode <= R_STRETCH_CUBIC && failures == 0; ++mode) {
    // mode - 1 serves as column number and as index into names, so the modes must run from 1 to 4.
    // Mode 2, for example, starts at x = 8 + 296 = 304.
    const int left = gap + static_cast<int>(mode - 1) * (large + gap);
    _RIMAGE* enlarged = RIPCreateResampledImage(smallCard, 3 * small, 3 * small, mode);
    _RIMAGE* reduced = RIPCreateResampledImage(largeCard, large / 3, large / 3, mode);
    // The reduced card is centred in a cell of the large size: (288 - 96) / 2 = 96 pixels in from
    // the left and from the top of the cell.
    if (!enlarged || !reduced || !Paste(sheet, enlarged, left, gap + 20) ||
        !Paste(sheet, reduced, left + (large - large / 3) / 2,
               2 * gap + large + 20 + (large - large / 3) / 2)) {
      std::fprintf(stderr, "mode %u failed\n", mode);
      ++failures;
    }
    cv::putText(sheet, names[mode - 1], cv::Point(left, gap + 14), cv::FONT_HERSHEY_SIMPLEX, 0.5,
                cv::Scalar(0, 0, 0), 1);
    std::printf("mode %u (%s): %d x %d enlarged to %d x %d, %d x %d reduced to %d x %d\n", mode,
                names[mode - 1], small, small, 3 * small, 3 * small, large, large, large / 3,
                large / 3);
    // Paste has copied the pixels into the sheet, so both results can go before the next mode.
    RIPDestroyImage(enlarged);
    RIPDestroyImage(reduced);
  }
  RIPDestroyImage(smallCard);
  RIPDestroyImage(largeCard);
  RIPShutdown();
  // The sheet is written even after a failure, with whatever was pasted so far; the exit status
  // still reports the failure.
  const std::string path = outDir + "/resample.png";
  if (!cv::imwrite(path, sheet)) {
    std::fprintf(stderr, "could not write %s\n", path.c_str());
    return 1;
  }
  std::printf("wrote %s\n", path.c_str());
  return failures == 0 ? 0 : 1;
}

// The box blur.
#include "effects/blur/box_blur.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <vector>

#include "platform/parallel/parallel_loops.h"
#include "qmkrip/blit.h"
#include "qmkrip/effects.h"
#include "qmkrip/image_reader.h"

// Mean of 2r+1 samples, held as a running integer sum per channel; places outside the line repeat
// its end samples, and the division truncates. For 10, 20, 30 with r 1 the sums are 40, 60, 80 and
// the results 13, 20, 26. t must not be s, because samples already passed are read again when they
// leave the window.
template <class T>
void BoxFilterLine(T* t, const T* s, int32_t n, int32_t channels, int32_t r) {
  if (n < 1) return;
  const int32_t rr = std::min(r, n - 1);
  const auto divisor = static_cast<uint32_t>(2 * rr + 1);
  for (int32_t c = 0; c < channels; ++c) {
    auto at = [&](int32_t i) { return static_cast<uint32_t>(s[static_cast<size_t>(i) * channels + c]); };
    uint32_t sum = static_cast<uint32_t>(rr + 1) * at(0);
    for (int32_t i = 1; i <= rr; ++i) sum += at(i);
    for (int32_t i = 0; i < n; ++i) {
      t[static_cast<size_t>(i) * channels + c] = static_cast<T>(sum / divisor);
      sum += at(std::min(n - 1, i + rr + 1));
      sum -= at(std::max(0, i - rr));
    }
  }
}

// Mean of a window 2d+1 wide, where d may have a fraction: whole samples out to trunc(d) on each
// side, plus one more per side weighted by the fraction. With d 1.3 that is three full samples and
// two at 0.3, divided by 3.6. The first and last samples of the line are copied unfiltered.
template <class T>
void BoxFilterLineFractional(T* t, const T* s, int32_t n, int32_t channels, double d) {
  if (n < 1) return;
  const double dd = std::min(d, static_cast<double>(n - 1));
  const double q = std::trunc(dd);
  const double f = dd - q;
  const auto qi = static_cast<int32_t>(q);
  const double k = 1.0 / (2.0 * dd + 1.0);
  const double top = sizeof(T) == 1 ? 255.0 : 65535.0;
  for (int32_t ch = 0; ch < channels; ++ch) {
    auto c = [&](int64_t j) {
      const int64_t i = std::min<int64_t>(n - 1, std::max<int64_t>(0, j));
      return static_cast<double>(s[static_cast<size_t>(i) * channels + ch]);
    };
    const double s0 = c(0);
    // Window around sample 0: the centre and the q places to its left all read s0.
    double sum = (q + 1.0) * s0;
    for (int32_t i = 1; i <= qi; ++i) sum += c(i);
    sum += f * (c(qi + 1) + s0);
    t[ch] = s[ch];
    if (n < 3) {
      t[static_cast<size_t>(n - 1) * channels + ch] = s[static_cast<size_t>(n - 1) * channels + ch];
      continue;
    }
    // Slides the window from sample 0 to sample 1, the same step as at the end of the loop with
    // the left side still on s0.
    double window = sum + (1.0 - f) * (c(qi + 1) - s0) + f * (c(qi + 2) - s0);
    for (int32_t i = 1; i <= n - 2; ++i) {
      double v = window * k;
      // Rounds half away from zero, where BoxFilterLine truncates; the clamp keeps the cast within
      // T's range.
      v = v > 0 ? std::trunc(v + 0.5) : std::trunc(v - 0.5);
      t[static_cast<size_t>(i) * channels + ch] = static_cast<T>(std::clamp(v, 0.0, top));
      window += (1.0 - f) * (c(int64_t{i} + qi + 1) - c(int64_t{i} - qi)) +
                f * (c(int64_t{i} + qi + 2) - c(int64_t{i} - qi - 1));
    }
    t[static_cast<size_t>(n - 1) * channels + ch] = s[static_cast<size_t>(n - 1) * channels + ch];
  }
}

template void BoxFilterLine<uint8_t>(uint8_t*, const uint8_t*, int32_t, int32_t, int32_t);
template void BoxFilterLine<uint16_t>(uint16_t*, const uint16_t*, int32_t, int32_t, int32_t);
template void BoxFilterLineFractional<uint8_t>(uint8_t*, const uint8_t*, int32_t, int32_t, double);
template void BoxFilterLineFractional<uint16_t>(uint16_t*, const uint16_t*, int32_t, int32_t,
                                                double);

namespace {

struct BlurGroup {
  bool wide;  // 16-bit samples
  int32_t channels;
};

// Types with the same sample width and channel count share a group; nullopt makes BoxBlurImage
// leave the image as it is.
std::optional<BlurGroup> GroupOf(uint32_t type) {
  switch (type) {
    case R_IMG_GRAY8:
    case R_IMG_SOFTMASK: return BlurGroup{false, 1};
    case R_IMG_GRAY16: return BlurGroup{true, 1};
    case R_IMG_RGB24:
    case R_IMG_LAB24: return BlurGroup{false, 3};
    case R_IMG_RGB48: return BlurGroup{true, 3};
    case R_IMG_CMYK32:
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: return BlurGroup{false, 4};
    case R_IMG_CMYK64: return BlurGroup{true, 4};
    default: return std::nullopt;
  }
}

// Destroys the temporary image on every way out of BoxBlurImage; it must not be copied, or the
// image would be destroyed twice.
struct ImageOwner {
  _RIMAGE* image;
  ~ImageOwner() {
    if (image) RIPDestroyImage(image);
  }
};

// Rows go from source to temp, then columns are filtered within temp, so source is only read.
// Three box passes in a row come close to a Gaussian. The column loop needs every row finished
// first. After a false result temp may be half done.
template <class T>
bool BlurPasses(ImageWriter& source, ImageWriter& temp, int32_t w, int32_t h, int32_t channels,
                int32_t ri, double d) {
  bool failed = false;
  try {
    ZndParallel::ParallelFor(0, h, [&](int y) {
      // Each call has its own buffers, so rows running at the same time share none. Three passes
      // swap a and b, which leaves the result in b.
      std::vector<T> a(static_cast<size_t>(w) * channels), b(a.size());
      source.CopyRow(reinterpret_cast<uint8_t*>(a.data()), static_cast<size_t>(y));
      BoxFilterLine(b.data(), a.data(), w, channels, ri);
      BoxFilterLine(a.data(), b.data(), w, channels, ri);
      BoxFilterLine(b.data(), a.data(), w, channels, ri);
      temp.WriteRow(reinterpret_cast<const uint8_t*>(b.data()), static_cast<size_t>(y));
    });
    ZndParallel::ParallelFor(0, w, [&](int x) {
      std::vector<T> a(static_cast<size_t>(h) * channels), b(a.size());
      temp.CopyColumn(reinterpret_cast<uint8_t*>(a.data()), static_cast<size_t>(x));
      BoxFilterLineFractional(b.data(), a.data(), h, channels, d);
      BoxFilterLineFractional(a.data(), b.data(), h, channels, d);
      BoxFilterLineFractional(b.data(), a.data(), h, channels, d);
      temp.WriteColumn(reinterpret_cast<const uint8_t*>(b.data()), static_cast<size_t>(x));
    });
  } catch (const std::exception&) {
    failed = true;
  }
  return !failed;
}

}  // namespace

int BoxBlurImage(_RIMAGE* image, double radius) {
  if (!image) return 1;
  const std::optional<BlurGroup> group = GroupOf(image->type);
  if (!group || image->width < 1 || image->height < 1) return 1;
  const double d = radius > 0.01 ? radius : 0.01;  // NaN too gives 0.01
  // Checked before the cast, so that a huge or infinite radius leaves the image unchanged instead
  // of overflowing int32_t.
  if (!(d + 0.5 < 2147483647.0)) return 1;
  // Rows use the rounded radius and columns the exact one: 1.3 gives 1 and 1.3, while 0.4 rounds
  // to 0 and ends the call.
  const auto ri = static_cast<int32_t>(d + 0.5);
  if (ri == 0) return 1;
  const uint32_t tiling = image->memType == R_MEM_TILED || image->memType == R_MEM_SHARED_TILES
                              ? 1u
                              : 2u;
  ImageOwner temp{RIPCreateCompatibleImageEx(image, image->width, image->height, tiling, nullptr,
                                             nullptr, nullptr)};
  if (!temp.image) return 0;
  bool ok = false;
  try {
    ImageWriter source(image, true, std::nullopt);
    ImageWriter target(temp.image, true, std::nullopt);
    if (!source.IsAttached() || !target.IsAttached()) return 0;
    ok = group->wide ? BlurPasses<uint16_t>(source, target, image->width, image->height,
                                            group->channels, ri, d)
                     : BlurPasses<uint8_t>(source, target, image->width, image->height,
                                           group->channels, ri, d);
    target.Disconnect();
    source.Disconnect();
  } catch (const std::bad_alloc&) {
    return 0;
  }
  if (!ok) return 0;
  // The blurred pixels reach the image only here, after both passes succeeded, so a failed pass
  // leaves its pixels unchanged.
  return RIPFastBlit(nullptr, image, 0, 0, temp.image->width, temp.image->height, temp.image, 0,
                     0) == RIP_OK
             ? 1
             : 0;
}

void RIPGaussianBlur(_RIMAGE* image, double radius) { (void)BoxBlurImage(image, radius); }

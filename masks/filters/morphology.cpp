// Soft-mask growing and shrinking: the maximum and minimum over a disc, and
// the separable rules that move the soft edges of every row and column.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/progress/progress.h"
#include "masks/filters/mask_lines.h"
#include "masks/filters/soft_mask_filters.h"
#include "masks/softmask.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/rop.h"

namespace {

// A byte buffer from the library's allocator, released with the scope.
struct Bytes {
  uint8_t* data = nullptr;
  explicit Bytes(uint64_t count) {
    if (count > 0 && count < (uint64_t{1} << 48)) {
      data = static_cast<uint8_t*>(RipMalloc(static_cast<size_t>(count)));
    }
  }
  ~Bytes() { std::free(data); }
  Bytes(const Bytes&) = delete;
  Bytes& operator=(const Bytes&) = delete;
  explicit operator bool() const { return data != nullptr; }
};

// Owns an image until the scope ends.
struct ImageOwner {
  _RIMAGE* image;
  ~ImageOwner() {
    if (image) RIPDestroyImage(image);
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// Edge segments.

int FindSoftEdgeSegment(const uint8_t* b, int32_t* position, SoftEdgeSegment* segment,
                        int32_t* remaining) {
  int32_t p = *position, m = *remaining;
  while (m > 0 && b[p] == 0) {
    ++p;
    --m;
  }
  if (m <= 0) {
    segment->next = p;
    *position = p;
    *remaining = 0;
    return 0;
  }
  const int32_t start = p;
  int32_t i = start, level = b[start], peak = start, toggle = 0, consumed = 0;
  int32_t last = level;  // the value read last

  // Rising: the peak moves with every rise and every second value of a
  // plateau; a one-value dip between higher values counts as plateau.
  while (m > 0) {
    const int32_t v = b[i];
    const int32_t d = v - level;
    const int32_t e = m >= 2 ? b[i + 1] - v : d;
    last = v;
    if (d < 0 && e <= 0) break;
    if (d > 0) {
      peak = i;
      toggle = 0;
      level = v;
    } else {
      if (toggle == 1) ++peak;
      toggle = 1 - toggle;
    }
    ++i;
    --m;
    ++consumed;
    if (v == 0) break;
  }

  // Falling, up to zero or a new rise; `flat` counts the valley floor.
  int32_t flat = 0;
  while (m > 0 && last != 0) {
    const int32_t v = b[i];
    const int32_t d = v - last;
    const int32_t e = m >= 2 ? b[i + 1] - v : d;
    if (d > 0 && e >= 0) break;
    if (d < 0) {
      last = v;
      flat = 1;
    } else {
      ++flat;
    }
    ++i;
    --m;
    ++consumed;
  }

  int32_t next = -1;
  if (m > 0 || flat > 0) {
    if (last != 0) {
      if (m > 0) {
        // Half of the valley floor goes to the next segment.
        const int32_t half = flat / 2;
        i -= half;
        m += half;
        consumed -= half;
      }
    } else {
      if (m > 0) {
        while (m > 0 && b[i] == 0) {
          ++i;
          ++flat;
          ++consumed;
          --m;
        }
      }
      if (flat == 0) {
        flat = 1;
        --peak;
      }
      next = i;
      consumed -= flat;
      i -= flat;
      if (m > 0) {
        // Half of the zero run goes to the next segment.
        next -= flat / 2;
        m += flat / 2;
      }
    }
  }
  segment->start = start;
  segment->peak = peak;
  segment->end = i - 1;
  segment->next = next >= 0 ? next : i;
  *position = segment->next;
  *remaining = m;
  return consumed != 0 ? consumed : 1;
}

void GrowSoftEdgesLine(const uint8_t* in, uint8_t* out, int32_t n, int64_t r) {
  int32_t position = 0, remaining = n;
  SoftEdgeSegment s;
  while (remaining > 0) {
    const int32_t low = position;
    if (!FindSoftEdgeSegment(in, &position, &s, &remaining)) break;
    const int64_t high = int64_t{s.next} - 1;
    int64_t a = s.start, b = s.end, left = s.start - r, right = s.end + r;
    // Writes below `low` are skipped until `left` reaches it, and the same
    // for `right` above `high`: start both at the stretch.
    while (left <= right) {
      if (left >= low) out[left] = in[a];
      if (right <= high) out[right] = in[b];
      if (a < s.peak) ++a;
      if (b > s.peak) --b;
      ++left;
      --right;
    }
  }
}

void ShrinkSoftEdgesLine(const uint8_t* in, uint8_t* out, int32_t n, int64_t r) {
  int32_t position = 0, remaining = n;
  SoftEdgeSegment s;
  bool gapBefore = true;  // the first segment starts after a gap
  while (remaining > 0) {
    if (!FindSoftEdgeSegment(in, &position, &s, &remaining)) break;
    const bool gapAfter = remaining == 0 || s.next != s.end + 1;
    const uint8_t fillLeft = gapBefore ? 0 : in[s.start];
    const uint8_t fillRight = gapAfter ? 0 : in[s.end];
    gapBefore = gapAfter;
    int64_t a = s.start, b = s.end;
    for (int64_t k = 0; k < r && a <= b; ++k, ++a, --b) {
      out[a] = fillLeft;
      out[b] = fillRight;
    }
    int64_t from = s.start, to = s.end;
    bool leftDone = a > b || a > s.peak, rightDone = a > b || b < s.peak;
    while (!leftDone || !rightDone) {
      if (!leftDone && a <= s.peak) {
        out[a] = in[from];
      } else {
        leftDone = true;
      }
      if (!rightDone && b >= s.peak) {
        out[b] = in[to];
      } else {
        rightDone = true;
      }
      ++a;
      ++from;
      --b;
      --to;
    }
  }
  // The image border erodes like a zero gap.
  const int64_t edge = std::min<int64_t>(r, n);
  std::memset(out, 0, static_cast<size_t>(edge));
  std::memset(out + (n - edge), 0, static_cast<size_t>(edge));
}

namespace {

// The row pass, then the column pass, of a separable rule; lines whose
// tile row (or column) does not meet the clip rectangle are left alone.
template <class Rule>
int SeparableLines(_RS* rs, _RIMAGE* softMask, long radius, Rule rule) {
  if (!softMask) return 1;
  if (!IsBytePerPixelMask(softMask)) return 0;
  const int32_t w = softMask->width, h = softMask->height;
  const uint64_t longest = static_cast<uint64_t>(std::max(w, h));
  Bytes in(longest), out(longest);
  if (!in || !out) return 0;
  if (radius < 1) return RefreshSoftMaskEncoding(softMask, nullptr);
  // Beyond the longer side every write of a line is already the peak value.
  const int64_t r = std::min<int64_t>(radius, static_cast<int64_t>(longest));
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, static_cast<uint32_t>(int64_t{w} + h));
  const RECT& clip = softMask->clipRect;
  auto meets = [&](int32_t at, int32_t tileSize, int32_t size, int32_t low, int32_t high) {
    const int32_t first = at / tileSize * tileSize;
    const int32_t last = std::min(size - 1, first + tileSize - 1);
    return !IsEmptyRect(clip) && first <= high && last >= low;
  };
  auto pass = [&](MaskLine line, int32_t lines, int32_t length, auto wanted) {
    for (int32_t k = 0; k < lines; ++k) {
      if (StepProgressTracker(&tracker)) return false;
      if (!wanted(k)) continue;
      if (!ReadMaskLine(softMask, line, k, 0, length - 1, in.data)) return false;
      std::memcpy(out.data, in.data, static_cast<size_t>(length));
      rule(in.data, out.data, length, r);
      if (!WriteMaskLine(softMask, line, k, 0, length - 1, out.data)) return false;
    }
    return true;
  };
  const bool done =
      pass(MaskLine::kRow, h, w,
           [&](int32_t y) { return meets(y, softMask->tileHeight, h, clip.bottom, clip.top); }) &&
      pass(MaskLine::kColumn, w, h,
           [&](int32_t x) { return meets(x, softMask->tileWidth, w, clip.left, clip.right); });
  if (!done) return 0;
  return RefreshSoftMaskEncoding(softMask, nullptr);
}

// The largest d with d * d <= v (v >= 0).
int64_t IntegerSqrt(int64_t v) {
  auto d = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
  while (d * d > v) --d;
  while ((d + 1) * (d + 1) <= v) ++d;
  return d;
}

// The maximum (kGrow) or minimum of every window [x - k, x + k] of the n
// values of `row`, whose k values before and after it hold the identity:
// the van Herk / Gil-Werman blocks of 2k + 1 values. `forward` and
// `backward` hold n + 2k values each.
template <bool kGrow>
void WindowExtremes(const uint8_t* row, int32_t n, int32_t k, uint8_t* forward, uint8_t* backward,
                    uint8_t* out) {
  auto pick = [](uint8_t a, uint8_t b) { return kGrow ? std::max(a, b) : std::min(a, b); };
  const uint8_t* p = row - k;  // padded values p[0..n + 2k - 1]
  const int32_t total = n + 2 * k, block = 2 * k + 1;
  for (int32_t start = 0; start < total; start += block) {
    const int32_t end = std::min(total, start + block);
    forward[start] = p[start];
    for (int32_t i = start + 1; i < end; ++i) forward[i] = pick(forward[i - 1], p[i]);
    backward[end - 1] = p[end - 1];
    for (int32_t i = end - 2; i >= start; --i) backward[i] = pick(backward[i + 1], p[i]);
  }
  // Window x covers padded positions x..x + 2k.
  for (int32_t x = 0; x < n; ++x) out[x] = pick(backward[x], forward[x + 2 * k]);
}

template <bool kGrow>
int CircularExtreme(_RS* rs, _RIMAGE* softMask, long radius) {
  if (!IsBytePerPixelMask(softMask)) return 0;
  const int32_t w = softMask->width, h = softMask->height;
  const uint8_t identity = kGrow ? 0 : 255;
  ImageOwner duplicate{RIPDuplicateImage(softMask, false)};
  if (!duplicate.image) return 0;
  const CLR_COLORSPEC clear = CLR_COLORSPEC::MakeGRAY(kGrow ? 255 : 0);
  if (!RIPClearImage(nullptr, duplicate.image, &clear)) return 0;

  const RECT area = IntersectRects(duplicate.image->clipRect, ImageBounds(duplicate.image));
  if (!IsEmptyRect(area)) {
    // A radius beyond the diagonal reaches every pixel from every pixel.
    const auto diagonal = static_cast<int64_t>(
        std::ceil(std::sqrt(double(w) * double(w) + double(h) * double(h))));
    const int64_t r = std::min<int64_t>(radius, diagonal);
    const RECT source = IntersectRects(softMask->clipRect, ImageBounds(softMask));
    const int64_t pad = std::max<int64_t>(r, 0);
    const uint64_t stride = static_cast<uint64_t>(w) + 2 * static_cast<uint64_t>(pad);
    // The soft mask's rows (those of its clip rectangle) padded with the
    // identity, which also stands for columns outside the clip rectangle.
    Bytes pixels(stride * static_cast<uint64_t>(h));
    Bytes forward(stride), backward(stride), extremes(static_cast<uint64_t>(w)),
        result(static_cast<uint64_t>(w));
    if (!pixels || !forward || !backward || !extremes || !result) return 0;
    auto rowAt = [&](int64_t y) { return pixels.data + static_cast<uint64_t>(y) * stride + pad; };
    if (!IsEmptyRect(source)) {
      for (int32_t y = source.bottom; y <= source.top; ++y) {
        uint8_t* row = rowAt(y);
        std::memset(row - pad, identity, static_cast<size_t>(stride));
        if (!ReadMaskLine(softMask, MaskLine::kRow, y, source.left, source.right,
                          row + source.left)) {
          return 0;
        }
      }
    }
    RPROGRESSTRACKER tracker;
    InitProgressTracker(&tracker, rs, static_cast<uint32_t>(RectHeight(area)));
    for (int32_t y = area.bottom; y <= area.top; ++y) {
      if (StepProgressTracker(&tracker)) return 0;
      if (!kGrow && (y - r < 0 || y + r >= h)) continue;  // keeps the cleared 0
      std::memset(result.data, identity, static_cast<size_t>(w));
      if (r >= 0 && !IsEmptyRect(source)) {
        const int64_t low = std::max<int64_t>(y - r, source.bottom);
        const int64_t high = std::min<int64_t>(y + r, source.top);
        for (int64_t sy = low; sy <= high; ++sy) {
          const int64_t dy = sy - y;
          const auto k = static_cast<int32_t>(IntegerSqrt(r * r - dy * dy));
          WindowExtremes<kGrow>(rowAt(sy), w, k, forward.data, backward.data, extremes.data);
          for (int32_t x = 0; x < w; ++x) {
            result.data[x] = kGrow ? std::max(result.data[x], extremes.data[x])
                                   : std::min(result.data[x], extremes.data[x]);
          }
        }
      }
      if (!kGrow) {
        // The frame of r pixels along the left and right edges keeps 0.
        const int64_t edge = std::min<int64_t>(std::max<int64_t>(r, 0), w);
        std::memset(result.data, 0, static_cast<size_t>(edge));
        std::memset(result.data + (w - edge), 0, static_cast<size_t>(edge));
      }
      if (!WriteMaskLine(duplicate.image, MaskLine::kRow, y, area.left, area.right,
                         result.data + area.left)) {
        return 0;
      }
    }
  }
  return RIPStretchBlitInContext(nullptr, softMask, 0, 0, w, h, nullptr, duplicate.image, 0, 0, w,
                                 h, nullptr, RIPROP_COPY);
}

}  // namespace

int RIPExpandSoftMaskBorderCircular(_RS* rs, _RIMAGE* softMask, long radius) {
  return CircularExtreme<true>(rs, softMask, radius);
}

int RIPReduceSoftMaskBorderCircular(_RS* rs, _RIMAGE* softMask, long radius) {
  return CircularExtreme<false>(rs, softMask, radius);
}

int RIPExpandSoftMaskBorder(_RS* rs, _RIMAGE* softMask, long radius) {
  return SeparableLines(rs, softMask, radius, GrowSoftEdgesLine);
}

int RIPReduceSoftMaskBorder(_RS* rs, _RIMAGE* softMask, long radius) {
  return SeparableLines(rs, softMask, radius, ShrinkSoftEdgesLine);
}

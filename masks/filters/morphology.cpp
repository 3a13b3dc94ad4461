// Soft-mask growing and shrinking: the maximum and minimum over a disc, and
// the separable rules that move the soft edges of every row and column.
#include <smmintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/progress/progress.h"
#include "masks/filters/filter_scratch.h"
#include "masks/filters/mask_lines.h"
#include "masks/filters/soft_mask_filters.h"
#include "masks/softmask.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/rop.h"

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
  ScratchBytes in(longest), out(longest);
  ScratchBytes block(static_cast<uint64_t>(kMaskColumnBlock) * static_cast<uint64_t>(h));
  if (!in || !out || !block) return 0;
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
  auto pass = [&](MaskLine line, int32_t lines, int32_t length, auto wantedLine) {
    for (int32_t k = 0; k < lines; ++k) {
      if (StepProgressTracker(&tracker)) return false;
      if (!wantedLine(k)) continue;
      if (!ReadMaskLine(softMask, line, k, 0, length - 1, in.data)) return false;
      std::memcpy(out.data, in.data, static_cast<size_t>(length));
      rule(in.data, out.data, length, r);
      if (!WriteMaskLine(softMask, line, k, 0, length - 1, out.data)) return false;
    }
    return true;
  };
  if (!pass(MaskLine::kRow, h, w,
            [&](int32_t y) { return meets(y, softMask->tileHeight, h, clip.bottom, clip.top); })) {
    return 0;
  }
  // Columns in blocks of wanted columns, each tile locked once per block.
  auto wanted = [&](int32_t x) { return meets(x, softMask->tileWidth, w, clip.left, clip.right); };
  for (int32_t x = 0; x < w;) {
    const bool want = wanted(x);
    int32_t count = 1;
    while (count < kMaskColumnBlock && x + count < w && wanted(x + count) == want) ++count;
    for (int32_t c = 0; c < count; ++c) {
      if (StepProgressTracker(&tracker)) return 0;
    }
    if (want) {
      const auto length = static_cast<size_t>(h);
      if (!ReadMaskColumns(softMask, x, count, 0, h - 1, block.data, length)) return 0;
      for (int32_t c = 0; c < count; ++c) {
        uint8_t* column = block.data + static_cast<size_t>(c) * length;
        std::memcpy(in.data, column, length);
        rule(in.data, column, h, r);
      }
      if (!WriteMaskColumns(softMask, x, count, 0, h - 1, block.data, length)) return 0;
    }
    x += count;
  }
  return RefreshSoftMaskEncoding(softMask, nullptr);
}

// The largest d with d * d <= v (v >= 0).
int64_t IntegerSqrt(int64_t v) {
  auto d = static_cast<int64_t>(std::sqrt(static_cast<double>(v)));
  while (d * d > v) --d;
  while ((d + 1) * (d + 1) <= v) ++d;
  return d;
}

// Folds into result[x] the maximum (kGrow) or minimum of the window
// [x - k, x + k] of the n values of `row`, whose k values before and after
// it hold the identity: extremes over runs of 1, 2, 4, ... values by
// doubling, then two overlapping runs per window. `scratch` holds n + 2k
// values.
template <bool kGrow>
void FoldWindowExtremes(const uint8_t* row, int32_t n, int32_t k, uint8_t* scratch,
                        uint8_t* result) {
  auto pick = [](__m128i a, __m128i b) { return kGrow ? _mm_max_epu8(a, b) : _mm_min_epu8(a, b); };
  auto pick1 = [](uint8_t a, uint8_t b) { return kGrow ? std::max(a, b) : std::min(a, b); };
  auto load = [](const uint8_t* q) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(q)); };
  auto store = [](uint8_t* q, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i*>(q), v); };
  const int32_t length = 2 * k + 1, total = n + 2 * k;
  const uint8_t* source = row - k;
  int32_t span = 1;
  // scratch[i] = extreme of source[i .. i + span - 1] for i <= total - span.
  for (; span * 2 <= length; span *= 2) {
    const uint8_t* from = span == 1 ? source : scratch;
    const int32_t count = total - span;
    int32_t i = 0;
    for (; i + 16 <= count; i += 16) store(scratch + i, pick(load(from + i), load(from + i + span)));
    for (; i < count; ++i) scratch[i] = pick1(from[i], from[i + span]);
  }
  const uint8_t* runs = span == 1 ? source : scratch;
  const int32_t second = length - span;
  int32_t x = 0;
  for (; x + 16 <= n; x += 16) {
    store(result + x, pick(load(result + x), pick(load(runs + x), load(runs + x + second))));
  }
  for (; x < n; ++x) result[x] = pick1(result[x], pick1(runs[x], runs[x + second]));
}

template <bool kGrow>
int CircularExtreme(_RS* rs, _RIMAGE* softMask, long radius) {
  if (!IsBytePerPixelMask(softMask)) return 0;
  const int32_t w = softMask->width, h = softMask->height;
  const uint8_t identity = kGrow ? 0 : 255;
  ScopedImage duplicate{RIPDuplicateImage(softMask, false)};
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
    ScratchBytes pixels(stride * static_cast<uint64_t>(h));
    ScratchBytes scratch(stride), result(static_cast<uint64_t>(w));
    if (!pixels || !scratch || !result) return 0;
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
          FoldWindowExtremes<kGrow>(rowAt(sy), w, k, scratch.data, result.data);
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

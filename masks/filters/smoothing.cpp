// Soft-mask smoothing: the box average and the running median over a disc.
#include <algorithm>
#include <cstdlib>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/progress/progress.h"
#include "masks/filters/mask_lines.h"
#include "masks/filters/soft_mask_filters.h"
#include "masks/softmask.h"
#include "qmkrip/mask.h"

namespace {

// Radii from which every window of a line holds the whole line and 2r + 1
// exceeds any sum of a line: larger ones give the same bytes.
constexpr int64_t kLargestBoxRadius = int64_t{1} << 40;

// floor(sum / d) for sum <= 255 d, d = 2r + 1: (sum + 1/2) / d lies at least
// 1 / (2d) inside the quotient's unit interval, far beyond the rounding of
// one double product when d < 2^32.
struct BoxDivider {
  uint64_t d;
  double reciprocal;
  explicit BoxDivider(int64_t r)
      : d(2 * static_cast<uint64_t>(r) + 1), reciprocal(1.0 / static_cast<double>(d)) {}
  uint8_t operator()(uint64_t sum) const {
    if (d >= (uint64_t{1} << 32)) return static_cast<uint8_t>(sum / d);
    return static_cast<uint8_t>((static_cast<double>(sum) + 0.5) * reciprocal);
  }
};

// A buffer from the library's allocator, released with the scope.
template <class T>
struct Buffer {
  T* data = nullptr;
  explicit Buffer(uint64_t count) {
    if (count > 0 && count <= UINT64_MAX / sizeof(T) / 2) {
      data = static_cast<T*>(RipMalloc(static_cast<size_t>(count * sizeof(T))));
    }
  }
  ~Buffer() { std::free(data); }
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  explicit operator bool() const { return data != nullptr; }
};

}  // namespace

void BoxAverageLine(const uint8_t* a, int32_t n, int64_t r, uint8_t* out) {
  if (n < 1) return;
  r = std::clamp<int64_t>(r, 0, kLargestBoxRadius);
  const BoxDivider divide(r);
  uint64_t sum = 0;
  const int64_t lead = std::min<int64_t>(r, n);
  for (int64_t i = 0; i < lead; ++i) sum += a[i];
  for (int64_t x = 0; x < n; ++x) {
    if (x + r < n) sum += a[x + r];
    if (x - r - 1 >= 0) sum -= a[x - r - 1];
    out[x] = divide(sum);
  }
}

int AverageSoftMaskRect(_RS* rs, _RIMAGE* softMask, long radius, const RECT* rect) {
  if (!IsBytePerPixelMask(softMask) || radius < 0) return 0;
  RECT area = IntersectRects(softMask->clipRect, ImageBounds(softMask));
  if (rect) area = IntersectRects(area, *rect);
  if (IsEmptyRect(area)) return 1;
  const int64_t r = std::min<int64_t>(radius, kLargestBoxRadius);
  const int32_t w = static_cast<int32_t>(RectWidth(area));
  const int32_t h = static_cast<int32_t>(RectHeight(area));

  // The row pass goes into `rows` (the area, row by row); the column pass
  // then runs down all columns at once with one running sum per column.
  Buffer<uint8_t> line(static_cast<uint64_t>(std::max(w, h)));
  Buffer<uint8_t> rows(static_cast<uint64_t>(w) * static_cast<uint64_t>(h));
  Buffer<uint32_t> sums(static_cast<uint64_t>(w));
  if (!line || !rows || !sums) return 0;
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, static_cast<uint32_t>(2 * int64_t{h}));

  for (int32_t y = 0; y < h; ++y) {
    if (StepProgressTracker(&tracker)) return 0;
    if (!ReadMaskLine(softMask, MaskLine::kRow, area.bottom + y, area.left, area.right, line.data))
      return 0;
    BoxAverageLine(line.data, w, r, rows.data + static_cast<size_t>(y) * w);
  }

  const BoxDivider divide(r);
  auto row = [&](int64_t y) { return rows.data + static_cast<size_t>(y) * w; };
  std::fill(sums.data, sums.data + w, 0u);
  const int64_t lead = std::min<int64_t>(r, h);
  for (int64_t y = 0; y < lead; ++y) {
    const uint8_t* p = row(y);
    for (int32_t x = 0; x < w; ++x) sums.data[x] += p[x];
  }
  for (int64_t y = 0; y < h; ++y) {
    if (StepProgressTracker(&tracker)) return 0;
    if (y + r < h) {
      const uint8_t* p = row(y + r);
      for (int32_t x = 0; x < w; ++x) sums.data[x] += p[x];
    }
    if (y - r - 1 >= 0) {
      const uint8_t* p = row(y - r - 1);
      for (int32_t x = 0; x < w; ++x) sums.data[x] -= p[x];
    }
    for (int32_t x = 0; x < w; ++x) line.data[x] = divide(sums.data[x]);
    if (!WriteMaskLine(softMask, MaskLine::kRow, area.bottom + static_cast<int32_t>(y), area.left,
                       area.right, line.data)) {
      return 0;
    }
  }
  return 1;
}

namespace {

// The histogram of a median window with its running median m and the count
// of window values below m (rank floor(n / 2) from 0 is m).
struct RunningMedian {
  uint32_t hist[256] = {};
  uint32_t n = 0;
  uint32_t m = 0;
  uint32_t below = 0;

  void MoveDown() {
    do --m;
    while (hist[m] == 0);
    below -= hist[m];
  }
  void MoveUp() {
    below += hist[m];
    do ++m;
    while (hist[m] == 0);
  }
  void Build(uint32_t v) {
    ++n;
    ++hist[v];
    if (v < m) {
      if (++below > n / 2) MoveDown();
    } else if (below + hist[m] <= n / 2) {
      MoveUp();
    }
  }
  void Add(uint32_t v) {
    ++hist[v];
    if (v < m && ++below > n / 2) MoveDown();
  }
  void Remove(uint32_t v) {
    --hist[v];
    if (v > m) return;
    if (v < m) --below;
    if (below + hist[m] <= n / 2) MoveUp();
  }
};

}  // namespace

int MedianFilterSoftMask(_RS* rs, _RIMAGE* softMask, long radius) {
  if (!IsBytePerPixelMask(softMask)) return 0;
  const int32_t r = static_cast<int32_t>(std::clamp<long>(radius, 1, 1023));
  const int32_t w = softMask->width, h = softMask->height;
  const int32_t rows = 2 * r + 1;
  const uint64_t padded = uint64_t(w) + 2 * uint64_t(r) + 1;

  Buffer<int32_t> left(static_cast<uint64_t>(rows)), right(static_cast<uint64_t>(rows));
  Buffer<uint8_t> ringMemory(padded * static_cast<uint64_t>(rows));
  Buffer<uint8_t*> ring(static_cast<uint64_t>(rows));
  Buffer<uint8_t> output(static_cast<uint64_t>(w));
  Buffer<RunningMedian> median(1);
  if (!left || !right || !ringMemory || !ring || !output || !median) return 0;
  RPROGRESSTRACKER tracker;
  InitProgressTracker(&tracker, rs, static_cast<uint32_t>(h));

  for (int32_t k = 0; k < rows; ++k) {
    const int32_t dy = k - r;
    int32_t hw = r;
    if (dy != 0) {
      const double d2 = double(r) * r - double(dy) * dy;
      hw = std::max(1, static_cast<int32_t>(std::sqrt(d2) + 0.5));
    }
    left.data[k] = r - hw;
    right.data[k] = r + hw;
    ring.data[k] = ringMemory.data + padded * static_cast<uint64_t>(k);
  }
  // Row y of the image into a ring buffer, its edges repeated.
  auto load = [&](uint8_t* buffer, int32_t y) {
    y = std::clamp(y, 0, h - 1);
    if (!ReadMaskLine(softMask, MaskLine::kRow, y, 0, w - 1, buffer + r)) return false;
    std::memset(buffer, buffer[r], static_cast<size_t>(r));
    std::memset(buffer + r + w, buffer[r + w - 1], static_cast<size_t>(r) + 1);
    return true;
  };
  for (int32_t k = 0; k < rows; ++k) {
    if (!load(ring.data[k], k - r)) return 0;
  }
  // Rows are written where their tile row meets the clip rectangle.
  const RECT& clip = softMask->clipRect;
  auto written = [&](int32_t y) {
    const int32_t first = y / softMask->tileHeight * softMask->tileHeight;
    const int32_t last = std::min(h - 1, first + softMask->tileHeight - 1);
    return !IsEmptyRect(clip) && first <= clip.top && last >= clip.bottom;
  };

  RunningMedian& med = *median.data;
  for (int32_t y = 0; y < h; ++y) {
    if (StepProgressTracker(&tracker)) return 0;
    med = RunningMedian{};
    for (int32_t k = 0; k < rows; ++k) {
      const uint8_t* row = ring.data[k];
      for (int32_t p = left.data[k]; p <= right.data[k]; ++p) med.Build(row[p]);
    }
    for (int32_t x = 0; x < w; ++x) {
      output.data[x] = static_cast<uint8_t>(med.m);
      if (x + 1 == w) break;
      for (int32_t k = 0; k < rows; ++k) {
        const uint8_t* row = ring.data[k];
        const uint32_t in = row[right.data[k] + x + 1], out = row[left.data[k] + x];
        if (in == out) continue;
        med.Add(in);
        med.Remove(out);
      }
    }
    if (written(y) && !WriteMaskLine(softMask, MaskLine::kRow, y, 0, w - 1, output.data)) return 0;
    // The buffer of row y - r takes row y + r + 1.
    uint8_t* first = ring.data[0];
    std::memmove(ring.data, ring.data + 1, sizeof(uint8_t*) * static_cast<size_t>(rows - 1));
    ring.data[rows - 1] = first;
    if (y + 1 < h && !load(first, y + r + 1)) return 0;
  }
  return 1;
}

int RIPAverageSoftMask(_RS* rs, _RIMAGE* softMask, long radius) {
  const int result = AverageSoftMaskRect(rs, softMask, radius, nullptr);
  return result ? RefreshSoftMaskEncoding(softMask, nullptr) : result;
}

int RIPSmoothSoftMask(_RS* rs, _RIMAGE* softMask, long radius) {
  const int result = MedianFilterSoftMask(rs, softMask, radius);
  return result ? RefreshSoftMaskEncoding(softMask, nullptr) : result;
}

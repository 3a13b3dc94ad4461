// Shears of whole images into new images that carry their coverage as an
// alpha image: lines moved by whole pixels, blended between two neighbours,
// or resampled by the exact area each source pixel covers.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/format/exact_div.h"
#include "core/progress/progress.h"
#include "core/startup/tables.h"
#include "core/tiles/tile_grid.h"
#include "platform/zndclr/zndclr.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/colormap.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"
#include "qmkrip/transform.h"
#include "transform/shear/shear_internal.h"

namespace shear {

namespace {

inline double Clamp01(double v) { return v < 0.0 ? 0.0 : v > 1.0 ? 1.0 : v; }

}  // namespace

// Entry i is the area shared by a unit pixel and a pixel slanted by |factor| whose edge starts at
// t = 1 - i / 256. The sign of the factor is left to the caller, which picks the indices
// accordingly. With factor 0 the table is a plain triangle: 0 at i = 0, 1 at i = 256 and 0 again
// at i = 512.
void BuildShearCoverageTable(double factor, double table[kCoverageEntries]) {
  const double s = std::fabs(factor);
  for (int i = 0; i < kCoverageEntries; ++i) {
    const double t = 1.0 - i / 256.0;
    double a = Clamp01(t + s + 1.0) - Clamp01(t + s);
    if (s > 0.0) {
      // The line above took the overlap at the far end of the slant. These two terms correct it by
      // the trapezoids under the left and right edges, between the points where each edge enters
      // and leaves the pixel. For factor 1 and i = 256 the overlap is 0 and the left term adds
      // 0.5. The guard on `s` avoids dividing by zero.
      a += (Clamp01((Clamp01(t) - t) / s) + Clamp01((Clamp01(t + s) - t) / s)) *
           (Clamp01(t + s) - Clamp01(t)) / 2.0;
      a -= (Clamp01((Clamp01(t + 1.0) - t - 1.0) / s) +
            Clamp01((Clamp01(t + s + 1.0) - t - 1.0) / s)) *
           (Clamp01(t + s + 1.0) - Clamp01(t + 1.0)) / 2.0;
    }
    table[i] = a;
  }
}

// Moves one row or column piece between a packed buffer and the tiles. The buffer must hold
// `count` pixels and be writable even when it is the source, because pixels beyond the image are
// zeroed in it.
RIPErrorCodeType TransferImageRun(uint8_t* buffer, _RIMAGE* image, int32_t x, int32_t y,
                                  int32_t count, bool horizontal, bool toBuffer) {
  if (!buffer || !image || count <= 0) return RIP_ERR_INVALID_ARGUMENT;
  const int64_t bits = int64_t{image->bitsPerPlane} * image->planes;
  if (bits % 8 != 0) return RIP_ERR_INVALID_ARGUMENT;
  const int64_t bytes = bits / 8;
  // The upper bound of 8 bytes matches `solid` below, which holds one encoded pixel.
  if (bytes != 1 && bytes != 2 && bytes != 3 && bytes != 4 && bytes != 6 && bytes != 8) {
    return RIP_ERR_INVALID_ARGUMENT;
  }
  const int64_t fixed = horizontal ? y : x, limitFixed = horizontal ? image->height : image->width;
  const int64_t start = horizontal ? x : y, length = horizontal ? image->width : image->height;
  // The run is clipped in 64 bits so that start + count cannot overflow. For an image 100 long,
  // start -3 and count 10 give first = 0 and last = 6, and buffer pixels 0 to 2 are cleared.
  const int64_t first = std::max<int64_t>(start, 0);
  const int64_t last = std::min<int64_t>(start + int64_t{count} - 1, length - 1);
  // Buffer pixels outside the image are zero whichever way the run goes.
  if (first > start)
    std::memset(buffer, 0, size_t((std::min<int64_t>(first, start + count) - start) * bytes));
  if (last < start + count - 1) {
    // The maximum covers a run that begins past the image's end, where last + 1 would lie before
    // the buffer.
    const int64_t from = std::max<int64_t>(last + 1, start);
    std::memset(buffer + (from - start) * bytes, 0, size_t((start + count - from) * bytes));
  }
  // A run that misses the image is reported as an error, not as an empty success, so callers must
  // clip to at least one pixel.
  if (fixed < 0 || fixed >= limitFixed || first > last) return RIP_ERR_INVALID_ARGUMENT;
  if (!HasTileGrid(image)) return RIP_ERR_OUT_OF_RANGE;

  TileLockGuard tile;
  uint8_t solid[8];
  for (int64_t p = first; p <= last;) {
    const int64_t px = horizontal ? p : fixed, py = horizontal ? fixed : p;
    WVMTileRef* ref = TileAtPixel(image, px, py);
    if (!ref) return RIP_ERR_OUT_OF_RANGE;
    // Reading accepts a tile that is stored as one colour; writing needs real pixels and keeps
    // those outside the run.
    if (!tile.Lock(ref, toBuffer ? R_TILELOCK_READ_SOLID : R_TILELOCK_READWRITE)) {
      return static_cast<RIPErrorCodeType>(tile.error());
    }
    const RECT& r = ref->rect;
    // The piece stops at the tile's edge. Tile rectangles include their last pixel, hence the + 1
    // below: p = 250 with an edge at 255 gives 6 pixels.
    const int64_t end = std::min<int64_t>(last, horizontal ? r.right : r.top);
    const int64_t n = end - p + 1;
    uint8_t* buf = buffer + (p - start) * bytes;
    const CLR_COLORSPEC* colour = toBuffer ? RIPGetTileColor(ref) : nullptr;
    if (colour) {
      std::memset(solid, 0, sizeof solid);
      // A solid tile has its colour encoded once in the image's pixel form and then repeated over
      // the piece.
      if (!RIPGetPixelFromColorSpec(solid, colour)) return RIP_ERR_INVALID_ARGUMENT;
      for (int64_t i = 0; i < n; ++i) std::memcpy(buf + i * bytes, solid, size_t(bytes));
    } else if (horizontal) {
      uint8_t* pixels = tile.Pixel(int32_t(px), int32_t(py), int32_t(bits), nullptr);
      if (toBuffer) {
        std::memcpy(buf, pixels, size_t(n * bytes));
      } else {
        std::memcpy(pixels, buf, size_t(n * bytes));
      }
    } else {
      uint8_t* pixels = tile.Pixel(int32_t(px), int32_t(py), int32_t(bits), nullptr);
      // In a column the next pixel is one tile row further on, while the buffer stays packed.
      const int64_t step = ref->bytesPerLine;
      for (int64_t i = 0; i < n; ++i, pixels += step, buf += bytes) {
        if (toBuffer) {
          std::memcpy(buf, pixels, size_t(bytes));
        } else {
          std::memcpy(pixels, buf, size_t(bytes));
        }
      }
    }
    p = end + 1;
  }
  // The last tile is released by hand so that a failed unlock reaches the caller.
  if (!tile.Unlock()) return static_cast<RIPErrorCodeType>(tile.error());
  return RIP_OK;
}

namespace {

// How the blends see a pixel: its bytes, the channels they mix (bytes 0 ..
// channels - 1, or 16-bit words with `wide`) and, in the area mode, the
// channels it resamples.
struct PixelLayout {
  int bytes = 0;
  int channels = 0;
  int areaChannels = 0;
  bool wide = false;
};

// Returning false makes RIPShear refuse the type. One-bit, paletted and float images end there,
// which is why the affine distorter converts them first.
bool LayoutOf(uint32_t type, PixelLayout* out) {
  switch (type) {
    case R_IMG_RGB24:
    case R_IMG_LAB24: *out = {3, 3, 3, false}; return true;
    // The fourth byte stays P's in the blend and is resampled in the area mode.
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: *out = {4, 3, 4, false}; return true;
    case R_IMG_CMYK32: *out = {4, 4, 4, false}; return true;
    case R_IMG_GRAY8:
    case R_IMG_GRAYPAL8:
    case R_IMG_SPOT8: *out = {1, 1, 1, false}; return true;
    case R_IMG_RGB48: *out = {6, 3, 3, true}; return true;
    case R_IMG_CMYK64: *out = {8, 4, 4, true}; return true;
    case R_IMG_GRAY16: *out = {2, 1, 1, true}; return true;
    default: return false;
  }
}

inline uint32_t Channel(const uint8_t* p, int c, bool wide) {
  if (!wide) return p[c];
  uint16_t v;
  // Copying through memcpy avoids assuming that the byte buffer is aligned for 16-bit access.
  std::memcpy(&v, p + 2 * c, 2);
  return v;
}
inline void SetChannel(uint8_t* p, int c, bool wide, uint32_t v) {
  if (!wide) {
    p[c] = static_cast<uint8_t>(v);
    return;
  }
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(p + 2 * c, &w, 2);
}

// The two-pixel blend: output j of `count` mixes buffer pixels j (weight w8)
// and j + 1 (weight 255 - w8).
void BlendLine(const PixelLayout& L, const uint8_t* in, const uint8_t* inCov, uint8_t* out,
               uint8_t* outCov, int64_t count, uint32_t w8) {
  const uint8_t* div = Div255Table;
  const uint32_t v8 = 255 - w8;
  // Output j reads pixel j + 1, so `in` and `inCov` must hold count + 1 pixels.
  for (int64_t j = 0; j < count; ++j) {
    const uint8_t* P = in + j * L.bytes;
    const uint8_t* Q = P + L.bytes;
    uint8_t* o = out + j * L.bytes;
    // Copying P first settles the bytes that the blend doesn't touch: a fourth byte outside
    // `channels`, and the whole pixel when the coverage comes out as 0.
    std::memcpy(o, P, size_t(L.bytes));
    const uint32_t aP = inCov[j], aQ = inCov[j + 1];
    const uint32_t A0 = aP * w8, A1 = aQ * v8;
    // The two weights sum to 255, so the index is at most 255 * 255 = 65025. With aP = 0, aQ = 255
    // and w8 = 64 the sum is 255 * 191, giving a coverage of 191.
    outCov[j] = div[A0 + A1];
    if (outCov[j] == 0) continue;
    // Equal coverages cancel out, so the colours can be mixed by position alone.
    if (aP == aQ) {
      for (int c = 0; c < L.channels; ++c) {
        const uint32_t x = Channel(P, c, L.wide) * w8 + Channel(Q, c, L.wide) * v8;
        SetChannel(o, c, L.wide, L.wide ? Div255Word(x) : div[x]);
      }
      continue;
    }
    // Otherwise colours are weighted by coverage too, so a transparent neighbour adds none of its
    // colour. S is not zero here because the output coverage is not.
    const uint64_t S = uint64_t{A0} + A1;
    const uint64_t unit = L.wide ? 65535 : 255;
    const uint64_t half = unit * S / 2;
    for (int c = 0; c < L.channels; ++c) {
      const uint64_t x =
          uint64_t{Channel(P, c, L.wide)} * A0 + uint64_t{Channel(Q, c, L.wide)} * A1;
      // Taking 1 off in the upper half keeps full scale in range. For 8 bits and x = 255 * S, the
      // quotient is (256 * S - 1) / S = 255; without it the result would be 256 and be stored as
      // 0.
      const uint64_t xp = x > half ? x - 1 : x;
      SetChannel(o, c, L.wide, static_cast<uint32_t>((x + xp / unit) / S));
    }
  }
}

inline double RoundHalfUp(double v) { return std::floor(v + 0.5); }

// Pointers start as null and free accepts null, so RIPShear can return at any point, even after
// only some allocations succeeded.
struct Buffers {
  uint8_t* line = nullptr;     // (length + 2) pixels
  uint8_t* lineCov = nullptr;  // (length + 2) bytes
  uint8_t* out = nullptr;      // output pixels
  uint8_t* outCov = nullptr;
  double* table = nullptr;    // area mode: the coverage table
  double* weights = nullptr;  // area mode
  ~Buffers() {
    std::free(line);
    std::free(lineCov);
    std::free(out);
    std::free(outCov);
    std::free(table);
    std::free(weights);
  }
};

}  // namespace

}  // namespace shear

// Moves line i by i * factor: rows along x if `axis` is nonzero, columns along y if it is 0. Mode
// 0 moves whole pixels, mode 2 resamples by area, and other values blend two neighbours. The
// source is left alone; the caller owns the new image, whose alpha image holds the coverage.
RIPErrorCodeType RIPShear(_RS* rs, _RIMAGE* source, double factor, int axis, _RIMAGE** out,
                          unsigned mode, ZndMath::vector2dT<double, 1>* pivot) {
  using namespace shear;
  if (out) *out = nullptr;
  PixelLayout L;
  if (!source || !out || !LayoutOf(source->type, &L) || !std::isfinite(factor)) {
    return RIP_ERR_INVALID_ARGUMENT;
  }
  // The buffers are sized from the layout, so the image's real pixel size must agree with it.
  if (int64_t{source->bitsPerPlane} * source->planes != L.bytes * 8)
    return RIP_ERR_INVALID_ARGUMENT;
  RECT area = IntersectRects(ImageBounds(source), source->clipRect);
  _RIMAGE* srcAlpha = source->alpha;
  if (srcAlpha) area = IntersectRects(area, source->alphaRect);
  if (IsEmptyRect(area)) return RIP_ERR_INVALID_ARGUMENT;
  const int64_t w = int64_t{area.right} - area.left + 1, h = int64_t{area.top} - area.bottom + 1;
  const bool rows = axis != 0;
  const int64_t lines = rows ? h : w, length = rows ? w : h;
  const double extraD = std::ceil(std::fabs(factor) * double(rows ? h : w));
  const double shift = factor < 0 ? extraD : 0.0;
  // A growth beyond 30,000 pixels is cut there; an image already longer keeps
  // its own length.
  constexpr int64_t kLimit = 30000;
  // The comparison is done in double because a huge factor would not fit the integer conversion.
  const int64_t grown = extraD >= double(kLimit) ? length + kLimit : length + int64_t(extraD);
  const int64_t resultLength = std::max(length, std::min(grown, kLimit));
  const int64_t resultW = rows ? resultLength : w, resultH = rows ? h : resultLength;
  const int64_t ceilF = int64_t(std::min(std::ceil(std::fabs(factor)), double(kLimit) + 2.0));

  Buffers b;
  const bool area2 = mode == 2;
  // Room for the widest line. In the area mode a line spreads over length + |factor| and may touch
  // a partial pixel at each end: length 100 and factor 1.5 give room for 104, and at most 103 are
  // needed.
  const int64_t outPixels = length + 1 + ceilF + 1;
  b.line = static_cast<uint8_t*>(RipMalloc(size_t((length + 2) * L.bytes)));
  b.lineCov = static_cast<uint8_t*>(RipMalloc(size_t(length + 2)));
  b.out = static_cast<uint8_t*>(RipMalloc(size_t(outPixels * L.bytes)));
  b.outCov = static_cast<uint8_t*>(RipMalloc(size_t(outPixels)));
  if (!b.line || !b.lineCov || !b.out || !b.outCov) return RIP_ERR_OUT_OF_MEMORY;
  if (area2) {
    b.table = static_cast<double*>(RipMalloc(sizeof(double) * kCoverageEntries));
    b.weights = static_cast<double*>(RipMalloc(sizeof(double) * size_t(ceilF + 2)));
    if (!b.table || !b.weights) return RIP_ERR_OUT_OF_MEMORY;
    BuildShearCoverageTable(factor, b.table);
  }

  const ColorSystem::ColorContext* context = rs ? &rs->colorContext : nullptr;
  CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
  std::unique_ptr<_RIMAGE, CleanupRImage> result(
      RIPCreateCompatibleImageEx(source, resultW, resultH, 1, &red, nullptr, context));
  if (!result) return RIP_ERR_OUT_OF_MEMORY;
  result->minFloat = source->minFloat;
  result->maxFloat = source->maxFloat;
  CLR_COLORSPEC none = CLR_COLORSPEC::MakeGRAY(0);
  _RIMAGE* alpha = RIPCreateImageEx2(R_IMG_SOFTMASK, resultW, resultH, source->xPelsPerKM,
                                     source->yPelsPerKM, 1, &none, nullptr);
  if (!alpha) return RIP_ERR_OUT_OF_MEMORY;
  // From here the result owns the alpha image, so later returns free both.
  result->alpha = alpha;
  result->alphaRect = RECT{0, int32_t(resultH - 1), int32_t(resultW - 1), 0};
  // The pixel the unreached places keep, for outputs the area mode leaves.
  uint8_t redPixel[8] = {};
  // Reading the fill back gives red in the result's own pixel form. It has to happen before the
  // first line is written over it.
  if (RIPErrorCodeType e = TransferImageRun(redPixel, result.get(), 0, 0, 1, true, true);
      e != RIP_OK) {
    return e;
  }

  RPROGRESSTRACKER progress;
  if (rs) InitProgressTracker(&progress, rs, static_cast<uint32_t>(lines));
  for (int64_t i = 0; i < lines; ++i) {
    // Cancelling drops the partial result, and *out stays null. Without a render state there is
    // neither progress nor cancelling.
    if (rs && StepProgressTracker(&progress)) return RIP_ERR_CANCELLED;
    const int32_t sx = int32_t(rows ? area.left : area.left + i);
    const int32_t sy = int32_t(rows ? area.bottom + i : area.bottom);
    // The blend needs a guard pixel in front of the line, so the line starts at 1 there and at 0
    // in the area mode.
    const int64_t at = area2 ? 0 : 1;
    uint8_t* line = b.line + at * L.bytes;
    uint8_t* cov = b.lineCov + at;
    if (RIPErrorCodeType e = TransferImageRun(line, source, sx, sy, int32_t(length), rows, true);
        e != RIP_OK) {
      return e;
    }
    if (srcAlpha) {
      if (RIPErrorCodeType e =
              TransferImageRun(cov, srcAlpha, sx - source->alphaRect.left,
                               sy - source->alphaRect.bottom, int32_t(length), rows, true);
          e != RIP_OK) {
        return e;
      }
    } else {
      std::memset(cov, 255, size_t(length));
    }
    if (!area2) {
      // Guards: one transparent pixel at each end.
      std::memset(b.line, 0, size_t(L.bytes));
      b.lineCov[0] = 0;
      std::memset(b.line + (length + 1) * L.bytes, 0, size_t(L.bytes));
      b.lineCov[length + 1] = 0;
    }

    const double fi = double(i) * factor;
    int64_t start = 0, count = 0;
    const uint8_t* pixels = nullptr;
    const uint8_t* coverage = nullptr;
    if (!area2) {
      const double pos = fi + shift;
      // A line that starts beyond the cut stays red with no coverage. The negated test also skips
      // NaN, which a huge negative factor can produce.
      if (!(pos < double(resultLength))) continue;
      const double fl = std::floor(pos);
      start = int64_t(fl);
      const uint32_t w8 = uint32_t(std::floor(255.0 * (pos - fl)));
      // Mode 0 drops the fraction. A blend whose weight rounds down to 0 would only reproduce the
      // line, so it is copied as well, from behind the guard.
      if (mode == 0 || w8 == 0) {
        pixels = b.line + L.bytes;
        coverage = b.lineCov + 1;
        count = length;
      } else {
        // The guards make both ends fade. At a fraction of 0.25, w8 is 63: the first output takes
        // 192 parts of pixel 0, and the extra last output takes 63 parts of the last pixel.
        BlendLine(L, b.line, b.lineCov, b.out, b.outCov, length + 1, w8);
        pixels = b.out;
        coverage = b.outCov;
        count = length + 1;
      }
    } else {
      const double f = factor;
      // The slanted line covers the output from a to bb. For factor 0.5, i = 2 and length 10 these
      // are 1.0 and 11.5, so pixels 1 to 11 are written.
      const double a = f >= 0 ? fi + shift : double(i + 1) * f + shift;
      const double bb =
          f >= 0 ? double(i + 1) * f + double(length) + shift : fi + double(length) + shift;
      if (!(a < double(resultLength))) continue;
      start = int64_t(std::floor(a));
      int64_t end = int64_t(std::floor(bb));
      // An end exactly on a pixel border covers nothing of the next pixel.
      if (double(end) == bb) --end;
      count = end - start + 1;
      const double base = double(start) - shift;
      // u0 and u1 bound the source positions that output pixel `start` sees across the slant. In
      // the same example they are -0.5 and 1.0, so k0 = -1, k1 = 0 and there are two taps.
      const double u0 = f >= 0 ? base - double(i + 1) * f : base - fi;
      const double u1 = f >= 0 ? base + 1.0 - fi : base + 1.0 - double(i + 1) * f;
      const int64_t k0 = int64_t(std::floor(u0));
      int64_t k1 = int64_t(std::floor(u1));
      if (double(k1) == u1) --k1;
      const int64_t n = k1 - k0 + 1;
      const int p0 = int(std::floor(256.0 * (u0 - double(k0))));
      const int p1 = int(std::floor(256.0 * (u1 - double(k1))));
      double* wt = b.weights;
      const double* T = b.table;
      // The weight array holds ceilF + 2 entries, and `taps` must not exceed it.
      const int64_t taps = std::min<int64_t>(n, ceilF + 2);
      std::fill(wt, wt + ceilF + 2, 0.0);
      // The table is entered from both ends of the span, by the fractions p0 and p1 in 256ths. In
      // the example p0 = 128 gives T[128] = 0.25 and T[384] = 0.75, which sum to 1.
      if (taps >= 1) wt[0] = T[256 - p0];
      if (taps >= 2) wt[1] = T[512 - p0];
      if (taps >= 3) wt[taps - 1] = T[p1];
      if (taps >= 4) wt[taps - 2] = T[p1 + 256];
      // Source pixels between the two end pairs are crossed completely by the slant and share one
      // weight; for |factor| = 2 it is 0.5.
      for (int64_t m = 2; m <= taps - 3; ++m) wt[m] = T[512];
      double W = 0.0;
      for (int64_t m = 0; m < taps; ++m) W += wt[m];
      count = std::min<int64_t>(count, outPixels);
      for (int64_t o = 0; o < count; ++o) {
        uint8_t* px = b.out + o * L.bytes;
        std::memcpy(px, redPixel, size_t(L.bytes));
        double A = 0.0, C[4] = {0, 0, 0, 0};
        for (int64_t m = 0; m < taps; ++m) {
          // The slant is the same along the whole line, so one set of weights serves each output,
          // moved on by o. Positions outside the line are skipped but still count in W, which
          // fades the ends.
          const int64_t k = k0 + o + m;
          if (k < 0 || k >= length || wt[m] == 0.0) continue;
          const double ak = wt[m] * b.lineCov[k];
          A += ak;
          const uint8_t* src = b.line + k * L.bytes;
          for (int c = 0; c < L.areaChannels; ++c) C[c] += ak * Channel(src, c, L.wide);
        }
        // In the example the first output sees only source pixel 0, with weight 0.75: an opaque
        // pixel gives 191.25, stored as 191. Its colour is divided by A instead of W, so it stays
        // undimmed.
        b.outCov[o] = W > 0.0 ? uint8_t(std::min(255.0, RoundHalfUp(A / W))) : 0;
        if (A > 0.0) {
          const double top = L.wide ? 65535.0 : 255.0;
          for (int c = 0; c < L.areaChannels; ++c) {
            SetChannel(px, c, L.wide, uint32_t(std::min(top, RoundHalfUp(C[c] / A))));
          }
        }
      }
      pixels = b.out;
      coverage = b.outCov;
    }
    // What falls beyond the cut is dropped.
    if (start >= resultLength || count <= 0) continue;
    // start + keep is at most resultLength, so the writes below stay inside the result and leave
    // the buffers unchanged despite the const_cast.
    const int64_t keep = std::min<int64_t>(count, resultLength - start);
    const int32_t dx = int32_t(rows ? start : i), dy = int32_t(rows ? i : start);
    if (RIPErrorCodeType e = TransferImageRun(const_cast<uint8_t*>(pixels), result.get(), dx, dy,
                                              int32_t(keep), rows, false);
        e != RIP_OK) {
      return e;
    }
    if (RIPErrorCodeType e = TransferImageRun(const_cast<uint8_t*>(coverage), alpha, dx, dy,
                                              int32_t(keep), rows, false);
        e != RIP_OK) {
      return e;
    }
  }
  // The pivot follows the exact shear, unrounded whichever mode moved the pixels. With factor -0.5
  // and shift 5, the point (3, 4) goes to x = -2 + 5 + 3 = 6. It is changed only after all lines
  // succeeded.
  if (pivot) {
    if (rows) {
      pivot->x = factor * pivot->y + shift + pivot->x;
    } else {
      pivot->y = factor * pivot->x + shift + pivot->y;
    }
  }
  *out = result.release();
  return RIP_OK;
}

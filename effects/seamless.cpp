// Seamless tiles: the radial blend of swapped quadrants, the cos^2 blend of
// the borders and the matching of the halves' colour statistics; and the
// tile adjustments on a Lab copy.
#include "effects/seamless.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/blit.h"
#include "qmkrip/convert.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image_reader.h"
#include "qmkrip/mask.h"
#include "qmkrip/rop.h"

namespace {

// Turns pictures into tiles whose borders meet, and adjusts lightness and colour by way of a Lab
// copy. The radial and linear blends return new images, while edge matching and the adjustments
// write into the image they are given. Pixel loops go through one tile visitor, with channel
// values widened to double and rounded back on storing. Channel means and deviations, gathered
// over a rectangle, drive both the edge matching and the Lab spread, so they must be measured
// before the pixels they describe are changed.
bool SixteenBit(uint32_t type) {
  return type == R_IMG_RGB48 || type == R_IMG_CMYK64 || type == R_IMG_GRAY16;
}

// Reads channel c, not byte c: wide samples lie at 2 * c and are copied out, so p needs no 16-bit
// alignment.
inline double Sample(const uint8_t* p, int c, bool wide) {
  if (!wide) return p[c];
  uint16_t v;
  std::memcpy(&v, p + 2 * c, 2);
  return v;
}

// Rounds first, then clamps to the sample's range: as a byte, 132.5 is stored as 133, 300 as 255
// and -4 as 0.
inline void Store(uint8_t* p, int c, bool wide, double v) {
  const double top = wide ? 65535.0 : 255.0;
  v = std::round(v);  // half away from zero
  v = v < 0 ? 0 : v > top ? top : v;
  if (wide) {
    const auto w = static_cast<uint16_t>(v);
    std::memcpy(p + 2 * c, &w, 2);
  } else {
    p[c] = static_cast<uint8_t>(v);
  }
}

// Visits every pixel of `rect` (cut to the image) in locked tiles:
// visit(x, y, pixel).
template <class Visit>
bool ForEachPixel(_RIMAGE* image, const RECT& rect, int mode, Visit&& visit) {
  const RECT area = IntersectRects(rect, ImageBounds(image));
  // Nothing to visit counts as success, so callers must cope with a visitor that never ran.
  if (IsEmptyRect(area)) return true;
  const int32_t bits = BitsPerPixel(image);
  // Needs pixels of whole bytes: below 8 bits this would be 0 and p would never advance. The
  // callers rule such images out first.
  const int32_t bytes = bits / 8;
  return ForEachTilePiece(image, area, PieceLock(mode), [&](WVMTileRef* tile, const RECT& piece) {
    for (int32_t y = piece.bottom; y <= piece.top; ++y) {
      uint8_t* p = TilePixelAddress(tile, piece.left, y, bits, nullptr);
      for (int32_t x = piece.left; x <= piece.right; ++x, p += bytes) visit(x, y, p);
    }
    return true;
  });
}

}  // namespace

// Channels are counted from the pixel size: 48 bits of RGB48 give 48 / 16 = 3, a 24-bit pixel
// gives 24 / 8 = 3. The cap of 4 matches the largest template instance below.
int32_t StatisticsChannelCount(const _RIMAGE* image) {
  const int32_t bits = BitsPerPixel(image);
  if (bits < 8) return 1;
  return std::min(4, SixteenBit(image->type) ? bits / 16 : bits / 8);
}

namespace {

// The two passes over one sample width and channel count.
template <bool Wide, int N>
bool StatisticsPasses(_RIMAGE* image, const RECT& rect, RCHANNELSTATS* stats) {
  // The first pass finds count and sums; the squared deviations need the finished means and so
  // take a second pass over the same rectangle.
  if (!ForEachPixel(image, rect, R_TILELOCK_READ, [&](int32_t, int32_t, const uint8_t* p) {
        for (int c = 0; c < N; ++c) stats->sum[c] += Sample(p, c, Wide);
        ++stats->count;
      })) {
    return false;
  }
  // An empty rectangle keeps its zeros and avoids a division by zero.
  if (stats->count == 0) return true;
  for (int c = 0; c < N; ++c) stats->mean[c] = stats->sum[c] / static_cast<double>(stats->count);
  double mean[N];
  for (int c = 0; c < N; ++c) mean[c] = stats->mean[c];
  if (!ForEachPixel(image, rect, R_TILELOCK_READ, [&](int32_t, int32_t, const uint8_t* p) {
        for (int c = 0; c < N; ++c) {
          const double d = Sample(p, c, Wide) - mean[c];
          stats->squares[c] += d * d;
        }
      })) {
    return false;
  }
  for (int c = 0; c < N; ++c) {
    // Divides by the full count, not count - 1: this is the deviation of the whole population.
    stats->deviation[c] = std::sqrt(stats->squares[c] / static_cast<double>(stats->count));
  }
  return true;
}

// 8-bit channels: one pass into value counts, from which the sums and the
// squared deviations follow exactly and in a fixed order (the same whatever
// the tile pieces).
template <int N>
bool ByteStatistics(_RIMAGE* image, const RECT& rect, RCHANNELSTATS* stats) {
  // One run of 256 counters per channel; value v of channel c is counted at c * 256 + v.
  std::vector<uint64_t> counts(static_cast<size_t>(N) * 256, 0);
  uint64_t* h = counts.data();
  if (!ForEachPixel(image, rect, R_TILELOCK_READ, [&](int32_t, int32_t, const uint8_t* p) {
        for (int c = 0; c < N; ++c) ++h[c * 256 + p[c]];
      })) {
    return false;
  }
  // Each pixel adds exactly one to channel 0's counters, so their total is the pixel count.
  for (int v = 0; v < 256; ++v) stats->count += h[v];
  if (stats->count == 0) return true;
  const double count = static_cast<double>(stats->count);
  for (int c = 0; c < N; ++c) {
    uint64_t sum = 0;
    // Summed in integers, so no rounding builds up. Values 10, 10 and 40 give sum 60 and mean 20,
    // then squares 2 * 100 + 400 = 600 and deviation sqrt(200), about 14.14.
    for (int v = 0; v < 256; ++v) sum += h[c * 256 + v] * static_cast<uint64_t>(v);
    stats->sum[c] = static_cast<double>(sum);
    stats->mean[c] = stats->sum[c] / count;
    double squares = 0;
    for (int v = 0; v < 256; ++v) {
      const double d = v - stats->mean[c];
      squares += static_cast<double>(h[c * 256 + v]) * d * d;
    }
    stats->squares[c] = squares;
    stats->deviation[c] = std::sqrt(squares / count);
  }
  return true;
}

// Turns the run-time channel count into a template argument so the inner loops have a fixed
// length. The count is already limited to 1 to 4, so the default case means 4.
template <bool Wide>
bool StatisticsOf(_RIMAGE* image, const RECT& rect, RCHANNELSTATS* stats) {
  if (!Wide) {
    switch (stats->channels) {
      case 1: return ByteStatistics<1>(image, rect, stats);
      case 2: return ByteStatistics<2>(image, rect, stats);
      case 3: return ByteStatistics<3>(image, rect, stats);
      default: return ByteStatistics<4>(image, rect, stats);
    }
  }
  switch (stats->channels) {
    case 1: return StatisticsPasses<Wide, 1>(image, rect, stats);
    case 2: return StatisticsPasses<Wide, 2>(image, rect, stats);
    case 3: return StatisticsPasses<Wide, 3>(image, rect, stats);
    default: return StatisticsPasses<Wide, 4>(image, rect, stats);
  }
}

}  // namespace

// Clears *stats before any test, so no values from an earlier call survive. Images below 8 bits
// per pixel succeed with a count of 0 and zero means; a false result can leave partly gathered
// sums, which callers must not use.
bool ChannelStatistics(_RIMAGE* image, const RECT& rect, RCHANNELSTATS* stats) {
  *stats = RCHANNELSTATS{};
  if (!image || !HasTileGrid(image)) return false;
  stats->channels = StatisticsChannelCount(image);
  if (BitsPerPixel(image) < 8) return true;
  return SixteenBit(image->type) ? StatisticsOf<true>(image, rect, stats)
                                 : StatisticsOf<false>(image, rect, stats);
}

// Weights that are strong at both ends and 0 across the middle fifth. For n = 10, a = 4 and b = 6:
// positions 0 to 3 get 1, 0.75, 0.5, 0.25, positions 4 to 6 get 0, and 7 to 9 get 0.25, 0.5, 0.75.
// An n of 0 or less gives an empty table.
std::vector<double> EdgeMatchRamp(int n) {
  std::vector<double> ramp(static_cast<size_t>(std::max(n, 0)), 0.0);
  const double a = 0.4 * n, b = 0.6 * n;
  const double ia = std::round(a), ib = std::round(b);
  for (int i = 0; i < n; ++i) {
    if (i < ia) {
      ramp[static_cast<size_t>(i)] = 1 - i / a;
    } else if (i > ib) {
      ramp[static_cast<size_t>(i)] = (i - b) / a;
    }
  }
  return ramp;
}

_RIMAGE* RadialBlendMask(int32_t width, int32_t height) {
  // A centred radial gradient: grey 0 at position 0, 255 from 90 to 100.
  std::vector<CLR_COLORSPEC> colours{CLR_COLORSPEC::MakeGRAY(0), CLR_COLORSPEC::MakeGRAY(255),
                                     CLR_COLORSPEC::MakeGRAY(255)};
  // Paired with the colours by index, so both lists must keep the same length and order.
  std::vector<unsigned int> positions{0, 90, 100};
  return RIPCreateSoftMaskWithSimpleGradient(width, height, R_FILL_RADIAL, colours, &positions, 0);
}

_RIMAGE* RIPApplyRadialBlend(_RIMAGE* image) {
  if (!image || !HasTileGrid(image)) return nullptr;
  const int32_t w = image->width, h = image->height, hw = w / 2, hh = h / 2;
  // Starts as a copy of the picture, which gives the masked blits something to blend over.
  std::unique_ptr<_RIMAGE, CleanupRImage> result(RIPDuplicateImage(image, false));
  if (!result) return nullptr;
  // The blits read the picture through a header that shares its pixels and
  // carries the radial mask as its alpha image: the caller's image is not
  // touched.
  std::unique_ptr<_RIMAGE, CleanupRImage> source(RIPDuplicateImageHeader(image));
  if (!source) return nullptr;
  // Only the radial mask may weigh the blits, so whatever alpha or masks the header arrived with
  // are dropped.
  source->alpha = nullptr;
  source->mask = nullptr;
  source->rleMask = nullptr;
  source->clipRect = image->clipRect;
  if (_RIMAGE* mask = RadialBlendMask(w, h)) {
    source->alpha = mask;
    source->alphaRect = RECT{0, std::min(h, mask->height) - 1, std::min(w, mask->width) - 1, 0};
  } else {
    // Without its mask the blend goes on unweighted.
    source->alphaRect = RECT{0, h - 1, w - 1, 0};
  }
  struct Blit {
    int32_t x, y, w, h, sx, sy, sw, sh;
  };
  // The first four blits swap diagonal quadrants and together cover the whole result; for odd
  // sizes the extra column or row falls to the w - hw and h - hh parts. The fifth lays the
  // unshifted picture over them and must come last. Source and destination sizes are equal, so
  // nothing is scaled.
  const Blit blits[5] = {
      {hw, hh, w - hw, h - hh, 0, 0, w - hw, h - hh},
      {0, hh, hw, h - hh, hw, 0, hw, h - hh},
      {0, 0, hw, hh, hw, hh, hw, hh},
      {hw, 0, w - hw, hh, 0, hh, w - hw, hh},
      {0, 0, w, h, 0, 0, w, h},
  };
  for (const Blit& b : blits) {
    // A picture one pixel wide or high has hw or hh of 0, which leaves some quadrants empty.
    if (b.w <= 0 || b.h <= 0) continue;
    if (!RIPStretchBlitInContext(nullptr, result.get(), b.x, b.y, b.w, b.h, nullptr, source.get(),
                                 b.sx, b.sy, b.sw, b.sh, nullptr, RIPROP_USESOFTMASK)) {
      return nullptr;
    }
  }
  return result.release();
}

// Squeezes the picture by k and blends what lies beyond the new right and upper borders into the
// opposite ones. For w = 100 and percent = 40, f = 0.2 and k = 0.8: column 99 reads position 79.2,
// and column 0 has its second position at 80, where column 99 leaves off. The input is only read;
// null is returned on failure.
_RIMAGE* RIPApplyLinearBlend(_RIMAGE* image, double percent) {
  if (!image || BitsPerPixel(image) < 8 || !HasTileGrid(image)) return nullptr;
  const int32_t w = image->width, h = image->height;
  ImageReader reader(image, true, std::nullopt);
  if (!reader.IsAttached()) return nullptr;
  double f = percent / 200.0;
  // Limits the overlap to half the picture; percent 100 already reaches 0.5.
  f = f < 0 ? 0 : f > 0.5 ? 0.5 : f;
  const double k = 1.0 - f;
  // A blended pixel has x1 below w * f, so its rounded index is at most ceil(w * f) and the extra
  // entry keeps it inside. With w = 100 and f = 0.2 there are 21 entries, for indices 0 to 20.
  const int nx = static_cast<int>(std::ceil(w * f)) + 1;
  const int ny = static_cast<int>(std::ceil(h * f)) + 1;
  std::vector<double> tx(static_cast<size_t>(nx)), ty(static_cast<size_t>(ny));
  const double quarter = 3.14159265358979323846 / 2.0;
  for (int i = 0; i < nx; ++i) {
    // The weight falls smoothly from 1 at the border towards 0 where the overlap ends.
    const double c = std::cos(static_cast<double>(i) / nx * quarter);
    tx[static_cast<size_t>(i)] = c * c + 0.0;
  }
  for (int j = 0; j < ny; ++j) {
    const double c = std::cos(static_cast<double>(j) / ny * quarter);
    ty[static_cast<size_t>(j)] = c * c + 0.0;
  }
  std::unique_ptr<_RIMAGE, CleanupRImage> result(
      RIPCreateImageEx2(image->type, w, h, 0, 0, 1, nullptr, nullptr));
  if (!result) return nullptr;
  const bool wide = SixteenBit(image->type);
  const int32_t bytes = BitsPerPixel(image) / 8;
  const int channels = wide ? bytes / 2 : bytes;
  std::vector<uint8_t> a(static_cast<size_t>(bytes)), b(static_cast<size_t>(bytes));
  using V = ZndMath::vector2dT<double, 1>;
  const bool ok = ForEachPixel(
      result.get(), ImageBounds(result.get()), R_TILELOCK_WRITEONLY,
      [&](int32_t x, int32_t y, uint8_t* out) {
        const double x1 = x * k, y1 = y * k, x2 = (w + x) * k, y3 = (h + y) * k;
        // True where the second position has left the picture and there is nothing to blend with.
        // At percent 0, k is 1 and both are true everywhere, giving a plain copy.
        const bool right = x2 >= w, above = y3 >= h;
        // The tables are read only where the blend needs them.
        if (right && above) {
          reader.CopyPixel(out, x1, y1);
        } else if (right) {
          const double t = ty[static_cast<size_t>(std::lround(y1))];
          reader.CopyBlendedPixels(out, t, V{x1, y1}, V{x1, y3});
        } else if (above) {
          const double t = tx[static_cast<size_t>(std::lround(x1))];
          reader.CopyBlendedPixels(out, t, V{x1, y1}, V{x2, y1});
        } else {
          const double sx = tx[static_cast<size_t>(std::lround(x1))];
          const double sy = ty[static_cast<size_t>(std::lround(y1))];
          reader.CopyBlendedPixels(a.data(), sx, V{x1, y1}, V{x2, y1});
          reader.CopyBlendedPixels(b.data(), sx, V{x1, y3}, V{x2, y3});
          // Both rows were already blended across in x; this mixes them in y. At y = 0 sy is 1 and
          // the result is b, read at h * k, just past the last row's (h - 1) * k.
          for (int c = 0; c < channels; ++c) {
            const double va = Sample(a.data(), c, wide), vb = Sample(b.data(), c, wide);
            Store(out, c, wide, va < vb ? va + (vb - va) * sy : va - (va - vb) * sy);
          }
        }
      });
  if (!ok) return nullptr;
  return result.release();
}

// Draws the outer parts of each half towards the other half's mean and deviation, in place: left
// against right first, then bottom against top. The second pass measures pixels the first has
// changed. A failed measurement ends the work and keeps any pass already applied.
void RIPApplyEdgeMatching(_RIMAGE* image, double percent) {
  if (!image || BitsPerPixel(image) < 8 || !HasTileGrid(image)) return;
  const int32_t w = image->width, h = image->height;
  const double p = percent / 100.0;
  const bool wide = SixteenBit(image->type);
  const int n = StatisticsChannelCount(image);
  for (int pass = 0; pass < 2; ++pass) {
    const bool horizontal = pass == 0;
    const std::vector<double> ramp = EdgeMatchRamp(horizontal ? w : h);
    RCHANNELSTATS low, high;
    // The halves {0, h, w/2, 0} and {w/2, h, w, 0} (and {0, h/2, w, 0},
    // {0, h, w, h/2}) end before their right and top edges: they share no
    // pixel.
    const RECT lowRect = horizontal ? RECT{0, h - 1, w / 2 - 1, 0} : RECT{0, h / 2 - 1, w - 1, 0};
    const RECT highRect = horizontal ? RECT{w / 2, h - 1, w - 1, 0} : RECT{0, h - 1, w - 1, h / 2};
    // Both halves are measured before the pass writes a pixel, so each is matched to the other's
    // unchanged statistics.
    if (!ChannelStatistics(image, lowRect, &low) || !ChannelStatistics(image, highRect, &high)) {
      return;
    }
    const int32_t half = horizontal ? w / 2 : h / 2;
    (void)ForEachPixel(
        image, ImageBounds(image), R_TILELOCK_READWRITE, [&](int32_t x, int32_t y, uint8_t* px) {
          const int32_t at = horizontal ? x : y;
          // The position equal to half counts as low although highRect measured it; the ramp is 0
          // there, so it is never altered.
          const RCHANNELSTATS& H = at > half ? high : low;
          const RCHANNELSTATS& O = at > half ? low : high;
          const double r = ramp[static_cast<size_t>(at)];
          if (r == 0) return;
          for (int c = 0; c < n; ++c) {
            const double v = Sample(px, c, wide);
            // A flat half has a deviation near 0; dividing by 1 instead keeps the ratio finite.
            const double sdH = H.deviation[c] < 0.00001 ? 1.0 : H.deviation[c];
            // Rounded once, below: no + 0.5 inside the target.
            const double target =
                H.mean[c] + (O.mean[c] - H.mean[c]) * p + (O.deviation[c] / sdH) * (v - H.mean[c]);
            // The ramp fades the change out towards the middle. With H mean 100 and deviation 10,
            // O mean 140 and deviation 20, p = 0.5 and v = 110, the target is 100 + 20 + 2 * 10 =
            // 140; at r = 0.75 the result is 132.5, stored as 133.
            Store(px, c, wide, v + (target - v) * r);
          }
        });
  }
}

// Returns a new image even when the type already matches, so the caller may change it without
// touching the source and must destroy it. Null on a null image or a failed copy or conversion.
_RIMAGE* RIPGetImageOfType(_RIMAGE* image, R_IMG_ENUM type) {
  if (!image) return nullptr;
  if (image->type == type) return RIPDuplicateImage(image, false);
  _RIMAGE* made = RIPCreateImageEx2(type, image->width, image->height, image->xPelsPerKM,
                                    image->yPelsPerKM, 1, nullptr, nullptr);
  if (!made) return nullptr;
  if (!RIPConvertImageToImage(nullptr, made, 0, 0, image, 0, 0, image->width, image->height)) {
    RIPDestroyImage(made);
    return nullptr;
  }
  return made;
}

namespace {

// Truncates, so callers add 0.5 to round. Clamping comes before the cast because converting an
// out-of-range double to a byte is undefined.
inline uint8_t ClampByte(double v) {
  const double t = std::trunc(v);
  return static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
}

}  // namespace

bool AdjustLabImage(_RIMAGE* lab, double gain, double colourSpread, double lightSpread);

// Applies the gain to channel 0 first, then spreads all three channels about their means. Needs a
// non-null image with at least three byte channels. On false the image may be partly changed.
bool AdjustLabImage(_RIMAGE* lab, double gain, double colourSpread, double lightSpread) {
  const RECT whole = ImageBounds(lab);
  if (std::fabs(gain) > DBL_EPSILON &&
      !ForEachPixel(lab, whole, R_TILELOCK_READWRITE, [&](int32_t, int32_t, uint8_t* p) {
        p[0] = ClampByte((1 + gain) * p[0] + 0.5);
      })) {
    return false;
  }
  if (std::fabs(colourSpread - 1) <= DBL_EPSILON && std::fabs(lightSpread - 1) <= DBL_EPSILON) {
    return true;
  }
  // Measured after the gain, so the spread turns about the brightened mean. With m0 = 100 and
  // lightSpread 1.5, a value of 140 becomes 40 * 1.5 + 100 = 160.
  RCHANNELSTATS s;
  if (!ChannelStatistics(lab, whole, &s)) return false;
  const double m0 = s.mean[0], m1 = s.mean[1], m2 = s.mean[2];
  return ForEachPixel(lab, whole, R_TILELOCK_READWRITE, [&](int32_t, int32_t, uint8_t* p) {
    p[0] = ClampByte((p[0] - m0) * lightSpread + m0 + 0.5);
    p[1] = ClampByte((p[1] - m1) * colourSpread + m1 + 0.5);
    p[2] = ClampByte((p[2] - m2) * colourSpread + m2 + 0.5);
  });
}

// All three amounts are percentages with 0 for no change: a is the lightness gain, b the colour
// spread and c the lightness spread. A b of 50 spreads colours by 1.5; -100 collapses them to
// their mean.
void RIPApplyAdjustments(_RIMAGE* image, double a, double b, double c) {
  if (!image) return;
  // Returning here also spares an unchanged image the rounding of a trip through 8-bit Lab.
  if (std::fabs(a) <= DBL_EPSILON && std::fabs(b) <= DBL_EPSILON && std::fabs(c) <= DBL_EPSILON) {
    return;
  }
  // The work is done on a copy, so a failure before the final conversion leaves the caller's image
  // as it was.
  std::unique_ptr<_RIMAGE, CleanupRImage> lab(RIPGetImageOfType(image, R_IMG_LAB24));
  if (!lab) return;
  if (!AdjustLabImage(lab.get(), a / 100, (b + 100) / 100, (c + 100) / 100)) return;
  (void)RIPConvertImageToImage(nullptr, image, 0, 0, lab.get(), 0, 0, image->width, image->height);
}

/*
 * Fills a connected region around a seed pixel with 255 in a soft mask, gives stopping pixels
 * beside it a partial coverage, and can paint the fill mode through that mask. Set-up derives a
 * coverage curve and tolerance tables from the seed; the passes then pop spans in one tile window
 * at a time and defer what lies beyond it. The mask doubles as the visited map: 0 is untouched,
 * 255 is filled, and values between are edge coverage that a later run may overwrite. For
 * painting, the image borrows the finished mask as its alpha during one rectangle fill.
 */
#include "fills/flood/flood_aa.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

#include "core/coord/rect.h"
#include "core/format/exact_div.h"
#include "core/rs/rs_owner.h"
#include "core/services/fill_mode.h"
#include "core/tiles/tile_grid.h"
#include "fills/flood/flood_fill.h"
#include "fills/flood/flood_pixels.h"
#include "masks/softmask.h"
#include "qmkrip/flood.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "qmkrip/tiles.h"

// ---- Tables -------------------------------------------------------------------------

uint32_t AntialiasFloodLevel(const CLR_COLORSPEC& end, const ColorSystem::ColorContext& context) {
  switch (end.GetType()) {
    case CLR_COLORSPEC::kTypeCMYK: return end.GetBlack();
    case CLR_COLORSPEC::kTypeCMYK255: return end.GetBlack255();
    case CLR_COLORSPEC::kTypeRGB: return end.GetRed();
    case CLR_COLORSPEC::kTypeHSB: {
      // The sum is scaled so that 870 gives 255; a sum of 435 gives 435 * 255 / 870 = 127. The min
      // holds larger sums at 255.
      const uint32_t sum = uint32_t(uint16_t(end.GetHue())) + end.GetSaturation() +
                           end.GetBrightness();
      return std::min<uint32_t>(255, sum * 255u / 870u);
    }
    case CLR_COLORSPEC::kTypeGray: return end.GetGray();
    case CLR_COLORSPEC::kTypeLab255: return end.GetLAB255L();
    default: {
      // Other types are measured in Lab, as the distance from 0, 0, 0. With components of 0 .. 255
      // the largest distance is 255 + 510 / 4 = 382, so dividing by 382 keeps the level within 0
      // .. 255. A failed conversion gives level 0.
      CLR_COLORSPEC lab;
      if (!WClrConvert::ConvertColorSpec(lab, CLR_COLORSPEC::kTypeLab255, end, context)) return 0;
      const int32_t d = ColorDistance3(lab.GetLAB255L(), lab.GetLAB255a(), lab.GetLAB255b());
      return uint32_t(d) * 255u / 382u;
    }
  }
}

// Samples the curve at d = i / n, so n must be at least 1. Entries are at most 254 and reach 0 at
// distance n. The value 255 must not appear, because the scans read 255 in the mask as an already
// filled pixel.
std::vector<uint8_t> AntialiasCoverageCurve(uint32_t level, int32_t n) {
  std::vector<uint8_t> curve(size_t(n) + 1);
  const double t = level / 255.0;
  // m is where the two branches meet: the exponent 2 - 2m + t is log10(46) there, so the power
  // branch gives (46 - 10) * 2.8333 = 102 and the straight one 101. For t in 0 .. 1, m runs from
  // about 0.17 to 0.67, so 1 - m is never 0.
  const double m = (t + 2.0 - std::log10(46.0)) * 0.5;
  for (int32_t i = 0; i <= n; ++i) {
    const double d = double(i) / double(n);
    double v;
    if (m > d) {
      v = std::trunc((std::pow(10.0, 2.0 - 2.0 * d + t) - 10.0) * 2.8333333333333335);
      // At d = 0 and t = 0 the formula already gives (100 - 10) * 2.8333 = 255, and higher levels
      // give more, so the cap is what keeps the filled mark out of the curve.
      if (v >= 255.0) v = 254.0;
    } else {
      v = std::trunc((1.0 - d) * 101.60000000000001 / (1.0 - m));
    }
    // Levels 0 .. 12 are blended towards a straight ramp from 254 to 0. Level 0 has w = 1 and
    // takes the ramp alone; level 12 has t = 0.047 and w of about 0.06.
    if (0.05 > t) {
      const double w = (0.05 - t) * 20.0;
      v = std::trunc((1.0 - w) * v + std::trunc((1.0 - d) * 254.0) * w);
    }
    curve[size_t(i)] = static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
  }
  return curve;
}

// For each pixel kind, n is the largest value Distance can return, and the workers index the curve
// with that distance unchecked. A change to a distance formula therefore needs the matching n
// here. The caller has to check first that (x, y) lies inside the source.
int SetupAntialiasFloodTables(_RIMAGE* source, int32_t x, int32_t y, const _RFILLMODE* fillMode,
                              const ColorSystem::ColorContext& context,
                              AntialiasFloodTables& t) {
  if (source == nullptr || fillMode == nullptr) return 0;
  t.level = AntialiasFloodLevel(fillMode->endColor, context);
  CLR_COLORSPEC seed;
  if (!ReadFloodSeedColour(source, x, y, &seed)) return 0;
  int32_t n = 0;
  using Kind = FloodPixelKind;
  const Kind kind = FloodPixelKindOf(source);
  switch (kind) {
    case Kind::kBGR:
    case Kind::kBGRA:
    case Kind::kPal4:
    case Kind::kPal8:
      t.seed[0] = seed.GetBlue(), t.seed[1] = seed.GetGreen(), t.seed[2] = seed.GetRed();
      t.seed[3] = 255;
      n = 382;
      break;
    case Kind::kRGBA:
      t.seed[0] = seed.GetRGBARed(), t.seed[1] = seed.GetRGBAGreen(),
      t.seed[2] = seed.GetRGBABlue(), t.seed[3] = 255;
      n = 382;
      break;
    case Kind::kLab:
      t.seed[0] = seed.GetLAB255L(), t.seed[1] = seed.GetLAB255a(), t.seed[2] = seed.GetLAB255b();
      n = 382;
      break;
    case Kind::kBGR48:
      t.seed[0] = seed.GetBlue16(), t.seed[1] = seed.GetGreen16(), t.seed[2] = seed.GetRed16();
      n = 382;
      break;
    case Kind::kCMYK:
      t.seed[0] = seed.GetCyan255(), t.seed[1] = seed.GetMagenta255(),
      t.seed[2] = seed.GetYellow255(), t.seed[3] = seed.GetBlack255();
      // Three inks contribute up to 382 and the fourth up to 255, which Distance joins as 382 +
      // 255 - 255 / 2 = 510.
      n = 510;
      break;
    case Kind::kByte: t.seed[0] = seed.GetGray(), n = 255; break;
    case Kind::kGray16: t.seed[0] = seed.GetGray16(), n = 255; break;
    case Kind::kBit:
    // n stays 0, no curve is built, and the workers take the empty vector as the sign to write no
    // edge coverage.
    case Kind::kPal1: break;
    default: return 0;
  }
  if (n > 0) t.coverage = AntialiasCoverageCurve(t.level, n);
  if ((kind == Kind::kPal4 || kind == Kind::kPal8) && source->palette != nullptr) {
    // The count is held to the table's 256 rows. Entries past it, or ones that cannot be read,
    // keep their initial 0, 0, 0, so a pixel with such an index is measured as black.
    const int count = std::clamp<int>(source->palette->count, 0, 256);
    for (int i = 0; i < count; ++i) {
      uint8_t r = 0, g = 0, b = 0;
      if (RIPGetPaletteEntry(source->palette, &r, &g, &b, uint16_t(i))) {
        t.palette[i][0] = b, t.palette[i][1] = g, t.palette[i][2] = r;
      }
    }
  }
  // The model later decides between the HSB and the plain workers; 0 counts as failure.
  t.model = BuildFloodToleranceTables(source->type, source->palette, t.tolerance, fillMode, seed,
                                      context);
  return t.model != 0 ? 1 : 0;
}

// ---- Workers ------------------------------------------------------------------------

namespace {

// One row seen through up to three tiles that may begin at different columns. Each pointer is
// indexed by x minus its own left: x = 300 in a tile whose left is 256 is index 44. limit stays
// null when the fill has no limit image.
struct AARow {
  const uint8_t* source = nullptr;
  int32_t sourceLeft = 0;
  uint8_t* mask = nullptr;  // soft-mask row
  int32_t maskLeft = 0;
  const uint8_t* limit = nullptr;
  int32_t limitLeft = 0;
};

struct AATest {
  const AntialiasFloodTables* tables;
  const ColorSystem::ColorContext* context;
};

// Gives the pixel's distance to the seed, scaled to 0 .. n of the curve for this kind. The fourth
// byte of four-byte RGB pixels is left out of the measure.
template <FloodPixelKind K>
int32_t Distance(const uint8_t* row, int32_t i, const AntialiasFloodTables& t) {
  using Kind = FloodPixelKind;
  const uint16_t* s = t.seed;
  if constexpr (K == Kind::kBGR || K == Kind::kLab) {
    const uint8_t* p = row + int64_t{i} * 3;
    return ColorDistance3(p[0] - s[0], p[1] - s[1], p[2] - s[2]);
  } else if constexpr (K == Kind::kRGBA || K == Kind::kBGRA) {
    const uint8_t* p = row + int64_t{i} * 4;
    return ColorDistance3(p[0] - s[0], p[1] - s[1], p[2] - s[2]);
  } else if constexpr (K == Kind::kPal4 || K == Kind::kPal8) {
    // Two pixels share a byte, the even one in the high four bits: for byte 0xA3, pixel 0 has
    // index 10 and pixel 1 has index 3.
    const uint8_t index = K == Kind::kPal8 ? row[i] : ((i & 1) ? row[i >> 1] & 15 : row[i >> 1] >> 4);
    const uint8_t* p = t.palette[index];
    return ColorDistance3(p[0] - s[0], p[1] - s[1], p[2] - s[2]);
  } else if constexpr (K == Kind::kBGR48) {
    const uint8_t* p = row + int64_t{i} * 6;
    const auto w = [&](int k) { return int32_t(p[2 * k] | (p[2 * k + 1] << 8)) - s[k]; };
    // The largest 16-bit distance is 65535 + 131070 / 4 = 98302, and 98302 >> 8 is 383, one past
    // the curve's last index. The min brings it back to 382.
    return std::min<int32_t>(382, ColorDistance3(w(0), w(1), w(2)) >> 8);
  } else if constexpr (K == Kind::kCMYK) {
    const uint8_t* p = row + int64_t{i} * 4;
    const int32_t d3 = ColorDistance3(p[0] - s[0], p[1] - s[1], p[2] - s[2]);
    const int32_t dk = std::abs(p[3] - s[3]);
    // The larger part counts in full and the smaller by about half: d3 = 100 and dk = 40 give 100
    // + 40 - 20 = 120.
    return d3 + dk - std::min(d3, dk) / 2;
  } else if constexpr (K == Kind::kByte) {
    return std::abs(row[i] - s[0]);
  } else if constexpr (K == Kind::kGray16) {
    return std::abs(int32_t(row[2 * i] | (row[2 * i + 1] << 8)) - s[0]) >> 8;
  } else {
    return 0;
  }
}

template <FloodPixelKind K, bool HSB, bool Limit>
inline bool AAFillable(const AARow& r, int32_t x, const AATest& t) {
  if constexpr (Limit) {
    if (!FloodBit(r.limit, x - r.limitLeft)) return false;
  }
  // Coverage of 1 .. 254 does not block a pixel, so one that was first reached as an edge can
  // still be filled when a run arrives from another side.
  if (r.mask[x - r.maskLeft] == 255) return false;
  return FloodColourPasses<K, HSB>(r.source, x - r.sourceLeft, t.tables->tolerance, *t.context);
}

// Counts fillable pixels from x leftwards and marks them, except x itself. x stays unmarked
// because the caller scans right from the same pixel afterwards, and a 255 there would stop that
// scan at once. From x = 10 with 10, 9 and 8 fillable it returns 3 and marks 9 and 8.
template <FloodPixelKind K, bool HSB, bool Limit>
int32_t ScanAAFloodRunLeft(const AARow& r, int32_t x, int32_t bound, const AATest& t) {
  int32_t n = 0;
  for (int32_t p = x; p >= bound && AAFillable<K, HSB, Limit>(r, p, t); --p) {
    if (p != x) r.mask[p - r.maskLeft] = 255;
    ++n;
  }
  return n;
}

// Marks as it goes, including x, so the returned count is the number of pixels just set to 255. A
// return of 0 means x itself was not fillable.
template <FloodPixelKind K, bool HSB, bool Limit>
int32_t ScanAAFloodRunRight(const AARow& r, int32_t x, int32_t bound, const AATest& t) {
  int32_t n = 0;
  for (; x <= bound && AAFillable<K, HSB, Limit>(r, x, t); ++x) {
    r.mask[x - r.maskLeft] = 255;
    ++n;
  }
  return n;
}

// Steps over pixels up to the next fillable one, giving untouched ones their coverage on the way.
// A nonzero mask value is kept, which protects filled pixels. At level 255 the skipped pixels get
// no coverage here, while the edge worker still writes its own.
template <FloodPixelKind K, bool HSB, bool Limit>
int32_t SkipUnfillableAA(const AARow& r, int32_t x, int32_t bound, const AATest& t) {
  const bool write = t.tables->level < 255 && !t.tables->coverage.empty();
  int32_t n = 0;
  for (; x <= bound && !AAFillable<K, HSB, Limit>(r, x, t); ++x) {
    uint8_t& m = r.mask[x - r.maskLeft];
    if (write && m == 0) m = t.tables->coverage[size_t(Distance<K>(r.source, x - r.sourceLeft, *t.tables))];
    ++n;
  }
  return n;
}

// Handles the single pixel at which a run stopped. x must lie inside the locked window, since the
// row pointers are indexed without a check; callers defer pixels beyond the window instead.
template <FloodPixelKind K, bool Limit>
void WriteAAEdgeCoverage(const AARow& r, int32_t x, const AATest& t) {
  if (t.tables->coverage.empty()) return;
  uint8_t& m = r.mask[x - r.maskLeft];
  if (m != 0) return;
  if constexpr (Limit) {
    if (!FloodBit(r.limit, x - r.limitLeft)) return;
  }
  m = t.tables->coverage[size_t(Distance<K>(r.source, x - r.sourceLeft, *t.tables))];
}

using AAScan = int32_t (*)(const AARow&, int32_t, int32_t, const AATest&);
using AAEdge = void (*)(const AARow&, int32_t, const AATest&);
struct AntialiasFloodCallbacks {
  AAScan runLeft;
  AAScan runRight;
  AAScan skip;
  AAEdge edge;
};

template <FloodPixelKind K, bool HSB, bool Limit>
AntialiasFloodCallbacks MakeAA() {
  return {ScanAAFloodRunLeft<K, HSB, Limit>, ScanAAFloodRunRight<K, HSB, Limit>,
          SkipUnfillableAA<K, HSB, Limit>, WriteAAEdgeCoverage<K, Limit>};
}

// Called by the dispatcher with the pixel kind as template argument. HSB workers are instantiated
// just for kinds that have them; for other kinds the hsb flag has no effect.
struct AAChoice {
  bool hsb;
  bool limit;
  template <FloodPixelKind K>
  AntialiasFloodCallbacks operator()() const {
    if constexpr (FloodKindHasHSB(K)) {
      if (hsb) return limit ? MakeAA<K, true, true>() : MakeAA<K, true, false>();
    }
    return limit ? MakeAA<K, false, true>() : MakeAA<K, false, false>();
  }
};

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// Shared by the passes of one fill. The images are borrowed, limit may be null, and d is 1 when
// diagonal neighbours count as connected, otherwise 0.
struct AAState {
  _RIMAGE* source;
  _RIMAGE* mask;
  _RIMAGE* limit;
  int32_t d;
  AntialiasFloodCallbacks workers;
  AATest test;
  FloodProgress* progress;
};

// One pass over the spans of `work` in the tile of its first span. 1 to go
// on, 0 on failure, -1 when cancelled.
int RunAAPass(AAState& s, FloodSpanStack& work, FloodSpanStack& deferred) {
  const int32_t d = s.d;
  TileLockGuard sourceLock, maskLock, limitLock;
  bool current = false;
  RECT cur{};
  AARow row;
  FloodSpan sp;
  while (work.Pop(sp)) {
    if (!s.progress->Count(1)) return -1;
    // The first span fixes the window, and the locks taken for it serve the whole pass. Its
    // rectangle is where the source, mask and limit tiles overlap, so a column inside it is valid
    // in each locked row.
    if (!current) {
      FloodWindow window;
      if (!LockFloodWindow(TileAtPixel(s.source, sp.x1, sp.y), s.mask, s.limit, sp.x1, sp.y,
                           sourceLock, maskLock, limitLock, &window)) {
        return 0;
      }
      cur = window.rect;
      row.sourceLeft = window.sourceLeft;
      row.maskLeft = window.targetLeft;
      row.limitLeft = window.limitLeft;
      current = true;
    }
    const int32_t L = cur.left, R = cur.right;
    int32_t x1 = 0, x2 = sp.x2;
    uint32_t flags = 0;
    if (!ClipFloodSpanLeft(sp, cur, deferred, &x1, &flags)) continue;
    const int32_t y = sp.y;
    ClipFloodSpanRight(y, R, deferred, &x2, &flags);
    row.source = sourceLock.Row(y);
    row.mask = maskLock.Row(y);
    row.limit = s.limit != nullptr ? limitLock.Row(y) : nullptr;
    // This span carries a stop pixel across a window border. It gets its coverage and starts no
    // further search.
    if (flags & kSpanEdgePixel) {
      s.workers.edge(row, x1, s.test);
      continue;
    }
    const bool up = (flags & kSpanLookUp) != 0, down = (flags & kSpanLookDown) != 0;
    bool inRun = false;
    int32_t start = x1;
    if (flags & kSpanGrowLeft) {
      const int32_t c = s.workers.runLeft(row, x1, L, s.test);
      if (c >= 1) {
        // The count includes x1: x1 = 20 and c = 5 give start = 16. With inRun set, the right scan
        // below carries on the same run from x1 instead of looking for a new one.
        start = x1 - c + 1;
        inRun = true;
      }
      // With c == 1 nothing left of x1 was filled, so the neighbouring rows gain columns there
      // only if diagonals count.
      if (c >= 2 || (c >= 1 && d == 1)) PushLeftGrowth(work, start, x1, y, d, up, down);
      // The pixel left of the run gets edge coverage directly while it is in the window. At the
      // border it is deferred instead: as a growing span if the run reached L, or as a plain edge
      // pixel if x1 was not fillable.
      if (start > L) {
        s.workers.edge(row, start - 1, s.test);
      } else {
        deferred.Push(int64_t{L} - 1, int64_t{L} - 1, y,
                      c >= 1 ? kSpanLookUp | kSpanLookDown | kSpanGrowLeft : kSpanEdgePixel);
      }
    }
    const bool growRight = (flags & kSpanGrowRight) != 0;
    const int32_t bound = growRight ? R : x2;
    int32_t x = x1;
    while (x <= bound) {
      if (!inRun) {
        if (x > x2) break;
        x += s.workers.skip(row, x, x2, s.test);
        if (x > x2) {
          // Nothing fillable was left up to x2, so x is x2 + 1, the pixel just past the span. It
          // is written here or, beyond R, left to the window that holds it.
          if (growRight) {
            if (x > R) {
              deferred.Push(x, x, y, kSpanEdgePixel);
            } else {
              s.workers.edge(row, x, s.test);
            }
          }
          break;
        }
        start = x;
        inRun = true;
        continue;
      }
      const int32_t c = s.workers.runRight(row, x, bound, s.test);
      const int32_t e = x + c - 1;
      PushRunNeighbours(work, start, e, x2, y, d, up, down);
      inRun = false;
      // The scan resumes at the pixel that ended the run, not after it, so that the skip worker
      // can give that pixel its coverage.
      x = e + 1;
      if (growRight) {
        if (e == R) {
          deferred.Push(int64_t{R} + 1, int64_t{R} + 1, y,
                        kSpanLookUp | kSpanLookDown | kSpanGrowRight);
          break;
        }
        // The run went up to or past x2 and stopped inside the window. The skip worker does not go
        // beyond x2, so the stop pixel has to be written here.
        if (e >= x2) {
          s.workers.edge(row, e + 1, s.test);
          break;
        }
      }
    }
  }
  if (!sourceLock.Unlock() || !maskLock.Unlock() || !limitLock.Unlock()) return 0;
  return 1;
}

int RunAntialiasFloodFill(_RS* rs, _RIMAGE* softMask, _RIMAGE* source,
                          const _RFILLMODE* fillMode, int32_t x, int32_t y, int* cancelled,
                          const AntialiasFloodTables& tables,
                          const ColorSystem::ColorContext& context) {
  RenderStatePtr temporary(RIPCreateRS(
      context,
      ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr).GetSafeActiveProofSettings()));
  if (!temporary) return 0;
  _RIMAGE* limit = nullptr;
  int empty = 0;
  // The seed must lie inside the limit, if there is one. An empty limit or a clear bit at the seed
  // is a success that leaves the mask at 0.
  if (BuildFloodLimitImage(&limit, &empty, source, nullptr, context) != 1) return 0;
  if (empty) return 1;
  ImagePtr ownedLimit(limit);
  if (limit != nullptr) {
    if (GetBWPixelBit(limit, x, y) == 0) return 1;
  } else if (FillModeAcceptsAll(fillMode)) {
    if (softMask->width == source->width && softMask->height == source->height) {
      return RIPMemsetData(softMask, 255) == 1 ? 1 : 0;
    }
    const CLR_COLORSPEC full = CLR_COLORSPEC::MakeGRAY(255);
    return RIPScanlineROP(nullptr, softMask, 0, 0, source->width, source->height, nullptr, nullptr,
                          nullptr, nullptr, &full,
                          RIPROP_COPY | RIPROP_IGNOREDSTMASK | RIPROP_IGNOREDSTSOFTMASK);
  }
  // The passes use the same x and y in both images, so the sizes must agree.
  if (softMask->width != source->width || softMask->height != source->height) return 0;
  FloodProgress progress(rs, source);
  AAState state{source,
                softMask,
                limit,
                fillMode->fillRule == 2 ? 1 : 0,
                DispatchFloodKind(FloodPixelKindOf(source),
                                  AAChoice{tables.model == kFloodModelHSB, limit != nullptr}),
                AATest{&tables, &context},
                &progress};
  const int done = RunFloodPasses(source->width, source->height, x, y, cancelled,
                                  [&](FloodSpanStack& work, FloodSpanStack& deferred) {
                                    return RunAAPass(state, work, deferred);
                                  });
  if (done != 1) return 0;
  progress.Finish();
  return 1;
}

}  // namespace

int BuildAntialiasFloodMask(_RS* rs, _RIMAGE* softMask, _RIMAGE* source,
                            const _RFILLMODE* fillMode, int32_t x, int32_t y, int* cancelled) {
  int ignored = 0;
  if (cancelled == nullptr) cancelled = &ignored;
  *cancelled = 0;
  if (softMask == nullptr || source == nullptr || fillMode == nullptr ||
      softMask->type != R_IMG_SOFTMASK || !HasTileGrid(source) || !HasTileGrid(softMask)) {
    return 0;
  }
  // A seed outside the image is a success with an untouched mask, and this check must come before
  // set-up reads the seed pixel.
  if (x < 0 || y < 0 || x >= source->width || y >= source->height) return 1;
  const ColorSystem::ColorContext& context =
      rs != nullptr ? rs->colorContext.Resolve() : ColorSystem::ColorContext::GetActiveColorContext();
  try {
    auto tables = std::make_unique<AntialiasFloodTables>();
    if (!SetupAntialiasFloodTables(source, x, y, fillMode, context, *tables)) return 0;
    return RunAntialiasFloodFill(rs, softMask, source, fillMode, x, y, cancelled, *tables,
                                 context);
  } catch (const std::bad_alloc&) { return 0; }
}

// ---- Entry points -----------------------------------------------------------------

namespace {

// The flood mask weighted by the image's own alpha image, so that what the
// alpha image protects is not painted.
int WeightByAlpha(_RIMAGE* flood, const _RIMAGE* image) {
  if (image->alpha == nullptr) return 1;
  const _RIMAGE* alpha = image->alpha;
  const RECT a = image->alphaRect;
  return ForEachTilePiece(flood, ImageBounds(flood), [&](WVMTileRef* tile, const RECT& piece) {
    TileLockGuard guard;
    if (!guard.Lock(tile, R_TILELOCK_READWRITE)) return false;
    for (int32_t y = piece.bottom; y <= piece.top; ++y) {
      uint8_t* row = guard.Pixel(piece.left, y, 8, nullptr);
      for (int32_t x = piece.left; x <= piece.right; ++x) {
        uint8_t& m = row[x - piece.left];
        if (m == 0) continue;
        // The alpha image's pixel (0, 0) sits at the rectangle's left and bottom. The subtraction
        // is done in 64 bits so that extreme coordinates cannot overflow.
        const int64_t ax = int64_t{x} - a.left, ay = int64_t{y} - a.bottom;
        const bool inside = RectContains(a, x, y) && ax < alpha->width && ay < alpha->height;
        // Pixels beyond the alpha rectangle or the alpha image weigh 0, so they drop out of the
        // flood. Inside, a filled 255 with alpha 100 becomes 100.
        const unsigned v = inside ? GetBytePixel(const_cast<_RIMAGE*>(alpha), RIPLong(ax),
                                                 RIPLong(ay))
                                  : 0;
        m = uint8_t(Div255Word(m * v));
      }
    }
    return guard.Unlock();
  }) ? 1 : 0;
}

}  // namespace

int AntialiasFloodFillWithFillMode(_RS* rs, _RIMAGE* image, const POINT* deviceSeed) {
  if (rs == nullptr || image == nullptr || deviceSeed == nullptr || rs->fillMode == nullptr) {
    return 0;
  }
  const int32_t x = deviceSeed->x, y = deviceSeed->y;
  if (x < 0 || y < 0 || x >= image->width || y >= image->height) return 1;
  ImagePtr soft(CreateSoftMaskImage(image->width, image->height));
  if (!soft || RIPSetValueToSoftMask(soft.get(), 0) != 1) return 0;
  int cancelled = 0;
  // The null render state makes the mask use the active colour context, while the painting below
  // uses rs.
  if (BuildAntialiasFloodMask(nullptr, soft.get(), image, rs->fillMode, x, y, &cancelled) != 1) {
    return 0;
  }
  RECT box{};
  if (RIPGetSoftMaskBBox(&box, soft.get()) != 1 || IsEmptyRect(box)) return 1;
  // This has to run before the swap below, while image->alpha is still the image's own. The box
  // was taken earlier and may include pixels that the weighting sets to 0.
  if (WeightByAlpha(soft.get(), image) != 1) return 0;
  _RIMAGE* own = image->alpha;
  const RECT ownRect = image->alphaRect;
  // The mask is lent, not handed over: soft still owns it and frees it on return, so image->alpha
  // must be put back before then.
  image->alpha = soft.get();
  // Rectangle edges are inclusive with top as the largest row: 100 by 50 pixels give right 99 and
  // top 49.
  image->alphaRect = RECT{0, std::min(soft->height, image->height) - 1,
                          std::min(soft->width, image->width) - 1, 0};
  const int result = FillRectWithFillMode(rs, image, uint32_t(box.left), uint32_t(box.bottom),
                                          uint32_t(RectWidth(box)), uint32_t(RectHeight(box)));
  image->alpha = own;
  if (own != nullptr) {
    RECT r = ownRect;
    // The restored rectangle is cut to the size of the alpha image: left 10 and width 20 give
    // right 29. Without an alpha image it becomes the image's bounds.
    if (RectWidth(r) > own->width) r.right = r.left - 1 + own->width;
    if (RectHeight(r) > own->height) r.top = r.bottom - 1 + own->height;
    image->alphaRect = r;
  } else {
    image->alphaRect = ImageBounds(image);
  }
  return result;
}

int RIPAntialiasFloodFill(_RS* rs, _RIMAGE* image, const POINT* seed) {
  if (rs == nullptr || image == nullptr || seed == nullptr || rs->fillMode == nullptr) return 0;
  // A fill type of none paints nothing and counts as success.
  if (rs->fillMode->fillType == R_FILL_NONE) return 1;
  const POINT device = FloodSeedToDevice(rs, *seed);
  return AntialiasFloodFillWithFillMode(rs, image, &device);
}

// The seed is taken as device pixels, with no logical mapping. The caller owns the returned image;
// failure and cancellation give null, but a seed outside the source gives a mask of zeros.
_RIMAGE* RIPCreateAntialiasFloodMask(_RS* rs, _RIMAGE* source, _RFILLMODE* fillMode, RIPLong x,
                                     RIPLong y, int* cancelled) {
  if (cancelled != nullptr) *cancelled = 0;
  if (source == nullptr || fillMode == nullptr) return nullptr;
  ImagePtr soft(CreateSoftMaskImage(source->width, source->height));
  if (!soft || RIPSetValueToSoftMask(soft.get(), 0) != 1) return nullptr;
  if (BuildAntialiasFloodMask(rs, soft.get(), source, fillMode, x, y, cancelled) != 1) {
    return nullptr;
  }
  return soft.release();
}

/*
 * Draws a conical fountain, whose colour depends on the angle around a centre pixel, into
 * rectangles of a pixel buffer. SetupConicalFountain must run first: it divides the turn into
 * bands, fills a ramp with their colours, builds eight octant tables of band boundaries and stores
 * the renderers in the state. DrawConicalChunk then gives the part of a rectangle near the centre,
 * where bands are narrow, to the inner renderer and the rest to the outer one. Both turn each
 * quadrant into one positive frame and walk the tables by tangent, reading the state without
 * changing it.
 */
#include "fountain/conical/conical.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/startup/tables.h"
#include "platform/zndmath/frame_geometry.h"

namespace VectorFountain {

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kEpsilon = 2.220446049250313e-16;

// The result decides how a turn uses the ramp: 0 runs through the colours once, 1 there and back,
// 2 twice. Ten steps make 10, 18 and 20 bands, before any lowering in SetupConicalFountain.
uint32_t RepeatMode(const FountainFillState& s) {
  const uint32_t mode = s.flags & 3u;
  return mode == 3 ? 2 : mode;  // both bits: repeat, as for the other kinds
}

// The axes are differences from p0 and the translation is zero, so the frame maps directions, and
// band angles do not depend on where the centre lies.
MATRIX ConicalFrame(const FountainFillState& s) {
  return ZndMath::ConstructMatrix({s.p1.x - s.p0.x, s.p1.y - s.p0.y},
                                  {s.p2.x - s.p0.x, s.p2.y - s.p0.y}, Point{0.0, 0.0});
}

// Octants are 45 degrees each, counted from the positive x axis towards positive y. Exact
// diagonals go to octants 1, 2, 5 and 6, where their tangent is 1, so the closing entry of the
// table can replace them.
int Octant(double x, double y) {
  if (x >= 0 && y >= 0) return x > y ? 0 : 1;
  if (x < 0 && y >= 0) return -x <= y ? 2 : 3;
  if (x < 0 && y < 0) return -x > -y ? 4 : 5;
  return x <= -y ? 6 : 7;
}

// The remainder keeps the sign of i, so a negative one is moved up by a period: with period 8, -1
// gives 7 and 8 gives 0.
int32_t Wrap(int64_t i, int64_t period) {
  i %= period;
  if (i < 0) i += period;
  return static_cast<int32_t>(i);
}

// The channels that blends and means touch: (count, bytes per channel).
struct Channels {
  int count;
  int words;  // 1 for 16-bit channels
};
Channels ChannelsOf(const FountainFillState& s) {
  if (s.sixteenBit) return {s.bytesPerPixel > 2 ? 3 : 1, 1};
  if (s.bytesPerPixel == 3) return {3, 0};
  return {s.bytesPerPixel > 1 ? 4 : 1, 0};
}

// Sixteen-bit channels are read low byte first, byte by byte, so entries need no alignment;
// SetChannel stores them in the same order.
uint32_t ChannelValue(const uint8_t* entry, int channel, const Channels& ch) {
  if (ch.words) return entry[2 * channel] | (uint32_t(entry[2 * channel + 1]) << 8);
  return entry[channel];
}

void SetChannel(uint8_t* pixel, int channel, const Channels& ch, uint32_t v) {
  if (ch.words) {
    pixel[2 * channel] = static_cast<uint8_t>(v);
    pixel[2 * channel + 1] = static_cast<uint8_t>(v >> 8);
  } else {
    pixel[channel] = static_cast<uint8_t>(v);
  }
}

// A rectangle turned into the frame of one quadrant, with the byte steps
// of its two axes and the offset of the centre pixel from the first pixel.
struct QuadrantFrame {
  int64_t x0, x1, y0, y1;
  int64_t stepX, stepY, origin;
};

// Rotates the rectangle by k quarter turns so that quadrant k has positive x and y and one loop
// serves all four. For k = 1 the new x is Y and the new y is -X, so a step in x moves one row and
// a step in y goes back one pixel.
QuadrantFrame FrameOf(int k, int64_t X0, int64_t X1, int64_t Y0, int64_t Y1, int64_t bpp,
                      int64_t stride) {
  // The buffer starts at pixel (X0, Y0): with X0 = -2 and Y0 = -1 the centre is two pixels and one
  // row further on. The centre may lie outside the rectangle, so origin alone need not address a
  // pixel.
  const int64_t origin = -X0 * bpp - Y0 * stride;
  switch (k) {
    case 0: return {X0, X1, Y0, Y1, bpp, stride, origin};
    case 1: return {Y0, Y1, -X1, -X0, stride, -bpp, origin};
    case 2: return {-X1, -X0, -Y1, -Y0, -bpp, -stride, origin};
    default: return {-Y1, -Y0, X0, X1, -stride, bpp, origin};
  }
}

// Writes the blend of colour `a` (weight f) and colour `b` (255 - f).
void BlendPixel(uint8_t* pixel, const uint8_t* a, const uint8_t* b, uint32_t f,
                const Channels& ch) {
  for (int c = 0; c < ch.count; ++c) {
    const uint32_t va = ChannelValue(a, c, ch), vb = ChannelValue(b, c, ch);
    uint32_t out;
    if (ch.words) {
      const uint64_t v = uint64_t{va} * f + uint64_t{vb} * (255 - f);
      // Taking 1 off in the upper half keeps the result within 16 bits. Two channels of 65535 give
      // v = 16711425 and a quotient of 254, so the result is 65535; a quotient of 255 would give
      // 65536, stored as 0.
      const uint64_t vp = v > 8355712 ? v - 1 : v;
      out = static_cast<uint32_t>((v + vp / 65535) / 255);
    } else {
      // The index equals va * f + vb * (255 - f), so for f in 0..255 it stays within 0..65025 even
      // when va is below vb.
      out = Div255Table[(int32_t(va) - int32_t(vb)) * int32_t(f) + 255 * int32_t(vb)];
    }
    SetChannel(pixel, c, ch, out);
  }
}

// Copies one colour into the pixels first .. last of a run, `step` bytes apart.
template <int kBytes>
void FillRunOf(uint8_t* line, int64_t first, int64_t last, int64_t step, const uint8_t* colour) {
  uint8_t* q = line + first * step;
  for (int64_t y = first; y <= last; ++y, q += step) std::memcpy(q, colour, kBytes);
}

void FillRun(uint8_t* line, int64_t first, int64_t last, int64_t step, const uint8_t* colour,
             int64_t bytes) {
  // The constant size lets each copy compile to a few moves. Pixel sizes not listed draw nothing.
  switch (bytes) {
    case 1: FillRunOf<1>(line, first, last, step, colour); break;
    case 2: FillRunOf<2>(line, first, last, step, colour); break;
    case 3: FillRunOf<3>(line, first, last, step, colour); break;
    case 4: FillRunOf<4>(line, first, last, step, colour); break;
    case 6: FillRunOf<6>(line, first, last, step, colour); break;
    default: break;
  }
}

// Runs between the boundaries of one octant: `along` walks the run (the
// column of an even octant, the row of an odd one), `across` picks it.
void RunsOfOctant(const FountainFillState& s, const std::vector<ConicalBoundary>& table, bool odd,
                  const QuadrantFrame& f, uint8_t* p) {
  const int64_t bpp = s.bytesPerPixel;
  const int64_t P = s.conicalPeriod;
  const Channels ch = ChannelsOf(s);
  const int64_t x0 = std::max<int64_t>(f.x0, 0), y0 = std::max<int64_t>(f.y0, 0);
  if (x0 > f.x1 || y0 > f.y1) return;
  // Even octant: outer loop over columns x, runs along y. Odd: rows y, runs along x.
  const int64_t outerFirst = std::max(x0, y0);
  const int64_t outerLast = odd ? f.y1 : f.x1;
  const int64_t runFirst = odd ? x0 : y0;
  const int64_t runLast = odd ? f.x1 : f.y1;
  const int64_t outerStep = odd ? f.stepY : f.stepX;
  const int64_t runStep = odd ? f.stepX : f.stepY;
  // The runs are cut into bands of kRunBand pixels, each drawn for every
  // line before the next: a walk across rows then stays within a few pages.
  // A band's walk starts its cursor at the band and ends at its far edge
  // without blending there, which writes each pixel as the whole walk does.
  constexpr int64_t kRunBand = 256;
  for (int64_t bandFirst = runFirst; bandFirst <= runLast; bandFirst += kRunBand) {
    const int64_t bandLast = std::min(runLast, bandFirst + kRunBand - 1);
    // A line o covers the run positions up to o.
    for (int64_t o = std::max(outerFirst, bandFirst); o <= outerLast; ++o) {
      uint8_t* line = p + f.origin + o * outerStep;
      int64_t c = bandFirst;
      // Tangents rise to a closing 1, so the runs reach the diagonal at position o without a gap.
      // Each entry's colour ends at o * tangent, and c is the first position not yet written.
      for (const ConicalBoundary& e : table) {
        const double b = double(o) * e.tangent;
        int64_t yb = RoundHalfAway(b);
        bool blend = false;
        if (yb > runLast) {
          yb = runLast;
        } else {
          // A closing entry has edge 0 and is not blended, since it marks the end of the octant
          // and not of a band.
          blend = s.smooth && e.edge == 1;
        }
        if (yb > bandLast) {
          yb = bandLast;
          blend = false;
          if (c > yb) break;
          const uint8_t* colour = s.conicalRamp + int64_t{e.index} * bpp;
          FillRun(line, c, yb, runStep, colour, bpp);
          break;
        }
        if (c <= yb) {
          const uint8_t* colour = s.conicalRamp + int64_t{e.index} * bpp;
          const int64_t fillEnd = blend ? yb - 1 : yb;
          FillRun(line, c, fillEnd, runStep, colour, bpp);
          if (blend) {
            // Moving away from the axis raises the angle in an even octant and lowers it in an odd
            // one, so the neighbouring band is one up or one down. The wraps join the last band to
            // band 0.
            int64_t next = odd ? e.index - 1 : e.index + 1;
            if (next >= P) next = 0;
            if (next < 0) next = P - 1;
            // The weight is the share of pixel yb before the boundary: a boundary at 10.25 gives
            // 0.75 * 255 = 191.25, so 191 parts go to this band and 64 to the next.
            const auto weight =
                static_cast<uint32_t>(RoundHalfAway((b + 0.5 - double(yb)) * 255.0) & 0xFF);
            BlendPixel(line + yb * runStep, colour, s.conicalRamp + next * bpp, weight, ch);
          }
          c = yb + 1;
        }
        if (c > bandLast) break;
      }
    }
  }
}

// Weighted sums of colours for one pixel of the smoothing renderer.
struct Mean {
  int64_t sums[4] = {0, 0, 0, 0};
  int64_t weights = 0;

  void Add(const FountainFillState& s, const Channels& ch, int32_t index, double w) {
    // A share that rounds to 0 adds nothing, so callers scale tangent widths up before passing
    // them.
    const int64_t weight = RoundHalfAway(w);
    const uint8_t* entry = s.conicalRamp + int64_t{index} * s.bytesPerPixel;
    for (int c = 0; c < ch.count; ++c) sums[c] += weight * int64_t{ChannelValue(entry, c, ch)};
    weights += weight;
  }
  void Write(uint8_t* pixel, const Channels& ch) const {
    // Dividing by the sum of the rounded weights cancels the caller's scale. Without any weight
    // the divisor 1 avoids a division by zero and the pixel becomes 0.
    const int64_t divisor = weights > 0 ? weights : 1;
    const int64_t limit = ch.words ? 65535 : 255;
    for (int c = 0; c < ch.count; ++c) {
      int64_t v = sums[c] > 0 ? sums[c] / divisor : 0;
      SetChannel(pixel, c, ch, static_cast<uint32_t>(v > limit ? limit : v));
    }
  }
};

// The interior of one octant for the smoothing renderer.
void SmoothOctant(const FountainFillState& s, const std::vector<ConicalBoundary>& table, bool odd,
                  const QuadrantFrame& f, uint8_t* p) {
  const Channels ch = ChannelsOf(s);
  const double P2 = double(s.conicalPeriod) * 2.0;
  // Starting at 1 and stopping at a - 1 leaves out axis and diagonal pixels, which straddle two
  // octants and are averaged in RenderConicalSmooth. It also keeps da - 0.5 above zero.
  const int64_t x0 = std::max<int64_t>(f.x0, 1), y0 = std::max<int64_t>(f.y0, 1);
  // Even: columns x, rows y; odd: the same with x and y exchanged.
  const int64_t a1 = odd ? f.y1 : f.x1;                      // outer
  const int64_t b0 = odd ? x0 : y0, b1 = odd ? f.x1 : f.y1;  // inner
  const int64_t outerStep = odd ? f.stepY : f.stepX;
  const int64_t innerStep = odd ? f.stepX : f.stepY;
  if (b0 > b1) return;
  for (int64_t a = std::max(x0, y0); a <= a1; ++a) {
    const int64_t last = std::min(a - 1, b1);
    if (last < b0) continue;
    const double da = double(a);
    const double d = 1.0 / (da - 0.5);
    // A pixel spans the tangents from its lower far corner to its upper near one: for a = 10 and
    // b0 = 1, from 0.5 / 10.5 = 0.048 to 1.5 / 9.5 = 0.158. Later pixels start where the previous
    // one ended.
    double lo = (double(b0) - 0.5) * (1.0 / (da + 0.5));
    double hi = (double(b0) + 0.5) * d;
    // S only sets how finely weights are rounded. With a = 100, last = 99 and 256 bands it is
    // about 25729, so a tangent width of 1 / 99.5 weighs about 259.
    const double S = ((da * da + 0.25) / (double(last) + da)) * P2;
    size_t e = 0;
    while (e < table.size() && !(table[e].tangent > lo)) ++e;
    uint8_t* line = p + f.origin + a * outerStep;
    for (int64_t b = b0; b <= last; ++b) {
      Mean mean;
      while (e < table.size()) {
        const ConicalBoundary& entry = table[e];
        if (hi <= entry.tangent) {
          mean.Add(s, ch, entry.index, (hi - lo) * S);
          lo = hi;
          // A boundary exactly at the pixel's end is used up; otherwise the entry stays current
          // and the rest of its band goes to the next pixel.
          if (entry.tangent == hi) ++e;
          break;
        }
        mean.Add(s, ch, entry.index, (entry.tangent - lo) * S);
        lo = entry.tangent;
        ++e;
      }
      mean.Write(line + b * innerStep, ch);
      hi += d;
    }
  }
}

// Adds the bands of `table` between `lo` and `top` to `mean`, starting at
// entry `start`; returns where the walk stopped.
size_t AddBands(const FountainFillState& s, const Channels& ch,
                const std::vector<ConicalBoundary>& table, size_t start, double lo, double top,
                double S, Mean& mean) {
  size_t i = start;
  for (; i < table.size(); ++i) {
    const ConicalBoundary& entry = table[i];
    if (entry.tangent > lo) {
      const double b = (i == 0 || table[i - 1].tangent <= lo) ? lo : table[i - 1].tangent;
      mean.Add(s, ch, entry.index, (std::min(entry.tangent, top) - b) * S);
    }
    if (entry.tangent >= top) break;
  }
  return i;
}

}  // namespace

// Fills the state's cleanup slot and releases nothing; conicalRamp stays set.
void ConicalCleanup(FountainFillState*) {}

// The square reaches out to where a band becomes 1 pixel wide when smoothing, 5 otherwise. With
// smoothing and 256 bands, 1 / tan(step) = 40.7 gives r = 40 and 39 pixels each way. The angle
// step and centre must be set before.
void ComputeConicalInnerRect(FountainFillState& s, bool& hasInner, bool& hasOuter) {
  int64_t r = 0;
  if (s.conicalAngleStep < kQuarterPi) {
    const double v = (s.smooth ? 1.0 : 5.0) / std::tan(s.conicalAngleStep);
    r = v >= 536870911.0 ? 536870911 : static_cast<int64_t>(v);
  }
  // With eight bands or fewer r stays 0 and h is -1, so left passes right and the square is empty.
  const int64_t h = r - 1;
  const RECT square{SaturateInt32(s.centerX - h), SaturateInt32(s.centerY + h),
                    SaturateInt32(s.centerX + h), SaturateInt32(s.centerY - h)};
  s.innerRect = IntersectRects(square, s.area);
  hasInner = !IsEmptyRect(s.innerRect);
  hasOuter = !hasInner || !RectsEqual(s.innerRect, s.area);
}

// Tangents are measured from each octant's own axis. Eight bands in a plain frame give octant 0
// the entries 0.414 for band 0 and 1 for band 1, and octant 1 the entries 0.414 for band 2 and 1
// for band 1.
int BuildConicalOctantTables(FountainFillState& s) {
  const MATRIX frame = ConicalFrame(s);
  const bool mirrored = frame.IsMirrored();
  const double step = s.conicalAngleStep;
  // A mirrored frame is walked backwards, so boundaries still come in rising image angle, which
  // the reversal and the sort below rely on.
  const double sgn = mirrored ? -step : step;
  const int64_t P = s.conicalPeriod;
  // About P / 8 boundaries per octant: one allocation each in the common case.
  for (auto& table : s.octantTables) {
    table.clear();
    table.reserve(size_t(P / 8 + 2));
  }
  // Starting half a step back centres band 0 on angle zero. A mirrored there-and-back ramp is not
  // reversed, so counting down it must start half a step forward for the same result.
  double a0 = step * -0.5;
  if (RepeatMode(s) == 1 && mirrored) a0 += step;
  int firstOctant = 0;
  for (int64_t i = 0; i < P; ++i) {
    const double theta = double(i) * sgn + a0;
    const MATRIX::Vector v = frame(ZndMath::Radians::AngleToVector(theta));
    const double alpha = ZndMath::Radians::VectorToAngle(v);
    const int o = Octant(v.x, v.y);
    if (i == 0) firstOctant = o;
    double rho = alpha - o * kQuarterPi;
    // Odd octants are measured from their far axis: a boundary at 80 degrees becomes 10. The band
    // on that side comes after the boundary, hence index i here and i - 1 in even octants.
    if (o & 1) rho = kQuarterPi - rho;
    const int32_t index = Wrap(o & 1 ? i : i - 1, P);
    s.octantTables[o].push_back(ConicalBoundary{std::tan(rho), index, 1});
  }
  // Rising angle means falling tangent in odd octants. The first octant may also receive the
  // turn's last boundaries, which lie before boundary 0, so it is sorted too.
  for (int o = 1; o < 8; o += 2) std::reverse(s.octantTables[o].begin(), s.octantTables[o].end());
  std::stable_sort(
      s.octantTables[firstOctant].begin(), s.octantTables[firstOctant].end(),
      [](const ConicalBoundary& a, const ConicalBoundary& b) { return a.tangent < b.tangent; });
  for (int k = 0; k < 4; ++k) {
    // Expresses the image diagonal as a band position: with eight bands in a plain frame, (45 +
    // 22.5) / 45 = 1.5, so band 1 closes both octants beside it.
    const double position = (frame.GetUntransformedRadians((2 * k + 1) * kQuarterPi) - a0) / sgn;
    const double whole = std::nearbyint(position);
    int32_t bands[2];
    if (std::fabs(position - whole) <= 1e-9) {
      // The diagonal lies on a band boundary: each octant closes with the
      // band on its own side of it (the smaller image angles are even).
      bands[0] = Wrap(static_cast<int64_t>(whole) - 1, P);
      bands[1] = Wrap(static_cast<int64_t>(whole), P);
    } else {
      bands[0] = bands[1] = Wrap(static_cast<int64_t>(std::floor(position)), P);
    }
    for (int half = 0; half < 2; ++half) {
      std::vector<ConicalBoundary>& table = s.octantTables[2 * k + half];
      const ConicalBoundary closing{1.0, bands[half], 0};
      if (table.empty() || std::fabs(table.back().tangent - 1.0) > kEpsilon) {
        table.push_back(closing);
      } else {
        table.back() = closing;
      }
    }
  }
  return 1;
}

// The band count must be final before the inner rectangle, ramp and tables are made from it.
// Returns 0 for unusable points, a band count outside 1 to 2^24, or a failed allocation or ramp.
int SetupConicalFountain(FountainFillState& s) {
  const auto finite = [](const Point& p) { return std::isfinite(p.x) && std::isfinite(p.y); };
  if (!finite(s.p0) || !finite(s.p1) || !finite(s.p2)) return 0;
  // The centre is a 32-bit pixel and local coordinates must not overflow.
  if (!(std::fabs(s.p0.x) < 0x1p30) || !(std::fabs(s.p0.y) < 0x1p30)) return 0;
  const int64_t N = s.steps > 0 ? s.steps : 256;
  s.centerX = static_cast<int32_t>(RoundHalfAway(s.p0.x));
  s.centerY = static_cast<int32_t>(RoundHalfAway(s.p0.y));
  const uint32_t mode = RepeatMode(s);
  int64_t P = mode == 0 ? N : (mode == 1 ? 2 * N - 2 : 2 * N);
  if (P < 1 || P > (int64_t{1} << 24)) return 0;
  s.conicalAngleStep = kTwoPi / double(P);
  const double E = std::max({std::fabs(s.area.right - s.p0.x), std::fabs(s.p0.x - s.area.left),
                             std::fabs(s.area.top - s.p0.y), std::fabs(s.p0.y - s.area.bottom)});
  // This is a band's width in pixels at the farthest edge. Below one pixel the repeating modes use
  // fewer colours: 1000 steps there and back with E = 100 give q = 0.314, so C = 314 and P = 626.
  const double q = std::tan(s.conicalAngleStep) * E;
  int64_t C = N;
  if (q < 1.0 && mode != 0) {
    C = static_cast<int64_t>(double(N) * q);
    if (C < 2) C = 2;
    P = 2 * C - 2;
    s.conicalAngleStep = kTwoPi / double(P);
  }
  s.conicalPeriod = static_cast<int32_t>(P);
  s.conicalColorCount = static_cast<uint32_t>(C);
  s.renderRect = DrawConicalChunk;
  s.outerRenderer = RenderConicalRuns;
  s.innerRenderer = s.smooth ? RenderConicalSmooth : RenderConicalRuns;
  s.cleanup = ConicalCleanup;
  bool hasInner = false, hasOuter = false;
  ComputeConicalInnerRect(s, hasInner, hasOuter);
  const size_t bpp = s.bytesPerPixel;
  // The second C entries are room for the half that modes 1 and 2 append.
  s.conicalRamp = static_cast<uint8_t*>(RipCalloc(size_t(C) * 2, bpp));
  if (!s.conicalRamp) return 0;
  if (!WriteRampEntries(s, uint32_t(C), 1, 0, C, uint32_t(C), s.conicalRamp, uint32_t(C), false, 0,
                        false)) {
    return 0;
  }
  try {
    BuildConicalOctantTables(s);
  } catch (const std::bad_alloc&) { return 0; }
  uint8_t* ramp = s.conicalRamp;
  // Copies the colours back around entry C - 1: with C = 4, entries 4, 5 and 6 repeat 2, 1 and 0.
  if (mode == 1 && C >= 2) {
    for (int64_t j = 1; j <= C - 1; ++j)
      std::memcpy(ramp + (C - 1 + j) * bpp, ramp + (C - 1 - j) * bpp, bpp);
  }
  // Bands of a mirrored frame are numbered backwards, so the colours are reversed to match. The
  // ramp of mode 1 is symmetrical and needs no reversal.
  if (ConicalFrame(s).IsMirrored() && mode != 1 && C >= 2) {
    uint8_t swap[8];
    for (int64_t i = 0; i < C / 2; ++i) {
      uint8_t* a = ramp + i * bpp;
      uint8_t* b = ramp + (C - 1 - i) * bpp;
      std::memcpy(swap, a, bpp);
      std::memcpy(a, b, bpp);
      std::memcpy(b, swap, bpp);
    }
  }
  // This copy must follow the reversal, or the two passes would run in opposite directions.
  if (mode == 2) std::memcpy(ramp + C * bpp, ramp, size_t(C) * bpp);
  return 1;
}

// The buffer starts at the left pixel of r's bottom row. The pieces overlap neither each other nor
// inner, so no pixel is drawn by two calls; the first failure leaves the remaining pieces
// unpainted.
int DrawConicalChunk(FountainFillState* s, const RECT* r, uint8_t* p, int32_t stride) {
  const RECT inner = IntersectRects(*r, s->innerRect);
  if (IsEmptyRect(inner)) return s->outerRenderer(s, r, p, stride);
  const int64_t bpp = s->bytesPerPixel;
  const auto at = [&](const RECT& q) {
    return p + (int64_t{q.bottom} - r->bottom) * stride + (int64_t{q.left} - r->left) * bpp;
  };
  if (!s->innerRenderer(s, &inner, at(inner), stride)) return 0;
  const RECT pieces[4] = {
      {r->left, inner.bottom - 1, r->right, r->bottom},      // below
      {r->left, inner.top, inner.left - 1, inner.bottom},    // left
      {inner.right + 1, inner.top, r->right, inner.bottom},  // right
      {r->left, r->top, r->right, inner.top + 1},            // above
  };
  for (const RECT& piece : pieces) {
    if (IsEmptyRect(piece)) continue;
    if (!s->outerRenderer(s, &piece, at(piece), stride)) return 0;
  }
  return 1;
}

// Neighbouring octants both write the axis or diagonal pixels they share, so the later one decides
// their colour.
int RenderConicalRuns(FountainFillState* s, const RECT* r, uint8_t* p, int32_t stride) {
  const int64_t X0 = int64_t{r->left} - s->centerX, X1 = int64_t{r->right} - s->centerX;
  const int64_t Y0 = int64_t{r->bottom} - s->centerY, Y1 = int64_t{r->top} - s->centerY;
  for (int k = 0; k < 4; ++k) {
    const QuadrantFrame f = FrameOf(k, X0, X1, Y0, Y1, s->bytesPerPixel, stride);
    RunsOfOctant(*s, s->octantTables[2 * k], false, f, p);
    RunsOfOctant(*s, s->octantTables[2 * k + 1], true, f, p);
  }
  return 1;
}

int RenderConicalSmooth(FountainFillState* s, const RECT* r, uint8_t* p, int32_t stride) {
  const int64_t X0 = int64_t{r->left} - s->centerX, X1 = int64_t{r->right} - s->centerX;
  const int64_t Y0 = int64_t{r->bottom} - s->centerY, Y1 = int64_t{r->top} - s->centerY;
  const Channels ch = ChannelsOf(*s);
  const double P2 = double(s->conicalPeriod) * 2.0;
  for (int k = 0; k < 4; ++k) {
    const QuadrantFrame f = FrameOf(k, X0, X1, Y0, Y1, s->bytesPerPixel, stride);
    const auto& even = s->octantTables[2 * k];
    const auto& odd = s->octantTables[2 * k + 1];
    SmoothOctant(*s, even, false, f, p);
    SmoothOctant(*s, odd, true, f, p);
    const int64_t x0 = std::max<int64_t>(f.x0, 1), y0 = std::max<int64_t>(f.y0, 1);
    // The diagonal pixels (t, t).
    const int64_t m = std::min(f.x1, f.y1);
    size_t evenAt = 0, oddAt = 0;
    for (int64_t t = std::max(x0, y0); t <= m; ++t) {
      const double S = ((double(m) * double(m) + 0.25) / (2.0 * double(m))) * P2;
      // The diagonal halves the pixel, so each octant adds its tangents from the far corner up to
      // 1; for t = 2 they start at 1.5 / 2.5 = 0.6.
      const double lo = (double(t) - 0.5) / (double(t) + 0.5);
      Mean mean;
      evenAt = AddBands(*s, ch, even, evenAt, lo, 1.0, S, mean);
      oddAt = AddBands(*s, ch, odd, oddAt, lo, 1.0, S, mean);
      mean.Write(p + f.origin + t * f.stepX + t * f.stepY, ch);
    }
    // The axis pixels (x, 0), shared with the odd octant of the quadrant before.
    if (f.y0 <= 0 && f.y1 >= 0) {
      const auto& before = s->octantTables[k == 0 ? 7 : 2 * k - 1];
      const double S = (double(f.x1) - 0.5) * P2 * 2.0;
      for (int64_t x = x0; x <= f.x1; ++x) {
        // Each half of the pixel reaches this tangent on its own side of the axis, 0.2 for x = 3.
        // With S, a half of the farthest pixel weighs 2 * P and nearer ones weigh more.
        const double top = 0.5 / (double(x) - 0.5);
        Mean mean;
        AddBands(*s, ch, even, 0, 0.0, top, S, mean);
        AddBands(*s, ch, before, 0, 0.0, top, S, mean);
        mean.Write(p + f.origin + x * f.stepX, ch);
      }
    }
  }
  if (X0 <= 0 && X1 >= 0 && Y0 <= 0 && Y1 >= 0) {
    const int64_t P = s->conicalPeriod;
    Mean mean;
    // Every band meets at the centre, so its pixel is the plain mean of all P band colours.
    for (int64_t i = 0; i < P; ++i) mean.Add(*s, ch, static_cast<int32_t>(i), 1.0);
    Mean centre;
    for (int c = 0; c < ch.count; ++c) centre.sums[c] = mean.sums[c];
    centre.weights = P;
    centre.Write(p + (-X0) * s->bytesPerPixel + (-Y0) * stride, ch);
  }
  return 1;
}

}  // namespace VectorFountain

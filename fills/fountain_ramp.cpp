// The raster fountain's colour ramp: the edge pad turned into stops, the
// midpoint, the stops in the destination's components, the mean colour of
// each step and the anti-aliased expansion.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/alloc/alloc.h"
#include "fills/raster_fountain_state.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"

namespace fills {

// Value-assigns a fresh state and frees nothing, so calling it on a state that still owns buffers
// loses them. DestroyRasterFountainState is the way to empty a live state. The sample count is
// then set to 1, the value BuildGeneratorRamp also falls back to when it gives up expansion.
void InitRasterFountainState(RasterFountainState* state) {
  if (state == nullptr) return;
  *state = RasterFountainState{};
  state->subSamples = 1;
}

// Releases the buffers the state owns, then resets it so that no freed pointer stays behind. The
// fill modes that PrepareFountainRamp stores in the state are not released here; only the pointers
// to them are forgotten.
void DestroyRasterFountainState(RasterFountainState* state) {
  if (state == nullptr) return;
  // The ramp is freed with delete[] because BuildGeneratorRamp allocates it with RipNewArray and
  // frees it the same way. The other buffers go through std::free, so whatever fills them has to
  // allocate with the malloc family.
  delete[] state->ramp;
  std::free(state->packedRamp);
  std::free(state->indexBuffer);
  std::free(state->pixelRow);
  std::free(state->workingRow);
  std::free(state->generatorRow);
  InitRasterFountainState(state);
}

// ---------------------------------------------------------------------------
// Stop converters.

namespace {

bool ConvertStop(const CLR_COLORSPEC& stop, uint16_t type, const ColorSystem::ColorContext& ctx,
                 CLR_COLORSPEC& out) {
  return WClrConvert::ConvertColorSpec(out, type, stop, ctx);
}

// Gray kinds go through RGB first, so that every colour model reaches gray by
// the same formula.
bool ConvertThroughRGB(const CLR_COLORSPEC& stop, uint16_t type,
                       const ColorSystem::ColorContext& ctx, CLR_COLORSPEC& out) {
  // The second conversion reads the RGB result of the first, so && also keeps a failed first step
  // from feeding an unset colour into it.
  CLR_COLORSPEC rgb;
  return ConvertStop(stop, CLR_COLORSPEC::kTypeRGB, ctx, rgb) && ConvertStop(rgb, type, ctx, out);
}

// Shared loop behind the StopsTo...Lanes functions: each stop is converted to `type`, then `fill`
// copies its components into the lanes in the order that kind stores them. It returns 0 at the
// first stop that fails, with the earlier entries already written, so callers must drop the whole
// array. A count of 0 succeeds even with null pointers.
template <class Fill>
int ConvertStops(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count, uint16_t type,
                 bool throughRGB, const ColorSystem::ColorContext& ctx, Fill fill) {
  if (count != 0 && (lanes == nullptr || stops == nullptr)) return 0;
  for (uint32_t i = 0; i < count; ++i) {
    CLR_COLORSPEC c;
    if (!(throughRGB ? ConvertThroughRGB(stops[i], type, ctx, c)
                     : ConvertStop(stops[i], type, ctx, c))) {
      return 0;
    }
    // Clearing the entry first leaves zeros in the lanes that `fill` does not write, for instance
    // the fourth lane of an RGB stop.
    lanes[i] = RampEntry{};
    fill(c, lanes[i].lane);
  }
  return 1;
}

}  // namespace

int StopsToRGBLanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                    const ColorSystem::ColorContext& ctx) {
  return ConvertStops(lanes, stops, count, CLR_COLORSPEC::kTypeRGB, false, ctx,
                      [](const CLR_COLORSPEC& c, uint16_t* l) {
                        // RGB lanes run blue, green, red, the same byte order MidpointStopColour
                        // relies on when it rebuilds an RGB colour from stored bytes.
                        l[0] = c.GetBlue();
                        l[1] = c.GetGreen();
                        l[2] = c.GetRed();
                      });
}

int StopsToCMYKLanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                     const ColorSystem::ColorContext& ctx) {
  return ConvertStops(lanes, stops, count, CLR_COLORSPEC::kTypeCMYK255, false, ctx,
                      [](const CLR_COLORSPEC& c, uint16_t* l) {
                        l[0] = c.GetCyan255();
                        l[1] = c.GetMagenta255();
                        l[2] = c.GetYellow255();
                        l[3] = c.GetBlack255();
                      });
}

int StopsToGrayLanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                     const ColorSystem::ColorContext& ctx) {
  // The `true` selects the route through RGB. ConvertForMidpoint takes the same route for
  // kKindGray, so the midpoint test and the ramp see the same gray for a given stop.
  return ConvertStops(lanes, stops, count, CLR_COLORSPEC::kTypeGray, true, ctx,
                      [](const CLR_COLORSPEC& c, uint16_t* l) { l[0] = c.GetGray(); });
}

int StopsToLabLanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                    const ColorSystem::ColorContext& ctx) {
  return ConvertStops(lanes, stops, count, CLR_COLORSPEC::kTypeLab255, false, ctx,
                      [](const CLR_COLORSPEC& c, uint16_t* l) {
                        l[0] = c.GetLAB255L();
                        l[1] = c.GetLAB255a();
                        l[2] = c.GetLAB255b();
                      });
}

int StopsToRGB48Lanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                      const ColorSystem::ColorContext& ctx) {
  return ConvertStops(lanes, stops, count, CLR_COLORSPEC::kTypeRGB48, false, ctx,
                      [](const CLR_COLORSPEC& c, uint16_t* l) {
                        l[0] = c.GetBlue16();
                        l[1] = c.GetGreen16();
                        l[2] = c.GetRed16();
                      });
}

int StopsToGray16Lanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                       const ColorSystem::ColorContext& ctx) {
  return ConvertStops(lanes, stops, count, CLR_COLORSPEC::kTypeGray16, true, ctx,
                      [](const CLR_COLORSPEC& c, uint16_t* l) { l[0] = c.GetGray16(); });
}

int StopsToRGBALanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                     const ColorSystem::ColorContext& ctx) {
  return ConvertStops(lanes, stops, count, CLR_COLORSPEC::kTypeRGBA, false, ctx,
                      [](const CLR_COLORSPEC& c, uint16_t* l) {
                        // Here red comes first, unlike the blue-first order of the RGB, RGB48 and
                        // BGRA converters. Swapping one converter for another would exchange red
                        // and blue without any error.
                        l[0] = c.GetRGBARed();
                        l[1] = c.GetRGBAGreen();
                        l[2] = c.GetRGBABlue();
                        l[3] = c.GetRGBAAlpha();
                      });
}

int StopsToBGRALanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                     const ColorSystem::ColorContext& ctx) {
  return ConvertStops(lanes, stops, count, CLR_COLORSPEC::kTypeBGRA, false, ctx,
                      [](const CLR_COLORSPEC& c, uint16_t* l) {
                        l[0] = c.GetBGRABlue();
                        l[1] = c.GetBGRAGreen();
                        l[2] = c.GetBGRARed();
                        l[3] = c.GetBGRAAlpha();
                      });
}

int StopsToBWLanes(RampEntry* lanes, const CLR_COLORSPEC* stops, uint32_t count,
                   const ColorSystem::ColorContext& ctx) {
  return ConvertStops(lanes, stops, count, CLR_COLORSPEC::kTypeBW, false, ctx,
                      [](const CLR_COLORSPEC& c, uint16_t* l) { l[0] = c.GetBW(); });
}

// Picks the converter that BuildFountainRamp hands to FillRampEntries. An unknown kind gives
// nullptr, on which BuildFountainRamp returns 0 before it touches the fill mode.
StopConverter StopConverterForKind(int kind) {
  switch (kind) {
    case kKindCMYK: return StopsToCMYKLanes;
    case kKindRGB: return StopsToRGBLanes;
    case kKindBW: return StopsToBWLanes;
    case kKindGray: return StopsToGrayLanes;
    case kKindLab: return StopsToLabLanes;
    case kKindRGB48: return StopsToRGB48Lanes;
    case kKindGray16: return StopsToGray16Lanes;
    case kKindRGBA: return StopsToRGBALanes;
    case kKindBGRA: return StopsToBGRALanes;
    default: return nullptr;
  }
}

// Number of lanes InterpolateSteps averages for a kind; lanes above it stay 0 in the averaged
// entries. A kind added to StopConverterForKind needs a case here too, because FillRampEntries
// refuses a lane count of 0.
uint32_t LaneCountForKind(int kind) {
  switch (kind) {
    case kKindCMYK:
    case kKindRGBA:
    case kKindBGRA: return 4;
    case kKindBW:
    case kKindGray: return 1;
    case kKindRGB:
    case kKindLab:
    case kKindRGB48:
    case kKindGray16: return 3;
    default: return 0;
  }
}

// ---------------------------------------------------------------------------
// Midpoint.

namespace {

// The model the midpoint compares and mixes in, with the number of leading
// stored bytes that hold its components.
void MidpointModel(int kind, uint16_t& type, int& components) {
  switch (kind) {
    case kKindCMYK:
      type = CLR_COLORSPEC::kTypeCMYK255;
      components = 4;
      return;
    case kKindBW:
      type = CLR_COLORSPEC::kTypeBW;
      components = 1;
      return;
    case kKindGray:
      type = CLR_COLORSPEC::kTypeGray;
      components = 1;
      return;
    case kKindLab:
      type = CLR_COLORSPEC::kTypeLab255;
      components = 3;
      return;
    // Every kind without its own case, the 16-bit and alpha ones included, compares and mixes its
    // midpoint in 8-bit RGB. The `default` branch of MidpointStopColour depends on this, so the
    // two switches must change together.
    default:
      type = CLR_COLORSPEC::kTypeRGB;
      components = 3;
      return;
  }
}

bool ConvertForMidpoint(int kind, const CLR_COLORSPEC& in, const ColorSystem::ColorContext& ctx,
                        CLR_COLORSPEC& out) {
  uint16_t type;
  int n;
  MidpointModel(kind, type, n);
  // Gray reaches its model through RGB, as the gray stop converter does.
  return kind == kKindGray ? ConvertThroughRGB(in, type, ctx, out)
                           : ConvertStop(in, type, ctx, out);
}

}  // namespace

// Compares two stops as the destination kind would show them, not as they were specified: two
// different specifications that convert to the same component bytes count as equal. The verdict
// goes to `equal`, while the return value only tells whether both conversions worked, so a caller
// must check it before reading `equal`.
int StopsEqualInKind(int* equal, int kind, const CLR_COLORSPEC& a, const CLR_COLORSPEC& b,
                     const ColorSystem::ColorContext& ctx) {
  if (equal == nullptr) return 0;
  CLR_COLORSPEC ca, cb;
  if (!ConvertForMidpoint(kind, a, ctx, ca) || !ConvertForMidpoint(kind, b, ctx, cb)) return 0;
  uint16_t type;
  int n;
  // Limits the comparison to the bytes that carry components, so that leftover bytes of a shorter
  // model cannot make equal colours differ.
  MidpointModel(kind, type, n);
  *equal = std::memcmp(ca.GetRAWColor(), cb.GetRAWColor(), static_cast<size_t>(n)) == 0;
  return 1;
}

// Converts both stops to the midpoint model and takes the mean of each component byte, rounded
// down: 10 and 13 give 11. `out` is written only after both conversions have succeeded.
int MidpointStopColour(CLR_COLORSPEC* out, int kind, const CLR_COLORSPEC& a, const CLR_COLORSPEC& b,
                       const ColorSystem::ColorContext& ctx) {
  if (out == nullptr) return 0;
  CLR_COLORSPEC ca, cb;
  if (!ConvertForMidpoint(kind, a, ctx, ca) || !ConvertForMidpoint(kind, b, ctx, cb)) return 0;
  const uint8_t* pa = ca.GetRAWColor();
  const uint8_t* pb = cb.GetRAWColor();
  uint8_t m[4];
  // The sum is formed as int, so 200 + 100 gives 150 instead of wrapping at 256. All four bytes
  // are averaged whatever the kind; the switch below picks the ones that mean something.
  for (int i = 0; i < 4; ++i) m[i] = static_cast<uint8_t>((pa[i] + pb[i]) / 2);
  switch (kind) {
    case kKindCMYK: *out = CLR_COLORSPEC::MakeCMYK255(m[0], m[1], m[2], m[3]); break;
    case kKindBW: *out = CLR_COLORSPEC::MakeBW(m[0]); break;
    case kKindGray: *out = CLR_COLORSPEC::MakeGRAY(m[0]); break;
    case kKindLab: *out = CLR_COLORSPEC::MakeLAB255(m[0], m[1], m[2]); break;
    default: *out = CLR_COLORSPEC::MakeRGB(m[2], m[1], m[0]); break;  // stored B, G, R
  }
  return 1;
}

// ---------------------------------------------------------------------------
// Ramp entries.

namespace {

// Entries 1 .. M - 2: the mean of the piecewise-linear colour over each
// step's stretch, in the prescribed double arithmetic and summing order.
template <uint32_t kLanes>
void InterpolateStepsFor(const RampEntry* c, const uint32_t* pos, uint32_t n, uint32_t M,
                         RampEntry* t) {
  // Fixed-size stack arrays indexed by stop, so n must not exceed RFILLMODE_MAX_STOPS.
  // FillRampEntries checks this before it gets here.
  double p[RFILLMODE_MAX_STOPS];
  double lanes[RFILLMODE_MAX_STOPS][kLanes];
  for (uint32_t k = 0; k < n; ++k) {
    p[k] = static_cast<double>(pos[k]);
    for (uint32_t l = 0; l < kLanes; ++l) lanes[k][l] = c[k].lane[l];
  }
  // Width of one step on the position axis. With the last stop at 100 and M = 5, w is 25 and step
  // 1 covers 12.5 to 37.5. The caller makes sure that M is above 2 and the last position is not 0,
  // as w is also the divisor of the mean.
  const double w = p[n - 1] / static_cast<double>(M - 1);
  uint32_t first = 0;  // first segment that can overlap the current stretch
  // Entries 0 and M - 1 are left out: FillRampEntries sets them to the exact first and last stop
  // colours, where half of the stretch would lie outside the ramp.
  for (uint32_t i = 1; i + 1 < M; ++i) {
    const double lo = (static_cast<double>(i) - 0.5) * w;
    const double hi = (static_cast<double>(i) + 0.5) * w;
    double sum[kLanes] = {};
    while (first + 1 < n && p[first + 1] <= lo) ++first;
    for (uint32_t k = first; k + 1 < n; ++k) {
      const double p0 = p[k], p1 = p[k + 1];
      // Relies on positions in ascending order: once a segment starts at or past the end of the
      // stretch, no later one can overlap it.
      if (p0 >= hi) break;
      // Two stops at the same position form a hard colour edge. The segment between them has no
      // width, adds nothing to the mean, and would divide by zero below.
      if (!(p0 < p1)) continue;
      const double s0 = std::max(lo, p0), s1 = std::min(hi, p1);
      if (!(s0 < s1)) continue;
      const double a = s0 - p0, b = s1 - p0;
      for (uint32_t l = 0; l < kLanes; ++l) {
        const double ck = lanes[k][l], ck1 = lanes[k + 1][l];
        // Exact integral of the linear colour from a to b, both measured from the segment's start.
        // For stops of 0 and 200 at positions 0 and 100 and the stretch 12.5 to 37.5, this is 12.5
        // * (200 * 50 / 100) = 1250, and divided by w = 25 the mean is 50.
        sum[l] += (b - a) / 2 * (2 * ck + (ck1 - ck) * (a + b) / (p1 - p0));
      }
    }
    // A mean of lane values cannot leave 0..65535 but by a rounding error
    // below 0, which must not reach the conversion.
    RampEntry e{};
    for (uint32_t l = 0; l < kLanes; ++l) {
      e.lane[l] = static_cast<uint16_t>(std::max(sum[l] / w, 0.0));
    }
    t[i] = e;
  }
}

void InterpolateSteps(const RampEntry* c, const uint32_t* pos, uint32_t n, uint32_t M,
                      uint32_t laneCount, RampEntry* t) {
  // Turns the run-time lane count into a template argument, so that the inner loops have a fixed
  // length.
  switch (laneCount) {
    case 1: InterpolateStepsFor<1>(c, pos, n, M, t); break;
    case 2: InterpolateStepsFor<2>(c, pos, n, M, t); break;
    case 3: InterpolateStepsFor<3>(c, pos, n, M, t); break;
    default: InterpolateStepsFor<4>(c, pos, n, M, t); break;
  }
}

}  // namespace

// Builds `length` entries from the fill mode's stops in two stages: a table of M = min(steps,
// length) colours, then, if there are fewer steps than entries, a stretch of that table over
// `out`. With steps at or above `length` the table is written straight into `out`. It returns 0 on
// bad arguments, a failed conversion or a failed allocation.
int FillRampEntries(const _RFILLMODE* fm, RampEntry* out, uint32_t length, uint32_t laneCount,
                    StopConverter convert, int evenlySpaced, int reversed,
                    const ColorSystem::ColorContext& ctx) {
  if (fm == nullptr || out == nullptr || convert == nullptr || laneCount == 0 || laneCount > 4) {
    return 0;
  }
  const uint32_t steps = std::min(fm->steps, kMaxRampLength);
  const uint32_t n = fm->stopCount;
  if (steps == 0 || n == 0 || n > RFILLMODE_MAX_STOPS || length == 0) return 0;

  RampEntry c[RFILLMODE_MAX_STOPS];
  // Conversion comes before the temporary table is allocated, so this early return has nothing to
  // free.
  if (convert(c, fm->stops, n, ctx) != 1) return 0;
  const uint32_t* pos = fm->stopPositions;

  const uint32_t M = std::min(steps, length);
  RampEntry* t = out;
  RampEntry* temp = nullptr;
  // Fewer steps than entries: the steps need a table of their own, because the stretch below reads
  // them while it writes `out`.
  if (M < length) {
    temp = RipNewArray<RampEntry>(M);
    if (temp == nullptr) return 0;
    t = temp;
  }

  // Evenly spaced stops map one to one to steps, with no averaging, and steps past the last stop
  // repeat it: 4 stops and 6 steps give c0 c1 c2 c3 c3 c3. If `length` cuts the step count, the
  // positions are used instead.
  if (evenlySpaced && M == steps) {
    for (uint32_t k = 0; k < M; ++k) t[k] = c[std::min(k, n - 1)];
  } else {
    t[0] = c[0];
    if (M > 1) t[M - 1] = c[n - 1];
    if (pos[n - 1] == 0) {
      // Every stop at 0: no stretch to average over.
      for (uint32_t i = 1; i + 1 < M; ++i) t[i] = c[n - 1];
    } else if (M > 2) {
      InterpolateSteps(c, pos, n, M, laneCount, t);
    }
  }

  if (M < length) {
    if (M == 1) {
      std::fill(out, out + length, t[0]);
    } else {
      // Walks the table at a constant rate and truncates, so each step becomes a run of equal
      // entries. For M = 3 and length = 5, r is 0.5 and the result is t0 t0 t1 t1 t2. M < length
      // means length is at least 2, so the divisor is not 0.
      const double r = static_cast<double>(M - 1) / static_cast<double>(length - 1);
      double at = 0;
      out[0] = t[0];
      for (uint32_t j = 1; j + 1 < length; ++j) {
        at += r;
        // The added-up `at` can drift slightly, so the index is held inside the table.
        out[j] = t[std::min(static_cast<uint32_t>(at), M - 1)];
      }
      // The final entry is set directly, because the truncated walk is not sure to arrive at the
      // last step.
      out[length - 1] = t[M - 1];
    }
    delete[] temp;
  }
  // Reversal comes last and works on the finished entries, so a reversed ramp holds exactly the
  // colours of the forward one.
  if (reversed) std::reverse(out, out + length);
  return 1;
}

// Builds the ramp for one pixel kind, with the midpoint as an extra stop. `fm` is changed during
// the call and put back before the return, so nothing else may read this fill mode meanwhile.
int BuildFountainRamp(_RFILLMODE* fm, RampEntry* out, int kind, uint32_t length, int evenlySpaced,
                      int reversed, const ColorSystem::ColorContext& ctx) {
  if (fm == nullptr || out == nullptr) return 0;
  StopConverter convert = StopConverterForKind(kind);
  if (convert == nullptr) return 0;
  const uint32_t n = fm->stopCount;
  if (n > RFILLMODE_MAX_STOPS) return 0;

  // The midpoint: a stop between the first two neighbours of different
  // colour, inserted only while the ramp is built.
  int insertAt = -1;
  CLR_COLORSPEC spareStop;
  uint32_t sparePosition = 0;
  // A midpoint of 50 needs no stop, since linear interpolation already reaches the mean colour
  // halfway.
  if (fm->midpoint != 50 && n >= 2 && n <= 4) {
    for (uint32_t k = 0; k + 1 < n; ++k) {
      int equal = 0;
      // A failure here or in the mixing below can return at once, because the stop list has not
      // been changed yet.
      if (StopsEqualInKind(&equal, kind, fm->stops[k], fm->stops[k + 1], ctx) != 1) return 0;
      if (equal) continue;
      CLR_COLORSPEC mid;
      if (MidpointStopColour(&mid, kind, fm->stops[k], fm->stops[k + 1], ctx) != 1) return 0;
      const int64_t p0 = fm->stopPositions[k], p1 = fm->stopPositions[k + 1];
      const int64_t midpoint = std::clamp(fm->midpoint, 0, 100);
      // Places the mean colour the given percentage of the way from stop k to its neighbour:
      // positions 0 and 200 with midpoint 25 give 50. The product is 64-bit, so large positions do
      // not overflow, and clamping keeps the new stop between its neighbours.
      const uint32_t at = static_cast<uint32_t>((p1 - p0) * midpoint / 100 + p0);
      // The slot past the stops is unused but kept as it was.
      spareStop = fm->stops[n];
      sparePosition = fm->stopPositions[n];
      // Shifts from the top down, so that each stop is copied before its slot is overwritten.
      for (uint32_t j = n; j > k + 1; --j) {
        fm->stops[j] = fm->stops[j - 1];
        fm->stopPositions[j] = fm->stopPositions[j - 1];
      }
      fm->stops[k + 1] = mid;
      fm->stopPositions[k + 1] = at;
      fm->stopCount = n + 1;
      insertAt = static_cast<int>(k + 1);
      break;
    }
  }
  const int ok = FillRampEntries(fm, out, length, LaneCountForKind(kind), convert, evenlySpaced,
                                 reversed, ctx);
  // Runs whether or not the ramp succeeded, and undoes the insertion in reverse: the stops after
  // the midpoint move back down, then the saved slot and the count are restored.
  if (insertAt >= 0) {
    for (uint32_t j = static_cast<uint32_t>(insertAt); j < n; ++j) {
      fm->stops[j] = fm->stops[j + 1];
      fm->stopPositions[j] = fm->stopPositions[j + 1];
    }
    fm->stops[n] = spareStop;
    fm->stopPositions[n] = sparePosition;
    fm->stopCount = n;
  }
  return ok;
}

// ---------------------------------------------------------------------------
// The edge pad.

_RFILLMODE* PrepareFountainRamp(_RS* rs, RasterFountainState* state, bool* allocationFailed) {
  // Cleared first, so that a caller who gets nullptr can tell "no pad applies" from "out of
  // memory". The nullptr returns ahead of RIPSetFillMode leave both the render state and `state`
  // unchanged.
  if (allocationFailed != nullptr) *allocationFailed = false;
  if (rs == nullptr || state == nullptr) return nullptr;
  // A fill mode already held by the state wins over the render state's. As this function stores
  // its padded one there, a second call would start from stops that are padded already.
  _RFILLMODE* fm = state->fillMode != nullptr ? state->fillMode : RIPGetFillMode(rs);
  if (fm == nullptr) return nullptr;
  const uint64_t p = fm->pad;
  const uint32_t n = fm->stopCount;
  const uint32_t type = fm->fillType;
  const uint64_t steps = fm->steps;
  // A pad of 50 or more would make the divisor 50 - p zero or wrap it around. The limit of 254
  // stops leaves room for the two that the positioned branch can add.
  if (p == 0 || p >= 50 || n < 2 || n > 254 || (type == R_FILL_LINEAR && steps == 2)) {
    return nullptr;
  }
  const bool evenly = state->evenlySpaced != 0;
  uint32_t positions[RFILLMODE_MAX_STOPS];
  for (uint32_t k = 0; k < n; ++k) positions[k] = evenly ? k : fm->stopPositions[k];
  // The arithmetic below measures from position 0 and divides by the last position.
  if (positions[0] != 0 || positions[n - 1] == 0) return nullptr;
  const uint64_t last = positions[n - 1];

  // Smallest whole factor that brings the last position to 100 or more, so that the integer pad
  // width is not too coarse: last = 3 gives m = 34 and 3 * 34 = 102.
  uint64_t m = last < 100 ? (last + 99) / last : 1;
  bool limited = false;
  if (m > 1 && evenly) {
    // Largest factor that keeps total + 1 at 256 or below. For p = 30 and last = 1 it is 10300 /
    // 200 = 51, giving span 101, edge 75 and total 251. Since p is below 50, the subtraction
    // cannot go under 0.
    const uint64_t limit = std::max<uint64_t>(1, (25600 - 510 * p) / ((last + 1) * 100));
    if (m > limit) {
      m = limit;
      limited = true;
    }
  }
  uint64_t span = 0, edge = 0, total = 0, offset = 0;
  auto size = [&]() {
    span = (last + 1) * m - 1;
    // Ramp indices are 16-bit: a longer span cannot take a pad.
    if (span > 65535) return false;
    // Makes each edge about p percent of the padded total. With span = 100 and p = 10, edge is
    // 1000 / 80 = 12 and total is 124. A fill that is not linear gets both edges' worth in front
    // of the first stop and none after the last.
    edge = span * p / ((50 - p) * 2);
    if (edge == 0) return false;
    edge = std::min(edge, (65535 - span) / 2);
    total = span + 2 * edge;
    offset = type == R_FILL_LINEAR ? edge : 2 * edge;
    return true;
  };
  if (!size()) return nullptr;

  CLR_COLORSPEC stops[RFILLMODE_MAX_STOPS];
  uint32_t newPositions[RFILLMODE_MAX_STOPS];
  uint32_t count = 0;
  uint64_t newSteps = steps;
  bool stillEven = false;
  // Padding by repetition: the first stop fills the lead-in, each stop appears m times and, for a
  // linear fill, the last one fills the far edge. That makes total + 1 stops at consecutive
  // positions, so the result still counts as evenly spaced, with one step per stop.
  if (evenly && total + 1 <= RFILLMODE_MAX_STOPS) {
    for (uint64_t i = 0; i < offset; ++i) stops[count++] = fm->stops[0];
    for (uint32_t k = 0; k < n; ++k) {
      for (uint64_t i = 0; i < m; ++i) stops[count++] = fm->stops[k];
    }
    if (type == R_FILL_LINEAR) {
      for (uint64_t i = 0; i < edge; ++i) stops[count++] = fm->stops[n - 1];
    }
    for (uint32_t i = 0; i < count; ++i) newPositions[i] = i;
    newSteps = count;
    stillEven = true;
  } else {
    // The lowered factor served only to fit the repeated stops. This branch adds at most two, so
    // it goes back to the full factor and recomputes the sizes.
    if (limited) {
      m = (last + 99) / last;
      if (!size()) return nullptr;
    }
    // A second copy of the first stop at 0 keeps the colour flat up to the shifted one. With span
    // 100, edge 12 and stops at 0 and 100, a linear fill gets positions 0, 12, 112 and 124.
    stops[count] = fm->stops[0];
    newPositions[count++] = 0;
    for (uint32_t k = 0; k < n; ++k) {
      stops[count] = fm->stops[k];
      newPositions[count++] = static_cast<uint32_t>(m * positions[k] + offset);
    }
    if (type == R_FILL_LINEAR) {
      stops[count] = fm->stops[n - 1];
      newPositions[count++] = static_cast<uint32_t>(span + 2 * offset);
    }
    // The stops no longer match steps one to one, so the step count is raised to cover the padded
    // length, up to 65536.
    if (evenly) newSteps = std::max<uint64_t>(newSteps, std::min<uint64_t>(total + 1, 65536));
  }

  _RFILLMODE* working =
      RIPCreateFillMode(type, static_cast<uint32_t>(newSteps), count, stops, newPositions,
                        &fm->startColor, &fm->endColor, fm->angle, fm->centerX, fm->centerY,
                        fm->pad, fm->image, fm->imageProc, fm->fillRule);
  if (working == nullptr) {
    if (allocationFailed != nullptr) *allocationFailed = true;
    return nullptr;
  }
  working->imageProcData = fm->imageProcData;
  working->midpoint = std::clamp(fm->midpoint, 0, 100);
  // The padded mode becomes current, and the one it replaces is both returned and kept in
  // savedFillMode. The step count and spacing flag are updated with it, because BuildGeneratorRamp
  // reads them from `state`, not from the render state.
  _RFILLMODE* previous = RIPSetFillMode(rs, working);
  state->fillMode = working;
  state->savedFillMode = previous;
  state->steps = working->steps;
  state->evenlySpaced = stillEven ? 1 : 0;
  return previous;
}

// ---------------------------------------------------------------------------
// The generators' ramp.

int BuildGeneratorRamp(RasterFountainState* state, int reversed) {
  // Needs state->fillMode, steps, pixelKind and colourContext to be set beforehand. The old ramp
  // stays in place until a new one is complete, so a return of 0 leaves it usable.
  if (state == nullptr || state->fillMode == nullptr) return 0;
  const uint32_t steps = std::min(state->steps, kMaxRampLength);
  if (steps == 0) return 0;
  uint32_t s = state->subSamples;
  const uint32_t axis = std::min(state->axisLength, kMaxRampLength);
  const bool expand = state->antialias != 0 && s >= 2 && axis != 0;
  // An expanded ramp never needs more steps than the axis has pixels: 256 steps over 100 pixels
  // are averaged down to 100 entries before expansion.
  const uint32_t length = expand ? std::min(axis, steps) : steps;

  RampEntry* table = RipNewArray<RampEntry>(length);
  if (table == nullptr) return 0;
  if (BuildFountainRamp(state->fillMode, table, state->pixelKind, length, state->evenlySpaced,
                        reversed, state->colourContext) != 1) {
    delete[] table;
    return 0;
  }
  uint32_t lanes = static_cast<uint32_t>(std::max(state->bytesPerPixel, 0));
  // bytesPerPixel counts two bytes for each component in the 16-bit images, so RGB48's 6 bytes are
  // 3 lanes.
  if (!state->useConverters && state->image != nullptr &&
      (state->image->type == R_IMG_GRAY16 || state->image->type == R_IMG_RGB48)) {
    lanes /= 2;
  }
  lanes = std::min<uint32_t>(lanes, 4);

  auto install = [&](RampEntry* ramp, uint32_t rampLength) {
    delete[] state->ramp;
    state->ramp = ramp;
    state->rampLength = rampLength;
  };
  if (!expand) {
    install(table, length);
    return 1;
  }
  uint64_t N = uint64_t(s) * axis;
  if (N > kMaxRampLength) {
    // Too many samples for the longest allowed ramp: the count per pixel is lowered to what fits.
    // Below 2 there is nothing left to smooth, so the plain step table is installed and subSamples
    // is set to match.
    s = kMaxRampLength / axis;
    if (s < 2) {
      state->subSamples = 1;
      install(table, length);
      return 1;
    }
    N = uint64_t(s) * axis;
  }
  RampEntry* expanded = RipNewArray<RampEntry>(static_cast<size_t>(N));
  if (expanded == nullptr) {
    delete[] table;
    return 0;
  }
  for (uint32_t k = 0; k < axis; ++k) {
    // Maps pixel k to its step: with 3 steps over 6 pixels, pixel 4 takes 4 * 3 / 6 = step 2. All
    // s samples of a pixel start with that one colour.
    const uint16_t index = static_cast<uint16_t>(uint64_t(k) * length / axis);
    std::fill(expanded + uint64_t(k) * s, expanded + uint64_t(k + 1) * s, table[index]);
  }
  if (s < N) {
    // A running box of width s. Every value it subtracts lies behind a
    // position already written, so the unsmoothed values are read from the
    // step table, where index j of the expanded table is step j / s.
    auto original = [&](uint64_t j, uint32_t l) -> int64_t {
      return table[(j / s) * length / axis].lane[l];
    };
    for (uint32_t l = 0; l < lanes; ++l) {
      // The first box covers samples 0 to s - 1, which all belong to pixel 0, hence the plain
      // product.
      int64_t sum = original(0, l) * s;
      for (uint64_t j = 0; j + s < N; ++j) {
        sum += original(j + s, l) - original(j, l);
        // After the update the box holds samples j + 1 to j + s, and its mean goes to the middle.
        // Two pixels of 0 and 100 with s = 4 become 0 0 0 25 50 75 100 100. The samples at both
        // ends that no box centre reaches keep their step colour.
        expanded[j + s / 2 + 1].lane[l] = static_cast<uint16_t>(sum / s);
      }
    }
  }
  delete[] table;
  install(expanded, static_cast<uint32_t>(N));
  // Stores the count actually used, which may be lower than requested, so that it matches the
  // ramp's s entries per pixel.
  state->subSamples = s;
  state->rampLength = static_cast<uint32_t>(N);
  return 1;
}

}  // namespace fills

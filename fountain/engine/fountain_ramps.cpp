// Colour ramps: colours spread along the fountain, written once per fill as
// ready-made pixel values for the image's type, optionally box-filtered over
// sub-steps.
#include <cmath>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include "core/alloc/alloc.h"
#include "fountain/engine/fountain_state.h"
#include "platform/zndclr/fountain_colors.h"

namespace VectorFountain {

namespace {

// C++ division truncates toward zero, so a negative inexact quotient is lowered by one: -7 / 2
// gives -3 and becomes -4. Without this, the positions on both sides of 0 would share colour 0 and
// make it twice as wide. The dividend is 128 bits wide because a position times the colour count
// may not fit 64.
int64_t FloorDiv(__int128 a, int64_t b) {
  __int128 q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return static_cast<int64_t>(q);
}

// Writes colour index(k) for each position k of [first, last) through
// `put`(entry, spec).
template <uint32_t kBytes, class Put>
void WriteEntries(uint8_t* entries, const CLR_COLORSPEC* specs, uint32_t colours, int64_t first,
                  int64_t last, uint32_t total, bool symmetric, uint32_t repeatMode, bool reversed,
                  Put put) {
  for (int64_t k = first; k < last; ++k) {
    const uint32_t i = RampColourIndex(k, colours, total, symmetric, repeatMode, reversed);
    // Position first lands in entry 0, so a ramp can start at a negative position.
    put(entries + (k - first) * kBytes, specs[i]);
  }
}

// Stores the low byte first on any host. SmoothEntries later reads the same bytes as native 16-bit
// words, which agrees on a little-endian machine such as x86.
void PutWord(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

// Centred box filter over `count` entries of kChannels values of type T.
template <class T, int kChannels>
void SmoothEntries(uint8_t* bytes, uint32_t count, uint32_t window) {
  if (window < 2 || count == 0) return;
  // The filter reads from a copy, because the running sum later subtracts values whose places
  // would already hold results. Both vectors may throw bad_alloc, which WriteRampEntries catches.
  std::vector<T> source(size_t{count} * kChannels);
  std::memcpy(source.data(), bytes, source.size() * sizeof(T));
  std::vector<T> out(source.size());
  // The shift equals a division by the window only for a power of two, which is what the set-ups
  // here pass: 1, 32 or the radial kind's doubled count.
  int shift = 0;
  while ((1u << shift) < window) ++shift;
  const int64_t half = window / 2;
  for (int c = 0; c < kChannels; ++c) {
    // Running sum over the window [i - half, i + half - 1] clipped to the ramp.
    uint64_t sum = 0;
    // The window starts empty, with hi one below lo. Each value is added once and subtracted at
    // most once per channel, so the cost does not depend on the window's width.
    int64_t lo = 0, hi = -1;  // current window, inclusive
    for (int64_t i = 0; i < count; ++i) {
      const int64_t wantLo = i - half < 0 ? 0 : i - half;
      const int64_t wantHi = i + half - 1 > int64_t{count} - 1 ? int64_t{count} - 1 : i + half - 1;
      while (hi < wantHi) sum += source[++hi * kChannels + c];
      while (lo < wantLo) sum -= source[lo++ * kChannels + c];
      // Near the ends the window is clipped and the mean is taken over what is left. With a window
      // of 4, entry 0 averages entries 0 and 1 by division, while entry 2 averages 0 to 3 by a
      // shift of 2. The window always holds entry i itself, so n is at least 1.
      const int64_t n = hi - lo + 1;
      const uint64_t mean = n == int64_t{window} ? sum >> shift : sum / uint64_t(n);
      out[i * kChannels + c] = static_cast<T>(mean);
    }
  }
  std::memcpy(bytes, out.data(), out.size() * sizeof(T));
}

}  // namespace

uint32_t RampColourIndex(int64_t k, uint32_t colours, uint32_t total, bool symmetric,
                         uint32_t repeatMode, bool reversed) {
  // A symmetric ramp mirrors positions below 0, so k = -30 takes the colour of k = 30.
  const int64_t kk = symmetric && k < 0 ? -k : k;
  // Spreads the colours evenly over total positions: with 4 colours over 100, position 30 gives
  // 120 / 100 = 1. Unmirrored, -30 gives -2, which the repeat mode then brings into range.
  int64_t i = FloorDiv(static_cast<__int128>(kk) * colours, total);
  if (repeatMode == 0) {
    i = i < 0 ? 0 : (i >= colours ? int64_t{colours} - 1 : i);
  } else {
    // Mode 1 runs back and forth without doubling the end colours: 4 colours have period 6, giving
    // 0 1 2 3 2 1, where i = 4 turns into 6 - 4 = 2. Other non-zero modes start again from colour
    // 0 after the last.
    const int64_t m = repeatMode == 1 ? 2 * int64_t{colours} - 2 : int64_t{colours};
    // A single colour in mode 1 has period 0, which must not reach the remainder below.
    if (m <= 0) {
      i = 0;
    } else {
      i %= m;
      // The remainder of a negative number is zero or negative in C++, so it is moved up into the
      // period.
      if (i < 0) i += m;
      if (i >= colours) i = m - i;
    }
  }
  // The reversal comes last, when i is already within 0 to colours - 1, so the result stays in
  // range too.
  if (reversed) i = int64_t{colours} - 1 - i;
  return static_cast<uint32_t>(i);
}

void WriteRampCMYK(uint8_t* e, const CLR_COLORSPEC* s, uint32_t n, int64_t first, int64_t last,
                   uint32_t total, bool sym, uint32_t mode, bool rev) {
  WriteEntries<4>(e, s, n, first, last, total, sym, mode, rev,
                  [](uint8_t* p, const CLR_COLORSPEC& c) {
                    p[0] = c.GetCyan255();
                    p[1] = c.GetMagenta255();
                    p[2] = c.GetYellow255();
                    p[3] = c.GetBlack255();
                  });
}

void WriteRampRGB(uint8_t* e, const CLR_COLORSPEC* s, uint32_t n, int64_t first, int64_t last,
                  uint32_t total, bool sym, uint32_t mode, bool rev) {
  WriteEntries<3>(e, s, n, first, last, total, sym, mode, rev,
                  [](uint8_t* p, const CLR_COLORSPEC& c) {
                    // The bytes go blue, green, red, the reverse of the order in WriteRampRGBA.
                    p[0] = c.GetBlue();
                    p[1] = c.GetGreen();
                    p[2] = c.GetRed();
                  });
}

void WriteRampGray(uint8_t* e, const CLR_COLORSPEC* s, uint32_t n, int64_t first, int64_t last,
                   uint32_t total, bool sym, uint32_t mode, bool rev) {
  WriteEntries<1>(e, s, n, first, last, total, sym, mode, rev,
                  [](uint8_t* p, const CLR_COLORSPEC& c) { p[0] = c.GetGray(); });
}

void WriteRampLab(uint8_t* e, const CLR_COLORSPEC* s, uint32_t n, int64_t first, int64_t last,
                  uint32_t total, bool sym, uint32_t mode, bool rev) {
  WriteEntries<3>(e, s, n, first, last, total, sym, mode, rev,
                  [](uint8_t* p, const CLR_COLORSPEC& c) {
                    p[0] = c.GetLAB255L();
                    p[1] = c.GetLAB255a();
                    p[2] = c.GetLAB255b();
                  });
}

void WriteRampRGB16(uint8_t* e, const CLR_COLORSPEC* s, uint32_t n, int64_t first, int64_t last,
                    uint32_t total, bool sym, uint32_t mode, bool rev) {
  WriteEntries<6>(e, s, n, first, last, total, sym, mode, rev,
                  [](uint8_t* p, const CLR_COLORSPEC& c) {
                    // Three words make a 6-byte entry, blue first as in the 8-bit form.
                    PutWord(p, c.GetBlue16());
                    PutWord(p + 2, c.GetGreen16());
                    PutWord(p + 4, c.GetRed16());
                  });
}

void WriteRampGray16(uint8_t* e, const CLR_COLORSPEC* s, uint32_t n, int64_t first, int64_t last,
                     uint32_t total, bool sym, uint32_t mode, bool rev) {
  WriteEntries<2>(e, s, n, first, last, total, sym, mode, rev,
                  [](uint8_t* p, const CLR_COLORSPEC& c) { PutWord(p, c.GetGray16()); });
}

void WriteRampRGBA(uint8_t* e, const CLR_COLORSPEC* s, uint32_t n, int64_t first, int64_t last,
                   uint32_t total, bool sym, uint32_t mode, bool rev) {
  WriteEntries<4>(e, s, n, first, last, total, sym, mode, rev,
                  [](uint8_t* p, const CLR_COLORSPEC& c) {
                    p[0] = c.GetRed();
                    p[1] = c.GetGreen();
                    p[2] = c.GetBlue();
                    // The fourth byte is constant, so smoothing leaves it at 255: the mean of
                    // equal values is that value, in clipped windows too.
                    p[3] = 255;
                  });
}

void WriteRampBGRA(uint8_t* e, const CLR_COLORSPEC* s, uint32_t n, int64_t first, int64_t last,
                   uint32_t total, bool sym, uint32_t mode, bool rev) {
  WriteEntries<4>(e, s, n, first, last, total, sym, mode, rev,
                  [](uint8_t* p, const CLR_COLORSPEC& c) {
                    p[0] = c.GetBlue();
                    p[1] = c.GetGreen();
                    p[2] = c.GetRed();
                    p[3] = 255;
                  });
}

void SmoothRamp8x1(uint8_t* e, uint32_t n, uint32_t w) { SmoothEntries<uint8_t, 1>(e, n, w); }
void SmoothRamp8x2(uint8_t* e, uint32_t n, uint32_t w) { SmoothEntries<uint8_t, 2>(e, n, w); }
void SmoothRamp8x3(uint8_t* e, uint32_t n, uint32_t w) { SmoothEntries<uint8_t, 3>(e, n, w); }
void SmoothRamp8x4(uint8_t* e, uint32_t n, uint32_t w) { SmoothEntries<uint8_t, 4>(e, n, w); }
void SmoothRamp16x1(uint8_t* e, uint32_t n, uint32_t w) { SmoothEntries<uint16_t, 1>(e, n, w); }
void SmoothRamp16x3(uint8_t* e, uint32_t n, uint32_t w) { SmoothEntries<uint16_t, 3>(e, n, w); }

// Makes the colours, converts them to the image's type, writes one entry per position and only
// then smooths. On false the entries may be partly written, so the caller has to drop them.
bool WriteRampEntries(FountainFillState& state, uint32_t colours, uint32_t subSteps, int64_t first,
                      int64_t last, uint32_t total, uint8_t* entries, uint32_t count,
                      bool symmetric, uint32_t repeatMode, bool reversed) {
  if (colours == 0 || total == 0 || !state.colors) return false;
  std::unique_ptr<CLR_COLORSPEC[]> specs(
      CMGMakeInterColorSpecs(*state.colors, colours, state.colorContext, false));
  if (!specs) return false;
  // Kinds 29 and 30 are filled from the same red, green and blue getters as kind 5, so their
  // colours are converted to type 5 and only the writer differs.
  const uint16_t target =
      static_cast<uint16_t>(state.pixelKind == 29 || state.pixelKind == 30 ? 5 : state.pixelKind);
  for (uint32_t i = 0; i < colours; ++i) {
    // Colours already of the target type skip the conversion; the others are converted in place.
    if (specs[i].GetType() != target &&
        !WClrConvert::ConvertColorSpec(specs[i], target, specs[i], state.colorContext)) {
      return false;
    }
  }
  RampWriter writer = nullptr;
  switch (state.pixelKind) {
    case 3: writer = WriteRampCMYK; break;
    case 5: writer = WriteRampRGB; break;
    case 9: writer = WriteRampGray; break;
    case 18: writer = WriteRampLab; break;
    case 23: writer = WriteRampRGB16; break;
    case 24: writer = WriteRampGray16; break;
    case 29: writer = WriteRampRGBA; break;
    case 30: writer = WriteRampBGRA; break;
    default: return false;
  }
  try {
    writer(entries, specs.get(), colours, first, last, total, symmetric, repeatMode, reversed);
    if (subSteps > 1) {
      const uint32_t bpp = state.bytesPerPixel;
      // The sample width decides the filter, not the entry size alone: averaging 16-bit samples
      // byte by byte would lose the carries between their halves.
      if (state.sixteenBit) {
        if (bpp == 2)
          SmoothRamp16x1(entries, count, subSteps);
        else if (bpp == 6)
          SmoothRamp16x3(entries, count, subSteps);
        else
          return false;
      } else {
        switch (bpp) {
          case 1: SmoothRamp8x1(entries, count, subSteps); break;
          case 2: SmoothRamp8x2(entries, count, subSteps); break;
          case 3: SmoothRamp8x3(entries, count, subSteps); break;
          case 4: SmoothRamp8x4(entries, count, subSteps); break;
          default: return false;
        }
      }
    }
  } catch (const std::bad_alloc&) { return false; }
  return true;
}

bool BuildFountainRamp(FountainFillState& state, double length, double u0, double u1,
                       uint32_t subSteps, bool symmetric, bool reversed) {
  if (!std::isfinite(length) || !std::isfinite(u0) || !std::isfinite(u1)) return false;
  // Lengths beyond this cannot give a ramp within kMaxRampEntries anyway.
  if (std::fabs(length) > 1e15) return false;
  // The rounded length is the number of ramp positions per unit of t, and is kept at 1 or more so
  // that a zero length still gives a ramp.
  int64_t n = RoundHalfAway(length);
  if (n < 1) n = 1;
  // Without a step count 256 colours are used, but no more than there are positions. The floor of
  // 2 comes last and wins: length 1 still gets two colours.
  int64_t colours = state.steps > 0 ? state.steps : 256;
  if (colours > n) colours = n;
  if (colours < 2) colours = 2;
  const uint32_t s = state.smooth ? subSteps : 1;
  const int64_t total = n * int64_t{s};
  // WriteRampEntries takes the total as 32 bits, so a larger one is refused before it could be cut
  // off.
  if (total > int64_t{UINT32_MAX}) return false;
  // The covered range is widened to whole positions, with one more at the top. Length 100, u0 = 0,
  // u1 = 1.5 and 32 sub-steps give lo = 0, hi = 151 and 151 * 32 = 4832 entries.
  const double lo = std::floor(double(n) * u0);
  const double hi = std::ceil(double(n) * u1 + 1.0);
  // Below 2^52 whole numbers are exact in a double, and multiplied by at most 64 sub-steps they
  // still fit an int64_t.
  if (!(std::fabs(lo) < 0x1p52) || !(std::fabs(hi) < 0x1p52)) return false;
  const int64_t first = static_cast<int64_t>(lo * s);
  const int64_t last = static_cast<int64_t>(hi * s);
  const int64_t count = last - first;
  if (count < 1 || count > kMaxRampEntries) return false;
  // The ramp stays local until it is complete, so a failure below leaves state.ramps as it was.
  FountainRamp ramp;
  ramp.entries.reset(static_cast<uint8_t*>(RipCalloc(size_t(count), state.bytesPerPixel)));
  if (!ramp.entries) return false;
  ramp.subSteps = s;
  ramp.count = static_cast<uint32_t>(count);
  // This is the t of entry 0, and scale is the number of entries per unit of t; a lookup subtracts
  // the one and multiplies by the other. With n = 100, one sub-step and u0 = -0.25, lo is -25 and
  // the offset -0.25.
  ramp.offset = lo * s / double(total);
  ramp.scale = double(total);
  // The two low bits of flags are the repeat mode: 0 holds the end colours, 1 runs back and forth,
  // 2 and 3 both start over.
  if (!WriteRampEntries(state, static_cast<uint32_t>(colours), s, first, last,
                        static_cast<uint32_t>(total), ramp.entries.get(), ramp.count, symmetric,
                        state.flags & 3u, reversed)) {
    return false;
  }
  try {
    state.ramps.push_back(std::move(ramp));
  } catch (const std::bad_alloc&) { return false; }
  return true;
}

}  // namespace VectorFountain

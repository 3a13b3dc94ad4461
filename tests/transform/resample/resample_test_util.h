// Helpers of the resampler tests: images filled from byte vectors, and a
// reference resampler written straight from the filter formulas, one
// horizontal and one vertical pass over whole images, without blocks.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/image.h"
#include "qmkrip/transform.h"

namespace resample_test {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// Provides the test pixels and the slow but plain resampler that results are measured against.
// TypeInfo tells how a pixel is laid out, RandomPixels fills bytes to match, and Plane holds an
// image as tight rows. Reference::Run cuts the area and the valid source range, sends each row
// through Line, rounds where the type needs it, and sends the resulting columns through Line
// again. The coverage of the first pass acts as the mask of the second. Both passes thus share one
// set of formulas.
inline int64_t RectW(const RECT& r) { return int64_t{r.right} - r.left + 1; }
// Edges are inclusive and top is the larger row: RECT{5, 20, 30, 10} is 26 wide and 11 high.
// Subtracting in 64 bits avoids overflow for extreme edges.
inline int64_t RectH(const RECT& r) { return int64_t{r.top} - r.bottom + 1; }

struct TypeInfo {
  uint32_t type;
  int channels;
  int channelBytes;  // 1, 2, or 4 (float)
  int Bytes() const { return channels * channelBytes; }
};

// The list is built on the first call and lives until the program ends, so the reference stays
// valid. Its float type has one channel, which Channel and Store rely on.
inline const std::vector<TypeInfo>& ClassTypes() {
  static const std::vector<TypeInfo> types = {
      {R_IMG_CMYK32, 4, 1}, {R_IMG_RGB24, 3, 1},  {R_IMG_GRAY8, 1, 1},  {R_IMG_CMYK64, 4, 2},
      {R_IMG_RGB48, 3, 2},  {R_IMG_GRAY16, 1, 2}, {R_IMG_FLOAT32, 1, 4}};
  return types;
}

// Random pixel bytes of an image of the type: floats in [0, 1].
inline std::vector<uint8_t> RandomPixels(const TypeInfo& t, int32_t w, int32_t h,
                                         std::mt19937& rng) {
  std::vector<uint8_t> bytes(static_cast<size_t>(w) * h * t.Bytes());
  if (t.channelBytes == 4) {
    // Floats are drawn as numbers, since random bytes could form NaN or infinity and spoil the
    // sums.
    std::uniform_real_distribution<float> d(0.0f, 1.0f);
    for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
      const float v = d(rng);
      std::memcpy(&bytes[i], &v, 4);
    }
  } else {
    for (uint8_t& b : bytes) b = static_cast<uint8_t>(rng());
  }
  return bytes;
}

// "equal", or where two pixel vectors of images `width` pixels of `bytes`
// wide first differ.
inline std::string FirstDifference(const std::vector<uint8_t>& got,
                                   const std::vector<uint8_t>& want, int32_t width, int bytes) {
  // Checked first, because the loop indexes both vectors by the size of one.
  if (got.size() != want.size()) return "sizes differ";
  for (size_t i = 0; i < got.size(); ++i) {
    if (got[i] != want[i]) {
      // For RGB24 rows 10 wide, byte 37 is byte 1 of pixel 12, reported as pixel (2, 1).
      const size_t pixel = i / static_cast<size_t>(bytes);
      return "pixel (" + std::to_string(pixel % width) + ", " + std::to_string(pixel / width) +
             ") byte " + std::to_string(i % bytes) + ": " + std::to_string(got[i]) +
             " instead of " + std::to_string(want[i]);
    }
  }
  return "equal";
}

// A whole image held as bytes, rows bottom-up without padding.
struct Plane {
  int32_t width = 0, height = 0, bytes = 1;
  std::vector<uint8_t> data;
  // No bounds check: x and y must lie inside the plane. In an RGB24 plane 10 wide, (2, 1) starts
  // at byte 36.
  uint8_t* At(int64_t x, int64_t y) { return &data[(static_cast<size_t>(y) * width + x) * bytes]; }
  const uint8_t* At(int64_t x, int64_t y) const {
    return &data[(static_cast<size_t>(y) * width + x) * bytes];
  }
};

// One value of the reference along a line: the pixel (if any) and coverage.
struct RefValue {
  // Channel values in the type's own units, such as 0 to 255 for bytes, not scaled to 1.
  std::vector<float> channels;
  // False means there was nothing to sample; the destination pixel then keeps its bytes.
  bool has = false;
  // Mean mask weight from 0 to 255, or 255 for a value found without a mask.
  uint8_t coverage = 0;
};

// Copies wider values out with memcpy, since p need not be aligned for them. Both integer widths
// fit a float exactly. For the float type c is ignored.
inline float Channel(const TypeInfo& t, const uint8_t* p, int c) {
  if (t.channelBytes == 1) return p[c];
  if (t.channelBytes == 2) {
    uint16_t v;
    std::memcpy(&v, p + 2 * c, 2);
    return v;
  }
  float v;
  std::memcpy(&v, p, 4);
  return v;
}

// Takes the finished quotient. Integers are rounded by adding 0.5 and truncating: 149.6 becomes
// 150. Floats are stored as they are, without a clamp.
inline void Store(const TypeInfo& t, uint8_t* p, int c, float sumOverW) {
  if (t.channelBytes == 4) {
    std::memcpy(p, &sumOverW, 4);
    return;
  }
  const float max = t.channelBytes == 1 ? 255.0f : 65535.0f;
  float v = sumOverW + 0.5f;
  // The cubic's negative weights can push a value past either end. The clamp must come before the
  // cast, because converting a negative float to unsigned is undefined.
  v = v < 0 ? 0 : (v > max ? max : v);
  const auto i = static_cast<uint32_t>(v);
  if (t.channelBytes == 1) {
    p[c] = static_cast<uint8_t>(i);
  } else {
    const auto w = static_cast<uint16_t>(i);
    std::memcpy(p + 2 * c, &w, 2);
  }
}

// The reference: `src` resampled onto `dst` in place (the area only).
struct Reference {
  TypeInfo type;
  // 1 takes one pixel, 2 is linear when enlarging and exact area when reducing, 3 is the tent, 4
  // the cubic.
  uint32_t mode;
  // srcRect and dstRect together set the scale; clip only limits what is written and doesn't shift
  // the sampling.
  RECT srcRect, dstRect, clip;
  const Plane* srcMask = nullptr;  // with its rectangle
  RECT srcMaskRect{};
  Plane* dstMask = nullptr;
  RECT dstMaskRect{};
  bool tiledCubic = false;  // set by Run: 8-bit cubic enlargement without masks

  // One line: samples get(k) for k in [vmin, vmax] (relative to the source
  // rectangle's start), mask bytes mget(k) or null; output d of dLen.
  template <class Get, class MaskGet>
  RefValue Line(int64_t d, int64_t sLen, int64_t dLen, int64_t vmin, int64_t vmax, Get get,
                MaskGet mget, bool masked) const {
    RefValue out;
    out.channels.assign(static_cast<size_t>(type.channels), 0.0f);
    const int n = type.channels;
    // Happens when the source rectangle lies beside the image or its mask. The clamps below also
    // need vmin <= vmax.
    if (vmin > vmax) return out;
    // Equal lengths copy the sample in every mode, so no filter can blur it and a mask byte passes
    // through unchanged.
    if (sLen == dLen) {
      if (d < vmin || d > vmax) return out;
      out.coverage = masked ? mget(d) : 255;
      if (masked && out.coverage == 0) return out;
      const uint8_t* p = get(d);
      for (int c = 0; c < n; ++c) out.channels[c] = Channel(type, p, c);
      out.has = true;
      return out;
    }
    const bool floatType = type.channelBytes == 4;
    if (mode == 2 && sLen < dLen) {
      // Linear: the output's centre between two source centres.
      const int64_t nn = d * sLen + (dLen + sLen) / 2;
      int64_t i0 = nn / dLen - 1, r = nn % dLen;
      if (i0 + 1 < vmin || i0 > vmax) return out;  // both neighbours missing
      // If only one neighbour is missing, the edge sample stands in for it and takes both weights.
      const int64_t a = std::clamp(i0, vmin, vmax), b = std::clamp(i0 + 1, vmin, vmax);
      int64_t wa = dLen - r, wb = r;
      if (masked) {
        wa *= mget(a);
        wb *= mget(b);
      }
      // Without a mask S equals dLen, with one it is at most 255 * dLen; S / dLen is therefore the
      // mean mask value.
      const int64_t S = wa + wb;
      out.coverage = masked ? static_cast<uint8_t>(
                                  S > 0 ? std::min<int64_t>(255, (2 * S + dLen) / (2 * dLen)) : 0)
                            : 255;
      if (S <= 0) return out;
      for (int c = 0; c < n; ++c) {
        const float va = Channel(type, get(a), c), vb = Channel(type, get(b), c);
        if (floatType) {
          out.channels[c] =
              (va * static_cast<float>(wa) + vb * static_cast<float>(wb)) / static_cast<float>(S);
        } else {
          const int64_t num = static_cast<int64_t>(va) * wa + static_cast<int64_t>(vb) * wb;
          // Rounds num / S to nearest in integers: 100 and 200 with weights 3 and 1 give num = 500
          // and S = 4, so 1004 / 8 = 125.
          out.channels[c] = static_cast<float>((2 * num + S) / (2 * S));
        }
      }
      out.has = true;
      return out;
    }
    if (mode == 2) {
      // Exact area: the output covers [d sLen / dLen, (d + 1) sLen / dLen).
      const int64_t lo = d * sLen, hi = (d + 1) * sLen;  // in units of 1 / dLen
      int64_t W = 0, M = 0;
      std::vector<int64_t> isum(static_cast<size_t>(n), 0);
      std::vector<float> fsum(static_cast<size_t>(n), 0.0f);
      for (int64_t k = std::max(lo / dLen, vmin); k <= std::min((hi - 1) / dLen, vmax); ++k) {
        const int64_t w = std::min(hi, (k + 1) * dLen) - std::max(lo, k * dLen);
        if (w <= 0) continue;
        int64_t wk = w;
        if (masked) {
          const uint8_t m = mget(k);
          // Skipped before M grows, so coverage is the mean over the pixels with a nonzero mask
          // only. The float filters below count such pixels in M.
          if (m == 0) continue;
          M += w;
          wk *= m;
        }
        W += wk;
        for (int c = 0; c < n; ++c) {
          const float v = Channel(type, get(k), c);
          if (floatType) {
            fsum[c] += static_cast<float>(wk) * v;
          } else {
            isum[c] += wk * static_cast<int64_t>(v);
          }
        }
      }
      out.coverage =
          masked ? static_cast<uint8_t>(M > 0 ? std::min<int64_t>(255, (2 * W + M) / (2 * M)) : 0)
                 : 255;
      if (W <= 0) return out;
      for (int c = 0; c < n; ++c) {
        out.channels[c] = floatType ? fsum[c] / static_cast<float>(W)
                                    : static_cast<float>((2 * isum[c] + W) / (2 * W));
      }
      out.has = true;
      return out;
    }
    if (tiledCubic) {
      // The 256-phase table of the tiled path: output d at p + r / dLen.
      const int64_t pos = d * sLen / dLen, r = d * sLen % dLen;
      // The fraction is cut down to a multiple of 1 / 256: r = 1 of dLen = 3 gives phase 85, so t
      // is about 0.332 and not a third. Using the exact fraction would change the weights.
      const float t = static_cast<float>((256 * r) / dLen) * 0.00390625f;
      const float a = -0.5f, t2 = t * t, t3 = t2 * t;
      // Weights for the pixels at pos - 1 to pos + 2. At t = 0.5 they are -0.0625, 0.5625, 0.5625
      // and -0.0625, which add up to 1.
      const float w[4] = {a * t * (t - 1) * (t - 1), (a + 2) * t3 - (a + 3) * t2 + 1,
                          -(a + 2) * t3 + (2 * a + 3) * t2 - a * t, a * t2 * (1 - t)};
      float total = 0;
      std::vector<float> sum(static_cast<size_t>(n), 0.0f);
      for (int i = 0; i < 4; ++i) {
        const int64_t k = pos - 1 + i;
        // Taps outside the range are dropped; dividing by the sum of the others makes up for them.
        if (k < vmin || k > vmax) continue;
        for (int c = 0; c < n; ++c) sum[c] += w[i] * Channel(type, get(k), c);
        total += w[i];
      }
      if (!(total > 1e-6f)) return out;
      for (int c = 0; c < n; ++c) out.channels[c] = sum[c] / total;
      out.has = true;
      out.coverage = 255;
      return out;
    }
    // Point, tent and cubic weights around u = d * scale.
    const float scale = static_cast<float>(sLen) / static_cast<float>(dLen);
    // When reducing, the filter is stretched by the scale so that it spans all source pixels
    // between outputs; when enlarging it keeps its own width.
    const float fs = std::max(scale, 1.0f);
    const float s = fs * (mode == 1 ? 0.0f : (mode == 4 ? 2.0f : 1.0f));
    const float u = static_cast<float>(d) * scale;
    const int64_t hi = std::min<int64_t>(vmax, static_cast<int64_t>(std::floor(u + s)));
    // Point sampling has s = 0, so for u = 2.5 the ceiling 3 would lie above hi = 2 and leave
    // nothing. The smaller of the two picks pixel 2. For the tent with lengths 90 and 31, d = 10
    // gives u = 29.03 and pixels 27 to 31.
    const int64_t lo = std::max<int64_t>(
        vmin, static_cast<int64_t>(std::trunc(std::min(std::floor(u + s), std::ceil(u - s)))));
    float W = 0, M = 0;
    std::vector<float> sum(static_cast<size_t>(n), 0.0f);
    for (int64_t k = lo; k <= hi; ++k) {
      const float x = std::fabs(static_cast<float>(k) - u) / fs;
      float w;
      if (mode == 1) {
        w = 1;
      } else if (mode != 4) {
        if (!(x < 1)) continue;
        w = 1 - x;
      } else if (x < 1) {
        w = 1.5f * x * x * x - 2.5f * x * x + 1;
      } else if (x < 2) {
        w = -0.5f * x * x * x + 2.5f * x * x - 4 * x + 2;
      } else {
        continue;
      }
      if (masked) {
        // Added before the mask is looked at, so masked-out pixels lower the coverage: equal
        // weights with masks 255 and 0 give 128.
        M += w;
        const uint8_t m = mget(k);
        if (m == 0) continue;
        w = w * static_cast<float>(m);
      }
      W += w;
      for (int c = 0; c < n; ++c) sum[c] += w * Channel(type, get(k), c);
    }
    if (masked) {
      // The quotient is used only if both sums exceed 1e-6. It can pass 255 when pixels under
      // negative cubic weights are masked out, hence the clamp.
      float cv = W / M + 0.5f;
      out.coverage =
          (W > 1e-6f && M > 1e-6f) ? static_cast<uint8_t>(cv >= 255 ? 255 : (cv > 0 ? cv : 0)) : 0;
    } else {
      out.coverage = 255;
    }
    // A sum near zero or below, possible with negative weights, counts as no value instead of
    // being divided by.
    if (!(W > 1e-6f)) return out;
    for (int c = 0; c < n; ++c) out.channels[c] = sum[c] / W;
    out.has = true;
    return out;
  }

  void Run(const Plane& src, Plane& dst) {
    const int bpp = type.Bytes();
    RECT area{0, dst.height - 1, dst.width - 1, 0};
    // Intersects two inclusive rectangles. Top takes the minimum and bottom the maximum because
    // rows count upwards. Disjoint inputs give crossed edges, which the test after the cuts
    // catches.
    auto cut = [](RECT a, const RECT& b) {
      return RECT{std::max(a.left, b.left), std::min(a.top, b.top), std::min(a.right, b.right),
                  std::max(a.bottom, b.bottom)};
    };
    area = cut(area, clip);
    if (dstMask) area = cut(area, dstMaskRect);
    area = cut(area, dstRect);
    if (area.right < area.left || area.top < area.bottom) return;
    const int64_t sW = int64_t{srcRect.right} - srcRect.left + 1,
                  sH = int64_t{srcRect.top} - srcRect.bottom + 1;
    const int64_t dW = int64_t{dstRect.right} - dstRect.left + 1,
                  dH = int64_t{dstRect.top} - dstRect.bottom + 1;
    // Valid source samples, absolute.
    int64_t vx0 = std::max<int64_t>(srcRect.left, 0),
            vx1 = std::min<int64_t>(srcRect.right, src.width - 1);
    int64_t vy0 = std::max<int64_t>(srcRect.bottom, 0),
            vy1 = std::min<int64_t>(srcRect.top, src.height - 1);
    // A source pixel counts only where both the mask's rectangle and its actual pixels reach,
    // which also keeps the mask reads in bounds.
    if (srcMask) {
      vx0 = std::max<int64_t>({vx0, srcMaskRect.left});
      vx1 = std::min<int64_t>(
          {vx1, srcMaskRect.right, int64_t{srcMaskRect.left} + srcMask->width - 1});
      vy0 = std::max<int64_t>({vy0, srcMaskRect.bottom});
      vy1 = std::min<int64_t>(
          {vy1, srcMaskRect.top, int64_t{srcMaskRect.bottom} + srcMask->height - 1});
    }
    const bool masked = srcMask != nullptr;
    // Must be set before the first Line call, which reads it. Both directions must enlarge or stay
    // equal.
    tiledCubic =
        mode == 4 && type.channelBytes == 1 && !srcMask && !dstMask && dW >= sW && dH >= sH;
    // True where Line already yields whole numbers for integer types, by integer rounding or by
    // copying.
    const bool intH = (sW != dW && mode == 2) || sW == dW;
    const bool intV = (sH != dH && mode == 2) || sH == dH;
    // Horizontal pass over the valid rows: dW columns.
    std::vector<RefValue> inter(static_cast<size_t>(dW) *
                                static_cast<size_t>(std::max<int64_t>(0, vy1 - vy0 + 1)));
    for (int64_t y = vy0; y <= vy1; ++y) {
      // Only columns of the area are computed, but they are indexed by d within the full dW.
      for (int64_t d = area.left - dstRect.left; d <= area.right - dstRect.left; ++d) {
        RefValue v = Line(
            d, sW, dW, vx0 - srcRect.left, vx1 - srcRect.left,
            [&](int64_t k) { return src.At(k + srcRect.left, y); },
            [&](int64_t k) {
              return *srcMask->At(k + srcRect.left - srcMaskRect.left, y - srcMaskRect.bottom);
            },
            masked);
        // Integer classes keep whole values between the passes.
        if (v.has && type.channelBytes != 4 && !intH) {
          std::vector<uint8_t> px(static_cast<size_t>(bpp));
          for (int c = 0; c < type.channels; ++c) Store(type, px.data(), c, v.channels[c]);
          for (int c = 0; c < type.channels; ++c) v.channels[c] = Channel(type, px.data(), c);
        }
        inter[static_cast<size_t>(d) + static_cast<size_t>(y - vy0) * dW] = v;
      }
    }
    std::vector<uint8_t> px(static_cast<size_t>(bpp));
    for (int64_t d = area.left - dstRect.left; d <= area.right - dstRect.left; ++d) {
      // Without a source mask a column without a value has none on any row.
      if (!masked && (vy0 > vy1 || !inter[static_cast<size_t>(d)].has)) continue;
      for (int64_t e = area.bottom - dstRect.bottom; e <= area.top - dstRect.bottom; ++e) {
        const RefValue* col = inter.data() + d;
        std::vector<uint8_t> pix(static_cast<size_t>(bpp) *
                                 static_cast<size_t>(std::max<int64_t>(1, vy1 - vy0 + 1)));
        // The intermediate column as pixel bytes, so that the line reads it as any image.
        for (int64_t y = vy0; y <= vy1; ++y) {
          // A value that is missing here has zero channels and, under a mask, zero coverage, so
          // the vertical pass gives it no weight.
          const RefValue& iv = col[static_cast<size_t>(y - vy0) * dW];
          for (int c = 0; c < type.channels; ++c) {
            if (type.channelBytes == 4) {
              std::memcpy(&pix[static_cast<size_t>(y - vy0) * bpp], &iv.channels[0], 4);
            } else if (type.channelBytes == 1) {
              pix[static_cast<size_t>(y - vy0) * bpp + c] = static_cast<uint8_t>(iv.channels[c]);
            } else {
              const auto w = static_cast<uint16_t>(iv.channels[c]);
              std::memcpy(&pix[static_cast<size_t>(y - vy0) * bpp + 2 * c], &w, 2);
            }
          }
        }
        RefValue v = Line(
            e, sH, dH, vy0 - srcRect.bottom, vy1 - srcRect.bottom,
            [&](int64_t k) { return &pix[static_cast<size_t>(k + srcRect.bottom - vy0) * bpp]; },
            [&](int64_t k) {
              return col[static_cast<size_t>(k + srcRect.bottom - vy0) * dW].coverage;
            },
            masked);
        const int64_t x = d + dstRect.left, y = e + dstRect.bottom;
        if (v.has) {
          for (int c = 0; c < type.channels; ++c) {
            if (intV && type.channelBytes != 4) {
              // Takes back the 0.5 that Store adds, as the value is already whole: 125 goes in as
              // 124.5 and comes out as 125.
              Store(type, px.data(), c, v.channels[c] - 0.5f);
            } else {
              Store(type, px.data(), c, v.channels[c]);
            }
          }
          std::memcpy(dst.At(x, y), px.data(), static_cast<size_t>(bpp));
        }
        if (dstMask) {
          const int64_t mx = x - dstMaskRect.left, my = y - dstMaskRect.bottom;
          // The area was cut to the mask's rectangle, but the mask may hold fewer pixels than that
          // rectangle spans.
          if (mx >= 0 && my >= 0 && mx < dstMask->width && my < dstMask->height) {
            // With a source mask the coverage is written even if it is 0 and the pixel was left
            // alone. Without one, the byte becomes 255 where a pixel was written and is otherwise
            // kept.
            if (masked) {
              *dstMask->At(mx, my) = v.coverage;
            } else if (v.has) {
              *dstMask->At(mx, my) = 255;
            }
          }
        }
      }
    }
  }
};

}  // namespace resample_test

// The Porter-Duff operators of RIPCompositeImages: per operator an alpha
// operator (the two alphas give the result alpha and the two weights) and a
// blend of one 8-bit or 16-bit channel by those weights.
#pragma once

#include <cstdint>

#include "core/startup/tables.h"
#include "qmkrip/effects.h"

inline constexpr int kCompositeOperatorCount = 13;

// aD, aS → the result alpha; the weights wD, wS (left as they were by
// operators 0, 1 and 2).
using CompositeAlphaOp = uint8_t (*)(uint32_t aD, uint32_t aS, uint32_t* wD, uint32_t* wS);
// d, s, wD, wS → the channel value.
using CompositeBlendOp8 = uint8_t (*)(uint32_t d, uint32_t s, uint32_t wD, uint32_t wS);
using CompositeBlendOp16 = uint16_t (*)(uint32_t d, uint32_t s, uint32_t wD, uint32_t wS);

extern const CompositeAlphaOp CompositeAlphaOps[kCompositeOperatorCount];
extern const CompositeBlendOp8 CompositeBlend8[kCompositeOperatorCount];
extern const CompositeBlendOp16 CompositeBlend16[kCompositeOperatorCount];

// The weighted mean of a channel with maximum M (255 or 65535):
// floor((P + floor(P' / M)) / W), P = d wD + s wS, W = wD + wS, P' = P - 1
// when P > floor(M W / 2), else P. W is never 0 where it is called (the
// result alpha is then 0 and the colour is not touched); every W is at most
// 65025, so P fits 32 bits for 16-bit channels too.
template <uint32_t M>
inline uint32_t CompositeBlendMean(uint32_t d, uint32_t s, uint32_t wD, uint32_t wS) {
  const uint32_t p = d * wD + s * wS;
  const uint32_t w = wD + wS;
  const uint32_t rounded = p > M * w / 2 ? p - 1 : p;
  return (p + rounded / M) / w;
}

inline uint8_t CompositeBlendMean8(uint32_t d, uint32_t s, uint32_t wD, uint32_t wS) {
  return static_cast<uint8_t>(CompositeBlendMean<255>(d, s, wD, wS));
}
inline uint16_t CompositeBlendMean16(uint32_t d, uint32_t s, uint32_t wD, uint32_t wS) {
  return static_cast<uint16_t>(CompositeBlendMean<65535>(d, s, wD, wS));
}

// What an operator does to the colour where the result alpha is not 0.
enum class CompositeColour { kUnchanged, kSource, kMean };

// The alpha operator of `Op`, inlined; t is Div255Table.
template <int Op>
inline uint32_t CompositeAlpha(const uint8_t* t, uint32_t aD, uint32_t aS, uint32_t& wD,
                               uint32_t& wS) {
  switch (Op) {
    case RIPCOMPOSITE_CLEAR: return 0;
    case RIPCOMPOSITE_SOURCE: return aS;
    case RIPCOMPOSITE_DESTINATION: return aD;
    case RIPCOMPOSITE_SOURCE_OVER:
      wD = (255 - aS) * aD;
      wS = 255 * aS;
      return t[wD + wS];
    case RIPCOMPOSITE_DESTINATION_OVER:
      wD = 255 * aD;
      wS = (255 - aD) * aS;
      return t[wD + wS];
    case RIPCOMPOSITE_SOURCE_IN:
      wD = 0;
      wS = aD * aS;
      return t[wS];
    case RIPCOMPOSITE_DESTINATION_IN:
      wD = aD * aS;
      wS = 0;
      return t[wD];
    case RIPCOMPOSITE_SOURCE_OUT:
      wD = 0;
      wS = (255 - aD) * aS;
      return t[wS];
    case RIPCOMPOSITE_DESTINATION_OUT:
      wD = (255 - aS) * aD;
      wS = 0;
      return t[wD];
    case RIPCOMPOSITE_SOURCE_ATOP:
      wD = (255 - aS) * aD;
      wS = aD * aS;
      return aD;
    case RIPCOMPOSITE_DESTINATION_ATOP:
      wD = aD * aS;
      wS = (255 - aD) * aS;
      return aS;
    case RIPCOMPOSITE_XOR:
      wD = (255 - aS) * aD;
      wS = (255 - aD) * aS;
      return t[wD + wS];
    default:  // RIPCOMPOSITE_PLUS
      wD = aD;
      wS = aS;
      return aD + aS < 255 ? aD + aS : 255;
  }
}

template <int Op>
constexpr CompositeColour CompositeColourOf() {
  switch (Op) {
    case RIPCOMPOSITE_SOURCE:
    case RIPCOMPOSITE_SOURCE_IN:
    case RIPCOMPOSITE_SOURCE_OUT: return CompositeColour::kSource;
    case RIPCOMPOSITE_CLEAR:
    case RIPCOMPOSITE_DESTINATION:
    case RIPCOMPOSITE_DESTINATION_IN:
    case RIPCOMPOSITE_DESTINATION_OUT: return CompositeColour::kUnchanged;
    default: return CompositeColour::kMean;
  }
}

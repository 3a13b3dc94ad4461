#include "qmkrip/effects.h"

#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/rop.h"

namespace {

bool IsEightBitColourType(uint32_t type) {
  return type == R_IMG_RGB24 || type == R_IMG_CMYK32 || type == R_IMG_LAB24 ||
         type == R_IMG_RGBA32 || type == R_IMG_BGRA32;
}

bool IsSixteenBitColourType(uint32_t type) {
  return type == R_IMG_RGB48 || type == R_IMG_CMYK64;
}

}  // namespace

int RIPSplitImage(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy, RIPLong width,
                  RIPLong height, _RIMAGE* source, RIPLong sx, RIPLong sy, unsigned channel,
                  int invert) {
  if (source == nullptr || destination == nullptr) return 0;
  // Plates of known types must pair with the source; other destinations are
  // left to the blit engine.
  const uint32_t plate = destination->type;
  if ((plate == R_IMG_GRAY8 || plate == R_IMG_SPOT8) && !IsEightBitColourType(source->type)) {
    return 0;
  }
  if (plate == R_IMG_GRAY16 && !IsSixteenBitColourType(source->type)) return 0;

  int sampleBits = 0;
  if (IsEightBitColourType(source->type)) {
    sampleBits = 8;
  } else if (IsSixteenBitColourType(source->type)) {
    sampleBits = 16;
  } else {
    return 0;
  }
  if (source->bitsPerPlane < 0 || channel >= static_cast<unsigned>(source->bitsPerPlane / sampleBits)) {
    return 0;
  }

  const RIPROP code =
      source->type == R_IMG_CMYK32 && invert != 0 ? RIPROP_COPYINVERTED : RIPROP_COPY;
  const RIPROP rop = (static_cast<RIPROP>(channel + 1) << kRIPROPSrcChannelShift) |
                     (RIPROP{1} << kRIPROPDstChannelShift) | RIPROP_IGNOREDSTMASK |
                     RIPROP_IGNOREDSTSOFTMASK | code;
  return RIPStretchBlitInContext(rs, destination, dx, dy, width, height, nullptr, source, sx, sy,
                                 width, height, nullptr, rop);
}

#include "qmkrip/effects.h"

#include "core/format/pixel_format.h"
#include "qmkrip/blit.h"
#include "qmkrip/image.h"
#include "qmkrip/rop.h"

int RIPSplitImage(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy, RIPLong width,
                  RIPLong height, _RIMAGE* source, RIPLong sx, RIPLong sy, unsigned channel,
                  int invert) {
  if (source == nullptr || destination == nullptr) return 0;
  // Colour images of several 8- or 16-bit values split into plates; plates
  // of known types must pair with the source's value width, other
  // destinations are left to the blit engine.
  const PixelFormat& format = FormatOf(source);
  if (format.channels < 2 || (format.channelBits != 8 && format.channelBits != 16)) return 0;
  const uint32_t plate = destination->type;
  if ((plate == R_IMG_GRAY8 || plate == R_IMG_SPOT8) && format.channelBits != 8) return 0;
  if (plate == R_IMG_GRAY16 && format.channelBits != 16) return 0;
  const int sampleBits = format.channelBits;
  if (source->bitsPerPlane < 0 ||
      channel >= static_cast<unsigned>(source->bitsPerPlane / sampleBits)) {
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

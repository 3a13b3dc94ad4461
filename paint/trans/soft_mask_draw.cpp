// Painting a colour through a soft mask placed at an offset.
#include "core/coord/rect.h"
#include "paint/trans/trans_internal.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/transparency.h"

namespace {

// Where the soft mask lies: its pixel (mx, my) on (x, y). False when it does
// not fit 32-bit coordinates.
bool PlaceSoftMask(const _RIMAGE* softMask, RIPLong x, RIPLong y, RIPLong mx, RIPLong my,
                   RECT* out) {
  return RectFromSize(int64_t{x} - mx, int64_t{y} - my, softMask->width, softMask->height, out);
}

}  // namespace

int RIPDrawSoftMask(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                    _RIMAGE* softMask, RIPLong mx, RIPLong my, const CLR_COLORSPEC* colour) {
  RECT placed;
  if (!rs || !softMask || !destination || !PlaceSoftMask(softMask, x, y, mx, my, &placed)) return 0;
  const RIPROP rop = (rs->rop | RIPROP_USESOFTMASK) & ~RIPROP_IGNOREDSTSOFTMASK;
  return RIPScanlineROP(rs, destination, x, y, w, h, nullptr, nullptr, softMask, &placed, colour,
                        rop);
}

int RIPDrawSoftMaskTrans(_RS* rs, _RIMAGE* destination, _RIMAGE* transparency, RIPLong x, RIPLong y,
                         RIPLong w, RIPLong h, _RIMAGE* softMask, RIPLong mx, RIPLong my,
                         const CLR_COLORSPEC* colour, int keep) {
  RECT placed;
  if (!rs || !softMask || !destination || !transparency ||
      !PlaceSoftMask(softMask, x, y, mx, my, &placed)) {
    return 0;
  }
  return RIPScanTrans(rs, destination, transparency, nullptr, x, y, w, h, nullptr, nullptr,
                      softMask, &placed, colour, rs->rop | RIPROP_USESOFTMASK, keep);
}

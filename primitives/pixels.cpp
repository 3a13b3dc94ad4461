// Single pixels at the current position or at a logical point.
#include "core/rs/colour_context.h"
#include "primitives/prim_common.h"
#include "qmkrip/colormap.h"
#include "qmkrip/draw.h"
#include "qmkrip/image.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"

namespace {

bool InsideImage(const _RIMAGE* image, POINT p) {
  return image && p.x >= 0 && p.y >= 0 && p.x < image->width && p.y < image->height;
}

// Callers have already checked rs and image. The current position goes to SetPixelROP as it
// stands, with no bounds test here, and a failed colour conversion returns 0 before that call.
int PaintAtCurrent(_RS* rs, _RIMAGE* image, const CLR_COLORSPEC* colour) {
  const auto& context = PaintColourContext(rs);
  CLR_COLORSPEC converted;
  if (!RIPConvertColorForImage(context, &converted, image, colour)) return 0;
  return SetPixelROP(image, rs->curPos.x, rs->curPos.y, &converted, rs->opacity, rs->rop, context);
}

// Reads the pixel only when it lies in the image, so that a point outside
// leaves `out` as it was.
int ReadAt(CLR_COLORSPEC* out, _RIMAGE* image, POINT p) {
  if (!InsideImage(image, p)) return 0;
  return GetPixelColorSpec(out, image, p.x, p.y);
}

}  // namespace

int RIPSetPixel(_RS* rs, _RIMAGE* image, const CLR_COLORSPEC* colour) {
  if (!rs || !image || !colour) return 0;
  return PaintAtCurrent(rs, image, colour);
}

int RIPSetPixelAt(_RS* rs, _RIMAGE* image, const CLR_COLORSPEC* colour, int x, int y) {
  if (!rs || !image || !colour) return 0;
  // The current position moves before the colour is converted, so it stays at the new point even
  // when the call returns 0.
  rs->curPos = LogToDevPoint(*rs, POINT{x, y});
  return PaintAtCurrent(rs, image, colour);
}

int RIPGetPixel(CLR_COLORSPEC* out, _RS* rs, _RIMAGE* image) {
  if (!out) return 0;
  if (!rs) {
    *out = CLR_COLORSPEC::MakeINVALID();
    return 0;
  }
  // A position outside the image returns 0 with out unchanged, whereas RIPGetPixelAt presets out
  // and so leaves the invalid colour there.
  return ReadAt(out, image, rs->curPos);
}

int RIPGetPixelAt(CLR_COLORSPEC* out, _RS* rs, _RIMAGE* image, int x, int y) {
  if (!out) return 0;
  *out = CLR_COLORSPEC::MakeINVALID();
  POINT p{x, y};
  // Without a render state x and y are taken as device pixels. With one, the mapped point becomes
  // the current position even when it lies outside the image.
  if (rs) {
    rs->curPos = LogToDevPoint(*rs, p);
    p = rs->curPos;
  }
  return ReadAt(out, image, p);
}

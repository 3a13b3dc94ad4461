// The line entries: logical points mapped through the render state and drawn
// in the pen colour by the painter of the anti-alias mode.
#include <cstdint>

#include "core/rs/colour_context.h"
#include "core/tiles/tile_grid.h"
#include "primitives/internal.h"
#include "primitives/prim_common.h"
#include "qmkrip/colormap.h"
#include "qmkrip/draw.h"
#include "qmkrip/render_state.h"

namespace {

// The checks both entries make and the pen colour converted for the image.
bool PrepareLine(_RS* rs, _RIMAGE* image, CLR_COLORSPEC* colour) {
  if (!rs || !image || !HasTileGrid(image)) return false;
  return RIPConvertColorForImage(PaintColourContext(rs), colour, image, &rs->fgColor) != 0;
}

}  // namespace

int RIPLineTo(_RS* rs, _RIMAGE* image, const POINT* p) {
  CLR_COLORSPEC colour;
  if (!p || !PrepareLine(rs, image, &colour)) return 0;
  RenderStateScope keep(rs);
  const POINT start = rs->curPos;
  const POINT end = LogToDevPoint(*rs, *p);
  int result;
  if (rs->aaMode == 1) {
    result = DrawAntialiasedLine(rs, image, &start, &end, 0, 0, &colour, nullptr);
  } else if (rs->aaMode == 2) {
    // The start is the current pixel's centre, the end mapped at 1/256 pixel.
    POINT fine;
    if (!LogToSubpixelPoint(*rs, *p, &fine)) return 0;
    const POINT from{PixelCentreToSubpixel(start.x), PixelCentreToSubpixel(start.y)};
    result = DrawSubpixelLine(rs, image, &from, &fine, 0, 0, &colour, nullptr);
  } else {
    result = DrawDeviceLine(rs, image, &start, &end, 0, 0, &colour);
  }
  if (result) rs->curPos = end;
  return result;
}

int RIPLine(_RS* rs, _RIMAGE* image, const POINT* p0, const POINT* p1) {
  CLR_COLORSPEC colour;
  if (!p0 || !p1 || !PrepareLine(rs, image, &colour)) return 0;
  if (rs->aaMode == 2) {
    // Both ends keep their 1/256-pixel parts.
    RenderStateScope keep(rs);
    POINT a, b;
    if (!LogToSubpixelPoint(*rs, *p0, &a) || !LogToSubpixelPoint(*rs, *p1, &b)) return 0;
    const int result = DrawSubpixelLine(rs, image, &a, &b, 0, 0, &colour, nullptr);
    if (result) rs->curPos = LogToDevPoint(*rs, *p1);
    return result;
  }
  rs->curPos = LogToDevPoint(*rs, *p0);
  return RIPLineTo(rs, image, p1);
}

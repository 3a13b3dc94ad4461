// Blits: copying, stretching and combining rectangles of one image into
// another, and the mask operations built on them.
//
// Rectangles are inclusive with row 0 at the bottom: the rectangle of the
// position (x, y) and size (w, h) is {x, y + h - 1, x + w - 1, y}.
#pragma once
#include <cstdint>
#include <qmkrip/export.h>
#include <qmkrip/image.h>
#include <qmkrip/rop.h>
#include <qmkrip/types.h>

struct _RS;
struct _RMASK;

// Copies the w x h rectangle of `source` at (sx, sy) to (dx, dy) of
// `destination`, clipped to both images' bounds (clip rectangles, masks and
// alpha images are ignored), without raster operation. Images of one pixel
// family share whole aligned tiles copy-on-write, write solid source tiles as
// colour fills and copy the rest row by row; other pairs go through
// RIPConvertImageToImage (the render state is only passed on to it).
// A solid source tile whose colour has no pixel form of the image's layout
// is read as pixels. RIP_OK also for an empty rectangle;
// RIP_ERR_TILE_LOCK / RIP_ERR_TILE_UNLOCK for lock failures;
// RIP_ERR_INVALID_ARGUMENT for a null image or source == destination;
// RIP_ERR_OUT_OF_RANGE for a source tile off its grid or a failed conversion.
QMKRIP_API RIPErrorCodeType RIPFastBlit(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy,
                                        RIPLong w, RIPLong h, _RIMAGE* source, RIPLong sx,
                                        RIPLong sy);

// The general image-to-image transfer. The source mapping rectangle is mapped
// linearly (point sampling, or the render state's stretch mode) onto the
// destination mapping rectangle; the destination area (x, y, w, h) is the part
// painted, clipped by the destination rectangle, the destination's clip
// rectangle, run-length mask and alpha image (unless the RIPROP flags ignore
// them) and by the source. Source pixels are combined with destination pixels
// through the RIPROP code, the source's mask and alpha image when the flags
// ask for them, the render state's opacity, and the channel selection of the
// RIPROP's high byte. Give both mapping rectangles or neither (then they are
// built from the positions and sizes). A null source is the destination
// itself at the destination area; a null render state means opacity 255 and
// point sampling. Large areas (w * h above 90000) are split in two halves run
// on worker threads. 1 on success and when there is nothing to do, 0 on
// failure.
QMKRIP_API int RIPStretchBlitInContext(_RS* rs, _RIMAGE* destination, RIPLong x, RIPLong y,
                                       RIPLong w, RIPLong h, const RECT* destinationRect,
                                       _RIMAGE* source, RIPLong sx, RIPLong sy, RIPLong sw,
                                       RIPLong sh, const RECT* sourceRect, RIPROP rop);

// Combines the width x height rectangle of `src` at (srcX, srcY) into `dst`
// at (x, y) through the raster-operation code `rop` and re-encodes `dst`.
// 1 on success; 0 for a null mask or when a step fails.
QMKRIP_API int RIPMergeMask(_RMASK* dst, RIPLong x, RIPLong y, RIPLong width, RIPLong height,
                            _RMASK* src, RIPLong srcX, RIPLong srcY, unsigned rop);

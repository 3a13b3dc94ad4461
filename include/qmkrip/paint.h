// Painting one colour into images: rectangles through a raster-operation
// code (RIPScanlineROP), single pixels read as colours and painted, and
// whole images cleared to a colour or a byte value.
//
// Coordinates are device pixels of the image: x from the left, y from the
// bottom row (row 0). Every pixel is reached through a locked tile; every
// function here releases the tiles it locked before it returns, also when it
// fails or is cancelled.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/rop.h>
#include <qmkrip/types.h>

struct _RIMAGE;
struct _RMASK;
struct _RS;
class CLR_COLORSPEC;
namespace ColorSystem {
class ColorContext;
}

// Paints `colour` into the rectangle of `width` x `height` pixels whose lower
// left pixel is (x, y), combining it with the pixels through the code in the
// low 16 bits of `rop` (0..41), weighted by the render state's opacity (`rs`
// may be null: opaque, no progress reporting).
//
// The rectangle is clipped to the image and to its clip rectangle; painting
// never leaves the clip rectangle, RIPROP_IGNOREDSTMASK only skips the early
// test against it. The image's own run-length mask and alpha image limit the
// painting unless RIPROP_IGNOREDSTMASK / RIPROP_IGNOREDSTSOFTMASK are set.
// With RIPROP_USEMASK, `mask` placed at `maskRect` (destination coordinates)
// limits it too; with RIPROP_USESOFTMASK, `softMask`, an 8-bit one-channel
// image (types 5, 19, 99) placed at `softMaskRect`, gives each pixel its
// coverage. Both arguments are ignored without their flag.
//
// Results: 1 when everything was painted, and also when there is nothing to
// do (a null image or colour, an empty or fully clipped rectangle, a code
// that changes nothing such as 35, a 1- or 4-bit paletted image, a mask or
// soft mask without its rectangle). 0 for a code above 41 or one the image
// type cannot paint (39 always), a colour that cannot be converted, a soft
// mask that is not 8-bit or whose rectangle leaves it, a failed allocation
// or tile lock, a cancel through the render state's progress callback, and
// for a rectangle missing the clip rectangle under RIPROP_IGNOREDSTMASK.
// Pixels painted before a failure stay painted.
//
// With code 0 and no coverage, masks or conversion, the tiles of a tiled
// image that the rectangle covers completely become solid-colour tiles.
QMKRIP_API int RIPScanlineROP(_RS* rs, _RIMAGE* image, RIPLong x, RIPLong y, RIPLong width,
                              RIPLong height, _RMASK* mask, RECT* maskRect, _RIMAGE* softMask,
                              RECT* softMaskRect, const CLR_COLORSPEC* colour, RIPROP rop);

// Fills every pixel of the image with `colour`, whatever its clip rectangle,
// mask and alpha image (float images, type 15: every pixel inside the clip
// rectangle, with gray g stored as g x ((max - min) / 255) + min of the
// image's float range). 1-bit and 4-bit paletted images take the colour's
// nearest palette index in every pixel. The render state supplies the colour
// context and progress reporting; it may be null. 1 on success, 0 on failure
// (null image or colour, a colour that cannot be converted, a tile that
// cannot be locked, a cancel).
QMKRIP_API int RIPClearImage(_RS* rs, _RIMAGE* image, const CLR_COLORSPEC* colour);

// Clears the image to the colour that `value` stands for in its type: gray
// or RGB (v, v, v), CMYK (v, v, v, v), 16-bit v x 257, RGBA/BGRA alpha 255,
// one-bit white for v != 0, a default colour for CMYK 64. The stored bytes
// are the colour's image form (paletted images the nearest index, Lab the
// Lab value of that gray, float images the float of that gray level). The
// result of RIPClearImage, or 0 for a null image or a type without a form.
QMKRIP_API int RIPMemsetData(_RIMAGE* image, unsigned char value);

// ---------------------------------------------------------------------------
// Single pixels.

// The pixel at (x, y) as a colour: gray for 8-bit one-channel and one-bit
// images, the palette entry's RGB for paletted images of 1 or 8 bits, the
// type's own colour type otherwise (16-bit CMYK for CMYK 64). A pixel of a
// solid-colour tile is read without expanding the tile. 1 on success; 0 for a
// null image or a point outside it (`out` becomes RGB black), an unreadable
// type or a failed tile lock.
QMKRIP_API int GetPixelColorSpec(CLR_COLORSPEC* out, _RIMAGE* image, RIPLong x, RIPLong y);

// The bit of a one-bit pixel as its mask value (128 >> (x mod 8)): nonzero
// when set, 0 when clear or on failure.
QMKRIP_API unsigned GetBWPixelBit(_RIMAGE* image, RIPLong x, RIPLong y);

// The byte of an 8-bit pixel; 0 on failure.
QMKRIP_API unsigned char GetBytePixel(_RIMAGE* image, RIPLong x, RIPLong y);

// Paints one pixel with `colour` through the code of `rop` at `opacity`,
// honouring the clip rectangle, the image's run-length mask (unless
// RIPROP_IGNOREDSTMASK) and alpha image (unless RIPROP_IGNOREDSTSOFTMASK);
// `context` converts the colour for the image. 1 when the pixel was painted
// or nothing was to be painted (mask or alpha exclude it, a code that changes
// nothing); 0 for a null image or colour, a point outside the clip
// rectangle, a code the type cannot paint or a failed tile lock.
QMKRIP_API int SetPixelROP(_RIMAGE* image, RIPLong x, RIPLong y, const CLR_COLORSPEC* colour,
                           uint8_t opacity, RIPROP rop, const ColorSystem::ColorContext& context);

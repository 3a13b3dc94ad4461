// Display into an image, and checkerboards: two colours in squares of a power of two, written into
// an image alone or under an image whose alpha image tells how much of the image covers the board.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/rop.h>
#include <qmkrip/types.h>

#include "platform/znd2d/znd2d.h"

struct _RIMAGE;
struct _RS;
struct _RDISPLAY;
class CLR_COLORSPEC;
namespace ColorSystem {
class ColorContext;
}

// Writes a board of squares of `squareSize` pixels (4, 8, 16, 32 or 64) over
// the area of `width` x `height` pixels whose lower left pixel is (x, y),
// clipped to the image and its clip rectangle. A pixel takes `colour1` where
// (px >> k) + (py >> k) is even (squareSize = 2^k), `colour2` where it is
// odd. Without an alpha image px and py count from the area's lower left
// pixel, starting at (patternX, patternY); every pixel of the area takes the
// board. With one, px = patternX + X and py = patternY + Y in image
// coordinates, the alpha image's pixel (0, 0) lies on the image's pixel
// (alphaRect->left, alphaRect->bottom) (alphaRect null: the whole alpha image
// from (0, 0)), and each pixel under it is blended over the board by its
// coverage (0 the board, 255 the pixel as it was); pixels beside it keep
// theirs. One-bit images take white squares of colour 1 and black of colour
// 2, 16-bit CMYK images full and no ink, whatever the colours.
// 1 on success, also for a null image or an empty area; 0, writing nothing,
// for a bad square size, a colour that cannot be converted for the image, an
// alpha image that is not 8-bit coverage, paletted images of 1 or 4 bits or
// a type without a board; 0 also when a tile lock fails.
QMKRIP_API int RIPCheckerBoardEx2(_RIMAGE* image, _RIMAGE* alphaImage, const RECT* alphaRect, int x,
                                  int y, int width, int height, int patternX, int patternY,
                                  CLR_COLORSPEC* colour1, CLR_COLORSPEC* colour2, int squareSize,
                                  const ColorSystem::ColorContext& context);
// RIPCheckerBoardEx2 with squares of 8.
QMKRIP_API int RIPCheckerBoardEx(_RIMAGE* image, _RIMAGE* alphaImage, const RECT* alphaRect, int x,
                                 int y, int width, int height, int patternX, int patternY,
                                 CLR_COLORSPEC* colour1, CLR_COLORSPEC* colour2,
                                 const ColorSystem::ColorContext& context);
// RIPCheckerBoardEx2 without alpha image, squares of 8.
QMKRIP_API int RIPCheckerBoard(_RIMAGE* image, int x, int y, int width, int height, int patternX,
                               int patternY, CLR_COLORSPEC* colour1, CLR_COLORSPEC* colour2,
                               const ColorSystem::ColorContext& context);
// The whole image as a transparency board: squares of 4 of RGB (192, 192,
// 192) and white from the pattern origin (0, 0).
QMKRIP_API void RIPFillWithTransparencyCheckerboard(_RIMAGE* image,
                                                    const ColorSystem::ColorContext& context);
// A new tiled RGB image of the size holding the transparency board; null for
// a refused size, when memory runs out or when the board cannot be written.
QMKRIP_API _RIMAGE* RIPCreateTransparencyCheckerboard(int width, int height,
                                                      const ColorSystem::ColorContext& context);

// Renders the source rectangle of `source` into the display rectangle of
// `destination` as the screen would show it, painting only the pixels of the
// target area (x, y, width, height) that lie in the destination, its clip,
// alpha and mask rectangles. The pixels pass the colour system's display
// converter (soft proof included); the raster operation, the render state's
// opacity and the coverage of both images are applied as by the stretch
// blit. Without a display object, or for sources the converter does not
// take (one-bit, spot, 16-bit CMYK and others), the call is the plain
// stretch blit of the source rectangle onto the display rectangle; a
// paletted source is blitted through a converted copy of its palette. A null
// render state stands for a temporary one with the active colour context;
// the caller's mapping is left as it was. 1 on success, also for an empty
// target; 0 for null images or rectangles, inverted rectangles, a target
// that maps outside the source, or when memory runs out or a step fails.
QMKRIP_API int RIPDisplayToImage(_RS* rs, _RDISPLAY* display, _RIMAGE* destination, RIPLong x,
                                 RIPLong y, RIPLong width, RIPLong height, const RECT* displayRect,
                                 _RIMAGE* source, const RECT* sourceRect, RIPROP rop);

// Shows the source rectangle of `image` (image coordinates; null: the whole
// image) in the destination rectangle of the device context (device
// coordinates, top the smaller y, inclusive) and fills the rest of the paint
// rectangle (null: the destination rectangle) with the display's bleed
// colour. The pixels are copied with point sampling onto the context's pixel
// target; `mask`, when given, is 8-bit coverage over the image from its
// pixel (0, 0) and takes the place of the image's alpha image, which is
// otherwise not shown. The render state may be null. 1 on success, also when
// the source rectangle is empty (only bleed) or the destination misses the
// paint rectangle; 0 for a null display, image or destination rectangle, an
// inverted paint or destination rectangle, a context without pixel target,
// or when the image's type cannot be brought to the target's.
QMKRIP_API int RIPDisplay(_RS* rs, _RDISPLAY* display, const Framework::PDXCDC& dc,
                          _RIMAGE* image, _RIMAGE* mask, const RECT* paintRect,
                          const RECT* destinationRect, const RECT* sourceRect);

// The screen display: display objects, images shown on a device context (a
// GDI device context or a Skia canvas) in bands, dither brushes; display into
// an image; checkerboards: two colours in squares of a power of two, written
// into an image alone or under an image whose alpha image tells how much of
// the image covers the board.
//
// Device-context rectangles are inclusive with top the smaller y; image
// rectangles follow the library's convention (top the larger y, row 0 the
// bottom row).
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/rop.h>
#include <qmkrip/types.h>

#include "platform/gdi/gdi.h"
#include "platform/zndclr/zndclr.h"
#include "platform/znd2d/znd2d.h"

struct _RIMAGE;
struct _RS;

// What a screen shows and how images are shown on it; made by
// RIPInitializeDisplay or RIPInitializeDisplayEx, freed by
// RIPShutdownDisplay.
struct _RDISPLAY {
  uint32_t screenWidth;   // pixels
  uint32_t screenHeight;  // pixels
  uint32_t logPixelsX;    // logical pixels per inch
  uint32_t logPixelsY;
  uint32_t colorCount;  // 1 << (bits per pixel x planes), at most 1 << 24
  // How a band of a grey working type is coloured: 0 (and above 8) a grey
  // ramp converted for the display (grey images without palette are shown
  // through RGB); 1 to 8 unconverted single-channel ramps: blue, green, red,
  // cyan, magenta, yellow, Lab a, Lab b.
  uint32_t grayPaletteMode;
  uint8_t bleedBlue;  // colour painted around the image
  uint8_t bleedGreen;
  uint8_t bleedRed;
  // The board under images with transparency; with both invalid, masked
  // images are blended over what the device shows.
  CLR_COLORSPEC checkerColor1;
  CLR_COLORSPEC checkerColor2;
  // Channels shown: bit 0 the first byte of a pixel; a cleared bit zeroes
  // that channel; 15 shows all.
  int32_t displayChannels;
};

// Which screen rectangle (device-context coordinates) shows which image
// rectangle.
struct RDISPDIMS {
  RECT screen;
  RECT image;
};

// A display object for the "DISPLAY" device; null when it cannot be had.
QMKRIP_API _RDISPLAY* RIPInitializeDisplay();
// A display object with the capabilities of the context's GDI device context,
// or of the "DISPLAY" information context when it has none; bleed white,
// checkerboard RGB (192, 192, 192) and white, channels 15, mode 0. Null
// when no device context can be had or memory runs out.
QMKRIP_API _RDISPLAY* RIPInitializeDisplayEx(const Framework::PDXCDC& dc);
// Frees the object (null allowed); always 1.
QMKRIP_API int RIPShutdownDisplay(_RDISPLAY* display);
// The colour converted to RGB through the render state's colour context (the
// active one without); a colour that cannot be converted keeps the old one.
QMKRIP_API void RIPSetBleedColor(_RDISPLAY* display, const CLR_COLORSPEC* colour, _RS* rs);
QMKRIP_API void RIPGetBleedColor(_RDISPLAY* display, CLR_COLORSPEC* colour);
// Copy the two checkerboard colours; nothing for a null object or colour.
QMKRIP_API void RIPSetCheckerboardColors(_RDISPLAY* display, const CLR_COLORSPEC* colour1,
                                         const CLR_COLORSPEC* colour2);
QMKRIP_API void RIPGetCheckerboardColors(_RDISPLAY* display, CLR_COLORSPEC* colour1,
                                         CLR_COLORSPEC* colour2);
// The channel mask, 0 for null.
QMKRIP_API int RIPGetDisplayChannels(_RDISPLAY* display);
// Stores the mask and gives the previous one; 0 for null (nothing stored).
QMKRIP_API int RIPSetDisplayChannels(_RDISPLAY* display, int channels);

// Shows the source rectangle of `image` (null: the whole image) in the
// destination rectangle of the device context, stretched by the render
// state's stretch mode, and paints the part of the paint rectangle (null:
// the destination) outside the destination with the bleed colour. `mask`
// (may be null) is an 8-bit coverage image over the image, its pixel (0, 0)
// on the image's; it takes the place of the image's own alpha image, which is
// never shown. The render state (null: a temporary one) may be the caller's:
// its mapping is restored before the call returns. Images with the
// use-RGBA-alpha flag reach AlphaBlend as stored, which takes premultiplied
// pixels: premultiply them first (<qmkrip/premultiply.h>).
// 0 for a null display object, destination or image, an inverted paint or
// destination rectangle, or when a band cannot be drawn; 1 when there was
// nothing to draw (an empty source, a destination outside the paint
// rectangle: bleed only); otherwise what the last band's drawing reports.
QMKRIP_API int RIPDisplay(_RS* rs, _RDISPLAY* display, const Framework::PDXCDC& dc,
                          _RIMAGE* image, _RIMAGE* mask, const RECT* paint,
                          const RECT* destination, const RECT* source);
// RIPDisplay without render state or mask, the destination as paint rectangle.
QMKRIP_API int RIPDisplayImageRect(_RDISPLAY* display, const Framework::PDXCDC& dc,
                                   _RIMAGE* image, const RECT* destination, const RECT* source);
// The same with a render state.
QMKRIP_API int RIPDisplayImageRectEx(_RDISPLAY* display, const Framework::PDXCDC& dc,
                                     _RIMAGE* image, const RECT* destination, const RECT* source,
                                     _RS* rs);
// The image rectangle and the screen rectangle it maps to through the render
// state (device coordinates: the image; logical: the screen), the screen
// rectangle made at least one pixel wide and high.
QMKRIP_API void RIPCalcDispContext(_RS* rs, RDISPDIMS* dims, const RECT* imageRect);
// A screen rectangle mapped to the image rectangle it shows, through the
// pair's mapping as RIPDisplay sets it (without a pair, the default mapping).
QMKRIP_API void RIPDispLogRectToDevRect(RDISPDIMS* dims, RECT* out, const RECT* in);
// Ignores its arguments: only fetches the display colour context.
QMKRIP_API void RIPTestDisplayImage(_RIMAGE* image, int x, int y, int flags);

// A GDI brush of the colour converted through the colour system (through
// the display converter when `useDisplayConverter`): solid where the device
// shows it unchanged, an 8 x 8 ordered-dither pattern on palette displays
// and displays of 15 to 23 bits per pixel. Mode 1 gives null, mode 2 always
// a solid brush. The brush is the caller's (DeleteObject); null for a null
// device context or colour, or when it cannot be made.
QMKRIP_API HBRUSH RIPCreateDitherBrush(_RDISPLAY* display, HDC dc, const CLR_COLORSPEC* colour,
                                       unsigned mode, const ColorSystem::ColorContext& context,
                                       int useDisplayConverter);
// Replaces the COLORREF by the colour a solid dither brush of the colour
// yields on the screen; unchanged for a colour without type, when no brush
// can be made and when the brush is a pattern (which holds no one colour).
QMKRIP_API void RIPDitherAddColorCorrection(COLORREF& colour, _RDISPLAY* display,
                                            const CLR_COLORSPEC* spec,
                                            const ColorSystem::ColorContext& context);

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


// Run-length masks and soft-mask run encodings.
#pragma once

#include <cstdint>
#include <vector>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

class WVMTileRef;
class CLR_COLORSPEC;
struct _RIMAGE;
struct _RS;
struct _RLEMASK;

// Run states.
enum : uint16_t {
  RLE_CLEAR = 0,    // excluded, never painted
  RLE_SET = 1,      // fully included
  RLE_PARTIAL = 2,  // included with coverage read from a soft mask's tile
};

// One run of a row.
struct RLERUN {
  uint16_t state;    // RLE_CLEAR, RLE_SET or RLE_PARTIAL
  int16_t length;    // pixels
  WVMTileRef* tile;  // tile holding the coverage of a partial run, else null
  uint32_t offset;   // byte offset of the run's first pixel in that tile's data
};

// The runs of one row; they cover the row's width exactly, left to right.
struct RLEROW {
  RLERUN* runs;      // separate malloc block, grown 20 runs at a time
  uint16_t length;   // sum of the run lengths (the width)
  int16_t count;     // runs in use
  int16_t capacity;  // runs allocated
};

// Soft-mask run encoding: one malloc block holding the header followed by its
// row records (row 0 at the bottom); each row's run array is its own block.
struct _RLEMASK {
  uint32_t sourceKind;  // 0 from a 1-bit source or thresholding, 1 from an 8-bit soft mask
  int32_t rowCount;
  uint32_t width;
  uint8_t threshold;  // 128 for plain masks, 0 for a soft mask's own encoding
  RLEROW* rows;       // points just behind the header
};

// A run-length mask. A new or cleared mask has every pixel set.
struct _RMASK {
  int32_t width;
  int32_t height;
  _RLEMASK* runs;  // null until the mask is encoded
};

// Masks are at most this many pixels wide: run lengths are 16-bit signed.
constexpr int32_t RMASK_MAX_WIDTH = 32767;

// A new mask whose every pixel is set; null for a size below 1, a width above
// RMASK_MAX_WIDTH or no memory.
QMKRIP_API _RMASK* RIPCreateMask(RIPLong width, RIPLong height);
// Frees the runs, the table and the mask; 1, also for null.
QMKRIP_API int RIPDestroyMask(_RMASK* mask);
// Sets every pixel again; 0 for null or no memory.
QMKRIP_API int RIPClearMask(_RMASK* mask);
// A copy with the same runs (partial runs keep naming the same tiles), the
// same source kind and threshold; null for null or no memory.
QMKRIP_API _RMASK* RIPDuplicateMask(const _RMASK* mask);
// 1 when pixel (x, y) lies in a set run (partial runs count as off); 0 when
// the mask or its table is missing or the pixel lies outside.
QMKRIP_API int RIPIsMaskPixelON(const _RMASK* mask, RIPLong x, RIPLong y);
// The bounding rectangle of the set and partial runs; the empty rectangle
// {0, -1, -1, 0} and 0 when there are none or an argument is missing.
QMKRIP_API int RIPGetMaskBBox(RECT* out, const _RMASK* mask);
// Swaps set and clear runs (a partial run becomes clear) of a table made from
// a 1-bit source; 0 for a table made from a soft mask or a missing table.
QMKRIP_API int RIPInvertMask(_RMASK* mask);

// ---------------------------------------------------------------------------
// Soft masks: images of type 99 holding one coverage byte per pixel (255
// fully selected). A soft mask may carry a run encoding of its own (clear,
// set and partial runs naming its tiles, one tile column at a time); only
// RIPSetValueToSoftMask, RIPSetSoftMaskRect, RIPMultSoftMaskEx and
// RIPMinusSoftMaskEx refresh it, every other writer leaves it as it was until
// RIPEncodeSoftMask is called again.

// A new soft mask of the mask's size: `value` inside the mask's set runs, 0
// elsewhere. Null for a null mask or no memory.
QMKRIP_API _RIMAGE* RIPCreateSoftMaskFromMask(_RMASK* mask, unsigned char value);
// Paints `value` into the w x h rectangle at (x, y) where `mask` (placed at
// the soft mask's origin; null: everywhere) selects, after clearing the
// rectangle to 0 when `clearFirst` is nonzero; the soft mask's own clip
// rectangle, mask and alpha image are honoured and its own mask comes back
// at its own rectangle. Does not refresh the encoding. 1, also for a null
// soft mask or w or h below 1; 0 when no render state can be made, a fill
// fails or the rectangle leaves the 32-bit range.
QMKRIP_API int RIPSetMaskToSoftMask(_RIMAGE* softMask, _RMASK* mask, RIPLong x, RIPLong y,
                                    RIPLong w, RIPLong h, unsigned char value, int clearFirst);
// Sets every pixel to `value` whatever the clip rectangle, mask and alpha
// image, and rewrites an encoding as rows of that state. 0 for null or when
// the clear or the encoding fails.
QMKRIP_API int RIPSetValueToSoftMask(_RIMAGE* softMask, unsigned char value);
// Paints `value` into the w x h rectangle at (x, y) (negative origins shorten
// it; cut to the image) and refreshes the encoding over it. 1, also when
// nothing is painted; 0 when no render state can be made or a step fails.
QMKRIP_API int RIPSetSoftMaskRect(_RIMAGE* softMask, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                                  unsigned char value);
// 1 when the value at (x, y) of a soft mask, gray or spot image of 8 bits is
// greater than `threshold`; 0 otherwise, outside the image or for another type.
QMKRIP_API int RIPIsSoftMaskPixelON(_RIMAGE* image, RIPLong x, RIPLong y, unsigned char threshold);
// Within the w x h rectangle at (x, y) and the clip rectangle, values below
// `threshold` become 0 and the others 255, with progress through `rs`. The
// encoding is not refreshed. 1 also for null or nothing to do; 0 for an image
// that is not 8-bit one-channel, on a cancel or a tile lock failure (the rows
// done stay thresholded).
QMKRIP_API int RIPSoftMaskThreshold(_RS* rs, _RIMAGE* softMask, RIPLong x, RIPLong y, RIPLong w,
                                    RIPLong h, unsigned char threshold);
// A new mask of the soft mask's area (the image within its clip rectangle and
// `rect` when given); mask pixel (0, 0) is the area's lower left pixel. A
// threshold t >= 1 sets the values >= t; threshold 0 keeps clear (0), set
// (255) and partial runs, and the partial runs name the soft mask's tiles:
// such a mask is valid only while the soft mask lives and its pixels stay
// unchanged. Null for a null or non-type-99 image, an empty area or no memory.
QMKRIP_API _RMASK* RIPCreateMaskFromSoftMask(_RIMAGE* softMask, RECT* rect,
                                             unsigned char threshold);
// The bounding rectangle of the non-zero values: from the encoding when there
// is one (as current as the encoding; {0, 0, -1, 0} when all clear), else
// from the pixels within the clip rectangle. 1 when there are any, else 0.
QMKRIP_API int RIPGetSoftMaskBBox(RECT* out, _RIMAGE* softMask);
// Closes the holes of the selection: every pixel below `threshold` that the
// image border reaches through below-threshold pixels (four-connected)
// becomes 0, every other pixel 255. The render state (may be null) gives the
// colour context and the progress callback. 1 on success; 0 for a null or
// non-type-99 image, when memory runs out, a step fails or the callback
// cancels, with the soft mask unchanged.
QMKRIP_API int RIPRemoveSoftMaskHoles(_RS* rs, _RIMAGE* softMask, unsigned char threshold);
// Makes the encoding when missing (set runs) and re-encodes the rectangle
// (null: the whole mask) within the clip rectangle; other rows and columns
// keep their runs. 0 for null, a non-8-bit one-channel image or no memory (a
// new encoding is then dropped).
QMKRIP_API int RIPEncodeSoftMask(_RIMAGE* softMask, RECT* rect);
// Stores `encoding` (null detaches) and returns the one held before. An
// encoding not made for this soft mask (another size, kind or threshold, or
// partial runs naming other tiles) is not stored: it is returned, and stays
// the caller's. Null for a null soft mask.
QMKRIP_API _RLEMASK* RIPSetSoftMaskEncoding(_RIMAGE* softMask, _RLEMASK* encoding);
// Frees the soft mask's encoding (leaving it without one) and a different
// given encoding. 0 when both are null, else 1.
QMKRIP_API int RIPFreeSoftMaskEncoding(_RIMAGE* softMask, _RLEMASK* encoding);
// A new width x height soft mask holding a gradient of fill type `fillType`
// (qmkrip/fill_mode.h) of 256 steps through the colours' gray levels, at the
// positions given (null: 0, 1, 2, ...), centred in the mask: a linear fill
// runs from the centre over half the width at `angle` degrees (the first
// colour before it), a radial fill over the ellipse inscribed in the mask, a
// square fill over the mask's own rectangle. Null for a size below 1, fewer
// than 2 or more than 256 colours, a positions vector of another length, or
// a fill that fails.
QMKRIP_API _RIMAGE* RIPCreateSoftMaskWithSimpleGradient(int width, int height,
                                                        unsigned int fillType,
                                                        std::vector<CLR_COLORSPEC>& colours,
                                                        std::vector<unsigned int>* positions,
                                                        int angle);

// ---------------------------------------------------------------------------
// Conversions between masks and one-bit images (row 0 at the bottom, the first
// pixel of a byte in its most significant bit, 1 set).

// A mask of the image's clip area (any type; other types than one-bit are
// converted to one bit first); mask (0, 0) is the area's lower left pixel.
QMKRIP_API _RMASK* RIPCreateMaskFromImage(_RIMAGE* image);
// A mask of the one-bit image's size, set where the bit is 1; null otherwise.
QMKRIP_API _RMASK* RIPCreateMaskFromBWImage(_RIMAGE* image);
// A one-bit image of the mask's size, 1 where a run is set (partial and clear
// runs and row padding 0).
QMKRIP_API _RIMAGE* RIPCreateBWImageFromMask(_RMASK* mask);
// The bounding rectangle of the set pixels within the clip rectangle, or the
// empty {left, bottom, left - 1, bottom} of the area when there is none. Not
// written for a null image or an empty area.
QMKRIP_API void RIPGetBWImageBoundingRect(RECT* out, _RIMAGE* image);
// Paints `colour` into the w x h rectangle at (x, y) wherever the one-bit
// stencil's rectangle at (sx, sy) is set (cut to the stencil, the painted
// rectangle with it), through the render state's raster operation at its
// opacity times (100 - transparency) percent; the opacity is restored. A
// negative transparency counts as 0. 1 on success; 0 for a transparency of
// 100 or more, a combined opacity of 0, nothing left to paint or a failure.
QMKRIP_API int RIPStencilArea(_RS* rs, _RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                              _RIMAGE* stencil, RIPLong sx, RIPLong sy, const CLR_COLORSPEC* colour,
                              int transparency);
// Replaces the runs of `maskRect` (null: the whole mask) by the one-bit
// image's rectangle of that size at (x, y). 0 without a run table, for a
// rectangle outside the mask or the image, or without memory.
QMKRIP_API int RIPEncodeMask(_RMASK* mask, RECT* maskRect, _RIMAGE* image, RIPLong x, RIPLong y);

// ---------------------------------------------------------------------------
// Combining and comparing soft masks.

// Destination values times the source's (or 255 minus the source's with
// `inverse`) over the rectangles cut to both masks; the render state is not
// used. Refreshes the encoding. 1 on success; 0 for images not of type 99,
// nothing in common or a failed blit.
QMKRIP_API int RIPMultSoftMaskEx(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy,
                                 _RIMAGE* source, RIPLong sx, RIPLong sy, RIPLong w, RIPLong h,
                                 int inverse);
// Destination minus source, 0 when negative, at the render state's opacity
// and with its progress. Otherwise as RIPMultSoftMaskEx.
QMKRIP_API int RIPMinusSoftMaskEx(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy,
                                  _RIMAGE* source, RIPLong sx, RIPLong sy, RIPLong w, RIPLong h);
// 1 when two placed soft masks (each placement puts the mask's pixel (0, 0) at
// its lower left, cut to the mask's size) have a pixel of non-zero combined
// coverage within `clip`; read from their encodings when they have them. 0
// otherwise, for a null clip or a non-8-bit one-channel image.
QMKRIP_API int RIPDoSoftmasksIntersect(_RIMAGE* first, const RECT* firstPlacement, _RIMAGE* second,
                                       const RECT* secondPlacement, const RECT* clip);
// *isRectangular = 1 when the non-zero values fill their bounding rectangle
// with 255 (also for an all-zero mask), else 0. 1, also for null arguments
// (nothing written); 0 for a non-8-bit one-channel image or a tile failure.
QMKRIP_API int RIPIsSoftmaskRectangular(_RIMAGE* softMask, int* isRectangular);
// A new soft mask of the w x h rectangles at (ax, ay) of a and (bx, by) of b
// (each cut to its image and clip rectangle, then to each other): 255 where
// the pixels differ (alpha not compared), 0 elsewhere. Null for images of
// different types or depths, an unsupported type, nothing in common or a
// failure.
QMKRIP_API _RIMAGE* RIPConstructDifferenceSoftmask(_RIMAGE* a, RIPLong ax, RIPLong ay, _RIMAGE* b,
                                                   RIPLong bx, RIPLong by, RIPLong w, RIPLong h);

// ---------------------------------------------------------------------------
// One-bit images (type 6): bit runs, edges and thickening.

// Copies `count` bits from bit `sourceBitOffset` (0 = the most significant
// bit) of the byte at `source` to bit `destinationBitOffset` of the byte at
// `destination`; the destination bits around the run keep their values.
// Needs no memory, so it always returns 1 (nothing is copied for a count of
// 0 or below, null pointers or negative offsets).
QMKRIP_API int RIPCopyBWScanToBWScan(unsigned char* destination, long destinationBitOffset,
                                     unsigned char* source, long sourceBitOffset, long count);
// Marks the edge pixels of a rectangle of `source` (null: the whole image) in
// `destination`, whose rectangle of the same size starts at `destinationPoint`
// (left, bottom). Flags: 1 a pixel with a neighbour of the other value; 8 or
// 16 a clear pixel with a set neighbour; otherwise the two-row rule (a pixel
// differing from the pixel below, below right or right of it), with 32
// closing column -1 into column 0 and the image's top row. 2 replaces the
// destination pixels instead of ORing edges into them; 4 turns the rows
// upside down. Neighbours outside the source image count as clear. 0 for
// images that are not one-bit, a destination point with a negative
// coordinate or a rectangle leaving the destination, memory or a tile that
// cannot be locked.
QMKRIP_API int RIPEdgeDetectBWImage(_RIMAGE* source, _RIMAGE* destination, const RECT* sourceRect,
                                    const POINT* destinationPoint, unsigned int flags);
// Widens the set pixels of `edgeImage` by one ring in all eight directions,
// then clears every pixel set in `exclusion` (stretched to the edge image's
// size). 1, or 0 for arguments that are not one-bit images or a step that
// fails.
QMKRIP_API int RIPThickenEdgeImage(_RIMAGE* edgeImage, _RIMAGE* exclusion);

// ---------------------------------------------------------------------------
// Smoothing, growing and shrinking of soft masks (8-bit one-channel images:
// soft masks, gray images and spot plates; others give 0, unchanged).

// Box average of radius `radius` over the clip rectangle: rows, then
// columns, values beyond the clip rectangle counting as 0 and the divisor
// always 2r + 1. The run encoding, when there is one, is rebuilt. 1 on
// success (radius 0 changes nothing); 0 for a null or unsuitable mask, a
// negative radius, memory, a tile that cannot be locked or a cancel.
QMKRIP_API int RIPAverageSoftMask(_RS* rs, _RIMAGE* softMask, long radius);
// Median over a disc of radius `radius` (clamped to 1..1023), the edge rows
// and columns repeated; the run encoding is rebuilt. 1 or 0 as above.
QMKRIP_API int RIPSmoothSoftMask(_RS* rs, _RIMAGE* softMask, long radius);
// The maximum (Expand) or minimum (Reduce) of the values within `radius`
// pixels (dx² + dy² <= r²): outside the clip rectangle values take no part;
// the shrinking leaves a frame of r pixels along the image edges at 0. A
// negative radius writes 0 (growing) or 255 (shrinking) into every pixel of
// the clip rectangle. The run encoding is left as it was. 1 on success; 0
// for a null or unsuitable mask, memory, a tile failure or a cancel.
QMKRIP_API int RIPExpandSoftMaskBorderCircular(_RS* rs, _RIMAGE* softMask, long radius);
QMKRIP_API int RIPReduceSoftMaskBorderCircular(_RS* rs, _RIMAGE* softMask, long radius);
// Grows or shrinks the selection by moving the soft edges of every row, then
// of every column, `radius` pixels outward or inward, keeping their ramps;
// values beyond the image count as 0. The run encoding is rebuilt. 1 on
// success (also for a null mask or a radius below 1); 0 for an unsuitable
// mask, memory, a tile failure or a cancel.
QMKRIP_API int RIPExpandSoftMaskBorder(_RS* rs, _RIMAGE* softMask, long radius);
QMKRIP_API int RIPReduceSoftMaskBorder(_RS* rs, _RIMAGE* softMask, long radius);

// Feathers the soft mask in place by `width` pixels: kind 0 inward (never
// raises a value), 1 centred, 2 outward, 3 a box average of radius
// (width + 1) / 2, 4 a blur of radius (width + 1) / 4 (RIPGaussianBlur);
// falloff 0 linear, 1 two quadratic halves, 2 flat, 3 quadratic, 4 quartic,
// 5 Gaussian (others linear). A nonzero `edge` lets a pixel of full (outward),
// no (inward) or half coverage lie beyond the rectangle's edges. `rect` (null:
// the whole mask) is grown by what the feather reaches. The run encoding is
// rebuilt on success. 1 on success (also for width 0); 0 for a kind above 4,
// a negative width, a null (kinds 0 to 3) or unsuitable mask, memory, a tile
// failure or a cancel.
QMKRIP_API int RIPFeatherSoftMask(_RS* rs, _RIMAGE* softMask, long width, unsigned int kind,
                                  unsigned int falloff, int edge, RECT* rect);
// Sets the soft mask to a band of `width` pixels around the outline of
// `mask`, fading to both sides. 1 for a width below 1; 0 for a null
// argument or a failing step; the run encoding is rebuilt in any case.
QMKRIP_API int RIPCreateBorderSoftMask(_RS* rs, _RIMAGE* softMask, _RMASK* mask, long width,
                                       unsigned int falloff);
// A new soft mask `width` pixels larger on every side holding the source at
// (width, width), feathered as RIPFeatherSoftMask over `rect` (required,
// source coordinates) grown by the width. Null on failure.
QMKRIP_API _RIMAGE* RIPInflateAndFeatherSoftMask(_RS* rs, _RIMAGE* source, long width,
                                                 unsigned int kind, unsigned int falloff, int edge,
                                                 RECT* rect);

// Writes into `destination` the source soft mask (same size, another image)
// shifted by a fraction of a pixel right and up (shiftX, shiftY: 0 none, 1
// to 255 steps of 1/255), eaten into by the grain `texture` (repeated, its
// origin moved by textureX, textureY) weighted from `grainNone` at zero to
// `grainFull` at full coverage, and scaled by `opacity`. The work runs in
// bands of rows over all processors. The destination's run encoding is not
// rebuilt. 1 on success; 0 for null, identical or unsuitable images (not
// 8-bit one-channel, of different sizes, a destination clip rectangle that
// does not hold every row), memory or a tile failure.
QMKRIP_API int RIPMapGrainyAASoftMaskValues(_RIMAGE* destination, unsigned char opacity,
                                            _RIMAGE* source, unsigned char grainFull,
                                            unsigned char grainNone, _RIMAGE* texture,
                                            long textureX, long textureY, unsigned short shiftX,
                                            unsigned short shiftY);

// ---------------------------------------------------------------------------
// Selections by colour.

// A new one-bit image of the image's size marking the pixels inside the clip
// rectangle whose colour lies in one of `count` ranges (lows[i] .. highs[i],
// each channel inclusive; alpha is not compared): bit 1 on a background of 0
// for a nonzero `invert`, bit 0 on a background of 1 otherwise. The ranges
// are first converted, in place, to the image's colour model (paletted
// images: RGB, palette indices resolved through the image's palette); they
// stay converted when a later one fails. The render state gives the colour
// context and the progress callback. Null for null arguments, a count below
// 1, a palette index on a non-paletted image, a failed conversion, image
// types 6 and 12 to 16, a tile that cannot be locked, no memory or a cancel.
QMKRIP_API _RIMAGE* RIPCreateColorMask(_RS* rs, _RIMAGE* image, CLR_COLORSPEC* lows,
                                       CLR_COLORSPEC* highs, int count, int invert);
// The same for the pixels whose value is `index` (a palette index, a level of
// a gray, spot or soft-mask image, a bit of a one-bit image). The image's
// type field is changed during the call and restored. Null for index 256 and
// above, an index at or beyond the palette's count, index 2 or more on a
// one-bit image, other image types, or a failure as above.
QMKRIP_API _RIMAGE* RIPCreateMaskFromIndex(_RS* rs, _RIMAGE* image, unsigned int index,
                                           int invert);

// Learns per-channel tolerance tables (four tables of 256 entries; the
// image type's channels, the alpha table of RGBA and BGRA included) from the
// pixels of the image under the selection's set and partial runs: the rarest
// values at both ends of each channel (less than 1/64 of the pixels in all)
// are dropped, then every accepted value is widened by the render state's
// fill mode (start colour below, end colour above; not the alpha table).
// Paletted images accept the indices that occur and the entries within the
// window of one of them; one-bit images the bit values that occur. 16-bit
// images are judged by their high bytes. 1 on success; 0 for null
// arguments, a selection without run table, an unsupported type, a fill
// mode missing or not convertible, a failed tile lock or a cancel.
QMKRIP_API int RIPGenerateColorTolerance(_RIMAGE* image, _RMASK* selection, _RS* rs,
                                         unsigned int** tables);
// A new mask of the image's size set at every pixel inside the clip
// rectangle whose channels the tables all accept (alpha is not read); null
// on failure. The render state may be null.
QMKRIP_API _RMASK* RIPCreateSimilarColorMask(_RS* rs, _RIMAGE* image, unsigned int** tables);
// Grows the selection (of the image's size) to the four-connected regions of
// similar colour, by tables learnt from it, that hold the first pixel of one
// of its runs; the pixels of its set runs stay selected. 1 on success; 0 with
// the selection unchanged for null arguments, a selection of another size,
// a render state without fill mode or any failure.
QMKRIP_API int RIPGrowSimilarColorMask(_RS* rs, _RIMAGE* image, _RMASK* selection);

// Gives a selection a one-pixel soft rim by colour: within the rectangle
// (x, y, width, height), every pixel of value 255 of the soft mask gives each
// of its eight neighbours below 255 a value of at most 127 from how close the
// neighbour's colour in `colourImage` (RGB, Lab, RGBA, BGRA, CMYK, gray, spot
// or soft mask, of the soft mask's geometry) is to its own within
// `tolerance` (alpha not compared). A given selection is first written into
// the soft mask as 255 inside and 0 outside over its box grown by one pixel.
// The render state is not used; the soft mask's run encoding is not
// refreshed. 1 on success, also for a tolerance below 1 (nothing done); 0
// for null images, an unsupported type (nothing changed), an empty area, a
// selection without set runs, a soft mask without non-zero pixels, or a
// tile that cannot be locked (values written so far stay).
QMKRIP_API int RIPAntialiasMask(_RS* rs, _RIMAGE* softMask, _RMASK* selection,
                                _RIMAGE* colourImage, RIPLong x, RIPLong y, RIPLong width,
                                RIPLong height, int tolerance);


// Geometric transforms: resampling a rectangle of an image onto a rectangle
// of another image with one of four filters, sampling single points of an
// image at floating positions, flipping and mirroring areas in place, and
// mapping images through affine matrices.
//
// Rectangles are inclusive {left, top, right, bottom} with top the larger y;
// row 0 of an image is its bottom row.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>
#include <qmkrip/export.h>
#include <qmkrip/image.h>
#include <qmkrip/render_state.h>
#include <qmkrip/types.h>

#include "platform/qmkcrv/qmkcrv.h"
#include "platform/zndmath/zndmath.h"
#include "platform/zndutils/delegate.h"

struct _RS;
class CLR_COLORSPEC;

// The filters are R_STRETCH_ENUM (qmkrip/render_state.h): 1 point sampling,
// 2 area average when reducing and linear interpolation when enlarging, 3 tent,
// 4 cubic (Keys, a = -0.5).

// Resamples `sourceRect` of `source` onto `destinationRect` of `destination`
// (images of one type; 19 and 99 count as 5), writing only inside `clip` and
// the destination. A source mask (type 99, placed by its rectangle) weights
// the source pixels; a destination mask receives the coverage of the written
// pixels. With `blend` nonzero and both masks the result is composited over
// the destination's pixels and coverage. Pairs of one-bit images work in 8-bit
// gray, pairs of paletted images in RGB (except point sampling without
// blending, which copies indices). Outputs that receive no weight keep their
// destination pixels.
// RIP_OK (also for an empty area), RIP_ERR_CANCELLED when the progress
// callback stops it, RIP_ERR_GENERAL when the source rectangle misses the
// source (and its mask), RIP_ERR_OUT_OF_MEMORY, RIP_ERR_INVALID_ARGUMENT for
// missing arguments, a mode outside 1..4, differing types, float ranges or
// palettes, RIP_ERR_OUT_OF_RANGE when a conversion fails.
QMKRIP_API RIPErrorCodeType RIPResample(_RS* rs, _RIMAGE* destination, const RECT* clip,
                                        const RECT* destinationRect, _RIMAGE* destinationMask,
                                        const RECT* destinationMaskRect, _RIMAGE* source,
                                        const RECT* sourceRect, _RIMAGE* sourceMask,
                                        const RECT* sourceMaskRect, uint32_t mode, int blend);

// Makes a point-resampling handle over `source` (cut to `sourceRect` when
// given, to the mask's rectangle with a mask, and to the clip rectangle) for
// filter `mode`. Samples take the type of `typeImage` when given (also its
// palette and resolution), else `outputType` when nonzero, else the source's;
// one-bit outputs are sampled as 8-bit gray. With a mask, `clip` nonzero cuts
// each footprint to the source rectangle. RIP_OK with *handle set;
// RIP_ERR_INVALID_ARGUMENT for a null handle pointer or source, a mode outside
// 1..4 or an empty source rectangle; RIP_ERR_OUT_OF_MEMORY.
QMKRIP_API RIPErrorCodeType RIPResamplePointSetup(void** handle, _RIMAGE* source,
                                                  const RECT* sourceRect, _RIMAGE* mask,
                                                  const RECT* maskRect, uint32_t mode, int clip,
                                                  _RIMAGE* typeImage, uint32_t outputType);

// Samples the source at (x, y) (pixel k at position k) with a footprint of
// scaleX by scaleY source pixels, writing one output pixel and, with a mask,
// its coverage. A footprint outside the source rectangle gives RIP_OK,
// coverage 0 and the pixel untouched. The first failure sticks: every later
// call returns it.
QMKRIP_API RIPErrorCodeType RIPResamplePoint(uint8_t* pixel, uint8_t* coverage, float scaleX,
                                             float scaleY, float x, float y, void* handle);

// Frees the handle; returns its first sampling failure, or RIP_OK.
// RIP_ERR_INVALID_ARGUMENT for null.
QMKRIP_API RIPErrorCodeType RIPResamplePointTeardown(void* handle);

// ---------------------------------------------------------------------------
// Flip, mirror and affine distortion.

// Turns the area upside down in place: its rows change places top for
// bottom. The area is `rect` (null: the whole image) cut to the image and its
// clip rectangle. The render state (may be null) serves only for progress.
// 1 on success and when there is nothing to do; 0 for a null image, an image
// type whose pixels are not whole bytes of a byte or word type or single bits
// (13, 15, 16, paletted images of 4 bits), a failed tile lock or a
// cancellation (rows already moved stay moved).
QMKRIP_API int RIPFlipImage(_RS* rs, _RIMAGE* image, const RECT* rect);
// Reverses the area left to right in place; the rest as RIPFlipImage.
QMKRIP_API int RIPMirrorImage(_RS* rs, _RIMAGE* image, const RECT* rect);

// Maps `sourceRect` of `source` (null: the whole source) through `matrix`
// into `destination`, an image of the same type, painting only inside
// `destinationRect` (null: the destination's clip rectangle; a given one is
// cut to the clip rectangle). Matrix coordinates of the source are measured
// from the source rectangle's lower-left corner; x' = a x + b y + c,
// y' = d x + e y + f. Exact half and quarter turns of whole images copy
// pixels; matrices without rotation or shear terms stretch through the blit
// engine and mirror or flip the result; other matrices map back each
// destination pixel and sample the source by the nearest pixel or, with the
// render state's stretch mode 2, bilinearly (the render state's background
// colour standing for neighbours outside the source). The render state may be
// null only for the first two kinds. 1 on success (also when nothing is to be
// painted), 0 on failure.
QMKRIP_API int RIPAffineDistortEx(_RS* rs, _RIMAGE* source, _RIMAGE* destination,
                                  const RECT* destinationRect, const RECT* sourceRect,
                                  const MATRIX& matrix);
// RIPAffineDistortEx of the whole source.
QMKRIP_API int RIPAffineDistort(_RS* rs, _RIMAGE* source, _RIMAGE* destination,
                                const RECT* destinationRect, const MATRIX& matrix);

// ---------------------------------------------------------------------------
// Rotation about the centre.
//
// Angles are in millionths of a degree (90,000,000 is a quarter turn),
// counter-clockwise with y upward; any angle reduces to its turn. Without
// `keepSize` the result is just large enough for the turned image; with it the
// result keeps the source's size and its centre.

// A new tiled image of the source's type, resolution and palette, filled with
// the background colour (`colour`, or black when null, in the source's colour
// model) and receiving the turned source through RIPAffineDistortEx with the
// render state's stretch mode. The render state's background colour is the
// caller's again when the call returns. Null for a null render state or
// source, a type-9 source, a colour that cannot be converted or a failure.
QMKRIP_API _RIMAGE* RIPRotateImageWithClr(_RS* rs, _RIMAGE* source, int angle, int keepSize,
                                          const CLR_COLORSPEC* colour);
// RIPRotateImageWithClr by whole degrees, on a black background.
QMKRIP_API _RIMAGE* RIPRotateImage(_RS* rs, _RIMAGE* source, int degrees, int keepSize);
// The same into `destination`, an image of the source's type and of the
// rotated size: filled with `colour` when given, else with zero bytes, before
// the source is drawn. 1 on success; 0 for null arguments, a type-9 source, a
// destination of another size or type (left untouched) or a failure.
QMKRIP_API int RIPRotateImageToImageWithClr(_RS* rs, _RIMAGE* destination, _RIMAGE* source,
                                            int angle, int keepSize, const CLR_COLORSPEC* colour);
// The size RIPRotateImageWithClr gives a `sourceWidth` x `sourceHeight`
// image; (0, 0) for an empty size or one beyond 32 bits.
QMKRIP_API void RIPCalcRotationImageSize(int* width, int* height, int sourceWidth, int sourceHeight,
                                         int angle, int keepSize);

// ---------------------------------------------------------------------------
// Shear and shear rotation. Results are new tiled images carrying their
// coverage as an alpha image (type 99) with the whole rectangle; a pivot, when
// given, is a point of the source moved to where it lands in the result.
// Modes: 0 moves lines by whole pixels, 2 resamples by exact area coverage,
// any other blends two neighbouring pixels.

// Shears the source (cut to its alpha rectangle and its clip rectangle):
// with `axis` nonzero row i moves right by factor * i (x' = x + f y), with
// axis 0 column i moves up by factor * i; the result grows by
// ceil(|factor| * lines), at most to 30,000 pixels. Places no line reaches are
// red with coverage 0. Types 1, 3, 5, 11, 12, 13, 14, 16, 17, 19 and 20.
// RIP_OK with *out set; RIP_ERR_INVALID_ARGUMENT (6) for a null source or out
// pointer, another type, an empty area or a factor that is not finite;
// RIP_ERR_OUT_OF_MEMORY; RIP_ERR_CANCELLED; the tile errors of a failed read
// or write. *out is null on failure.
QMKRIP_API RIPErrorCodeType RIPShear(_RS* rs, _RIMAGE* source, double factor, int axis,
                                     _RIMAGE** out, unsigned mode,
                                     ZndMath::vector2dT<double, 1>* pivot);

// Rotates the source by `degrees` counter-clockwise (y upward): 0 copies, 90
// and 270 turn exactly, angles between 90 and 270 turn by half exactly and
// rotate the rest; other angles shear three times (columns by tan(a / 2),
// rows by -sin a, columns by tan(a / 2)) and crop the result to its nonzero
// coverage. Exact results get a full-coverage alpha image when the source
// has none. RIP_OK with *out set; RIP_ERR_INVALID_ARGUMENT for a null source
// or out pointer or an angle that is not finite; RIP_ERR_OUT_OF_MEMORY (also
// for paletted and type-16 images without a palette and for types the exact
// turns refuse); RIP_ERR_OUT_OF_RANGE when no coverage is left; the shear's
// results.
QMKRIP_API RIPErrorCodeType RIPRotate2(_RS* rs, _RIMAGE* source, double degrees, _RIMAGE** out,
                                       unsigned mode, ZndMath::vector2dT<double, 1>* pivot);

// Maps the source by the 2 x 2 map x' = a x + b y, y' = c x + d y through a
// default CRipAffineDistorter (qmkrip/affine_distorter.h): a flip when the
// map mirrors, RIPResample to its scale, RIPShear and RIPRotate2. Results as
// CRipAffineDistorter::operator().
QMKRIP_API RIPErrorCodeType RIPAffineDistort2(_RS* rs, _RIMAGE* source, double a, double b,
                                              double c, double d, _RIMAGE** out,
                                              unsigned shearRotateMode, unsigned resampleMode,
                                              ZndMath::vector2dT<double, 1>* pivot);

// ---- Image along a path --------------------------------------------------------

// Bends the RGB (type 1) source along the cubic Bezier path `points`
// (count / 3 segments after the first point; `types` is not read), its width
// along the arc length and its height across a band of `height` logical
// units centred on the path (its top row on the left of the path's
// direction). With `range` and `part` (both or neither) the picture fills
// only the part of the band that `part` is of `range`. The destination (type
// 1) is cleared to the render state's background colour (white without one)
// and the 8-bit destination mask (the destination's size) to 0; the source
// mask (8-bit, the source's size) is carried into it. Points and height are
// mapped by the render state when there is one. RIP_OK;
// RIP_ERR_INVALID_ARGUMENT for a missing image or points, fewer than 2
// points, one range rectangle alone, another destination type or masks of
// another kind or size; RIP_ERR_OUT_OF_MEMORY; RIP_ERR_GENERAL when clearing
// fails or the source is not RGB (after the destination was cleared).
QMKRIP_API RIPErrorCodeType RIPDrawImageToPath(_RS* rs, _RIMAGE* src, _RIMAGE* dst,
                                               _RIMAGE* srcMask, _RIMAGE* dstMask, POINT* points,
                                               NODETYPE* types, int count, int height,
                                               RECT* range, RECT* part);

// ---- Four-corner distortion ---------------------------------------------------

// Writes where the corners (left, top), (right, top), (right, bottom) and
// (left, bottom) of rect fall when srcRect is carried onto quad (corners
// top-left, top-right, bottom-right, bottom-left) by the plain bilinear map,
// truncated toward zero. An empty side of srcRect maps every point to that
// side's start. Always 1.
QMKRIP_API int RIPLinearDistortPoints(POINT* out, const RECT* rect, const POINT* quad,
                                      const RECT* srcRect);

// Maps srcRect of src onto quad (corners top-left, top-right, bottom-right,
// bottom-left, each naming a pixel; y grows upward) in dst, filled first with
// the render state's background colour, which keeps its conversion to the
// source's colour type. Rows and columns of the source become lines between
// opposite edges, spaced for the foreshortening of the edges' lengths; each
// source pixel is splatted (nearest), or, with stretch mode 2 and the default
// map, each cell of four source pixels is filled bilinearly. `forward` 1
// selects the forward map, which maps two one-bit images by the boxes of the
// source's set bits. An axis-aligned quad is one stretch blit. A null dst
// makes a new image of the quad's bounding box, the corners taken relative to
// it. A source alpha image is carried into dst's alpha image (made when dst
// has none), which is 0 outside the picture; without one, dst's alpha image is
// left alone. dst (or the new image), or null for a null argument, a
// palette-index background, a dst of another type or palette, or a failure;
// a caller's dst then keeps the alpha image it had.
QMKRIP_API _RIMAGE* RIPMasterLinearDistort(_RS* rs, _RIMAGE* dst, _RIMAGE* src,
                                           const RECT* srcRect, const POINT* quad, int forward);
// RIPMasterLinearDistort with the default map.
QMKRIP_API _RIMAGE* RIPLinearDistort(_RS* rs, _RIMAGE* dst, _RIMAGE* src, const RECT* srcRect,
                                     const POINT* quad);
// RIPMasterLinearDistort with the forward map.
QMKRIP_API _RIMAGE* RIPLinearDistortForwardMap(_RS* rs, _RIMAGE* dst, _RIMAGE* src,
                                               const RECT* srcRect, const POINT* quad);

// ---- Delegate distortion ------------------------------------------------------

// Where the source pixel of destination pixel `at` lies, as a displacement
// from its own source position; false leaves the pixel unchanged. Setting the
// flag stops the whole run. Called from several threads at once.
using RIPDistortDelegate =
    ZndUtils::Delegate<bool(const POINT& at, ZndMath::vector2dT<double, 0>& displacement,
                            bool& stop)>;

// Warps src into dstRect of dst: destination pixel (x, y) takes the source
// sample at (origin.x - dstRect.left + x + d.x, origin.y - dstRect.bottom + y
// + d.y), bilinear for 8- and 16-bit channels, nearest otherwise, and
// `outsideImage` (when given) outside the source. The rows of each tile run in
// parallel; `tileDone` is called after every tile on the caller's thread.
// When both images have alpha images they are warped the same way after the
// colour, with `outsideMask` (else 0) outside. A one-bit destination goes
// through gray working copies of both images and is converted back over its
// whole size. RIP_OK (also for nothing to do and for a null destination,
// which writes nothing); RIP_ERR_CANCELLED (1) when the delegate stopped the
// run (the alpha pass then does not run); RIP_ERR_INVALID_ARGUMENT for a null
// source or delegate, or, unless the destination is one-bit, a source of
// another type or images below 8 bits per pixel; RIP_ERR_TILE_LOCK when a
// tile cannot be locked; RIP_ERR_OUT_OF_MEMORY for the working copies. An
// exception from the delegate or `tileDone` reaches the caller with every
// tile unlocked.
QMKRIP_API RIPErrorCodeType RIPDistortImage(_RIMAGE* dst, RECT dstRect, _RIMAGE* src, POINT origin,
                                            std::optional<std::vector<uint8_t>> outsideImage,
                                            std::optional<std::vector<uint8_t>> outsideMask,
                                            const RIPDistortDelegate& delegate,
                                            std::function<void()> tileDone);
QMKRIP_API RIPErrorCodeType RIPDistortImage(_RIMAGE* dst, RECT dstRect, _RIMAGE* src, POINT origin,
                                            const RIPDistortDelegate& delegate,
                                            std::function<void()> tileDone);
QMKRIP_API RIPErrorCodeType RIPDistortImage(_RIMAGE* dst, RECT dstRect, _RIMAGE* src,
                                            const RIPDistortDelegate& delegate);

// Image effects: blurs, compositing, overprint, ranged merge soft masks, new
// images cut out of or resampled from existing ones, colour extraction,
// single channels of colour images, and the bounding box of the pixels
// outside a colour range.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/image.h>
#include <qmkrip/types.h>

struct _RS;
class CLR_COLORSPEC;
namespace ColorSystem {
class ColorContext;
}

// A new one-buffer image of `image`'s type, palette (shared) and resolution
// (and float range) holding the rectangle whose right and top edges are
// exclusive: |right - left| by |bottom - top| pixels from (left, bottom).
// Pixels outside the source stay 0. Null for a null image, a size below 1 or
// when the copy fails; the caller frees it with RIPDestroyImage.
QMKRIP_API _RIMAGE* RIPCreateSubImage(_RIMAGE* image, const RECT& rect);

// A new one-buffer image like `image`, of width x height pixels, holding the
// whole image resampled with `mode` (R_STRETCH_ENUM). Null for a null image,
// a size below 1, a mode outside 1..4 or when the resampling fails.
QMKRIP_API _RIMAGE* RIPCreateResampledImage(_RIMAGE* image, int width, int height, uint32_t mode);

// Copies channel `channel` (storage order from 0) of the width x height
// rectangle of `source` at (sx, sy) into `destination` at (dx, dy), 1:1, the
// destination's mask and alpha image ignored. Gray plates (types 5, 19) pair
// with sources of types 1, 3, 11, 17, 20; 16-bit gray plates (type 14) with
// types 12, 13. The source must be one of those types and have the channel.
// With `invert` nonzero, an 8-bit CMYK source gives 255 - ink. 1 on success;
// 0 for a refused pair or channel, or the blit's failure.
QMKRIP_API int RIPSplitImage(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy, RIPLong width,
                             RIPLong height, _RIMAGE* source, RIPLong sx, RIPLong sy,
                             unsigned channel, int invert);

// Blurs the image in place with three box filters along every row (radius
// trunc(r + 0.5)) and then every column (radius r, its outermost samples
// weighted by the fraction), rows and columns over all processors. Types 1,
// 3, 5, 11 to 14, 17, 20 and 99; others, a null image and radii below 0.5
// (NaN included) change nothing. The first and last row keep the values of
// the row pass.
QMKRIP_API void RIPGaussianBlur(_RIMAGE* image, double radius);

// Blurs `image` in place with a sampled Gaussian of 2 * radius + 1 taps:
// every row, then every column, each convolved in single precision and
// rounded half away from zero. The weights are exp(-x^2 / (2 sigma^2)) /
// (sigma sqrt(2 pi)) divided by their sum S; samples beyond a line's ends are
// not used, so the borders darken. With `keepNormalised` false every output
// is further divided by S (brightened). Rows and then columns are split over
// the processors. Types 1, 3, 5, 11, 12, 13, 14, 17, 20 and 99 are blurred
// (every byte or 16-bit sample of a pixel, alpha included); other types, a
// null image, a sigma that is 0, negative or not finite, a radius of 2^31 or
// more, weights that are not finite and a failed allocation leave the image
// unchanged.
QMKRIP_API void RIPPerfectGaussianBlur(_RIMAGE* image, float sigma, unsigned radius,
                                       bool keepNormalised);

// The Porter-Duff operators of RIPCompositeImages.
enum RIPCompositeOperationType : uint32_t {
  RIPCOMPOSITE_CLEAR = 0,
  RIPCOMPOSITE_SOURCE = 1,
  RIPCOMPOSITE_DESTINATION = 2,
  RIPCOMPOSITE_SOURCE_OVER = 3,
  RIPCOMPOSITE_DESTINATION_OVER = 4,
  RIPCOMPOSITE_SOURCE_IN = 5,
  RIPCOMPOSITE_DESTINATION_IN = 6,
  RIPCOMPOSITE_SOURCE_OUT = 7,
  RIPCOMPOSITE_DESTINATION_OUT = 8,
  RIPCOMPOSITE_SOURCE_ATOP = 9,
  RIPCOMPOSITE_DESTINATION_ATOP = 10,
  RIPCOMPOSITE_XOR = 11,
  RIPCOMPOSITE_PLUS = 12,
};

// Composites `source` with its alpha image onto `destination` with its alpha
// image, in place. Pixel (u, v) of the width x height area is pixel
// (dx + u, dy + v) of the destination, (dx - dax + u, dy - day + v) of the
// destination alpha, (sx + u, sy + v) of the source and
// (sx - sax + u, sy - say + v) of the source alpha: (dax, day) is where the
// destination alpha's pixel (0, 0) lies on the destination, (sax, say) the
// same for the source. The area is clipped to all four images and their clip
// rectangles. Per pixel the operator turns the two alphas into the result
// alpha, written into the destination alpha; where it is not 0 the
// destination's colour channels take the source, keep the destination or
// take the mean weighted by the operator. The fourth byte of types 17 and 20
// is left alone; types 6 and 10 are worked in gray and RGB copies and
// converted back. The alpha images must hold one byte per pixel (soft masks,
// gray 8). Results: 0 on success (also for an empty area); 1 when the
// progress callback stopped the work (the pieces done so far are written); 5
// out of memory; 6 for a null image, differing or unsupported types, alpha
// images of another kind or an operator above 12; 9 when a conversion to or
// from a working copy fails; else the tile parser's error.
QMKRIP_API RIPErrorCodeType RIPCompositeImages(_RS* rs, _RIMAGE* destination, RIPLong dx,
                                               RIPLong dy, _RIMAGE* destinationAlpha, int dax,
                                               int day, _RIMAGE* source, RIPLong sx, RIPLong sy,
                                               _RIMAGE* sourceAlpha, int sax, int say,
                                               RIPLong width, RIPLong height,
                                               RIPCompositeOperationType op);

// Copies the one-channel `source` plate (types 5 and 19 into images of types
// 1, 3, 11, 17, 20; type 14 into types 12, 13) into channel `channel` of the
// width x height rectangle of `destination` at (dx, dy), 1:1, the
// destination's mask and alpha image ignored. With `invert` nonzero an 8-bit
// CMYK destination receives 255 - plate. 1 on success; 0 for a refused pair
// or channel, or the blit's failure.
QMKRIP_API int RIPCombineImage(_RS* rs, _RIMAGE* destination, RIPLong dx, RIPLong dy, RIPLong width,
                               RIPLong height, _RIMAGE* source, RIPLong sx, RIPLong sy,
                               unsigned channel, int invert);

// The inks of a CMYK image (type 3) that are 0 in every pixel of `rect` (the
// whole image when null) inside the clip rectangle, into *result: bit 0 cyan,
// 1 magenta, 2 yellow, 3 black; 15 when the area is empty. Solid tiles are
// judged by their colour. 1 on success; 0 for a null image or result, another
// type, or a tile that cannot be locked (*result then holds what was found).
QMKRIP_API int RIPFindEmptyCMYKChannels(_RIMAGE* image, RECT* rect, unsigned char* result);

// Unmixes `colour` out of the pixels of `rect` (null: the whole image) inside
// the clip rectangle of an image of type 1, 3, 5, 11, 17, 19, 20 or 99: each
// pixel is read as the colour at some opacity over a remainder. The opacity,
// stretched by `tolerance` (0..100, clamped), goes into a new soft mask
// (type 99) of the processed rectangle's size in *maskOut, whose rectangle
// goes into *rectOut; the remainder replaces the pixel (alpha bytes kept).
// RIP_OK, with no mask and *rectOut untouched when the area is empty;
// RIP_ERR_INVALID_ARGUMENT for null arguments, a palette-index colour or
// another image type; RIP_ERR_OUT_OF_MEMORY; or the tile parser's error. On
// failure *maskOut is null.
QMKRIP_API RIPErrorCodeType RIPExtractColour(_RS* rs, _RIMAGE* image, const RECT* rect,
                                             _RIMAGE** maskOut, RECT* rectOut,
                                             const CLR_COLORSPEC* colour, int tolerance);

// Prints separations over one another into `result` (type `outputType`: 1,
// 3, 5, 17 or 20): a first plate that is not a spot plate (type 19) is the
// base, copied in, else the result starts as paper white; every further
// plate (types 5 or 19, of the result's size) multiplies colours[i] in with
// its bytes as coverage. A null result is made (and handed to the caller,
// also on a later failure) with the first plate's size. RIP_OK;
// RIP_ERR_INVALID_ARGUMENT for bad types, sizes or arrays;
// RIP_ERR_OUT_OF_MEMORY when the result cannot be made; RIP_ERR_GENERAL when
// the base, the paper white or a plate cannot be painted.
QMKRIP_API RIPErrorCodeType RIPOverprint(_RS* rs, unsigned outputType, _RIMAGE*& result,
                                         unsigned count, const CLR_COLORSPEC* colours,
                                         _RIMAGE* const* plates);
// The same with a render state made for the call from `context` and the
// active view's proof settings (RIP_ERR_OUT_OF_MEMORY when it cannot be made).
QMKRIP_API RIPErrorCodeType RIPOverprint(unsigned outputType, _RIMAGE*& result, unsigned count,
                                         const CLR_COLORSPEC* colours, _RIMAGE* const* plates,
                                         const ColorSystem::ColorContext& context);

// Two trapezoid ramps over 0..255, for the second image (bytes 0-3) and the
// first (bytes 4-7): rise start, full from, fall end, full to. A ramp whose
// fall end lies below its rise start wraps round 255 to 0.
struct RIPMERGERANGESTYPE {
  unsigned char secondRiseStart;
  unsigned char secondFullFrom;
  unsigned char secondFallEnd;
  unsigned char secondFullTo;
  unsigned char firstRiseStart;
  unsigned char firstFullFrom;
  unsigned char firstFallEnd;
  unsigned char firstFullTo;
};

// A new soft mask (type 99) of `baseMask`'s size: each base byte multiplied
// by the ramp weights of the two images' values, the composite (gray) value
// first (ranges[0]) and then every channel k (ranges[k + 1]). The compared
// rectangle is width x height pixels at (x1, y1) of `first` and (x2, y2) of
// `second`; base pixel (0, 0) lies at (x3, y3) of `second`. Pixels outside
// the rectangle or a clip rectangle are 0. Null for null arguments, types
// that differ, 1-bit, float or sub-byte paletted images, a base mask that is
// not 8-bit, a rectangle outside an image, a palette index beyond the
// palette, or a failure; the caller frees the mask with RIPDestroyImage.
QMKRIP_API _RIMAGE* RIPCreateRangedMergeSoftmask(_RS* rs, _RIMAGE* first, RIPLong x1, RIPLong y1,
                                                 RIPLong width, RIPLong height, _RIMAGE* second,
                                                 RIPLong x2, RIPLong y2, _RIMAGE* baseMask,
                                                 RIPLong x3, RIPLong y3,
                                                 const RIPMERGERANGESTYPE* ranges);

// The bounding box of the pixels of the width x height area at (x, y) (cut to
// the image and its clip rectangle) whose value lies outside low..high on
// some channel (a low bound above the high one puts every pixel outside);
// the bounds are the two colours converted to the image's colour type. Gray,
// spot and soft masks compare their byte, colour types each colour channel
// (alpha ignored), 16-bit types their words, 8-bit paletted images the RGB of
// the entry, one-bit images the bit. Tiles of one colour are judged by it.
// 1 with *box (when given) written as {left, top, right, bottom}; 0 when no
// pixel is outside (*box then the empty {left, bottom, left - 1, bottom} of
// the area), and 0 with *box unwritten for a null image or colour, an empty
// area, a palette-index or unconvertible colour, a type without a scan (CMYK
// 64, 1- and 4-bit paletted) or a tile that cannot be locked.
QMKRIP_API int RIPGetImageBBox(_RIMAGE* image, RECT* box, RIPLong x, RIPLong y, RIPLong width,
                               RIPLong height, const CLR_COLORSPEC* low, const CLR_COLORSPEC* high);

// ---------------------------------------------------------------------------
// Scroll and byte utilities.

// Shifts the whole picture by (dx, dy) pixels in place (dy > 0 moves it up);
// the strip uncovered keeps its old pixels. 1 on success, also when nothing
// moves; 0 for a null image, an image below 8 bits per pixel or a tile that
// cannot be locked (pixels moved before stay moved).
QMKRIP_API int RIPScroll(_RIMAGE* image, RIPLong dx, RIPLong dy);

// A host's progress object as RIPTaskProgressFnc sees it: hosts derive from
// it and pass the object's address as the callback's data.
class QMKRIP_API RIPTaskProgress {
 public:
  virtual ~RIPTaskProgress();
  // Receives the percentage done (and a null pointer).
  virtual void Report(int64_t percent, void* reserved) = 0;
  // True when the task was cancelled.
  virtual bool IsCancelled() const = 0;
};

// A progress callback (RIPPROGRESSPROC) forwarding position * 100 / total
// (0 for a total of 0) to the RIPTaskProgress at `data`: 0 when it reports
// cancelled, else 1; 1 for data 0.
QMKRIP_API int RIPTaskProgressFnc(unsigned int position, unsigned int total,
                                  unsigned long long data);
// Copies or fills `count` bytes; nothing for a count below 1 or null pointers.
QMKRIP_API void RIPMemcpy(unsigned char* destination, const unsigned char* source, int count);
QMKRIP_API void RIPMemset(unsigned char* destination, unsigned char value, int count);

// ---------------------------------------------------------------------------
// Plug-in and interleaved buffers.

// Moves the pixels of `rect` (within the clip rectangle) between the image
// and a buffer described by strides in bits: pixel (x, y) starts at bit
// (top - y) * rowBits + (x - left) * pixelBits, channel c of firstChannel ..
// lastChannel at + (c - first) * channelBits. RGB types show R, G, B; CMYK
// shows 255 - ink; 16-bit samples low byte first; one-bit images move bits.
// With a mask (8-bit, its pixel (0, 0) at image position (maskX, maskY)) and
// lastChannel equal to the channel count, the mask byte is one more channel
// after the image's. 1 on success; 0 for null arguments, a channel range
// outside the image, 1- or 4-bit paletted images or a tile that cannot be
// locked. The buffer must hold the rectangle.
QMKRIP_API int RIPGetPluginData(unsigned char* buffer, int rowBits, int pixelBits, int channelBits,
                                _RIMAGE* image, RECT* rect, _RIMAGE* mask, int maskX, int maskY,
                                int firstChannel, int lastChannel);
QMKRIP_API int RIPSetPluginData(unsigned char* buffer, int rowBits, int pixelBits, int channelBits,
                                _RIMAGE* image, RECT* rect, _RIMAGE* mask, int maskX, int maskY,
                                int firstChannel, int lastChannel);
// Moves image and mask pixels of `rect` (within both clip rectangles and the
// buffer) into a buffer of fixed interleaved pixels: colour bytes then the
// mask byte (RGB 24: B, G, R, M, or with `layoutFlag` R, G, B, M; CMYK with
// the flag as 255 - ink; 16-bit types their stored bytes and the mask twice;
// RGBA and BGRA as R, G, B, M). Buffer pixel (x - originX, y - originY);
// rows run bottom-up, or top-down with the flag. 0 for a type without a
// layout or a tile that cannot be locked; 1 otherwise (also without a mask,
// when nothing moves).
QMKRIP_API int RIPWriteInterleavedBuffer(unsigned char* buffer, int rowBytes, int bufferRows,
                                         int originX, int originY, _RIMAGE* image, _RIMAGE* mask,
                                         int maskX, int maskY, RECT* rect, int layoutFlag);
// The way back; RGBA and BGRA pixels get alpha 255.
QMKRIP_API int RIPReadInterleavedBuffer(_RIMAGE* image, RECT* rect, _RIMAGE* mask,
                                        unsigned char* buffer, int rowBytes, int bufferRows,
                                        int originX, int originY, int maskX, int maskY,
                                        int layoutFlag);

// ---------------------------------------------------------------------------
// Seamless tiles and tile adjustments.

// A new image whose quadrants are swapped and blended with the unshifted
// picture through a radial mask; null on failure.
QMKRIP_API _RIMAGE* RIPApplyRadialBlend(_RIMAGE* image);
// A new image of the lower-left (1 - percent / 200) part stretched over the
// whole, with cos^2 cross-fades along the left and bottom edges; null for a
// null image or one below 8 bits per pixel.
QMKRIP_API _RIMAGE* RIPApplyLinearBlend(_RIMAGE* image, double percent);
// Moves the colour statistics of each half towards the other's, most at the
// edges (in place).
QMKRIP_API void RIPApplyEdgeMatching(_RIMAGE* image, double percent);
// Lightness gain a, colour spread b and lightness spread c in percent
// (neutral 0) on a Lab copy; the image is unchanged when the copy fails.
QMKRIP_API void RIPApplyAdjustments(_RIMAGE* image, double a, double b, double c);
// A new image of `type` holding the image (an independent copy for its own
// type); null for a null image or a failed conversion.
QMKRIP_API _RIMAGE* RIPGetImageOfType(_RIMAGE* image, R_IMG_ENUM type);

// ---------------------------------------------------------------------------
// Poisson blend.

// A new image equal to `target` where the 8-bit `mask` is 0 and, where it is
// not, the solution of the Poisson equation with the target around the
// masked area as fixed values and the source's Laplacian (plus `mix` times
// the target's, or nothing with `noGuidance`) as guidance. Large images are
// solved coarse to fine in blocks of 50 x 50 on every processor. Null for
// null images, images of different sizes or types, a mask that is not 8-bit,
// a source type without a solver (RGB 24 and 48, CMYK 32 and 64, gray 8 and
// 16, soft mask, Lab, RGBA, BGRA are solved) or a failure; throws
// std::bad_alloc when a solver's system cannot be allocated.
QMKRIP_API _RIMAGE* RIPPoissonBlend(_RIMAGE* source, _RIMAGE* mask, _RIMAGE* target, double mix,
                                    bool noGuidance);

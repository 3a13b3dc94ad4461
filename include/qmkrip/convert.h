// Conversion between image types: a rectangle of any image moves into an
// image of another type, and gray images are thresholded into one-bit images.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/image.h>
#include <qmkrip/regions.h>
#include <qmkrip/types.h>

struct _RS;
struct _RDITHER;
struct __RPALETTE;
class CLR_COLORSPEC;
namespace ColorSystem {
class ColorContext;
class ColorConverter;
}  // namespace ColorSystem

// Render (dithering and halftoning) types: the render type of a render state,
// which the colour conversions use when they reduce colours.
enum R_RENDERTYPE : uint32_t {
  R_RENDER_NONE = 1,             // threshold or nearest colour
  R_RENDER_FLOYD_STEINBERG = 2,  // error diffusion
  R_RENDER_ORDERED = 3,          // ordered 8 by 8, with the dither strength
  R_RENDER_CLUSTERED_4 = 4,      // clustered 4 by 4 screen
  R_RENDER_CLUSTERED_16 = 5,     // clustered 16 by 16 screen at 45 degrees
  R_RENDER_ORDERED_PLAIN = 6,    // ordered 8 by 8, without the dither strength
  R_RENDER_STUCKI = 7,           // error diffusion
  R_RENDER_JARVIS = 8,           // Jarvis-Judice-Ninke error diffusion
  R_RENDER_LOCAL_MEAN = 9,       // local threshold by recursive count splitting
};

// Copies the w x h rectangle of `src` whose bottom-left pixel is (sx, sy) to
// (dx, dy) of `dst`, clipped to both images and their clip rectangles,
// converting between the types. Equal pixel formats are copied by the fast
// blit (tile blocks are shared); everything else is converted tile piece by
// tile piece, colours through the render state's colour context (`rs` may be
// null: the active context, no progress). 1 on success, also when nothing is
// left after clipping; 0 for a null image, `src` equal to `dst`, a type or
// pair that has no conversion, a cancel or a failure. Both images' type
// fields and the render state's render type read the same afterwards.
QMKRIP_API int RIPConvertImageToImage(_RS* rs, _RIMAGE* dst, RIPLong dx, RIPLong dy, _RIMAGE* src,
                                      RIPLong sx, RIPLong sy, RIPLong w, RIPLong h);

// Sets the pixels of the one-bit image `dst` in the w x h rectangle at (dx,
// dy) from the 8-bit gray, spot or soft-mask image `src` at (sx, sy): white
// where the value is at least `threshold`. Both rectangles are clipped to
// their images in register. Solid source tiles fill their part without
// being expanded. 1 on success, also when nothing is left after clipping; 0
// for a null image, a destination that is not one-bit, a source that is not
// 8-bit gray, spot or soft mask, or a tile that cannot be locked.
QMKRIP_API int RIPSetBWImgFromGrayImg(_RIMAGE* dst, RIPLong dx, RIPLong dy, _RIMAGE* src,
                                      RIPLong sx, RIPLong sy, RIPLong w, RIPLong h,
                                      unsigned char threshold);

// Sets the pixels of the one-bit image `dst` in the width x height rectangle
// at (dx, dy) from the 8-bit gray or spot image `src` at (sx, sy) through an
// amplitude-modulated halftone screen: a square threshold cell of `cellSize`
// pixels (2 to 100, enlarged by Bayer-ordered copies while small) and dot
// shape 1 (square from the centre), 2 (circle), 3 (lines) or 4 (square from
// the corners), turned by `angle` degrees and anchored on the destination's
// coordinates; a pixel is white where its gray exceeds the threshold. Parts
// outside the images are skipped. 1 on success, also when nothing is left;
// 0 for a null image, wrong types, a cell size or shape out of range, no
// memory or a tile that cannot be locked.
QMKRIP_API int RIPSetBWFromGrayWithHalftone(_RIMAGE* dst, RIPLong dx, RIPLong dy, _RIMAGE* src,
                                            RIPLong sx, RIPLong sy, RIPLong width, RIPLong height,
                                            int shape, int angle, int cellSize);

// The whole of `src` converted into `dst` of the same size by an OpenCL
// kernel: RGB 24 into gray 8 or CMYK 32, CMYK 32 into gray 8 or RGB 24, both
// images' clip rectangles covering the whole images. Needs the preference
// "Rendering/EnableOpenCL" and an OpenCL device. A destination with a mask or
// an alpha image is written through them. False when it does not apply or a
// kernel fails (rows written before stay written): RIPConvertImageToImage
// then converts on the processor.
QMKRIP_API bool OpenCLConvertImage(_RIMAGE* src, _RIMAGE* dst);
// Writes the tone curve of the RGB 24 image `src` (each channel raised to the
// power 1.5) into the RGB 24 image `dst` of equal width, height and bytes per
// line through an OpenCL kernel, whether or not the preference enables
// OpenCL. False for other images, without a device or when a kernel fails.
QMKRIP_API bool OpenCLToneCurveAdjust(_RIMAGE* src, _RIMAGE* dst);

// The render type a dither record works to (6 for the ordered 8 by 8 screen
// also when the render state reads 3); 0 for null.
QMKRIP_API int RIPGetDitherRenderMode(_RDITHER* dither);

// ---------------------------------------------------------------------------
// Histograms.
//
// The counters are 1280 32-bit values in five blocks of 256 (block b at
// 256 * b), set to 0 before counting. By image type:
//   RGB 24, RGBA, BGRA: luminance (77 R + 150 G + 29 B) >> 8, R, G, B, -;
//   RGB 48: the same of the high bytes;
//   CMYK: gray level, C, M, Y, K;  Lab: L, a, b, -, -;
//   gray, spot plate, soft mask: the value;  gray 16: the high byte;
//   paletted (1, 4 or 8 bits): the palette's luminance (30 R + 59 G + 11 B) /
//   100, R, G, B of the entries, and the pixels of each index in block 4.
// Only pixels inside `rect` (clipped to the image's clip rectangle) count,
// and with coverage images also only inside each coverage RECT where that
// image is above 0: pixel (x, y) reads the coverage at (x - left, y -
// bottom). `total` receives the number of pixels counted. 1 on success; 0
// for a null image, counters or total, another type, a rectangle outside the
// clip rectangle, a coverage RECT that reaches outside its image, or a tile
// that cannot be locked.
QMKRIP_API int RIPHistogram(_RIMAGE* image, RECT rect, _RIMAGE* coverage1, RECT rect1,
                            _RIMAGE* coverage2, RECT rect2, int32_t* counters, unsigned int* total,
                            const ColorSystem::ColorContext& context);
// RIPHistogram, then for RGB 24 images and 1 <= groups <= 255 the first
// `groups` counters of blocks 0 to 3 become the sums of 256 / groups
// consecutive counters each; the rest keep their values.
QMKRIP_API int RIPHistogramEx(_RIMAGE* image, RECT rect, _RIMAGE* coverage1, RECT rect1,
                              _RIMAGE* coverage2, RECT rect2, int32_t* counters,
                              unsigned int* total, int groups,
                              const ColorSystem::ColorContext& context);
// L, a and b in blocks 0 to 2; images of other types are converted to Lab
// first under `context`.
QMKRIP_API int RIPHistogramLAB(_RIMAGE* image, RECT rect, _RIMAGE* coverage1, RECT rect1,
                               _RIMAGE* coverage2, RECT rect2, int32_t* counters,
                               unsigned int* total, const ColorSystem::ColorContext& context);
// Luminance in block 0 (the value of one-byte pixels), hue at 256 + hue,
// saturation at 768 + s and brightness at 1024 + b, as the colour system
// gives them. Refuses RGB 48, CMYK 64 and gray 16 images before writing.
QMKRIP_API int RIPHistogramHSB(_RIMAGE* image, RECT rect, _RIMAGE* coverage1, RECT rect1,
                               _RIMAGE* coverage2, RECT rect2, int32_t* counters,
                               unsigned int* total, const ColorSystem::ColorContext& context);

// ---------------------------------------------------------------------------
// Colour conversion of whole images through a colour converter.

// Whether the colour conversions below accept the type (or the image's
// type; 0 for null).
QMKRIP_API bool RIPIsImageTypeSupportColorConversion(R_IMG_ENUM type);
QMKRIP_API int RIPIsImageTypeSupportColorConversion(_RIMAGE* image);
// A new image of `type` (tiled when large) with the source's size and
// resolution and its pixels converted. Type 10 is made over `palette`
// (owned by the image as a copy with `duplicatePalette`, else left the
// caller's). Null on failure.
QMKRIP_API _RIMAGE* RIPCreateConvertedImage(_RIMAGE* image, R_IMG_ENUM type, __RPALETTE* palette,
                                            bool duplicatePalette);
// Converts every pixel of `source` into `destination` (the same image
// converts in place) through the converter's block conversion. Both must
// have the same type, size and layout (one buffer, or the same tile grid);
// a type outside the supported list changes nothing and gives 1. 1 on
// success, 0 on failure.
QMKRIP_API int RIPConvertImageColors(_RIMAGE* source, _RIMAGE* destination,
                                     const ColorSystem::ColorConverter& converter);
// A new image of `type` made with `tilingMode` holding the converted pixels;
// null on failure, also when the converter fails a block.
QMKRIP_API _RIMAGE* RIPConvertImageColors(_RIMAGE* image, R_IMG_ENUM type,
                                          const ColorSystem::ColorConverter& converter,
                                          unsigned int tilingMode);
// A new image in the model the converter's destination context holds (RGB
// may become RGBA or BGRA when `preferredType` asks for it); a header
// sharing the image's pixels when nothing needs converting or the
// conversion cannot be made. Null for a null image.
QMKRIP_API _RIMAGE* RIPConvertImageColors(_RIMAGE* image,
                                          const ColorSystem::ColorConverter& converter,
                                          R_IMG_ENUM preferredType);
// Converts the palette of `source` into that of `destination` (both
// paletted, with palettes of the same count), copying the indices first
// when they are different images. 1 on success.
QMKRIP_API int RIPConvertPalettedImageColors(_RIMAGE* source, _RIMAGE* destination,
                                             const ColorSystem::ColorConverter& converter);

// ---------------------------------------------------------------------------
// Optimised palettes.

struct RIPOPTPALMETHOD;

// A link of a chain of images to optimise over together.
struct ROPTPALIMAGE {
  _RIMAGE* image;
  void* hostData;      // the host's own; never read
  int32_t include;     // 0 skips the link
  ROPTPALIMAGE* next;  // null ends the chain
};

// A pixel source: begin, then next until it gives null, then end, per image.
// A block is `rows` rows of `width` pixels B, G, R, `stride` bytes apart,
// or, when `solid` is set, `solidCount` pixels of (red, green, blue).
struct RIPOPTPALMETHOD {
  uint32_t total;  // pixels of the source
  int32_t width;
  int32_t rows;
  int32_t stride;
  int32_t solid;
  uint32_t solidCount;
  uint32_t red;
  uint32_t green;
  uint32_t blue;
  int (*begin)(RIPOPTPALMETHOD* method, void* reserved);
  unsigned char* (*next)(RIPOPTPALMETHOD* method, const ColorSystem::ColorContext* context);
  int (*end)(RIPOPTPALMETHOD* method);
  void* user;
  ROPTPALIMAGE* chain;  // read only when `user` is the library's ROPTPALREADER
};

// The user data of the library's own pixel source over an RGB 24 image.
struct ROPTPALREADER {
  _RIMAGE* image;
  RECT rect;
  WVMTileRef* kept;
  RTILEREGION region;  // single tiles
};

// Method kinds.
enum : unsigned int {
  RIPOPTPAL_MEDIANCUT = 0,
  RIPOPTPAL_OCTREE = 1,
  RIPOPTPAL_POPULARITY = 2,
};

// An optimised palette (type 4) of at most `count` entries from the pixel
// source; null for a count below 1, an unknown method, no colours or no
// memory. One optimisation runs at a time in the process: a pixel source
// must not wait for an optimisation on another thread.
QMKRIP_API __RPALETTE* RIPGetOptimizedPaletteCallBack(RIPOPTPALMETHOD* method,
                                                      unsigned int methodKind, short count);
// The same from an image of any type (a one-bit image gives black and
// white; a paletted image whose palette fits gives a copy of it).
QMKRIP_API __RPALETTE* RIPGetOptimizedPaletteRImage(_RIMAGE* image, unsigned int methodKind,
                                                    short count);
// The same with the octree's Lab-distance weights (weight mode 1: none;
// otherwise the factor (1 - mode) * distance + mode, between 1 and 1000,
// distance to `weightColour` scaled per component by 1 / scale) and an
// optional chain of further images (an ROPTPALIMAGE*, null for none).
QMKRIP_API __RPALETTE* RIPGetWeighedPaletteRImage(_RIMAGE* image, unsigned int methodKind,
                                                  short count, int weightMode,
                                                  const CLR_COLORSPEC* weightColour, int scaleL,
                                                  int scaleA, int scaleB, int reserved1,
                                                  unsigned char* chain, int reserved2,
                                                  const ColorSystem::ColorContext& context);

// ---------------------------------------------------------------------------
// Exact palettes.

// 1 when the RGB 24, RGBA, BGRA, CMYK, gray or Lab image holds at most
// `limit` (at most 32767) distinct pixel values; then a palette of them in
// ascending order of value is stored through `palette` when it is not null
// (type 4 for RGB kinds, 7 for CMYK, 8 for gray and Lab). 0 otherwise,
// storing nothing.
QMKRIP_API int RIPCreateExactPalette(_RIMAGE* image, __RPALETTE** palette, unsigned int limit);
// An 8-bit paletted image over `palette` (which it then owns) in which each
// pixel of the RGB 24, RGBA, BGRA or CMYK image holds the index of its
// colour. Null on failure, the palette left the caller's.
QMKRIP_API _RIMAGE* RIPCreateExactPalettedImage(_RIMAGE* image, __RPALETTE* palette,
                                                const ColorSystem::ColorContext& context);

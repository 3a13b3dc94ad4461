// Colour mapping: which colour type belongs to each image type, whether a
// colour must be converted before it can be painted into an image, the
// conversion itself, and the packing of a colour into one pixel's bytes and
// back.
//
// Colour types are the 16-bit type codes of CLR_COLORSPEC: 3 CMYK 0-255,
// 5 RGB, 8 black and white, 9 gray, 13 palette index, 18 Lab 0-255, 23 RGB
// 16-bit, 24 gray 16-bit, 29 RGBA, 30 BGRA, 1013 the type of 16-bit CMYK
// images. Unknown image or colour types give 0 and write nothing.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/types.h>

struct _RIMAGE;
class CLR_COLORSPEC;
namespace ColorSystem {
class ColorContext;
enum ColorModel : int32_t;
}  // namespace ColorSystem

// The colour type of an image type's pixels (0 for types without one).
QMKRIP_API uint32_t RIPGetColorTypeForImageType(uint32_t imageType);
// The image type whose pixels have the colour type (0 when there is none).
QMKRIP_API uint32_t RIPGetImageTypeForColorType(uint32_t colorType);
// The colour model of an image type's pixels: 1 with `model` written, or 0
// with nothing written for types without one.
QMKRIP_API int RIPGetColorModelForImageType(uint32_t imageType, ColorSystem::ColorModel& model);

// 0 when the colour can be painted into images of the type as it is, else 1
// (also for image types outside 1..99).
QMKRIP_API int RIPIsColorConversionRequired(CLR_COLORSPEC color, uint32_t imageType);

// The colour in the form the image's pixels take: a palette index for
// paletted images, the image type's colour type otherwise. 1 on success.
QMKRIP_API int RIPConvertColorForImage(const ColorSystem::ColorContext& context, CLR_COLORSPEC* out,
                                       _RIMAGE* image, const CLR_COLORSPEC* color);
// The colour in the colour type of the image's type (RGB for paletted
// images), without palette matching. 1 on success.
QMKRIP_API int RIPConvertCLRToImageType(const ColorSystem::ColorContext& context,
                                        CLR_COLORSPEC* out, _RIMAGE* image,
                                        const CLR_COLORSPEC* color);

// The pixel bytes of a colour, laid out by its colour type. 1, or 0 with
// nothing written for colour types without a pixel layout.
QMKRIP_API int RIPGetPixelFromColorSpec(unsigned char* pixel, const CLR_COLORSPEC* color);
// Remakes the colour from a pixel in the colour type it already has. 1, or 0
// with the colour left as it was.
QMKRIP_API int RIPSetColorSpecFromPixel(CLR_COLORSPEC* color, const unsigned char* pixel);
// The colour of a pixel of an image type. 1, or 0 for image types without a
// single-pixel colour form.
QMKRIP_API int RIPSetColorSpecFromPixelEx(CLR_COLORSPEC* color, const unsigned char* pixel,
                                          uint32_t imageType);

// Rewrites a gray colour as the gray level `gray` in the image type's colour
// form (inverted for CMYK). Leaves a colour the type accepts as it is. 1, or
// 0 for unknown image types.
QMKRIP_API int RIPCreateCompatibleInitColor(uint32_t gray, CLR_COLORSPEC& color,
                                            uint32_t imageType);

// Image creators: headers, paletted headers, images with pixel memory and
// images compatible with a model.
#include <cstdlib>

#include "core/color/color_convert.h"
#include "core/format/pixel_format.h"
#include "core/image/image_header.h"
#include "core/image/image_internal.h"
#include "core/tiles/image_memory.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/colormap.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/tiles.h"

using ColorSystem::ColorContext;

namespace {

// The palette and depth that stand for the creation aliases 8 and 9.
struct FixedPaletteType {
  uint16_t paletteType;
  int bits;
};

bool IsFixedPaletteAlias(uint32_t type, FixedPaletteType* out) {
  if (type == R_IMG_SYSPAL8) {
    *out = {R_PAL_SYSTEM, 8};
    return true;
  }
  if (type == R_IMG_PAL16_4) {
    *out = {R_PAL_16COLOR, 4};
    return true;
  }
  return false;
}

// Paletted images are 1 plane of 1, 4 or 8 bits, with a palette that the
// depth can index.
bool IsValidPalettedDepth(const __RPALETTE* palette, int bits, int planes) {
  const int count = RIPGetPaletteSize(palette);
  if (planes != 1 || count < 1) return false;
  switch (bits) {
    case 1: return count <= 2;
    case 4: return count <= 16;
    case 8: return count <= 256;
    default: return false;
  }
}

// A colour is given only with tiling mode 1 or 2 and never with a buffer; a
// buffer (the host's tile context) needs mode 1.
bool AreMemoryArgumentsValid(uint32_t tilingMode, const CLR_COLORSPEC* initColor,
                             const void* buffer) {
  if (initColor != nullptr && buffer != nullptr) return false;
  if (buffer != nullptr) return tilingMode == 1;
  return tilingMode == 1 || tilingMode == 2;
}

// Without a context, a gray initial colour is first rewritten in the caller's
// object as the same gray in the colour form of `imageType`; the active
// context then stands in.
const ColorContext* PrepareInitialColour(CLR_COLORSPEC* color, uint32_t imageType,
                                         const ColorContext* context) {
  if (context != nullptr) return context;
  if (color->GetType() == CLR_COLORSPEC::kTypeGray) {
    RIPCreateCompatibleInitColor(color->GetGray(), *color, imageType);
  }
  return &ColorContext::GetActiveColorContext();
}

// The colour type an initial colour takes before it fills a new image. Float
// images have no colour type of their own; their fill reads a gray level.
uint32_t InitialColourType(uint32_t imageType) {
  return FormatOf(imageType).isFloat ? uint32_t{CLR_COLORSPEC::kTypeGray}
                                     : RIPGetColorTypeForImageType(imageType);
}

// Gives a new header its pixel memory; frees the header on failure.
_RIMAGE* AllocateOrFree(_RIMAGE* image, uint32_t tilingMode, const CLR_COLORSPEC* color,
                        void* buffer, const ColorContext* context) {
  if (AllocateImageData(image, static_cast<unsigned char>(tilingMode), color, buffer, context) ==
      0) {
    std::free(image);
    return nullptr;
  }
  return image;
}

}  // namespace

_RIMAGE* RIPCreatePalettedImageHeader(__RPALETTE* palette, RIPLong width, RIPLong height, int bits,
                                      int planes, uint32_t xPelsPerKM, uint32_t yPelsPerKM,
                                      unsigned char* buffer) {
  if (!IsValidPalettedDepth(palette, bits, planes)) return nullptr;
  _RIMAGE* image = NewImageHeader(R_IMG_PALETTED, width, height, bits, xPelsPerKM, yPelsPerKM);
  if (image == nullptr) return nullptr;
  image->palette = palette;
  image->flags = RIMAGE_FLAG_PALETTE_NOT_OWNED;
  if (buffer != nullptr && !AttachCallerBuffer(image, buffer)) {
    std::free(image);
    return nullptr;
  }
  return image;
}

_RIMAGE* RIPCreateImageHeader(uint32_t type, RIPLong width, RIPLong height, uint32_t xPelsPerKM,
                              uint32_t yPelsPerKM, unsigned char* buffer) {
  FixedPaletteType alias;
  if (IsFixedPaletteAlias(type, &alias)) {
    __RPALETTE* palette = RIPCreatePalette(alias.paletteType, 0);
    _RIMAGE* image = RIPCreatePalettedImageHeader(palette, width, height, alias.bits, 1, xPelsPerKM,
                                                  yPelsPerKM, buffer);
    if (image == nullptr) {
      RIPDestroyPalette(palette);
      return nullptr;
    }
    image->flags &= ~RIMAGE_FLAG_PALETTE_NOT_OWNED;
    return image;
  }
  _RIMAGE* image =
      NewImageHeader(type, width, height, RIPGetBitsPerPlane(type), xPelsPerKM, yPelsPerKM);
  if (image == nullptr) return nullptr;
  if (buffer != nullptr && !AttachCallerBuffer(image, buffer)) {
    std::free(image);
    return nullptr;
  }
  return image;
}

_RIMAGE* RIPCreatePalettedImageEx2(__RPALETTE* palette, RIPLong width, RIPLong height, int bits,
                                   int planes, uint32_t xPelsPerKM, uint32_t yPelsPerKM,
                                   uint32_t tilingMode, CLR_COLORSPEC* initColor, void* buffer,
                                   const ColorContext* context) {
  if (!AreMemoryArgumentsValid(tilingMode, initColor, buffer)) return nullptr;
  if (!IsValidPalettedDepth(palette, bits, planes)) return nullptr;

  CLR_COLORSPEC indexColor;
  if (initColor != nullptr) {
    context = PrepareInitialColour(initColor, R_IMG_RGB24, context);
    uint16_t index = 0;
    if (initColor->GetType() == CLR_COLORSPEC::kTypeIndex) {
      if (initColor->GetIndex() < RIPGetPaletteSize(palette)) index = initColor->GetIndex();
    } else {
      CLR_COLORSPEC rgb = *initColor;
      if (rgb.GetType() != CLR_COLORSPEC::kTypeRGB &&
          ConvertColorSpecToType(&rgb, CLR_COLORSPEC::kTypeRGB, initColor, context) == 0) {
        return nullptr;
      }
      index = RIPGetNearestPalIndex(palette, rgb.GetRed(), rgb.GetGreen(), rgb.GetBlue());
    }
    indexColor = CLR_COLORSPEC::MakeINDEX(index);
  }

  _RIMAGE* image = RIPCreatePalettedImageHeader(palette, width, height, bits, planes, xPelsPerKM,
                                                yPelsPerKM, nullptr);
  if (image == nullptr) return nullptr;
  return AllocateOrFree(image, tilingMode, initColor != nullptr ? &indexColor : nullptr, buffer,
                        context);
}

_RIMAGE* RIPCreatePalettedImageEx2(__RPALETTE* palette, RIPLong width, RIPLong height, int bits,
                                   int planes, uint32_t xPelsPerKM, uint32_t yPelsPerKM,
                                   uint32_t tilingMode, CLR_COLORSPEC* initColor, void* buffer) {
  return RIPCreatePalettedImageEx2(palette, width, height, bits, planes, xPelsPerKM, yPelsPerKM,
                                   tilingMode, initColor, buffer, nullptr);
}

_RIMAGE* RIPCreatePalettedImageEx(__RPALETTE* palette, RIPLong width, RIPLong height, int bits,
                                  int planes, uint32_t xPelsPerKM, uint32_t yPelsPerKM,
                                  uint32_t tilingMode, CLR_COLORSPEC* initColor, void* buffer,
                                  const ColorContext* context) {
  return RIPCreatePalettedImageEx2(palette, width, height, bits, planes, xPelsPerKM, yPelsPerKM,
                                   tilingMode, initColor, buffer, context);
}

_RIMAGE* RIPCreateImageEx2(uint32_t type, RIPLong width, RIPLong height, uint32_t xPelsPerKM,
                           uint32_t yPelsPerKM, uint32_t tilingMode, CLR_COLORSPEC* initColor,
                           void* buffer, const ColorContext* context) {
  if (FormatOf(type).expandsSolid) initColor = nullptr;  // 16-bit CMYK images start zeroed
  if (!AreMemoryArgumentsValid(tilingMode, initColor, buffer)) return nullptr;

  FixedPaletteType alias;
  if (IsFixedPaletteAlias(type, &alias)) {
    __RPALETTE* palette = RIPCreatePalette(alias.paletteType, 0);
    _RIMAGE* image = RIPCreatePalettedImageEx2(palette, width, height, alias.bits, 1, xPelsPerKM,
                                               yPelsPerKM, tilingMode, initColor, buffer, context);
    if (image == nullptr) {
      RIPDestroyPalette(palette);
      return nullptr;
    }
    image->flags &= ~RIMAGE_FLAG_PALETTE_NOT_OWNED;
    return image;
  }
  const int bits = RIPGetBitsPerPlane(type);
  if (bits == 0) return nullptr;  // types 2, 4, 7, 10, 16, 18 and unknown values

  CLR_COLORSPEC converted;
  if (initColor != nullptr) {
    context = PrepareInitialColour(initColor, type, context);
    const uint32_t colorType = InitialColourType(type);
    if (initColor->GetType() == colorType) {
      converted = *initColor;
    } else if (initColor->GetType() == CLR_COLORSPEC::kTypeIndex ||
               ConvertColorSpecToType(&converted, colorType, initColor, context) == 0) {
      return nullptr;
    }
  }

  _RIMAGE* image = NewImageHeader(type, width, height, bits, xPelsPerKM, yPelsPerKM);
  if (image == nullptr) return nullptr;
  return AllocateOrFree(image, tilingMode, initColor != nullptr ? &converted : nullptr, buffer,
                        context);
}

_RIMAGE* RIPCreateImageEx2(uint32_t type, RIPLong width, RIPLong height, uint32_t xPelsPerKM,
                           uint32_t yPelsPerKM, uint32_t tilingMode, CLR_COLORSPEC* initColor,
                           void* buffer) {
  return RIPCreateImageEx2(type, width, height, xPelsPerKM, yPelsPerKM, tilingMode, initColor,
                           buffer, nullptr);
}

_RIMAGE* RIPCreateImageEx(uint32_t type, RIPLong width, RIPLong height, uint32_t xPelsPerKM,
                          uint32_t yPelsPerKM, uint32_t tilingMode, CLR_COLORSPEC* initColor,
                          void* buffer, const ColorContext* context) {
  return RIPCreateImageEx2(type, width, height, xPelsPerKM, yPelsPerKM, tilingMode, initColor,
                           buffer, context);
}

_RIMAGE* RIPCreateCompatibleImageEx(_RIMAGE* model, RIPLong width, RIPLong height,
                                    uint32_t tilingMode, CLR_COLORSPEC* initColor, void* buffer,
                                    const ColorContext* context) {
  if (model == nullptr) return nullptr;
  if (FormatOf(model).paletted) {
    if (model->palette == nullptr) return nullptr;
    return RIPCreatePalettedImageEx2(model->palette, width, height, model->bitsPerPlane,
                                     model->planes, model->xPelsPerKM, model->yPelsPerKM,
                                     tilingMode, initColor, buffer, context);
  }
  const bool grayWithPalette =
      model->type == R_IMG_GRAYPAL8 || (model->type == R_IMG_GRAY8 && model->palette != nullptr);
  if (!grayWithPalette) {
    return RIPCreateImageEx2(model->type, width, height, model->xPelsPerKM, model->yPelsPerKM,
                             tilingMode, initColor, buffer, context);
  }
  if (model->palette == nullptr) return nullptr;
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_GRAY8, width, height, model->xPelsPerKM,
                                     model->yPelsPerKM, tilingMode, initColor, buffer, context);
  if (image == nullptr) return nullptr;
  image->type = model->type;
  image->palette = model->palette;
  image->flags |= RIMAGE_FLAG_PALETTE_NOT_OWNED;
  return image;
}

_RIMAGE* CreateCompatibleImageHeader(_RIMAGE* model, RIPLong width, RIPLong height, void* buffer,
                                     RIPLong bytesPerLine) {
  if (model == nullptr) return nullptr;
  auto* bytes = static_cast<unsigned char*>(buffer);
  _RIMAGE* image =
      model->type == R_IMG_PALETTED || model->type == R_IMG_GRAYPAL8
          ? RIPCreatePalettedImageHeader(model->palette, width, height, model->bitsPerPlane,
                                         model->planes, model->xPelsPerKM, model->yPelsPerKM, bytes)
          : RIPCreateImageHeader(model->type, width, height, model->xPelsPerKM, model->yPelsPerKM,
                                 bytes);
  if (image == nullptr) return nullptr;
  image->type = model->type;
  image->minFloat = model->minFloat;
  image->maxFloat = model->maxFloat;
  if (image->tiles != nullptr) {
    // A row must hold its pixels, or the last rows would run past the buffer.
    const int64_t rowBytes = (int64_t{image->bitsPerPlane} * width + 7) / 8;
    if (bytesPerLine < rowBytes) {
      RIPDestroyImage(image);
      return nullptr;
    }
    image->bytesPerLine = bytesPerLine;
    image->tiles[0][0].bytesPerLine = static_cast<uint32_t>(bytesPerLine);
  }
  return image;
}

_RIMAGE* RIPCreateCompatibleImageHeaderEx(_RIMAGE* model, RIPLong width, RIPLong height,
                                          unsigned char* buffer, int bytesPerLine) {
  return CreateCompatibleImageHeader(model, width, height, buffer, bytesPerLine);
}

// Image type queries: the pixel layout of every image type.
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

namespace {

struct ImageTypeLayout {
  int bits;        // bits per pixel stored at creation; 0 when not made by type alone
  int bytePlanes;  // bytes per pixel
  int channels;
};

ImageTypeLayout LayoutOf(uint32_t type) {
  switch (type) {
    case R_IMG_RGB24:
    case R_IMG_LAB24:
      return {24, 3, 3};
    case R_IMG_CMYK32:
    case R_IMG_RGBA32:
    case R_IMG_BGRA32:
      return {32, 4, 4};
    case R_IMG_GRAY8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK:
      return {8, 1, 1};
    case R_IMG_BW1:
      return {1, 1, 1};
    case R_IMG_RGB48:
      return {48, 6, 3};
    case R_IMG_CMYK64:
      return {64, 8, 4};
    case R_IMG_GRAY16:
      return {16, 2, 1};
    case R_IMG_FLOAT32:
      return {32, 1, 1};
    default:  // 2, 4, 7, 8, 9, 10, 16, 18 and unknown values
      return {0, 1, 1};
  }
}

}  // namespace

int RIPGetBitsPerPlane(uint32_t type) { return LayoutOf(type).bits; }

int RIPGetNumPlanesFromType(uint32_t type) { return LayoutOf(type).bytePlanes; }

int RIPGetTrueNumPlanesFromType(uint32_t type) { return LayoutOf(type).channels; }

uint32_t RIPEffectiveImageType(uint32_t type) {
  return type == R_IMG_SPOT8 || type == R_IMG_SOFTMASK ? uint32_t{R_IMG_GRAY8} : type;
}

int RIPAreImageTypesComparable(_RIMAGE* const a, _RIMAGE* const b) {
  if (a == nullptr || b == nullptr) return 0;
  const uint32_t type = RIPEffectiveImageType(a->type);
  if (type != RIPEffectiveImageType(b->type)) return 0;
  // Float images hold the same values only under the same range (NaN never matches).
  if (type == R_IMG_FLOAT32 && !(a->minFloat == b->minFloat && a->maxFloat == b->maxFloat)) {
    return 0;
  }
  if (a->palette == b->palette) return 1;
  return RIPArePalettesEquivalent(a->palette, b->palette) != 0 ? 1 : 0;
}

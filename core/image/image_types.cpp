// Image type queries: the pixel layout of every image type.
#include "core/format/pixel_format.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"

// The exported answers of types made by type alone; every other code (the
// creation aliases, paletted and gray-palette images, the colour-mapping
// groups and unknown values) answers 0 bits, one byte plane and one channel.
// A float value counts as one byte plane.
int RIPGetBitsPerPlane(uint32_t type) { return FormatOf(type).creationBits; }

int RIPGetNumPlanesFromType(uint32_t type) {
  const PixelFormat& format = FormatOf(type);
  if (format.creationBits == 0 || format.isFloat) return 1;
  return format.bytesPerPixel > 0 ? format.bytesPerPixel : 1;
}

int RIPGetTrueNumPlanesFromType(uint32_t type) {
  const PixelFormat& format = FormatOf(type);
  return format.creationBits == 0 ? 1 : format.channels;
}

uint32_t RIPEffectiveImageType(uint32_t type) {
  // Spot plates and soft masks hold gray levels.
  return FormatOf(type).coverage ? uint32_t{R_IMG_GRAY8} : type;
}

int RIPAreImageTypesComparable(_RIMAGE* const a, _RIMAGE* const b) {
  if (a == nullptr || b == nullptr) return 0;
  const uint32_t type = RIPEffectiveImageType(a->type);
  if (type != RIPEffectiveImageType(b->type)) return 0;
  // Float images hold the same values only under the same range (NaN never matches).
  if (FormatOf(type).isFloat && !(a->minFloat == b->minFloat && a->maxFloat == b->maxFloat)) {
    return 0;
  }
  if (a->palette == b->palette) return 1;
  return RIPArePalettesEquivalent(a->palette, b->palette) != 0 ? 1 : 0;
}

// Geometric transforms in place and through an affine matrix: flipping and
// mirroring an area of an image, and mapping a rectangle of one image into
// another of the same type.
//
// Rectangles are inclusive {left, top, right, bottom} with top the larger y;
// row 0 of an image is its bottom row.
#pragma once

#include <qmkrip/export.h>
#include <qmkrip/image.h>
#include <qmkrip/types.h>

struct _RS;
// The geometry layer's affine matrix (platform/zndmath/matrix.h).
struct MATRIX;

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

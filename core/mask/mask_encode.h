// Encoders between run tables and images: 1-bit images and soft masks into
// runs, and runs back into 1-bit images.
#pragma once

#include <cstdint>

#include "qmkrip/mask.h"

struct _RIMAGE;

// Encodes one row stretch of a locked-on-demand 8-bit tile into `row`
// (replacing its runs): an optional carried run first, then runs classified by
// `threshold` (state 1 at or above it, else 0) or, with threshold 0, softly
// (0 clear, 255 set, else partial, naming the tile). 1 on success.
int EncodeByteTileRuns(WVMTileRef* tile, uint32_t offset, int32_t count, RLEROW* row,
                       const RLERUN* carried, int32_t carriedLength, uint8_t threshold);

// Encodes one row stretch of a 1-bit tile (bit 1 set, most significant bit
// first) into `row`, after an optional carried run. 0 when the stretch
// reaches past the tile's data or the tile cannot be locked.
int EncodeBitTileRuns(WVMTileRef* tile, uint32_t byteOffset, int bitOffset, int32_t count,
                      RLEROW* row, const RLERUN* carried, int32_t carriedLength);

// Mask rows from the rows of a 1-bit image's rectangle (null: the whole
// image), mask row 0 from the rectangle's bottom row, at mask x 0. The mask
// must be at least as large as the rectangle; a missing table is made.
int EncodeMaskFromBWImage(_RMASK* mask, _RIMAGE* image, const RECT* rect);
// The same from a soft mask, classified by `threshold` (0: soft, keeping
// partial runs that name the soft mask's tiles).
int EncodeMaskFromSoftMask(_RMASK* mask, _RIMAGE* softMask, uint8_t threshold, const RECT* rect);
// Mask rows dstRect.bottom..top from the image rows of srcRect (null: the
// whole image), spliced in at mask x dstRect.left; without dstRect as
// EncodeMaskFromBWImage with srcRect. 0, with the mask unchanged, when a
// rectangle leaves its mask or image.
int EncodeMaskRect(_RMASK* mask, _RIMAGE* image, const RECT* dstRect, const RECT* srcRect);

// Draws the set runs of the mask's rectangle (null: the whole mask) into a
// 1-bit image, mask x rect.left at image x 0 and row rect.bottom at row 0.
int DrawMaskToBWImage(const _RMASK* mask, const RECT* rect, _RIMAGE* image);

// Refreshes a soft mask's own run encoding over a rectangle (null: whole).
// 0 when the soft mask has no encoding.
int EncodeSoftMaskRuns(_RIMAGE* softMask, const RECT* rect);
// Makes the soft mask's encoding when missing and re-encodes every row.
int EncodeWholeSoftMaskRuns(_RIMAGE* softMask);

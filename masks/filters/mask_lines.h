// Lines of one-byte-per-pixel images (soft masks, gray images) copied into
// and out of buffers tile by tile, each tile locked only while its part of
// the line is copied: the filters and morphology of soft masks work line by
// line on these.
#pragma once

#include <cstdint>

#include "qmkrip/image.h"

// Which way a line runs: a row (fixed y, x varying) or a column (fixed x).
enum class MaskLine { kRow, kColumn };

// Copies positions from..to (inclusive) of the line at `fixed` (the row's y
// or the column's x) into out[0..to - from], each tile locked for reading.
// False when the line leaves the image, a tile is missing or a lock or
// unlock fails; out may then be partly written.
bool ReadMaskLine(_RIMAGE* image, MaskLine line, int32_t fixed, int32_t from, int32_t to,
                  uint8_t* out);

// Copies in[0..to - from] over positions from..to of the line, each tile
// locked for reading and writing. False as for ReadMaskLine; the tiles
// before the failing one keep what was written.
bool WriteMaskLine(_RIMAGE* image, MaskLine line, int32_t fixed, int32_t from, int32_t to,
                   const uint8_t* in);

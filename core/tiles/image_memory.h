// Pixel memory of images: the single buffer of an untiled image, or the tile
// grid of a tiled one, behind the image's array of tile references.
#pragma once

#include <cstdint>

#include "core/format/pixel_format.h"
#include "qmkrip/image.h"

class CLR_COLORSPEC;
namespace ColorSystem {
class ColorContext;
}

// Gives a new header its pixel memory: tiles when a tile manager runs, bit 0
// of tilingMode is set and the data exceed a quarter of a block; else one
// zero-filled buffer (memory type 2). An initial colour fills the pixels.
// A host context needs a running tile manager: a tiled image then starts
// with every tile held by the host (the manager's supply callback fills it
// on first use; a manager without callback refuses it) and the initial
// colour is not used; an untiled image ignores the context.
// Returns 1 on success, 0 on failure with nothing left allocated.
int AllocateImageData(_RIMAGE* image, unsigned char tilingMode, const CLR_COLORSPEC* initialColour,
                      void* hostContext, const ColorSystem::ColorContext* context);

// Releases the pixel memory by memory type: 1, or 0 for a memory type outside
// 1 to 5. Headers sharing another image's memory (types 4 and 5) only drop
// their pointer.
int FreeImageData(_RIMAGE* image);

// Gives `copy`, a header duplicated from `source`, pixel memory of its own
// holding the source's pixels. Tiled sources share their blocks (copied on the
// first write) unless copyNow asks for private copies. 1 on success.
int DuplicateImageData(_RIMAGE* copy, _RIMAGE* source, bool copyNow);

// Counts `bytes` of a new untiled buffer (memory type 2) against the running
// tile manager's memory budget; nothing without a manager. The first
// argument is ignored.
void AddTileManagerMemUsed(void* ignored, uint32_t bytes);

// The fixed tile layout of an image type (the pixel-format table's); types
// without one take 128 x 128 tiles of 512 bytes a row.
TileLayout GetTileLayout(uint32_t imageType);

// Fills the whole untiled image with `colour`, already in the image's own
// colour form (see RIPConvertColorForImage): the byte patterns of
// FillSolidColor at the image's bits per pixel and, for float images, its
// float range. Stands in for clearing through the painting code until that
// exists. 1 on success, 0 for an image without buffer or a type without fill.
int FillUntiledImageWithColor(_RIMAGE* image, const CLR_COLORSPEC& colour);

// Copies the pixels of untiled `source` into untiled `copy` of the same size
// and type, row by row (row padding is not copied). 1 on success.
int CopyUntiledImagePixels(_RIMAGE* copy, const _RIMAGE* source);

// The sinks of the one-byte images.
#include "rasterizer/sinks/rip_bitmap_t.h"

// Explicitly instantiates three pairs of sink templates, one tiled in each, so their member code
// is emitted in this translation unit.
template class CRIPBitmapT<void*, 5, 0, 1>;
template class CRIPTiledBitmapT<5, 0, 1>;
template class CRIPBitmapT<void*, 99, 0, 1>;
template class CRIPTiledBitmapT<99, 0, 1>;
template class CRIPBitmapT<void*, 19, 0, 1>;
template class CRIPTiledBitmapT<19, 0, 1>;

// The sinks of the four-byte images with an alpha byte.
#include "rasterizer/sinks/rip_bitmap_t.h"

template class CRIPBitmapT<void*, 17, 0, 4>;
template class CRIPTiledBitmapT<17, 0, 4>;
template class CRIPBitmapT<void*, 20, 0, 4>;
template class CRIPTiledBitmapT<20, 0, 4>;

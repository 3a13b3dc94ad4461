// The sinks of the three-byte and CMYK images.
#include "rasterizer/sinks/rip_bitmap_t.h"

template class CRIPBitmapT<void*, 1, 0, 3>;
template class CRIPTiledBitmapT<1, 0, 3>;
template class CRIPBitmapT<void*, 3, 0, 4>;
template class CRIPTiledBitmapT<3, 0, 4>;
template class CRIPBitmapT<void*, 3, 37, 4>;
template class CRIPTiledBitmapT<3, 37, 4>;

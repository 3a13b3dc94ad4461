// Same-type copy of a source rectangle, through the source's tile locks.
#include "core/parser/source_copy.h"

#include <cstdint>
#include <cstring>

#include "core/region/tile_region.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace {

// Copies `count` pixels of `bits` bits from bit position `from` of `src` to
// bit position `to` of `dst` (most significant bit first).
void CopyBits(const uint8_t* src, int64_t from, uint8_t* dst, int64_t to, int64_t count,
              int64_t bits) {
  for (int64_t i = 0; i < count * bits; ++i) {
    const int64_t s = from + i;
    const int64_t d = to + i;
    const auto mask = static_cast<uint8_t>(0x80u >> (d & 7));
    if ((src[s >> 3] >> (7 - (s & 7))) & 1) {
      dst[d >> 3] |= mask;
    } else {
      dst[d >> 3] &= static_cast<uint8_t>(~mask);
    }
  }
}

}  // namespace

int CopySourceRectangle(_RIMAGE* source, const RECT& rect, _RIMAGE* destination) {
  if (source == nullptr || destination == nullptr || destination->tiles == nullptr ||
      !RIPIsSingleTileImage(destination) || source->type != destination->type ||
      source->bitsPerPlane * source->planes != destination->bitsPerPlane * destination->planes) {
    return RIP_ERR_INVALID_ARGUMENT;
  }
  WVMTileRef* target = &destination->tiles[0][0];
  if (target->data == nullptr) return RIP_ERR_INVALID_ARGUMENT;
  // Only what the destination can hold from its (0, 0).
  RECT wanted = rect;
  if (!IntersectRect(wanted, RECT{rect.left, rect.bottom + destination->height - 1,
                                  rect.left + destination->width - 1, rect.bottom})) {
    return RIP_OK;
  }
  const int64_t bits = int64_t{source->bitsPerPlane} * source->planes;
  RTILEREGION region;
  for (WVMTileRef* tile = InitTileRegionWithMode(&region, source, &wanted, R_TILELOCK_READ); tile;
       tile = GetNextTileInRegion(&region)) {
    const RECT& part = region.group;
    const int64_t count = int64_t{part.right} - part.left + 1;
    for (int32_t y = part.bottom; y <= part.top; ++y) {
      const uint8_t* from = tile->data + static_cast<int64_t>(y - tile->rect.bottom) * tile->bytesPerLine;
      uint8_t* to = target->data + static_cast<int64_t>(y - rect.bottom) * target->bytesPerLine;
      const int64_t fromBit = (int64_t{part.left} - tile->rect.left) * bits;
      const int64_t toBit = (int64_t{part.left} - rect.left) * bits;
      if (bits % 8 == 0) {
        std::memcpy(to + toBit / 8, from + fromBit / 8, static_cast<size_t>(count * bits / 8));
      } else {
        CopyBits(from, fromBit, to, toBit, count, bits);
      }
    }
  }
  const int released = UninitTileRegionSingle(&region);
  switch (region.status) {
    case RTILEREGION_LOCK_FAILED:
      return RIP_ERR_TILE_LOCK;
    case RTILEREGION_NO_GRID:
      return RIP_ERR_INVALID_ARGUMENT;
    default:
      return released ? RIP_OK : RIP_ERR_TILE_UNLOCK;
  }
}

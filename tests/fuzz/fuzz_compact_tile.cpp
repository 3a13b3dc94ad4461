// Compact tiles as a host hands them back, and the round trip of the form.
//
// Input: byte 0 picks the image type; byte 1 even: the rest is a compact tile
// to decode into a block; byte 1 odd: the rest, repeated over the tile's
// rows, is compressed and must decode to the same rows.
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/codec/tile_codec.h"
#include "core/tiles/image_memory.h"
#include "fuzz_common.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const fuzz::TileType& t = fuzz::kTileTypes[data[0] % fuzz::kTileTypeCount];
  const TileLayout layout = GetTileLayout(t.type);
  const int bytesPerLine = int(layout.bytesPerLine);
  const uint8_t* body = data + 2;
  const size_t bodySize = size - 2;
  std::unique_ptr<unsigned char[]> block(new unsigned char[fuzz::kBlockBytes]);

  if ((data[1] & 1) == 0) {
    std::unique_ptr<unsigned char[]> tile(new unsigned char[bodySize ? bodySize : 1]);
    if (bodySize) std::memcpy(tile.get(), body, bodySize);
    const int r = DecompressTileData(fuzz::State(), tile.get(), uint32_t(bodySize), block.get(),
                                     bytesPerLine, t.type, t.bitsPerPixel, fuzz::kBlockBytes);
    if (r != 1 && r != -1) std::abort();
    return 0;
  }

  if (bodySize == 0) return 0;
  const size_t used = size_t(layout.bytesPerLine) * size_t(layout.height);
  std::unique_ptr<unsigned char[]> pixels(new unsigned char[fuzz::kBlockBytes]());
  for (size_t i = 0; i < used; ++i) pixels[i] = body[i % bodySize];
  std::unique_ptr<unsigned char[]> out(new unsigned char[fuzz::kBlockBytes]);
  uint32_t compactSize = 0;
  if (CompressTileData(out.get(), pixels.get(), bytesPerLine, t.type, &compactSize,
                       fuzz::kBlockBytes, nullptr) != 1 ||
      (compactSize != uint32_t(fuzz::kBlockBytes) &&
       compactSize + 4 >= uint32_t(fuzz::kBlockBytes)) ||
      DecompressTileData(fuzz::State(), out.get(), compactSize, block.get(), bytesPerLine, t.type,
                         t.bitsPerPixel, fuzz::kBlockBytes) != 1 ||
      std::memcmp(block.get(), pixels.get(), used) != 0) {
    std::abort();
  }
  return 0;
}

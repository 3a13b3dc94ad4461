// Colour records as a host writes them into a block: read for every image
// type and, when the record suits the type, filled into a whole block.
//
// Input: byte 0 picks the image type; the next 12 bytes are the record
// (missing bytes are 0).
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/codec/tile_codec.h"
#include "core/tiles/image_memory.h"
#include "core/tiles/solid_fill.h"
#include "fuzz_common.h"
#include "platform/zndclr/zndclr.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const fuzz::TileType& t = fuzz::kTileTypes[data[0] % fuzz::kTileTypeCount];
  unsigned char record[kColourRecordBytes] = {};
  std::memcpy(record, data + 1, size - 1 < sizeof record ? size - 1 : sizeof record);

  CLR_COLORSPEC colour;
  if (!ReadTileColourRecord(record, t.type, &colour)) return 0;
  const TileLayout layout = GetTileLayout(t.type);
  std::unique_ptr<unsigned char[]> block(new unsigned char[fuzz::kBlockBytes]());
  if (FillSolidColor(t.type, block.get(), int(layout.bytesPerLine), fuzz::kBlockBytes, &colour,
                     t.bitsPerPixel) != 0) {
    std::abort();  // a record that suits the type must fill it
  }
  // The same record inside a solid compact tile decodes to the same block
  // (both zeroed first: bytes beyond the last whole row are not written).
  unsigned char solid[kSolidTileBytes];
  std::memcpy(solid, "\x04\x00\x00\x00", kTileHeaderBytes);
  std::memcpy(solid + kTileHeaderBytes, record, kColourRecordBytes);
  std::unique_ptr<unsigned char[]> decoded(new unsigned char[fuzz::kBlockBytes]());
  if (DecompressTileData(fuzz::State(), solid, kSolidTileBytes, decoded.get(),
                         int(layout.bytesPerLine), t.type, t.bitsPerPixel,
                         fuzz::kBlockBytes) != 1 ||
      std::memcmp(block.get(), decoded.get(), fuzz::kBlockBytes) != 0) {
    std::abort();
  }
  return 0;
}

// The host fill path: a one-tile image held by a host whose callback is
// driven by the input, locked in a chosen mode, then handed back in the
// compact form, which must read back to the tile's pixels.
//
// Input: byte 0 picks the image type, byte 1 the callback's behaviour (bit 0
// sets isColour, bit 1 fails the fill, bit 2 fails a release, bits 3-5 the
// first lock mode); the rest is what the host writes into the block (a
// colour record or pixels; missing bytes are 0).
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/codec/tile_codec.h"
#include "core/tiles/image_memory.h"
#include "fuzz_common.h"
#include "qmkrip/startup.h"
#include "qmkrip/tiles.h"

namespace {

struct Input {
  const uint8_t* data;
  size_t size;
  uint8_t behaviour;
};
const Input* g_input = nullptr;

int Supply(unsigned char* block, int, int, int* isColour, int release, void*) {
  if (release != 0) return (g_input->behaviour & 4) != 0 ? 0 : 1;
  if ((g_input->behaviour & 2) != 0) return 0;
  const size_t n = g_input->size < size_t{fuzz::kBlockBytes} ? g_input->size : fuzz::kBlockBytes;
  std::memcpy(block, g_input->data, n);
  std::memset(block + n, 0, fuzz::kBlockBytes - n);
  if ((g_input->behaviour & 1) != 0) *isColour = 1;
  return 1;
}

bool Start() {
  return RIPInitialize() == 1 &&
         RIPInitializeTileManager(0, 0, fuzz::kBlockBytes, 4, 1, nullptr, nullptr, Supply) == 1;
}

constexpr int kModes[] = {R_TILELOCK_READ,       R_TILELOCK_READWRITE,
                          R_TILELOCK_READ_SOLID, R_TILELOCK_READWRITE_SOLID,
                          R_TILELOCK_WRITEONLY,  R_TILELOCK_WRITEONLY_SOLID,
                          R_TILELOCK_READ,       R_TILELOCK_READ_SOLID};

struct ImageDeleter {
  void operator()(_RIMAGE* image) const {
    FreeImageData(image);
    std::free(image);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool started = Start();
  if (!started) std::abort();
  if (size < 2) return 0;
  const fuzz::TileType& t = fuzz::kTileTypes[data[0] % fuzz::kTileTypeCount];
  const Input input{data + 2, size - 2, data[1]};
  g_input = &input;

  const TileLayout layout = GetTileLayout(t.type);
  std::unique_ptr<_RIMAGE, ImageDeleter> image(
      static_cast<_RIMAGE*>(std::calloc(1, sizeof(_RIMAGE))));
  image->type = t.type;
  // Large enough to be tiled (more than a quarter of a block), also for the
  // 1- and 4-bit paletted types, which use the 8-bit tile layout.
  const int32_t scale = t.bitsPerPixel < 8 ? 8 : 1;
  image->width = layout.width * scale;
  image->height = layout.height * scale;
  image->planes = 1;
  image->bitsPerPlane = static_cast<int32_t>(t.bitsPerPixel);
  image->bytesPerLine =
      static_cast<int32_t>((int64_t{t.bitsPerPixel} * layout.width + 31) / 32 * 4);
  image->dataSize = static_cast<uint32_t>(image->bytesPerLine * image->height);
  image->memType = R_MEM_HEADER;
  image->maxFloat = 1.0f;
  static int context;
  if (AllocateImageData(image.get(), 1, nullptr, &context, nullptr) != 1 ||
      image->memType != R_MEM_TILED) {
    std::abort();
  }
  WVMTileRef* tile = &image->tiles[0][0];

  const int mode = kModes[(data[1] >> 3) & 7];
  if (LockTileInMode(tile, mode) == 1) {
    if (tile->data != nullptr && (mode & R_TILELOCK_READ) != 0) {
      volatile unsigned sum = 0;
      for (int i = 0; i < fuzz::kBlockBytes; i += 61) sum = sum + tile->data[i];
    }
    if (RIPUnlockTile(tile) != 1) std::abort();
  }

  // The compact form reads back to the pixels a read lock sees.
  std::unique_ptr<unsigned char[]> compact(new unsigned char[fuzz::kBlockBytes]);
  unsigned int compactSize = 0;
  if (RIPGetCompressedTileData(tile, compact.get(), &compactSize, nullptr) == 1) {
    if (compactSize == 0 || compactSize > unsigned{fuzz::kBlockBytes}) std::abort();
    std::unique_ptr<unsigned char[]> decoded(new unsigned char[fuzz::kBlockBytes]());
    if (DecompressTileData(fuzz::State(), compact.get(), compactSize, decoded.get(),
                           int(layout.bytesPerLine), t.type, t.bitsPerPixel,
                           fuzz::kBlockBytes) != 1) {
      std::abort();
    }
    if (RIPLockTileForRead(tile) != 1) std::abort();
    const size_t rows = size_t{layout.bytesPerLine} * layout.height;
    if (std::memcmp(decoded.get(), tile->data, rows) != 0) std::abort();
    if (RIPUnlockTile(tile) != 1) std::abort();
  }
  image.reset();
  g_input = nullptr;
  return 0;
}

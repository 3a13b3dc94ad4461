// Lossless in-place halving of untiled images.
//
// One reduction step splits every even row of the even-sized part into its
// even-indexed pixels followed by its odd-indexed ones, then gathers the rows
// so that the even rows come first, in order, followed by the odd rows. The
// even columns of the even rows thus form the half-size image at the bottom
// left of the buffer. Reconstruction applies the inverse permutations in the
// opposite order.
#include "core/format/pixel_format.h"
#include "qmkrip/reducible.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "qmkrip/image.h"
#include "qmkrip/tiles.h"

namespace {

// Bytes of one pixel of a type that can be reduced, 0 for any other image.
size_t ReduciblePixelSize(const _RIMAGE* image) {
  // Pixels of 8-bit values that the row converters know; paletted ones at
  // 8 bits only.
  const PixelFormat& format = FormatOf(image);
  if (format.channelBits != 8 || format.rowFormat == RowFormat::kNone) return 0;
  if (format.paletted && image->bitsPerPlane != 8) return 0;
  return format.bytesPerPixel;
}

// The buffer of a reducible image, or null when the image cannot be reduced.
struct ReducibleBuffer {
  unsigned char* data = nullptr;
  size_t bytesPerLine = 0;
  size_t pixelSize = 0;
};

ReducibleBuffer GetReducibleBuffer(const _RIMAGE* image) {
  if (image == nullptr) return {};
  if (image->memType != R_MEM_OWNED_BUFFER && image->memType != R_MEM_HEADER &&
      image->memType != R_MEM_SHARED_BUFFER) {
    return {};
  }
  const size_t pixelSize = ReduciblePixelSize(image);
  if (pixelSize == 0 || image->tiles == nullptr || image->tiles[0] == nullptr ||
      image->tiles[0]->data == nullptr || image->bytesPerLine <= 0) {
    return {};
  }
  return {image->tiles[0]->data, static_cast<size_t>(image->bytesPerLine), pixelSize};
}

// Scratch memory of one step: a row of `rowPixels` pixels and a visit flag
// per row of the permutation.
struct StepScratch {
  std::vector<unsigned char> row;
  std::vector<bool> visited;

  bool Allocate(size_t rowBytes, size_t rows) {
    try {
      row.resize(rowBytes);
      visited.assign(rows, false);
    } catch (const std::bad_alloc&) { return false; }
    return true;
  }
};

// Row split: the even-indexed pixels of the first `count` (even) pixels, in
// order, followed by the odd-indexed ones. Row join is its inverse. The
// pixel size is a template argument so that each pixel moves in one step.
template <size_t kPixelSize>
void SplitRowOf(unsigned char* row, size_t count, unsigned char* scratch) {
  const size_t half = count / 2;
  for (size_t i = 0; i < half; ++i) {
    std::memcpy(scratch + i * kPixelSize, row + 2 * i * kPixelSize, kPixelSize);
    std::memcpy(scratch + (half + i) * kPixelSize, row + (2 * i + 1) * kPixelSize, kPixelSize);
  }
  std::memcpy(row, scratch, count * kPixelSize);
}

template <size_t kPixelSize>
void JoinRowOf(unsigned char* row, size_t count, unsigned char* scratch) {
  const size_t half = count / 2;
  for (size_t i = 0; i < half; ++i) {
    std::memcpy(scratch + 2 * i * kPixelSize, row + i * kPixelSize, kPixelSize);
    std::memcpy(scratch + (2 * i + 1) * kPixelSize, row + (half + i) * kPixelSize, kPixelSize);
  }
  std::memcpy(row, scratch, count * kPixelSize);
}

using RowShuffle = void (*)(unsigned char* row, size_t count, unsigned char* scratch);

RowShuffle SplitRowFor(size_t pixelSize) {
  return pixelSize == 1 ? SplitRowOf<1> : pixelSize == 3 ? SplitRowOf<3> : SplitRowOf<4>;
}

RowShuffle JoinRowFor(size_t pixelSize) {
  return pixelSize == 1 ? JoinRowOf<1> : pixelSize == 3 ? JoinRowOf<3> : JoinRowOf<4>;
}

// Row p of the gathered order holds the old row GatherSource(p): even rows
// first, then odd rows. ScatterSource is the inverse permutation.
size_t GatherSource(size_t p, size_t rows) {
  const size_t half = rows / 2;
  return p < half ? 2 * p : 2 * (p - half) + 1;
}

size_t ScatterSource(size_t p, size_t rows) {
  const size_t half = rows / 2;
  return p % 2 == 0 ? p / 2 : half + p / 2;
}

// Moves whole rows in place, the first `rowBytes` of each of the first
// `rows` rows, so that row p receives old row source(p); each cycle of the
// permutation goes through the scratch row once, fixed points are skipped.
template <typename Source>
void PermuteRows(const ReducibleBuffer& buffer, size_t rows, size_t rowBytes, Source source,
                 StepScratch& scratch) {
  auto rowAt = [&](size_t index) { return buffer.data + index * buffer.bytesPerLine; };
  for (size_t start = 0; start < rows; ++start) {
    if (scratch.visited[start]) continue;
    scratch.visited[start] = true;
    size_t from = source(start, rows);
    if (from == start) continue;
    std::memcpy(scratch.row.data(), rowAt(start), rowBytes);
    size_t to = start;
    while (from != start) {
      std::memcpy(rowAt(to), rowAt(from), rowBytes);
      scratch.visited[from] = true;
      to = from;
      from = source(to, rows);
    }
    std::memcpy(rowAt(to), scratch.row.data(), rowBytes);
  }
}

}  // namespace

_RRESIMAGE* RIPCreateResImage(_RIMAGE* image) {
  auto* record = static_cast<_RRESIMAGE*>(std::calloc(1, sizeof(_RRESIMAGE)));
  if (record == nullptr) return nullptr;
  if (image != nullptr) {
    record->currentWidth = record->fullWidth = image->width;
    record->currentHeight = record->fullHeight = image->height;
  }
  record->image = image;
  return record;
}

void RIPDestroyResImage(_RRESIMAGE* record) {
  if (record == nullptr) return;
  if (record->image != nullptr) RIPDestroyImage(record->image);
  std::free(record);
}

int RIPReduceResImage(_RRESIMAGE* record) {
  if (record == nullptr) return 0;
  const ReducibleBuffer buffer = GetReducibleBuffer(record->image);
  if (buffer.data == nullptr) return 0;
  if (record->currentWidth / 2 / 2 < 32 || record->currentHeight / 2 / 2 < 32) return 0;

  const size_t width = static_cast<size_t>(record->currentWidth) / 2 * 2;
  const size_t height = static_cast<size_t>(record->currentHeight) / 2 * 2;
  const size_t rowBytes = width * buffer.pixelSize;
  StepScratch scratch;
  if (!scratch.Allocate(rowBytes, height)) return 0;
  const RowShuffle split = SplitRowFor(buffer.pixelSize);
  for (size_t y = 0; y < height; y += 2) {
    split(buffer.data + y * buffer.bytesPerLine, width, scratch.row.data());
  }
  PermuteRows(buffer, height, rowBytes, GatherSource, scratch);

  ++record->level;
  record->currentWidth /= 2;
  record->currentHeight /= 2;
  return 1;
}

int RIPReconstructResImage(_RRESIMAGE* record) {
  if (record == nullptr || record->level <= 0) return 0;
  const ReducibleBuffer buffer = GetReducibleBuffer(record->image);
  if (buffer.data == nullptr) return 0;

  // The size before the last reduction.
  const int32_t fullWidth = record->fullWidth >> (record->level - 1);
  const int32_t fullHeight = record->fullHeight >> (record->level - 1);
  const size_t width = static_cast<size_t>(fullWidth) / 2 * 2;
  const size_t height = static_cast<size_t>(fullHeight) / 2 * 2;
  const size_t rowBytes = width * buffer.pixelSize;
  StepScratch scratch;
  if (!scratch.Allocate(rowBytes, height)) return 0;
  PermuteRows(buffer, height, rowBytes, ScatterSource, scratch);
  const RowShuffle join = JoinRowFor(buffer.pixelSize);
  for (size_t y = 0; y < height; y += 2) {
    join(buffer.data + y * buffer.bytesPerLine, width, scratch.row.data());
  }

  --record->level;
  record->currentWidth = fullWidth;
  record->currentHeight = fullHeight;
  return 1;
}

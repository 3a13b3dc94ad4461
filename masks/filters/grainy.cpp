// The grainy remap of soft masks: bands loaded on the calling thread, their
// pixel steps over the parallel loop, the bands written back on the calling
// thread.
#include "masks/filters/grainy.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <vector>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "masks/filters/mask_lines.h"
#include "masks/softmask.h"
#include "platform/parallel/parallel_loops.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/mask.h"

namespace {

// Whether the tile row of image row y meets the rows `low`..`high`.
bool TileRowMeets(const _RIMAGE* image, int32_t y, int32_t low, int32_t high) {
  // Rounds y down to the start of its tile row and cuts the end at the last image row: with tiles
  // 128 high in an image of 300 rows, y = 290 gives 256..299.
  const int32_t first = y / image->tileHeight * image->tileHeight;
  const int32_t last = std::min(image->height - 1, first + image->tileHeight - 1);
  return low <= high && first <= high && last >= low;
}

// A zeroed array from the library's allocator (its failure seam counts it).
std::unique_ptr<uint8_t[]> NewBytes(int64_t count) {
  if (count < 1) return nullptr;
  return std::unique_ptr<uint8_t[]>(RipNewArray<uint8_t>(static_cast<size_t>(count)));
}

}  // namespace

uint8_t GrainyShiftWeight(uint16_t u) {
  // Both 127 and 128 give 128, since larger arguments drop by one. 0 gives 255, 256 gives 0, and
  // 257 wraps round to 255 again.
  const uint32_t v = u <= 127 ? u : u - 1u;
  return static_cast<uint8_t>(255 - (v & 0xFF));
}

bool LoadGrainyBandRows(WGrainyBand* band, _RIMAGE* source, int32_t n, int32_t start, bool shift,
                        bool last) {
  const int32_t w = source->width;
  // The shift spreads a value into the next column and row, so the band gets one more of each. The
  // step loops run to the stride in fours: w = 10 gives width 11 and stride 12.
  band->width = shift ? w + 1 : w;
  band->rows = shift ? n + 1 : n;
  band->start = start;
  band->stride = (band->width + 3) & ~3;
  const int64_t bytes = int64_t{band->rows} * band->stride;
  band->in = NewBytes(bytes);
  if (!band->in) return false;
  if (shift) {
    band->out = NewBytes(bytes);
    // Row 0 reads the carry before anything is stored in it, so it has to start as zeros.
    band->carry = NewBytes(band->stride);
    if (!band->out || !band->carry) return false;
  }
  const RECT region = IntersectRects(source->clipRect, ImageBounds(source));
  // The extra row is the next band's first row, read here so that this band can finish it with the
  // right carry. The last band has no row below it and gets zeros instead.
  const int32_t read = shift && !last ? n + 1 : n;
  for (int32_t j = 0; j < read; ++j) {
    uint8_t* row = band->Row(band->in.get(), j);
    const int32_t y = start + j;
    if (!TileRowMeets(source, y, region.bottom, region.top)) return false;
    if (!ReadMaskLine(source, MaskLine::kRow, y, 0, w - 1, row)) return false;
    std::memset(row + w, 0, static_cast<size_t>(band->stride - w));
  }
  if (shift && last) std::memset(band->Row(band->in.get(), n), 0, static_cast<size_t>(band->stride));
  // Without the shift the later steps work in place on `out`, so the loaded rows move there and
  // `in` becomes null.
  if (!shift) band->out = std::move(band->in);
  return true;
}

// Needs the rows, stride and start set by LoadGrainyBandRows. Texture rows follow from image rows,
// so the pattern continues unbroken from band to band.
bool LoadGrainyBandTexture(WGrainyBand* band, _RIMAGE* texture, int64_t cx, int64_t cy) {
  band->grain = NewBytes(int64_t{band->rows} * band->stride);
  const int32_t tw = texture->width, th = texture->height;
  auto texRow = NewBytes(tw);
  if (!band->grain || !texRow) return false;
  const RECT region = IntersectRects(texture->clipRect, ImageBounds(texture));
  auto wrap = [](int64_t v, int64_t m) {
    // % keeps the sign of the dividend: -3 % 8 is -3, which becomes 5.
    const int64_t r = v % m;
    return r < 0 ? r + m : r;
  };
  const int64_t firstColumn = wrap(cx, tw);
  for (int32_t j = 0; j < band->rows; ++j) {
    // cy is wrapped before the sum, which keeps the sum small for large offsets. With th = 64, cy
    // = -10 and image row 100, 54 + 100 = 154 gives texture row 26.
    const auto ty = static_cast<int32_t>(wrap(int64_t{band->start} + wrap(cy, th) + j, th));
    if (!TileRowMeets(texture, ty, region.bottom, region.top)) return false;
    if (!ReadMaskLine(texture, MaskLine::kRow, ty, 0, tw - 1, texRow.get())) return false;
    uint8_t* row = band->Row(band->grain.get(), j);
    // Runs up to the texture's right edge, the texture repeated.
    int64_t tx = firstColumn;
    for (int32_t x = 0; x < band->stride;) {
      const auto run = static_cast<int32_t>(std::min<int64_t>(tw - tx, band->stride - x));
      std::memcpy(row + x, texRow.get() + tx, static_cast<size_t>(run));
      x += run;
      tx = 0;
    }
  }
  return true;
}

int RIPMapGrainyAASoftMaskValues(_RIMAGE* destination, unsigned char opacity, _RIMAGE* source,
                                 unsigned char grainFull, unsigned char grainNone,
                                 _RIMAGE* texture, long textureX, long textureY,
                                 unsigned short shiftX, unsigned short shiftY) {
  if (!destination || !source || destination == source) return 0;
  if (!IsBytePerPixelMask(destination) || !IsBytePerPixelMask(source) ||
      (texture && !IsBytePerPixelMask(texture))) {
    return 0;
  }
  if (destination->width != source->width || destination->height != source->height) return 0;
  const int32_t w = source->width, h = source->height;
  // Every destination row is written: its clip rectangle must hold them.
  const RECT target = IntersectRects(destination->clipRect, ImageBounds(destination));
  // The clip range is contiguous, so if it meets the first and the last tile row it meets those
  // between.
  if (IsEmptyRect(target) || !TileRowMeets(destination, 0, target.bottom, target.top) ||
      !TileRowMeets(destination, h - 1, target.bottom, target.top)) {
    return 0;
  }
  GrainySteps steps;
  steps.shift = shiftX != 0 || shiftY != 0;
  steps.grain = texture && (grainFull != 0 || grainNone != 0);
  steps.opacity = opacity < 255;
  steps.k1 = GrainyShiftWeight(shiftX);
  steps.k2 = GrainyShiftWeight(shiftY);
  steps.g1 = grainFull;
  steps.g0 = grainNone;
  steps.a = opacity;

  const int32_t n = static_cast<int32_t>(std::max(1u, ZndUtils::StdThread::GetCapConcurrency()));
  // Bands of 20 rows or fewer are not worth splitting, so one band takes the whole image: with n =
  // 8, h = 100 gives chunk 13 and one band, h = 1000 gives seven bands of 126 rows and one of 118.
  const int32_t chunk = h / n + 1;
  const int32_t rowsPerBand = chunk <= 20 ? h : chunk;
  const int32_t count = (h - 1) / rowsPerBand + 1;
  std::vector<WGrainyBand> bands;
  try {
    bands.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
      const int32_t start = i * rowsPerBand;
      WGrainyBand band;
      if (!LoadGrainyBandRows(&band, source, std::min(rowsPerBand, h - start), start, steps.shift,
                              i + 1 == count) ||
          (steps.grain && !LoadGrainyBandTexture(&band, texture, textureX, textureY))) {
        // Nothing has been written yet, so a failure up to here leaves the destination as it was;
        // a failed write further down does not.
        return 0;
      }
      bands.push_back(std::move(band));
    }
    if (count == 1) {
      MapGrainyBand(&bands[0], steps);
    } else {
      ZndParallel::ParallelFor(0, count, [&](int i) { MapGrainyBand(&bands[size_t(i)], steps); });
    }
  } catch (const std::exception&) {
    return 0;
  }
  for (size_t i = 0; i < bands.size(); ++i) {
    const WGrainyBand& band = bands[i];
    // A later band's row 0 lacks the carry from the row above, so the band before writes that row
    // from its extra row. With 126 rows per band, band 0 writes 0..126 and band 1 starts at 127.
    const int32_t first = steps.shift && i > 0 ? 1 : 0;
    for (int32_t j = first; j < band.rows; ++j) {
      const int32_t y = band.start + j;
      if (y >= h) break;
      if (!WriteMaskLine(destination, MaskLine::kRow, y, 0, w - 1, band.Row(band.out.get(), j))) {
        return 0;
      }
    }
  }
  return 1;
}

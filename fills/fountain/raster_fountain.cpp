// The raster fountain's driver: chooses the pixel path for the image type
// and code, has the generator build the ramp, and walks the destination
// tile by tile, turning the generator's ramp indices into pixels.
#include "fills/fountain/raster_fountain.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/progress/progress.h"
#include "core/tiles/tile_grid.h"
#include "fills/fountain/fountain_generators.h"
#include "paint/masks/mask_set.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"
#include "qmkrip/tiles.h"

namespace fills {

// ---------------------------------------------------------------------------
// Ramp pixels.

void StoreRampPixel(int kind, const RampEntry& e, uint8_t* out) {
  // Writes one entry in the byte layout of `kind`: four bytes, three bytes, six for RGB 48, two
  // for Gray16 and one for the rest. PackRamp and the unpacked branch of StoreRampPixels both come
  // through here, so a new layout needs a case here and a matching size in StoreRampPixels.
  switch (kind) {
    case kKindCMYK:
    case kKindRGBA:
    case kKindBGRA:
      for (int l = 0; l < 4; ++l) out[l] = static_cast<uint8_t>(e.lane[l]);
      break;
    case kKindRGB:
    case kKindLab:
      for (int l = 0; l < 3; ++l) out[l] = static_cast<uint8_t>(e.lane[l]);
      break;
    case kKindRGB48:
      // The 16-bit lanes are copied as two bytes in machine order; memcpy is used because `out` is
      // a byte pointer with no promised alignment.
      for (int l = 0; l < 3; ++l) std::memcpy(out + 2 * l, &e.lane[l], 2);
      break;
    case kKindGray16: std::memcpy(out, &e.lane[0], 2); break;
    default: out[0] = static_cast<uint8_t>(e.lane[0]); break;
  }
}

namespace {

// The ramp as pixels: 4 bytes an entry, 8 for RGB 48, so that a pixel is one
// load and one store.
uint8_t* PackRamp(const RasterFountainState* state) {
  // StoreRampPixels multiplies its indices by these same strides, so the two must change together.
  // RGB 48 uses six of its eight bytes, Gray8 one of its four.
  const size_t stride = state->pixelKind == kKindRGB48 ? 8 : 4;
  auto* packed = static_cast<uint8_t*>(RipCalloc(state->rampLength, stride));
  if (packed == nullptr) return nullptr;
  for (uint32_t i = 0; i < state->rampLength; ++i) {
    StoreRampPixel(state->pixelKind, state->ramp[i], packed + i * stride);
  }
  return packed;
}

}  // namespace

void StoreRampPixels(const RasterFountainState* state, const RampEntry* entries, int32_t count,
                     uint8_t* out) {
  const uint16_t* index = state->indexBuffer;
  const uint8_t* packed = state->packedRamp;
  // The three-byte case below stores pixel count - 1 separately, which needs at least one pixel.
  if (count <= 0) return;
  // Without a packed ramp each pixel is built from `entries`. The packed branch reads the state's
  // own ramp instead, so both give the same pixels when `entries` is that ramp.
  if (packed == nullptr) {
    for (int32_t i = 0; i < count; ++i, out += state->bytesPerPixel) {
      StoreRampPixel(state->pixelKind, entries[index[i]], out);
    }
    return;
  }
  // The pixel size alone picks the loop, since packing has already settled the lane layout. The
  // default case is the six-byte RGB 48 pixel with its stride of eight.
  switch (state->bytesPerPixel) {
    case 1:
      for (int32_t i = 0; i < count; ++i) out[i] = packed[size_t(index[i]) * 4];
      break;
    case 2:
      for (int32_t i = 0; i < count; ++i) std::memcpy(out + 2 * i, packed + size_t(index[i]) * 4, 2);
      break;
    case 3:
      // Four bytes a pixel, each store's last byte overwritten by the next
      // pixel; the last pixel stores exactly three.
      for (int32_t i = 0; i + 1 < count; ++i) {
        std::memcpy(out + 3 * i, packed + size_t(index[i]) * 4, 4);
      }
      // With count 3 the loop writes bytes 0 to 3 and 3 to 6, and this store writes 6 to 8, so the
      // byte after the span keeps its value.
      std::memcpy(out + 3 * (count - 1), packed + size_t(index[count - 1]) * 4, 3);
      break;
    case 4:
      for (int32_t i = 0; i < count; ++i) std::memcpy(out + 4 * i, packed + size_t(index[i]) * 4, 4);
      break;
    default:
      for (int32_t i = 0; i < count; ++i) std::memcpy(out + 6 * i, packed + size_t(index[i]) * 8, 6);
      break;
  }
}

// ---------------------------------------------------------------------------
// Solid tiles.

int RampEntryColour(RasterFountainState* state, const CLR_COLORSPEC* tileColour,
                    CLR_COLORSPEC* out, unsigned index) {
  // Works out the colour one ramp entry gives by running a single pixel through the blend and
  // conversion procedures and decoding the result. The index is checked here against the ramp's
  // length, so the ramp must have been built already.
  if (state == nullptr || out == nullptr || state->ramp == nullptr ||
      index >= state->rampLength) {
    return 0;
  }
  const _RIMAGE* image = state->image;
  // Sixteen bytes hold the largest pixel used here, six bytes, with room to spare; the zeros keep
  // the whole-buffer copies below defined.
  uint8_t source[16] = {}, work[16] = {}, pixel[16] = {};
  StoreRampPixel(state->pixelKind, state->ramp[index], source);
  const bool converters = state->useConverters != 0;
  // A plain copy without converters overwrites the pixel whole, so encoding the old colour is
  // skipped. With a null `tileColour` the old pixel stays all zero.
  if (state->rop != RIPROP_COPY || converters) {
    // The pixel the code paints over.
    if (tileColour != nullptr && EncodePixel(image, *tileColour, pixel) == 0) return 0;
  }
  if (converters) {
    const RROWCONVERT* convert = state->convert;
    if (convert == nullptr || convert->dstToWork == nullptr || convert->workToDst == nullptr) {
      return 0;
    }
    convert->dstToWork(&state->fromImageCtx, 1, work, pixel);
    if (state->rop == RIPROP_COPY) {
      // For a copy the ramp pixel replaces everything dstToWork loaded; the other codes combine it
      // with the loaded pixel.
      std::memcpy(work, source, sizeof(work));
    } else {
      state->blitSpan(&state->spanCtx, 1, work, source);
    }
    // A private copy of the context lets the bit offset be zero for this one-pixel buffer without
    // disturbing the offset kept for tile rows.
    RROWCONVERTCTX ctx = state->toImageCtx;
    ctx.dstBitOffset = 0;
    convert->workToDst(&ctx, 1, pixel, work);
  } else if (state->rop == RIPROP_COPY) {
    std::memcpy(pixel, source, sizeof(pixel));
  } else {
    state->blitSpan(&state->spanCtx, 1, pixel, source);
  }
  return DecodePixel(image, pixel, out, 0) ? 1 : 0;
}

// Tries to turn the whole tile into one colour, that of ramp entry `index`. Each failing step
// returns 0 before the tile's colour is set.
int SolidTileFromRamp(RasterFountainState* state, unsigned index) {
  WVMTileRef* tile = state->tile;
  if (tile == nullptr) return 0;
  CLR_COLORSPEC current;
  const CLR_COLORSPEC* tileColour = nullptr;
  if (!state->ropIsCopy) {
    // The result depends on the destination: only a tile of one colour
    // gives one colour.
    if (!LockTileInMode(tile, R_TILELOCK_READ_SOLID)) return 0;
    const CLR_COLORSPEC* colour = RIPGetTileColor(tile);
    // The colour is copied while the tile is still locked, because the pointer is not to be used
    // once the lock is gone.
    if (colour != nullptr) current = *colour;
    // The unlock stands first in the condition so that the lock is given back even when the tile
    // has no single colour.
    if (!RIPUnlockTile(tile) || colour == nullptr) return 0;
    tileColour = &current;
  }
  CLR_COLORSPEC colour;
  if (!RampEntryColour(state, tileColour, &colour, index)) return 0;
  return RIPSetTileColor(tile, &colour);
}

namespace {

// ---------------------------------------------------------------------------
// Row-walker callbacks.

int FountainTileStart(void* user, const RECT*) {
  // Locking waits for the first span, so a tile that gets no spans is not locked by these
  // callbacks. `lastRow` must be cleared because it points into the pixels of the previous tile.
  auto* state = static_cast<RasterFountainState*>(user);
  state->tileStarted = 0;
  state->tileLocked = 0;
  state->lastRow = nullptr;
  return 1;
}

// Nothing to do here: FountainSpanWriter notices a new row by the change of y.
void FountainNextRow(void*) {}

// Paints one span of a row. The generator's `span` fills the index buffer or the pixel row, and
// the pixels then go straight to the tile, are blended in place, or are blended in the working
// type and converted back. A null `coverage` means the span is fully covered. Returning 0 stops
// the tile.
int FountainSpanWriter(void* user, int x, int y, int count, const uint8_t* coverage) {
  auto* state = static_cast<RasterFountainState*>(user);
  WVMTileRef* tile = state->tile;
  if (!state->tileStarted) {
    state->tileStarted = 1;
    // The hook runs before the tile is locked and may finish the tile itself. It then returns 0
    // with `solidTileDone` at 1, which RasterFountainFill counts as success.
    if (state->tileStart && !state->tileStart(state, x, y, count)) return 0;
    // A write-only lock is enough when each pixel of the tile is replaced by a copy; otherwise the
    // old pixels must be readable.
    if (!LockTileInMode(tile, state->wholeTile ? R_TILELOCK_WRITEONLY : R_TILELOCK_READWRITE)) {
      return 0;
    }
    // Set after the lock has succeeded, so that FountainTileEnd unlocks just what was locked here.
    state->tileLocked = 1;
    state->lastY = y;
    // `rowStart` must run before `span` on a row, as the generators keep per-row values there;
    // further spans on the same y reuse them.
    if (state->rowStart) state->rowStart(state, y);
  } else if (y != state->lastY) {
    state->lastY = y;
    if (state->rowStart) state->rowStart(state, y);
  }
  uint32_t bitOffset = 0;
  // `bitOffset` matters for images whose pixels are smaller than a byte, where the address alone
  // does not name the pixel.
  uint8_t* dst = TilePixelAddress(tile, x, y, state->imageBitsPerPixel, &bitOffset);
  const bool full = coverage == nullptr;
  // Partly covered spans need the old pixels, so they are blended even when the fill as a whole
  // may write directly.
  const bool direct = state->directWrite && full;
  const size_t bytes = static_cast<size_t>(count) * static_cast<size_t>(state->bytesPerPixel);
  if (direct && state->rowInvariant) {
    // Rows that repeat the last one are copies of it.
    if (state->lastRow != nullptr && state->lastX == x && state->lastCount == count) {
      std::memcpy(dst, state->lastRow, bytes);
      state->lastRow = dst;
      return 1;
    }
    // Remembered before the pixels exist, which is sound because this same call writes them below.
    state->lastRow = dst;
    state->lastX = x;
    state->lastCount = count;
  }
  state->currentY = y;
  state->span(state, x, count);
  // A generator that uses indices has filled `indexBuffer`; one that does not has put finished
  // pixels in `pixelRow`.
  if (state->useIndexBuffer) {
    StoreRampPixels(state, state->ramp, count, direct ? dst : state->pixelRow);
  } else if (direct) {
    std::memcpy(dst, state->pixelRow, bytes);
  }
  if (direct) return 1;
  const uint8_t* pixels = state->pixelRow;
  if (!state->useConverters) {
    if (full) {
      state->blitSpan(&state->spanCtx, count, dst, pixels);
    } else {
      state->blitSpanCoverage(&state->spanCtx, count, dst, pixels, coverage);
    }
    return 1;
  }
  // One offset serves both directions, since the same image pixels are read into the working row
  // and written back from it.
  state->toImageCtx.dstBitOffset = bitOffset;
  state->fromImageCtx.srcBitOffset = bitOffset;
  if (full && state->convertStraight) {
    state->toImageRow(&state->toImageCtx, count, dst, pixels);
    return 1;
  }
  uint8_t* work = state->workingRow;
  // A null `fromImageRow` says that the old pixels do not affect a fully covered span. Partial
  // coverage still mixes with them, so the converter is taken from `convert`, which stays set.
  if (state->fromImageRow != nullptr || !full) {
    state->convert->dstToWork(&state->fromImageCtx, count, work, dst);
  }
  if (full) {
    state->blitSpan(&state->spanCtx, count, work, pixels);
  } else {
    state->blitSpanCoverage(&state->spanCtx, count, work, pixels, coverage);
  }
  state->toImageRow(&state->toImageCtx, count, dst, work);
  return 1;
}

void FountainTileEnd(void* user) {
  auto* state = static_cast<RasterFountainState*>(user);
  // The flag is clear when the tile was finished solid or its lock failed, and then there is
  // nothing to unlock. A failed unlock is passed on as -1, because this callback returns nothing.
  if (state->tileLocked) {
    state->tileLocked = 0;
    if (!RIPUnlockTile(state->tile)) state->solidTileDone = -1;
  }
}

// ---------------------------------------------------------------------------
// Set-up.

struct KindOfType {
  // The ramp layout, the size in bytes of a pixel while it is being painted, and the type it is
  // painted in. For a converted image the size is that of the working pixel, not the image's own.
  int kind;
  int32_t bytes;
  uint32_t workType;  // 0: painted in its own type
};

bool KindFor(const _RIMAGE* image, KindOfType* out) {
  switch (image->type) {
    case R_IMG_RGB24: *out = {kKindRGB, 3, 0}; return true;
    // Paletted images are painted as RGB and converted back; other depths than 8 bits a plane are
    // refused.
    case R_IMG_PALETTED: *out = {kKindRGB, 3, R_IMG_RGB24}; return image->bitsPerPlane == 8;
    case R_IMG_CMYK32: *out = {kKindCMYK, 4, 0}; return true;
    case R_IMG_GRAY8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: *out = {kKindGray, 1, 0}; return true;
    // One-bit images are painted as 8-bit gray, so `bytes` is 1 although the image packs its
    // pixels tighter.
    case R_IMG_BW1: *out = {kKindGray, 1, R_IMG_GRAY8}; return true;
    case R_IMG_LAB24: *out = {kKindLab, 3, 0}; return true;
    case R_IMG_RGB48: *out = {kKindRGB48, 6, 0}; return true;
    case R_IMG_GRAY16: *out = {kKindGray16, 2, 0}; return true;
    case R_IMG_RGBA32: *out = {kKindRGBA, 4, 0}; return true;
    case R_IMG_BGRA32: *out = {kKindBGRA, 4, 0}; return true;
    default: return false;
  }
}

// Both procedures are required, because fully and partly covered spans can meet in one tile.
bool Complete(const RBLITSPANPROCS* procs) {
  return procs != nullptr && procs->plain != nullptr && procs->coverage != nullptr;
}

// Sets the converters between the image and the working type.
bool UseConverters(RasterFountainState* state, uint32_t workType) {
  const int from = GetRowConvertIndexForType(workType);
  const int to = GetRowConvertIndex(state->image);
  if (from < 0 || to < 0) return false;
  const RROWCONVERT& entry = RowConvertMatrix[static_cast<size_t>(from)][static_cast<size_t>(to)];
  // The entry must use the very working type asked for, since the ramp pixels and the blend
  // procedures are chosen for that type.
  if (entry.workType != workType || entry.dstToWork == nullptr || entry.workToDst == nullptr) {
    return false;
  }
  // The two contexts run in opposite directions: the image is the source of the first and the
  // destination of the second.
  if (!InitRowConvertCtx(&state->fromImageCtx, state->image, nullptr, state->colourContext) ||
      !InitRowConvertCtx(&state->toImageCtx, nullptr, state->image, state->colourContext)) {
    return false;
  }
  state->useConverters = 1;
  state->convert = &entry;
  state->fromImageRow = entry.dstToWork;
  state->toImageRow = entry.workToDst;
  return true;
}

int AxisCentre(int32_t offset, int64_t extent, int32_t edge) {
  int64_t c;
  // Turns a centre offset in percent, from -50 at the low edge to 50 at the high edge, into a
  // pixel. For an extent of 200, offset 0 gives 100 and 10 gives 120; offset 50 would give 200,
  // one past the last pixel, hence its own case of 199.
  if (offset == 50) {
    c = extent - 1;
  } else if (offset == -50) {
    c = 0;
  } else {
    c = (int64_t{offset} + 50) * extent / 100;
  }
  // Offsets beyond the high edge stop half an extent past it: with extent 200, offset 120 gives
  // 340 and is cut to 299.
  c = std::min<int64_t>(c, extent - 1 + extent / 2);
  return SaturateInt32(c + edge);
}

}  // namespace

int SetupRasterFountain(_RS* rs, _RIMAGE* image, const RECT* area, const RECT* fillRect,
                        const POINT* centre, FountainGeometry* geometry,
                        RasterFountainState* state) {
  // On failure, whatever has been allocated or installed so far stays in `state`, and the caller
  // must undo it as RasterFountainFill does. The order matters: fill mode, then pixel path, then
  // generator and ramp, then the row buffers sized from them.
  if (rs == nullptr || image == nullptr || area == nullptr || fillRect == nullptr ||
      state == nullptr || rs->fillMode == nullptr || !RectContains(*area, *fillRect)) {
    return 0;
  }
  state->image = image;
  state->tileWidth = image->tileWidth;
  state->tileHeight = image->tileHeight;
  state->area = *area;
  state->fillRect = *fillRect;
  state->areaWidth = SaturateInt32(RectWidth(*area));
  state->areaHeight = SaturateInt32(RectHeight(*area));
  state->subSamples = 1;
  state->antialias = rs->aaMode != 0 ? 1 : 0;
  state->geometry = geometry;
  state->colourContext = RIPGetColorContext(rs);
  state->useIndexBuffer = 1;

  _RFILLMODE* fm = rs->fillMode;
  state->fillMode = fm;
  const uint32_t type = fm->fillType;
  if (type != R_FILL_NONE && (type < R_FILL_LINEAR || type > R_FILL_CONICAL)) return 0;
  state->steps = fm->steps;
  // With one step per stop, the stops are tested for equal gaps. Positions 0, 25, 50, 75 pass,
  // while 0, 33, 66, 100 fail on the last gap of 34.
  if (fm->stopCount > 1 && fm->steps == fm->stopCount && fm->stopPositions[0] == 0) {
    bool even = true;
    const int64_t first = int64_t{fm->stopPositions[1]} - fm->stopPositions[0];
    for (uint32_t k = 1; k < fm->stopCount && even; ++k) {
      even = int64_t{fm->stopPositions[k]} - fm->stopPositions[k - 1] == first;
    }
    state->evenlySpaced = even ? 1 : 0;
  }

  if (type != R_FILL_CONICAL) {
    bool failed = false;
    state->savedFillMode = PrepareFountainRamp(rs, state, &failed);
    if (failed) return 0;
    // PrepareFountainRamp may have put a working fill mode in place of the caller's, so the mode
    // is read again. When it has, `state->steps` is kept below instead of the mode's count.
    fm = state->fillMode;
  }
  state->fillType = fm->fillType;
  state->steps = state->savedFillMode != nullptr ? state->steps : fm->steps;
  int angle = fm->angle % 360;
  // The remainder keeps the sign of the angle, so -90 stays -90 and becomes 270 here, leaving the
  // range 0 to 359.
  if (angle < 0) angle += 360;
  state->angle = angle;

  if (centre != nullptr) {
    state->centerX = centre->x;
    state->centerY = centre->y;
  } else {
    state->centerX = AxisCentre(fm->centerX, state->areaWidth, area->left);
    state->centerY = AxisCentre(fm->centerY, state->areaHeight, area->bottom);
  }
  // A starting value that a generator's setup may replace, as RotatedSquareSetup does.
  state->axisLength = state->steps;
  if (state->steps < 1) return 0;

  const RMaskSet masks = GatherMaskSet(image, 0, nullptr, nullptr, nullptr, nullptr);
  const bool noAlpha = masks.dstAlpha == nullptr;
  state->plain = !masks.Any() && rs->opacity == 255 ? 1 : 0;
  state->rop = RIPROPCode(rs->rop);
  if (state->rop >= static_cast<uint32_t>(kRIPROPCodeCount)) return 0;
  // Neither copy code depends on the old pixel, which is what allows write-only locks and solid
  // tiles without reading the tile.
  state->ropIsCopy = state->rop == RIPROP_COPY || state->rop == RIPROP_COPYINVERTED;

  KindOfType kind;
  if (!KindFor(image, &kind)) return 0;
  state->imageBitsPerPixel = BitsPerPixel(image);
  state->pixelKind = kind.kind;
  state->bytesPerPixel = kind.bytes;
  const RBLITSPANPROCS* procs = nullptr;
  if (kind.workType != 0) {
    if (!UseConverters(state, kind.workType)) return 0;
    procs = GetBlitSpanProcs(static_cast<int>(kind.workType),
                             kind.workType == R_IMG_GRAY8 ? 8 : 24,
                             static_cast<int>(state->rop));
  } else {
    procs = GetBlitSpanProcs(static_cast<int>(image->type), state->imageBitsPerPixel,
                             static_cast<int>(state->rop));
    // When the image's own type has no procedures for this code, the listed types are painted in
    // RGB 24 through converters. Kind and pixel size must change along with it, because the ramp
    // is packed and the rows are sized from them later.
    if (!Complete(procs)) {
      switch (image->type) {
        case R_IMG_CMYK32:
        case R_IMG_LAB24:
        case R_IMG_RGB48:
        case R_IMG_GRAY16:
        case R_IMG_RGBA32:
        case R_IMG_BGRA32:
          state->pixelKind = kKindRGB;
          state->bytesPerPixel = 3;
          if (!UseConverters(state, R_IMG_RGB24)) return 0;
          procs = GetBlitSpanProcs(R_IMG_RGB24, 24, static_cast<int>(state->rop));
          break;
        default: return 0;
      }
    }
  }
  // Also catches the working-type lookups above, whose results have not been checked yet.
  if (!Complete(procs)) return 0;
  state->blitSpan = procs->plain;
  state->blitSpanCoverage = procs->coverage;
  state->spanCtx = RBLITSPANCTX{};
  state->spanCtx.srcStep = state->spanCtx.dstStep = static_cast<uint32_t>(state->bytesPerPixel);
  // The alpha byte of RGBA and BGRA is not counted as a channel, whereas all four bytes of CMYK
  // are.
  state->spanCtx.channelCount =
      state->pixelKind == kKindRGBA || state->pixelKind == kKindBGRA
          ? 3
          : static_cast<uint32_t>(state->bytesPerPixel);

  // Shortcuts for an opaque fill of an image without alpha. A copy through converters skips both
  // reading and blending; an inverted copy skips the reading but still needs the blend to invert;
  // a copy in the image's own type goes straight into the tile.
  if (noAlpha && rs->opacity == 255) {
    if (state->useConverters) {
      if (state->rop == RIPROP_COPY) {
        state->fromImageRow = nullptr;
        state->convertStraight = 1;
      } else if (state->rop == RIPROP_COPYINVERTED) {
        state->fromImageRow = nullptr;
      }
    } else if (state->rop == RIPROP_COPY) {
      state->directWrite = 1;
    }
  }

  int ok = 0;
  switch (state->fillType) {
    case R_FILL_NONE:
    case R_FILL_LINEAR:
      // `geometry` chooses the sub-pixel form for the linear, radial and square types; rectangle
      // and conical fills ignore it here.
      ok = geometry != nullptr ? SubpixelLinearSetup(state) : LinearFountainSetup(state);
      break;
    case R_FILL_RADIAL:
      ok = geometry != nullptr ? EllipticalRadialSetup(state) : RadialFountainSetup(state);
      break;
    case R_FILL_SQUARE:
      ok = geometry != nullptr ? RotatedSquareSetup(state) : SquareFountainSetup(state);
      break;
    case R_FILL_RECTANGLE: ok = RectangleFountainSetup(state); break;
    case R_FILL_CONICAL: ok = ConicalFountainSetup(state); break;
    default: ok = 0; break;
  }
  if (!ok) return 0;
  // Generators that need the ramp's length during setup, such as the square ones, have built it
  // already; for the others it is built now.
  if (state->ramp == nullptr && !BuildGeneratorRamp(state, 0)) return 0;
  if (state->useIndexBuffer) {
    state->packedRamp = PackRamp(state);
    if (state->packedRamp == nullptr) return 0;
  }

  // A row buffer holds one span, which lies inside one tile and inside the fill rectangle. A tile
  // 256 wide with a fill 100 wide needs 100 entries.
  const int64_t width =
      std::min<int64_t>(std::max(state->tileWidth, 1), RectWidth(state->fillRect));
  const auto w = static_cast<size_t>(width);
  if (state->useIndexBuffer) {
    state->indexBuffer = static_cast<uint16_t*>(RipMalloc(w * sizeof(uint16_t)));
    if (state->indexBuffer == nullptr) return 0;
  }
  // The pixel row also serves spans of partial coverage under direct writes.
  state->pixelRow = static_cast<uint8_t*>(RipMalloc(w * static_cast<size_t>(state->bytesPerPixel)));
  if (state->pixelRow == nullptr) return 0;
  if (state->useConverters) {
    state->workingRow =
        static_cast<uint8_t*>(RipMalloc(w * static_cast<size_t>(state->bytesPerPixel)));
    if (state->workingRow == nullptr) return 0;
  }
  return 1;
}

int RasterFountainFill(_RS* rs, _RIMAGE* image, const RECT* area, const RECT* clip,
                       const POINT* centre, FountainGeometry* geometry) {
  if (rs == nullptr || image == nullptr || rs->fillMode == nullptr) return 0;
  if (area == nullptr || clip == nullptr || IsEmptyRect(*area) || IsEmptyRect(*clip)) return 1;
  RECT fillRect = IntersectRects(*area, ImageBounds(image->width, image->height));
  fillRect = IntersectRects(fillRect, *clip);
  fillRect = IntersectRects(fillRect, image->clipRect);
  if (IsEmptyRect(fillRect)) return 1;
  if (!HasTileGrid(image)) return 0;

  RasterFountainState state;
  // Must come before the setup, so that the clean-up at the end finds valid fields even when the
  // setup gives up at once.
  InitRasterFountainState(&state);
  int result = SetupRasterFountain(rs, image, area, &fillRect, centre, geometry, &state);

  RPROGRESSRANGE range{};
  if (result) {
    const RMaskSet masks = GatherMaskSet(image, 0, nullptr, nullptr, nullptr, nullptr);
    RROWCALLBACKS callbacks{};
    callbacks.userData = &state;
    callbacks.begin = FountainTileStart;
    callbacks.rowDone = FountainNextRow;
    callbacks.row = FountainSpanWriter;
    callbacks.end = FountainTileEnd;
    RMaskWalker walker;
    PushProgressSubRange(
        &range, rs, 1,
        static_cast<uint32_t>(std::min<int64_t>(TilePieceCount(image, fillRect), UINT32_MAX)));
    const bool painted = ForEachTilePiece(image, fillRect, [&](WVMTileRef* tile, const RECT& part) {
      state.tile = tile;
      state.tileRect = part;
      // The tile's old content may be ignored when no mask, alpha or opacity applies, the code is
      // a copy and the piece covers the whole tile.
      state.wholeTile = state.plain && state.ropIsCopy && CoversTile(part, tile) ? 1 : 0;
      state.solidTileDone = 0;
      bool ok = walker.Run(rs, callbacks, part, nullptr, masks) != 0;
      // A tile finished as a solid colour stops the walk with 0, which is success here. A failed
      // unlock overrules any success on the next line.
      if (!ok && state.solidTileDone == 1) ok = true;
      if (state.solidTileDone == -1) ok = false;
      state.tile = nullptr;
      range.base += range.part;
      return ok;
    });
    PopProgressSubRange(&range, rs);
    result = painted ? 1 : 0;
  }

  // This runs after success and failure alike. The generator is freed and the caller's fill mode
  // put back, with the working one destroyed, before the state that holds their pointers is itself
  // destroyed.
  if (state.freeGenerator) state.freeGenerator(&state);
  if (state.savedFillMode != nullptr) {
    _RFILLMODE* working = RIPSetFillMode(rs, state.savedFillMode);
    RIPDestroyFillMode(working);
  }
  DestroyRasterFountainState(&state);
  return result;
}

}  // namespace fills

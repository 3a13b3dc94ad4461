// The fountain-fill state record, its set-up, the chunk procedure and the
// entry points.
#include "fountain/engine/fountain_state.h"

#include <cstdlib>
#include <utility>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/tiles/tile_grid.h"

namespace VectorFountain {

FountainFillState::~FountainFillState() { ReleaseOwned(); }

FountainFillState::FountainFillState(FountainFillState&& other) noexcept { TakeFrom(other); }

FountainFillState& FountainFillState::operator=(FountainFillState&& other) noexcept {
  // Moving onto itself must do nothing: ReleaseOwned would free the very ramp and tables that
  // TakeFrom is about to take.
  if (this != &other) {
    ReleaseOwned();
    TakeFrom(other);
  }
  return *this;
}

void FountainFillState::ReleaseOwned() {
  // The cleanup receives the whole state, so it runs while the ramps and tables still exist.
  // Clearing it afterwards keeps a second release, such as the destructor after Reset, from
  // calling it again.
  if (cleanup) cleanup(this);
  cleanup = nullptr;
  std::free(conicalRamp);
  conicalRamp = nullptr;
  // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
  for (auto& table : octantTables) std::vector<ConicalBoundary>().swap(table);
  std::vector<FountainRamp>().swap(ramps);
}

void FountainFillState::Reset() {
  ReleaseOwned();
  // Everything else back to the constructed values; the owned members are
  // already empty, so the move leaves nothing behind.
  FountainFillState empty;
  TakeFrom(empty);
}

// Expects this state to own nothing yet, because conicalRamp is overwritten without being freed.
// The source keeps its plain fields, such as image and area, and loses what it owned.
void FountainFillState::TakeFrom(FountainFillState& o) {
  renderState = o.renderState;
  image = o.image;
  area = o.area;
  flags = o.flags;
  p0 = o.p0;
  p1 = o.p1;
  p2 = o.p2;
  colors = o.colors;
  steps = o.steps;
  centerX = o.centerX;
  centerY = o.centerY;
  colorContext = o.colorContext;
  smooth = o.smooth;
  drawChunk = o.drawChunk;
  renderRect = o.renderRect;
  cleanup = o.cleanup;
  innerRect = o.innerRect;
  innerRenderer = o.innerRenderer;
  outerRenderer = o.outerRenderer;
  conicalRamp = std::exchange(o.conicalRamp, nullptr);
  conicalColorCount = o.conicalColorCount;
  ramps = std::move(o.ramps);
  o.ramps.clear();
  pixelKind = o.pixelKind;
  bytesPerPixel = o.bytesPerPixel;
  sixteenBit = o.sixteenBit;
  for (int i = 0; i < 2; ++i) {
    linearOrigin[i] = o.linearOrigin[i];
    linearAxis[i] = o.linearAxis[i];
    squareDiag1[i] = o.squareDiag1[i];
    squareDiag2[i] = o.squareDiag2[i];
    squareAxis1[i] = o.squareAxis1[i];
    squareAxis2[i] = o.squareAxis2[i];
  }
  radialInverse = o.radialInverse;
  conicalPeriod = o.conicalPeriod;
  conicalAngleStep = o.conicalAngleStep;
  for (int i = 0; i < 8; ++i) {
    octantTables[i] = std::move(o.octantTables[i]);
    o.octantTables[i].clear();
  }
  // The source's cleanup belongs to the tables it no longer holds.
  o.cleanup = nullptr;
}

namespace {

// The colour-spec type in which a fountain writes its entries, by image type.
struct PixelKindEntry {
  uint32_t imageType;
  uint32_t pixelKind;
};
constexpr PixelKindEntry kPixelKinds[] = {
    {R_IMG_RGB24, 5},    {R_IMG_CMYK32, 3},  {R_IMG_GRAY8, 9},  {R_IMG_SPOT8, 9},
    {R_IMG_SOFTMASK, 9}, {R_IMG_LAB24, 18},  {R_IMG_RGB48, 23}, {R_IMG_GRAY16, 24},
    {R_IMG_RGBA32, 29},  {R_IMG_BGRA32, 30},
};

// Returns 0 for an image type that is not in the table, which makes the set-up refuse the fill.
uint32_t PixelKindOf(uint32_t imageType) {
  for (const PixelKindEntry& e : kPixelKinds) {
    if (e.imageType == imageType) return e.pixelKind;
  }
  return 0;
}

}  // namespace

// Returns 0 when the fill is refused. Refusals before Reset leave the state untouched, later ones
// leave it partly filled. The state stores pointers to the render state, colours and image, so
// these must outlive it.
int SetupFountainFill(FountainFillState& state, _RS* rs, ClrFountainFillType kind,
                      const CLR_FOUNTCOLOR_ARRAY& colors, int steps, _RIMAGE* image,
                      const RECT* rect, const Point& p0, const Point& p1, const Point& p2,
                      unsigned int flags) {
  if (p0.x == p1.x && p0.y == p1.y) return 0;
  if (rs) {
    // Just the low 16 bits are compared: 0x10025 passes as 37. Any opacity other than 255 is
    // refused too.
    const uint32_t rop = rs->rop & 0xFFFFu;
    if ((rop != 0 && rop != 37) || rs->opacity != 255) return 0;
  }
  if (!rect || !image) return 0;
  // Clipping to the image here lets the chunk procedure bound its writes by intersecting with area
  // alone.
  const RECT area = IntersectRects(*rect, ImageBounds(image));
  if (IsEmptyRect(area)) return 0;
  // A reused state may still own the ramps of its previous fill, so it is emptied before any field
  // is written.
  state.Reset();
  state.colorContext = rs && static_cast<const ColorSystem::ColorContext*>(rs->colorContext)
                           ? rs->colorContext
                           : ColorSystem::ColorContext::GetActiveColorContext();
  state.area = area;
  state.renderState = rs;
  state.colors = &colors;
  state.steps = steps;
  state.image = image;
  state.flags = flags;
  state.p0 = p0;
  state.p1 = p1;
  state.p2 = p2;
  state.smooth = ((flags & 4u) != 0 || (rs && rs->aaMode != 0)) ? 1 : 0;
  state.sixteenBit = 0;
  state.pixelKind = PixelKindOf(image->type);
  if (state.pixelKind == 0) return 0;
  const PixelFormat& format = FormatOf(image->type);
  state.bytesPerPixel = format.bytesPerPixel;
  state.sixteenBit = format.sixteenBit ? 1 : 0;
  state.drawChunk = DrawFountainChunk;
  // Bits of kind above the low 16 play no part in the choice.
  switch (kind & 0xFFFFu) {
    case CLR_FOUNTAIN_LINEAR: return SetupLinearFountain(state);
    case CLR_FOUNTAIN_RADIAL: return SetupRadialFountain(state);
    case CLR_FOUNTAIN_SQUARE: return SetupSquareFountain(state);
    case CLR_FOUNTAIN_CONICAL: return SetupConicalFountain(state);
    default: return 0;
  }
}

// A null rect draws the whole area. A chunk that misses the area counts as success, so a caller
// may cut a fill into chunks without checking each one against it.
int DrawFountainChunk(FountainFillState* state, const RECT* rect) {
  RECT c = state->area;
  if (rect) {
    c = IntersectRects(*rect, state->area);
    if (IsEmptyRect(c)) return 1;
  }
  _RIMAGE* image = state->image;
  const uint32_t bpp = state->bytesPerPixel;
  if (image->memType == R_MEM_OWNED_BUFFER || image->memType == R_MEM_HEADER ||
      image->memType == R_MEM_SHARED_BUFFER) {
    // One buffer: its single tile describes all of it. A header without
    // pixel memory has nothing to write into.
    if (!image->tiles || !image->tiles[0] || !image->tiles[0][0].data) return 0;
    const WVMTileRef& tile = image->tiles[0][0];
    // Row 0 comes first in memory. With 300 bytes per line, 3 bytes per pixel, c.bottom 2 and
    // c.left 10, the first pixel lies 2 * 300 + 10 * 3 = 630 bytes in.
    uint8_t* p = tile.data + int64_t{c.bottom} * tile.bytesPerLine + int64_t{c.left} * bpp;
    return state->renderRect(state, &c, p, tile.bytesPerLine);
  }
  if (!HasTileGrid(image)) return 0;
  const RECT g = IntersectRects(c, image->clipRect);
  if (IsEmptyRect(g)) return 0;
  // right and top are inclusive, so they name the last tile needed. With tiles 256 wide and 4
  // across, right = 1023 gives tile 3 and passes; 1024 gives tile 4 and is refused.
  if (g.right / image->tileWidth >= image->numXTiles ||
      g.top / image->tileHeight >= image->numYTiles) {
    return 0;
  }
  // Tiles that the chunk covers are locked write-only: their old contents
  // are never loaded. Partly covered ones keep their pixels outside it.
  return ForEachTilePiece(image, g, PieceLock(R_TILELOCK_READWRITE, R_TILELOCK_WRITEONLY),
                          [&](WVMTileRef* tile, const RECT& q) {
                            // q is in image coordinates, while the tile's data starts at its own
                            // left and bottom, so these are subtracted first.
                            uint8_t* p =
                                tile->data +
                                (int64_t{q.bottom} - tile->rect.bottom) * tile->bytesPerLine +
                                (int64_t{q.left} - tile->rect.left) * bpp;
                            return state->renderRect(state, &q, p, tile->bytesPerLine) != 0;
                          })
             ? 1
             : 0;
}

}  // namespace VectorFountain

// Sets up a local state and draws its whole area in one call; the destructor releases the ramps on
// either return.
int RIPVectorFountainFill(_RS* rs, ClrFountainFillType kind, const CLR_FOUNTCOLOR_ARRAY& colors,
                          int steps, _RIMAGE* image, const RECT* rect,
                          const ZndMath::vector2dT<double, 1>& p0,
                          const ZndMath::vector2dT<double, 1>& p1,
                          const ZndMath::vector2dT<double, 1>& p2, unsigned int flags) {
  VectorFountain::FountainFillState state;
  if (rs && rs->aaMode != 0) flags |= 4u;
  if (!VectorFountain::SetupFountainFill(state, rs, kind, colors, steps, image, rect, p0, p1, p2,
                                         flags)) {
    return 0;
  }
  return state.drawChunk(&state, nullptr);
}

// The state must come from a successful SetupFountainFill: drawChunk is null until then and is
// called unchecked.
int RIPFountainFillDrawChunk(void* state, const RECT* rect) {
  if (!state) return 0;
  auto* s = static_cast<VectorFountain::FountainFillState*>(state);
  return s->drawChunk(s, rect);
}

// The painter's set-up and row callbacks, and the span filler.
#include "paint/painter/painter.h"

#include <algorithm>
#include <cstring>
#include <cstdlib>
#include <limits>
#include <new>

#include "core/color/color_convert.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/palette/pal_lookup.h"
#include "core/progress/progress.h"
#include "core/region/tile_region.h"
#include "paint/masks/mask_set.h"
#include "qmkrip/colormap.h"
#include "qmkrip/coords.h"
#include "qmkrip/mask.h"
#include "qmkrip/render_state.h"

// Paints runs of one colour into an image, either straight into its pixels or through a working
// row that is converted in, painted and converted back. SetupPainter chooses the way and prepares
// the colour; AllocatePainterWorkRow must follow before a converted run is painted. The row
// callbacks share one RPAINTER, whose row pointer moves as the walker advances through a tile. The
// span filler builds on this: CreateSpanFiller picks the callbacks, FillSpan clips and cuts the
// span, and FillSpanPiece sets the current tile before each walk.
RECT LimitRectToSize(const RECT& placed, int32_t width, int32_t height) {
  RECT r = placed;
  // Edges are inclusive: left 10 and width 5 allow a right edge of 14 at most, and a smaller one
  // stays. The sum is taken in 64 bits so that a left edge near the 32-bit limit cannot overflow.
  r.right = static_cast<int32_t>(std::min<int64_t>(r.right, int64_t{r.left} + width - 1));
  r.top = static_cast<int32_t>(std::min<int64_t>(r.top, int64_t{r.bottom} + height - 1));
  return r;
}

// Reads `working` and `paintType`, so SetupPainter must have set both. A direct painter gets the
// colour in the image's own form; a working one gets it by way of RGB in the form of the working
// type.
int PreparePainterColour(CLR_COLORSPEC* out, const RPAINTER* painter, _RIMAGE* image,
                         const CLR_COLORSPEC* colour, const ColorSystem::ColorContext& context) {
  if (!painter->working) return RIPConvertColorForImage(context, out, image, colour);
  // A palette index names an entry of the image's palette; without one it
  // names nothing.
  if (colour->GetType() == CLR_COLORSPEC::kTypeIndex && !image->palette) return 0;
  CLR_COLORSPEC rgb;
  if (!ConvertColorSpecToRGB(&rgb, image->palette, colour, &context)) return 0;
  // The working type's procedures read the colour in its own form (gray for
  // the gray rows of one-bit images).
  const uint32_t colourType = RIPGetColorTypeForImageType(painter->paintType);
  if (colourType == CLR_COLORSPEC::kTypeRGB) {
    *out = rgb;
    return 1;
  }
  return ConvertColorSpecToType(out, colourType, &rgb, &context) ? 1 : 0;
}

// The caller sets `coverageNeeded` and `transImage` beforehand, as they decide between direct and
// converted painting. Returns 0 when the combination cannot be painted. With *noOp set it returns
// 1 but leaves `painter->image` unassigned, so such a painter must not be run.
int SetupPainter(RPAINTER* painter, _RIMAGE* image, const CLR_COLORSPEC* colour, uint16_t code,
                 int* noOp, const ColorSystem::ColorContext& context) {
  if (!painter || !image || !colour || !noOp) return 0;
  *noOp = 0;
  painter->workRow.reset();
  painter->workRowSize = 0;
  painter->fast = 0;
  painter->span.palette = image->palette;
  // Rounded up to whole bytes: 1 bit gives 1, 24 bits give 3.
  painter->span.bytesPerPixel = static_cast<uint32_t>(image->bitsPerPlane + 7) / 8;
  if (code >= kRIPROPCodeCount) return 0;
  const RSPANPROCS* pair =
      GetFillSpanProcs(static_cast<int>(image->type), image->bitsPerPlane, code);
  if (!pair) return 0;
  // The paletted procedures and converters look colours up in the palette.
  const bool paletted = FormatOf(image).paletted;
  if (paletted && (!image->palette || !GetPalLookup(image->palette))) return 0;
  // Direct painting needs a plain procedure for the image's format, and one with coverage too if
  // coverage is needed. A paletted image with `transImage` set takes the working row even when
  // procedures exist.
  const bool direct = pair->plain && !(painter->transImage && paletted) &&
                      !(painter->coverageNeeded && !pair->coverage);
  if (direct) {
    painter->working = 0;
    painter->convert = nullptr;
    painter->workBits = 0;
    painter->dstBits = 0;
    painter->paintType = image->type;
  } else {
    const int index = GetRowConvertIndex(image);
    if (index < 0) return 0;
    // The same index is used twice because the image is both source and destination: ctxIn reads
    // its pixels and ctxOut writes them back.
    const RROWCONVERT& entry = RowConvertMatrix[index][index];
    if (!entry.dstToWork || !entry.workToDst ||
        !InitRowConvertCtx(&painter->ctxIn, image, nullptr, context) ||
        !InitRowConvertCtx(&painter->ctxOut, nullptr, image, context)) {
      return 0;
    }
    painter->working = 1;
    painter->convert = &entry;
    painter->dstBits = entry.dstBitsPerPixel;
    painter->workBits = entry.workBitsPerPixel;
    painter->paintType = entry.workType;
    // From here on the procedures must fit the working type, not the image, so the pair is looked
    // up again and checked below like a direct one.
    pair = GetFillSpanProcs(static_cast<int>(entry.workType),
                            static_cast<int>(entry.workBitsPerPixel), code);
  }
  if (!pair || !pair->plain || (painter->coverageNeeded && !pair->coverage)) return 0;
  if (!PreparePainterColour(&painter->span.color, painter, image, colour, context)) return 0;
  painter->pair = pair;
  if (IsNoOpPair(pair->plain, pair->coverage, painter->coverageNeeded != 0)) {
    *noOp = 1;
    return 1;
  }
  painter->image = image;
  return 1;
}

bool AllocatePainterWorkRow(RPAINTER* painter, int64_t width) {
  if (!painter->working) return true;
  // Eight bytes a pixel hold a pixel of every working type; the row and its
  // copy before painting.
  const int64_t bytes = std::max<int64_t>(std::max<int64_t>(width, 0) * 8, 32);
  // workRowSize has 32 bits, so a larger row is refused rather than cut short.
  if (bytes > std::numeric_limits<uint32_t>::max()) return false;
  painter->workRow.reset(new (std::nothrow) uint8_t[2 * static_cast<size_t>(bytes)]());
  if (!painter->workRow) return false;
  painter->workRowSize = static_cast<uint32_t>(bytes);
  return true;
}

void PaintRun(RFillSpanProc plain, RFillSpanCoverageProc coverage, RSPANCTX* span,
              const RROWCONVERT* convert, RROWCONVERTCTX* ctxIn, RROWCONVERTCTX* ctxOut,
              uint8_t* destination, uint32_t bitOffset, int32_t count, const uint8_t* coverageBytes,
              uint8_t* work, uint8_t* before) {
  uint8_t* run = destination;
  span->bitOffset = bitOffset;
  if (convert) {
    ctxIn->srcBitOffset = bitOffset;
    convert->dstToWork(ctxIn, count, work, destination);
    // Taken before painting, since the write-back is given both the old and the new pixels.
    std::memcpy(before, work, static_cast<size_t>(count) * convert->workBitsPerPixel / 8);
    run = work;
    // The working row starts at its first pixel, whatever bit the image run starts on; the
    // write-back still gets the original offset.
    span->bitOffset = 0;
  }
  if (coverageBytes) {
    coverage(span, count, run, coverageBytes);
  } else {
    plain(span, count, run);
  }
  if (convert)
    WriteBackChangedPixels(*convert, ctxOut, count, destination, bitOffset, work, before);
}

// Rows are counted upwards from the tile's bottom: with the tile at 64, the piece at 70 and 304
// bytes a line, the row starts 1824 bytes in. The horizontal offset is added here only for the
// fast way, because PainterFastRows ignores x while PainterSpan works it out for each span.
int PainterRowStart(void* user, const RECT* rows) {
  auto* painter = static_cast<RPAINTER*>(user);
  const WVMTileRef* tile = painter->tile;
  painter->row =
      tile->data + static_cast<size_t>(rows->bottom - tile->rect.bottom) * tile->bytesPerLine;
  if (painter->fast) {
    painter->row += static_cast<size_t>(rows->left - tile->rect.left) *
                    static_cast<size_t>(painter->image->bitsPerPlane) / 8;
  }
  return 1;
}

// PainterSpan ignores y, so this has to be called once after each row, including rows where
// nothing was painted, or later spans land on the wrong row.
void PainterNextRow(void* user) {
  auto* painter = static_cast<RPAINTER*>(user);
  painter->row += painter->tile->bytesPerLine;
}

int PainterSpan(void* user, int x, int /*y*/, int count, const uint8_t* coverage) {
  auto* painter = static_cast<RPAINTER*>(user);
  // The bit position splits into a byte and a remainder: 13 pixels into a one-bit row is byte 1,
  // bit 5. For 24-bit pixels the remainder is 0.
  const uint64_t bit = static_cast<uint64_t>(x - painter->tile->rect.left) *
                       static_cast<uint64_t>(painter->image->bitsPerPlane);
  uint8_t* work = painter->workRow.get();
  PaintRun(painter->plain, painter->coverage, &painter->span, painter->convert, &painter->ctxIn,
           &painter->ctxOut, painter->row + bit / 8, static_cast<uint32_t>(bit & 7), count,
           coverage, work, work ? work + painter->workRowSize : nullptr);
  return 1;
}

int PainterMixedSpan(void* user, int x, int /*y*/, int count, const uint8_t* coverage) {
  auto* painter = static_cast<RPAINTER*>(user);
  // No bit offset is handed on, so the pixels have to start on whole bytes.
  const uint64_t bytes = static_cast<uint64_t>(x - painter->tile->rect.left) *
                         static_cast<uint64_t>(painter->image->bitsPerPlane) / 8;
  painter->mixed(&painter->span, count, painter->row + bytes, coverage);
  return 1;
}

// Paints all rows of tilePart in a single call, so it suits only walks that no mask splits, with
// no rowDone callback.
int PainterFastRows(void* user, int /*x*/, int /*y*/, int count, const uint8_t* /*coverage*/) {
  auto* painter = static_cast<RPAINTER*>(user);
  const int64_t rows = RectHeight(painter->tilePart);
  const uint32_t bytesPerLine = painter->tile->bytesPerLine;
  const auto bits = static_cast<uint32_t>(painter->image->bitsPerPlane);
  // Whole tile rows: one call paints every row and the padding between them.
  if (count == painter->image->tileWidth && rows >= 2 && bits >= 8 &&
      (uint64_t{bytesPerLine} * 8) % bits == 0) {
    // With 8-bit pixels, a tile width of 101, 104 bytes a line and 10 rows this is 1040 pixels. A
    // line that is not a whole number of pixels would shift the pattern from row to row, so such
    // tiles go row by row.
    const int64_t pixels = int64_t{bytesPerLine} / (bits / 8) * rows;
    if (pixels <= std::numeric_limits<int32_t>::max()) {
      painter->plain(&painter->span, static_cast<int32_t>(pixels), painter->row);
      return 1;
    }
  }
  uint8_t* row = painter->row;
  for (int64_t r = 0; r < rows; ++r, row += bytesPerLine)
    painter->plain(&painter->span, count, row);
  return 1;
}

// ---------------------------------------------------------------------------
// Span filler.

RSPANFILLER* CreateSpanFiller(_RS* rs, _RIMAGE* image, int width, const CLR_COLORSPEC* colour,
                              RIPROP rop) {
  if (!image) return nullptr;
  // Zeroed memory makes the filler valid for DeleteSpanFiller at every later failure.
  auto* filler = static_cast<RSPANFILLER*>(std::calloc(1, sizeof(RSPANFILLER)));
  if (!filler) return nullptr;
  filler->painter = new (std::nothrow) RPAINTER{};
  if (!filler->painter) {
    std::free(filler);
    return nullptr;
  }
  RPAINTER* painter = filler->painter;
  const RMaskSet own = GatherMaskSet(image, rop, nullptr, nullptr, nullptr, nullptr);
  filler->useMask = own.dstMask != nullptr;
  filler->useAlpha = own.dstAlpha != nullptr;
  // Opacity other than 255 needs the coverage procedures even without an alpha image; a null `rs`
  // counts as opaque.
  painter->coverageNeeded = filler->useAlpha || (rs && rs->opacity != 255);

  int noOp = 0;
  const auto& context = PaintColourContext(rs);
  if (!SetupPainter(painter, image, colour, static_cast<uint16_t>(RIPROPCode(rop)), &noOp,
                    context)) {
    DeleteSpanFiller(filler);
    return nullptr;
  }
  filler->callbacks.userData = painter;
  if (noOp) {
    // A complete filler that paints nothing.
    filler->noOp = 1;
    return filler;
  }
  // At least 1, because FillSpan advances by this amount when a working row is used and a step of
  // 0 would never end.
  filler->maxSpan = std::max(width, 1);
  if (!AllocatePainterWorkRow(painter, filler->maxSpan)) {
    DeleteSpanFiller(filler);
    return nullptr;
  }
  painter->plain = painter->pair->plain;
  painter->coverage = painter->pair->coverage;
  filler->callbacks.begin = PainterRowStart;
  filler->callbacks.end = nullptr;
  // Needs byte-wise pixels painted directly with neither coverage nor a mask, so that each tile
  // part is one unbroken rectangle.
  if (!FormatOf(image).oneBit && !painter->working && !painter->coverageNeeded &&
      !filler->useMask) {
    painter->fast = 1;
    painter->span.bitOffset = 0;
    filler->callbacks.row = PainterFastRows;
    filler->callbacks.rowDone = nullptr;
  } else {
    filler->callbacks.row = PainterSpan;
    filler->callbacks.rowDone = PainterNextRow;
  }
  return filler;
}

void DeleteSpanFiller(RSPANFILLER* filler) {
  if (!filler) return;
  // The painter came from new and the filler from calloc, so each is released its own way, the
  // painter first because the filler holds its pointer.
  delete filler->painter;
  std::free(filler);
}

namespace {

// Paints one piece of a span: every tile of the image that meets `span`.
int FillSpanPiece(RSPANFILLER* filler, _RS* rs, const RECT& span) {
  RPAINTER* painter = filler->painter;
  _RIMAGE* image = painter->image;
  RTILEREGION region{};
  RMaskWalker walker;
  // Built from the choices stored at creation, so a mask the image gains later is not applied by
  // this filler.
  const RMaskSet masks = GatherMaskSet(image,
                                       (filler->useMask ? 0 : RIPROP_IGNOREDSTMASK) |
                                           (filler->useAlpha ? 0 : RIPROP_IGNOREDSTSOFTMASK),
                                       nullptr, nullptr, nullptr, nullptr);

  int result = 1;
  for (WVMTileRef* tile = InitTileRegionWithMode(&region, image, &span, R_TILELOCK_READWRITE); tile;
       tile = GetNextTileInRegion(&region)) {
    painter->tile = tile;
    painter->tilePart = region.group;
    if (!walker.Run(rs, filler->callbacks, painter->tilePart, nullptr, masks)) {
      result = 0;
      break;
    }
  }
  // A null tile ends the loop both at the end and on an error; the status tells them apart. The
  // region is closed on every path, also after a failed walk.
  if (region.status != RTILEREGION_OK) result = 0;
  if (!UninitTileRegionSingle(&region)) result = 0;
  return result;
}

}  // namespace

int FillSpan(RSPANFILLER* filler, _RS* rs, int x, int y, int count) {
  // Tested before the image is read, since a filler that paints nothing has none. An empty span
  // succeeds; a null filler fails.
  if (!filler || count < 1 || filler->noOp) return filler != nullptr;
  _RIMAGE* image = filler->painter->image;
  const RECT bounds{0, image->height - 1, image->width - 1, 0};
  // The 64-bit sum is capped at the image width so that it fits 32 bits again; the intersection
  // then removes the one extra pixel.
  RECT span{x, y, static_cast<int32_t>(std::min<int64_t>(int64_t{x} + count - 1, image->width)), y};
  if (!RIPIntersectRRect(&span, &span, &bounds) ||
      !RIPIntersectRRect(&span, &span, &image->clipRect)) {
    return 1;
  }
  // The working row holds maxSpan pixels: longer spans are painted in pieces.
  const int32_t piece =
      filler->painter->working ? filler->maxSpan : std::numeric_limits<int32_t>::max();
  // With maxSpan 100, a span from 0 to 249 becomes 0-99, 100-199 and 200-249. `left` has 64 bits
  // because the step may be the largest 32-bit value.
  for (int64_t left = span.left; left <= span.right; left += piece) {
    const RECT part{static_cast<int32_t>(left), y,
                    static_cast<int32_t>(std::min<int64_t>(left + piece - 1, span.right)), y};
    // Pieces painted before a failure stay in the image.
    if (!FillSpanPiece(filler, rs, part)) return 0;
  }
  return 1;
}

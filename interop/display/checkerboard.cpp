// Checkerboards written straight into an image's tiles, alone or blended
// under the coverage of an alpha image.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/palette/pal_lookup.h"
#include "core/palette/palette_internal.h"
#include "core/rowkernels/system_palette.h"
#include "core/startup/tables.h"
#include "core/tiles/tile_grid.h"
#include "paint/spans/span_math.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/colormap.h"
#include "qmkrip/display.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/tiles.h"

namespace {

// How a board is written into pixels of one image type.
enum class BoardKind { kNone, kBytes, kWords, kOneBit, kPaletted };

// Sorts image types by how their pixels are stored. A kNone result makes RIPCheckerBoardEx2 return
// 0 before a Board is built, so a type added here also needs Prepare, Fill and Blend to handle its
// layout.
BoardKind KindOf(const _RIMAGE* image) {
  switch (image->type) {
    case R_IMG_RGB24:
    case R_IMG_CMYK32:
    case R_IMG_GRAY8:
    case R_IMG_LAB24:
    case R_IMG_RGBA32:
    case R_IMG_SPOT8:
    case R_IMG_BGRA32:
    case R_IMG_SOFTMASK: return BoardKind::kBytes;
    case R_IMG_RGB48:
    case R_IMG_CMYK64:
    case R_IMG_GRAY16: return BoardKind::kWords;
    case R_IMG_BW1: return BoardKind::kOneBit;
    case R_IMG_PALETTED:
      // Only 8-bit indices: a board of 1- or 4-bit indices has no byte per
      // pixel to write.
      return BitsPerPixel(image) == 8 ? BoardKind::kPaletted : BoardKind::kNone;
    default: return BoardKind::kNone;
  }
}

// One board over an area: the pixels of both colours and, for the byte
// formats, a row of the board for each parity of the square row, indexed
// from the area's left pixel.
class Board {
 public:
  // `shift` is the base-2 logarithm of the square size, and `patternX0` is the pattern coordinate
  // of the area's left pixel, not of image column 0. Prepare must succeed before Fill or Blend is
  // called.
  Board(_RIMAGE* image, const RECT& area, int shift, int64_t patternX0)
      : m_image(image), m_area(area), m_shift(shift), m_patternX0(patternX0) {}
  ~Board() { std::free(m_rows); }
  // The destructor frees m_rows, so a copied board would free the same rows twice.
  Board(const Board&) = delete;
  Board& operator=(const Board&) = delete;

  // False when a colour cannot be had for the image or memory runs out.
  bool Prepare(BoardKind kind, const ColorSystem::ColorContext& context, CLR_COLORSPEC* colour1,
               CLR_COLORSPEC* colour2) {
    // Call once per board: a second call would overwrite m_rows without freeing the first buffer.
    m_kind = kind;
    m_bytes = FormatOf(m_image->type).bytesPerPixel;
    CLR_COLORSPEC* colours[2] = {colour1, colour2};
    for (int i = 0; i < 2; ++i) {
      // Both colours are required and converted even for one-bit images, which then ignore them,
      // so a null or unconvertible colour fails for every kind.
      if (!colours[i]) return false;
      CLR_COLORSPEC converted;
      if (RIPConvertColorForImage(context, &converted, m_image, colours[i]) != 1) return false;
      if (EncodePixel(m_image, converted, m_pixel[i]) < 1) return false;
    }
    // One-bit boards leave here without building rows. m_rows stays null, which is why Fill and
    // Blend work out their colour pixel by pixel and must not call Row for this kind.
    if (kind == BoardKind::kOneBit) {
      // White squares first, black second, whatever the colours.
      m_pixel[0][0] = 1;
      m_pixel[1][0] = 0;
      return true;
    }
    if (m_image->type == R_IMG_CMYK64) {
      std::memset(m_pixel[0], 0xFF, 8);
      std::memset(m_pixel[1], 0, 8);
    }
    // The last byte of these formats is alpha. The board is opaque, and Blend relies on the same
    // position when it leaves that byte out of the blend.
    if (FormatOf(m_image->type).alpha) {
      m_pixel[0][m_bytes - 1] = 255;
      m_pixel[1][m_bytes - 1] = 255;
    }
    // Two rows are enough for the whole board, because rows differ just in their parity. An RGB24
    // area 10 pixels wide takes 30 bytes a row and 60 in all.
    const size_t rowBytes = static_cast<size_t>(RectWidth(m_area)) * m_bytes;
    m_rows = static_cast<uint8_t*>(RipMalloc(2 * rowBytes));
    if (!m_rows) return false;
    for (int parity = 0; parity < 2; ++parity) {
      uint8_t* out = m_rows + parity * rowBytes;
      for (int64_t i = 0; i < RectWidth(m_area); ++i) {
        std::memcpy(out + i * m_bytes, m_pixel[Colour(i, parity)], m_bytes);
      }
    }
    m_rowBytes = rowBytes;
    return true;
  }

  // Which colour (0 or 1) the pixel `i` places right of the area's left
  // edge takes in a square row of `parity`.
  int Colour(int64_t i, int parity) const {
    // Adding the offset before the shift lets a board start partway through a square. With shift 3
    // and m_patternX0 5, pixels 0 to 2 have coordinates 5 to 7 and fall in square 0, while pixel 3
    // has coordinate 8 and starts square 1. A negative coordinate shifts arithmetically, so -1
    // gives square -1, which is odd, and the alternation carries on across zero. Parity 1 swaps
    // the two colours.
    return static_cast<int>(((m_patternX0 + i) >> m_shift) & 1) ^ parity;
  }
  // Rows are grouped with the same shift as columns, so squares stay square: at shift 3, rows 0 to
  // 7 give 0 and rows 8 to 15 give 1.
  int Parity(int64_t py) const { return static_cast<int>((py >> m_shift) & 1); }

  // The board over row y of `piece` (image coordinates) in a locked tile.
  void Fill(const WVMTileRef* tile, int32_t y, int32_t left, int32_t right, int parity) const {
    if (m_kind == BoardKind::kOneBit) {
      for (int32_t x = left; x <= right; ++x) {
        uint32_t bit = 0;
        uint8_t* p = TilePixelAddress(tile, x, y, 1, &bit);
        // Bit 0 is the leftmost pixel and the highest bit of its byte, so bit 3 gives mask 0x10.
        // Changing bits through the mask preserves the seven neighbouring pixels.
        const uint8_t mask = static_cast<uint8_t>(0x80u >> bit);
        if (m_pixel[Colour(int64_t{x} - m_area.left, parity)][0])
          *p |= mask;
        else
          *p &= static_cast<uint8_t>(~mask);
      }
      return;
    }
    // The prepared row starts at m_area.left, so the piece must lie within the area or the copy
    // would run outside the row. For an area starting at column 10, a piece starting at column 14
    // copies from the fifth pixel of the row.
    std::memcpy(TilePixelAddress(tile, left, y, m_bytes * 8, nullptr),
                Row(parity) + (int64_t{left} - m_area.left) * m_bytes,
                static_cast<size_t>(int64_t{right} - left + 1) * m_bytes);
  }

  // Row y from `left` to `right` blended over the board by the coverage
  // bytes at `coverage`, one a pixel (`step` 1) or one for all (`step` 0).
  void Blend(const WVMTileRef* tile, int32_t y, int32_t left, int32_t right, int parity,
             const uint8_t* coverage, int step) {
    // `right` is inclusive, hence the added 1. `first` is the offset into the board's row, while
    // `left` addresses the tile.
    const int64_t count = int64_t{right} - left + 1;
    const int64_t first = int64_t{left} - m_area.left;
    switch (m_kind) {
      case BoardKind::kBytes: {
        const uint8_t* t = Div255Table;
        uint8_t* d = TilePixelAddress(tile, left, y, m_bytes * 8, nullptr);
        const uint8_t* c = Row(parity) + first * m_bytes;
        // Alpha is kept out of the blend and set to 255 afterwards, so the result is opaque
        // whatever alpha the image held.
        const int colourBytes = FormatOf(m_image->type).alpha ? m_bytes - 1 : m_bytes;
        for (int64_t i = 0; i < count; ++i, coverage += step, d += m_bytes, c += m_bytes) {
          const uint32_t a = *coverage;
          // Coverage weights the image's own pixel and the remainder weights the board, so 255
          // favours the image and 0 the board. The weights add up to 255, so the table index is at
          // most 255 * 255 = 65025. For an image byte of 200, a board byte of 100 and coverage 128
          // the index is 25600 + 12700 = 38300.
          for (int b = 0; b < colourBytes; ++b) d[b] = t[d[b] * a + c[b] * (255u - a)];
          if (colourBytes != m_bytes) d[colourBytes] = 255;
        }
        return;
      }
      case BoardKind::kWords: {
        uint8_t* d = TilePixelAddress(tile, left, y, m_bytes * 8, nullptr);
        const uint8_t* c = Row(parity) + first * m_bytes;
        const int words = m_bytes / 2;
        for (int64_t i = 0; i < count; ++i, coverage += step, d += m_bytes, c += m_bytes) {
          const uint32_t a = *coverage;
          for (int w = 0; w < words; ++w) {
            uint16_t dv, cv;
            // The samples are copied through memcpy, since the byte pointers promise no 16-bit
            // alignment.
            std::memcpy(&dv, d + 2 * w, 2);
            std::memcpy(&cv, c + 2 * w, 2);
            // The sum is at most 65535 * 255 = 16711425, which fits the 32-bit arithmetic.
            // Coverage stays an 8-bit weight although the samples are 16-bit.
            dv = static_cast<uint16_t>(Div255Word(dv * a + cv * (255u - a)));
            std::memcpy(d + 2 * w, &dv, 2);
          }
        }
        return;
      }
      case BoardKind::kOneBit:
        // Only uncovered pixels take the board; a one-bit pixel has no blend.
        for (int64_t i = 0; i < count; ++i, coverage += step) {
          // Any nonzero coverage, even 1, keeps the image's pixel.
          if (*coverage != 0) continue;
          const int32_t x = static_cast<int32_t>(left + i);
          uint32_t bit = 0;
          uint8_t* p = TilePixelAddress(tile, x, y, 1, &bit);
          const uint8_t mask = static_cast<uint8_t>(0x80u >> bit);
          // Colour counts from the area's left edge, so it takes `first + i` and not the image
          // column x.
          if (m_pixel[Colour(first + i, parity)][0])
            *p |= mask;
          else
            *p &= static_cast<uint8_t>(~mask);
        }
        return;
      case BoardKind::kPaletted:
        BlendPaletted(tile, y, left, count, first, parity, coverage, step);
        return;
      case BoardKind::kNone: return;
    }
  }

 private:
  // Valid after a successful Prepare of a kind other than kOneBit.
  const uint8_t* Row(int parity) const { return m_rows + parity * m_rowBytes; }

  // The palette colours of the pixel and of the square blended per channel,
  // then the nearest index (the system palette's own mapping for it); a
  // pixel of coverage 0 takes the square's index, and one that needs a
  // lookup its palette cannot give keeps its index.
  void BlendPaletted(const WVMTileRef* tile, int32_t y, int32_t left, int64_t count, int64_t first,
                     int parity, const uint8_t* coverage, int step) {
    __RPALETTE* pal = m_image->palette;
    // Without palette entries the row is left as it was, even where coverage is 0.
    if (!pal || pal->count < 1) return;
    const bool system = pal->palType == R_PAL_SYSTEM;
    // The entries are fetched at the first row that needs them and kept for the rest of the board.
    // If they could not be had, m_entries stays null and the next row tries again.
    if (!m_entries) {
      if (system) {
        m_entries = PaletteRGBEntries(pal);
      } else {
        m_lookup = GetPalLookup(pal);
        m_entries = m_lookup ? GetPalLookupEntries(pal, m_lookup) : nullptr;
      }
    }
    const uint8_t* t = Div255Table;
    const int entries = pal->count;
    uint8_t* d = TilePixelAddress(tile, left, y, 8, nullptr);
    const uint8_t* c = Row(parity) + first;
    for (int64_t i = 0; i < count; ++i, coverage += step) {
      const uint32_t a = *coverage;
      // Fully covered pixels skip the lookup, which could otherwise swap their index for another
      // entry of the same or a similar colour.
      if (a == 255) continue;
      if (a == 0) {
        d[i] = c[i];
        continue;
      }
      // An index byte can reach 255 while the palette holds fewer entries. With 16 entries, a
      // pixel of index 20 would read past the array, so it is left alone.
      if (!m_entries || d[i] >= entries || c[i] >= entries) continue;
      const RGBDATA& p = m_entries[d[i]];
      const RGBDATA& s = m_entries[c[i]];
      const uint8_t red = t[p.red * a + s.red * (255u - a)];
      const uint8_t green = t[p.green * a + s.green * (255u - a)];
      const uint8_t blue = t[p.blue * a + s.blue * (255u - a)];
      // m_lookup is null for a system palette, which maps colours by its own function. In the
      // other branch it is set, because m_entries came from it.
      d[i] = system ? RGBToSystemPaletteIndex(red, green, blue)
                    : static_cast<uint8_t>(
                          GetNearestPalIndexCached(m_lookup, red, green, blue, m_entries));
    }
  }

  _RIMAGE* m_image;
  RECT m_area;
  int m_shift;
  // Pattern coordinate of the pixel at m_area.left, which may be negative.
  int64_t m_patternX0;
  BoardKind m_kind = BoardKind::kNone;
  int m_bytes = 0;
  // One encoded pixel per colour. One-bit boards use just the first byte of each, as a flag for
  // setting or clearing the bit.
  uint8_t m_pixel[2][kMaxPixelBytes] = {};
  // Owned here: the rows of parity 0 and parity 1 back to back, m_rowBytes apart.
  uint8_t* m_rows = nullptr;
  size_t m_rowBytes = 0;
  RPALLOOKUP* m_lookup = nullptr;
  const RGBDATA* m_entries = nullptr;
};

// Squares must measure 4, 8, 16, 32 or 64 pixels, giving shifts 2 to 6. Any other size gives -1,
// which the caller turns into a failure. Colour and Parity depend on a power of two because they
// shift instead of dividing.
int SquareShift(int squareSize) {
  for (int k = 2; k <= 6; ++k) {
    if (squareSize == (1 << k)) return k;
  }
  return -1;
}

// The coverage byte of a solid tile of an 8-bit coverage image.
bool SolidCoverage(const _RIMAGE* alpha, const WVMTileRef* tile, uint8_t* value) {
  // A tile without a colour has coverage that differs from pixel to pixel, and the caller then
  // reads its bytes one by one.
  const CLR_COLORSPEC* colour = RIPGetTileColor(tile);
  if (!colour) return false;
  uint8_t bytes[kMaxPixelBytes] = {};
  if (EncodePixel(alpha, *colour, bytes) < 1) return false;
  *value = bytes[0];
  return true;
}

}  // namespace

// Returns 1 when the board is written or there is nothing to write, and 0 when the request cannot
// be met. The checks run in that order, so a null image or an empty area succeeds even with a bad
// square size or an unsupported image type.
int RIPCheckerBoardEx2(_RIMAGE* image, _RIMAGE* alphaImage, const RECT* alphaRect, int x, int y,
                       int width, int height, int patternX, int patternY, CLR_COLORSPEC* colour1,
                       CLR_COLORSPEC* colour2, int squareSize,
                       const ColorSystem::ColorContext& context) {
  if (!image) return 1;
  RECT area = SaturatedRectFromSize(x, y, width, height);
  // The area is cut to the image and its clip rectangle before the board is built, so the prepared
  // rows are no wider than what can be written.
  area = IntersectRects(IntersectRects(area, ImageBounds(image)), image->clipRect);
  if (IsEmptyRect(area)) return 1;
  const int shift = SquareShift(squareSize);
  if (shift < 0) return 0;
  const BoardKind kind = KindOf(image);
  if (kind == BoardKind::kNone || !HasTileGrid(image)) return 0;

  // Where the alpha image lies on the image; only pixels under it change.
  RECT covered = area;
  if (alphaImage) {
    if (!IsCoverageImage(alphaImage) || !HasTileGrid(alphaImage)) return 0;
    const RECT placed = alphaRect ? *alphaRect : ImageBounds(alphaImage);
    if (IsEmptyRect(placed)) return 0;
    // The alpha image is laid down unscaled from the bottom left corner of `placed`. If `placed`
    // is 100 pixels wide and the alpha image 60, just the first 60 columns are touched; if it is
    // narrower, `placed` cuts the alpha image off.
    const RECT extent =
        SaturatedRectFromSize(placed.left, placed.bottom, alphaImage->width, alphaImage->height);
    covered = IntersectRects(IntersectRects(area, placed), extent);
  }

  // The pattern's anchor depends on the mode. Without alpha it starts at the clipped area's
  // corner; with alpha it is fixed to image column 0. With patternX 0, squares of 8 and area.left
  // 10, the left pixel has coordinate 0 and square 0 in the first case, but coordinate 10 and
  // square 1 in the second. The row arguments given to Parity below follow the same split, so
  // change both together.
  Board board(image, area, shift, alphaImage ? int64_t{patternX} + area.left : int64_t{patternX});
  if (!board.Prepare(kind, context, colour1, colour2)) return 0;
  // Tested after Prepare, so an unusable colour still returns 0 when the alpha image misses the
  // area.
  if (IsEmptyRect(covered)) return 1;

  if (!alphaImage) {
    const PieceLock lock(R_TILELOCK_READWRITE, R_TILELOCK_WRITEONLY);
    return ForEachTilePiece(image, area, lock,
                            [&](WVMTileRef* tile, const RECT& piece) {
                              // Image rows grow upwards and both ends are inclusive, so the loop
                              // runs from bottom to top.
                              for (int32_t row = piece.bottom; row <= piece.top; ++row) {
                                board.Fill(tile, row, piece.left, piece.right,
                                           board.Parity(int64_t{patternY} + row - area.bottom));
                              }
                              return true;
                            })
               ? 1
               : 0;
  }

  // Offset from alpha coordinates to image coordinates: an image column is the alpha column plus
  // dx.
  const int64_t dx = alphaRect ? alphaRect->left : 0;
  const int64_t dy = alphaRect ? alphaRect->bottom : 0;
  // The outer walk goes over the image's tiles and the inner one over the alpha tiles beneath each
  // piece, as the two grids need not line up. The image is locked for reading too, because Blend
  // mixes in its present pixels.
  return ForEachTilePiece(
             image, covered, PieceLock(R_TILELOCK_READWRITE),
             [&](WVMTileRef* tile, const RECT& piece) {
               // Into alpha coordinates: with dx 100, a piece starting at image column 130 starts
               // at alpha column 30. `target` below undoes this shift for the part found in one
               // alpha tile.
               const RECT alphaPiece = OffsetRect(piece, -dx, -dy);
               return ForEachTilePiece(
                   alphaImage, alphaPiece, PieceLock(R_TILELOCK_READ_SOLID),
                   [&](WVMTileRef* alphaTile, const RECT& part) {
                     const RECT target = OffsetRect(part, dx, dy);
                     uint8_t solid = 0;
                     const bool isSolid = SolidCoverage(alphaImage, alphaTile, &solid);
                     for (int32_t row = target.bottom; row <= target.top; ++row) {
                       const int parity = board.Parity(int64_t{patternY} + row);
                       // Zero coverage throughout means plain board, so Fill can copy whole runs
                       // without reading the image.
                       if (isSolid && solid == 0) {
                         board.Fill(tile, row, target.left, target.right, parity);
                       } else if (isSolid) {
                         // Step 0 keeps the pointer on the single byte `solid`, which serves for
                         // the whole row.
                         board.Blend(tile, row, target.left, target.right, parity, &solid, 0);
                       } else {
                         const uint8_t* coverage = TilePixelAddress(
                             alphaTile, part.left, static_cast<int32_t>(row - dy), 8, nullptr);
                         board.Blend(tile, row, target.left, target.right, parity, coverage, 1);
                       }
                     }
                     return true;
                   });
             })
             ? 1
             : 0;
}

// Uses squares of 8 pixels.
int RIPCheckerBoardEx(_RIMAGE* image, _RIMAGE* alphaImage, const RECT* alphaRect, int x, int y,
                      int width, int height, int patternX, int patternY, CLR_COLORSPEC* colour1,
                      CLR_COLORSPEC* colour2, const ColorSystem::ColorContext& context) {
  return RIPCheckerBoardEx2(image, alphaImage, alphaRect, x, y, width, height, patternX, patternY,
                            colour1, colour2, 8, context);
}

// With no alpha image the pattern is anchored to the clipped area's corner, so changing the clip
// rectangle can move the squares.
int RIPCheckerBoard(_RIMAGE* image, int x, int y, int width, int height, int patternX, int patternY,
                    CLR_COLORSPEC* colour1, CLR_COLORSPEC* colour2,
                    const ColorSystem::ColorContext& context) {
  return RIPCheckerBoardEx2(image, nullptr, nullptr, x, y, width, height, patternX, patternY,
                            colour1, colour2, 8, context);
}

namespace {
// Squares of 4 pixels, grey first, so the bottom left square of the clipped area is grey. A null
// image counts as success, as it does in RIPCheckerBoardEx2.
int FillTransparency(_RIMAGE* image, const ColorSystem::ColorContext& context) {
  if (!image) return 1;
  CLR_COLORSPEC grey = CLR_COLORSPEC::MakeRGB(192, 192, 192);
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  return RIPCheckerBoardEx2(image, nullptr, nullptr, 0, 0, image->width, image->height, 0, 0, &grey,
                            &white, 4, context);
}
}  // namespace

void RIPFillWithTransparencyCheckerboard(_RIMAGE* image, const ColorSystem::ColorContext& context) {
  (void)FillTransparency(image, context);
}

// The caller owns the returned image. Null means that creating or filling it failed, and a partly
// filled image is destroyed instead of returned.
_RIMAGE* RIPCreateTransparencyCheckerboard(int width, int height,
                                           const ColorSystem::ColorContext& context) {
  _RIMAGE* image =
      RIPCreateImageEx2(R_IMG_RGB24, width, height, 0, 0, 1, nullptr, nullptr, &context);
  if (!image) return nullptr;
  if (FillTransparency(image, context) != 1) {
    RIPDestroyImage(image);
    return nullptr;
  }
  return image;
}

// Colour tolerance tables learnt from the pixels under a selection, and the
// selections of the pixels they accept: a new mask of every accepted pixel,
// and a selection grown to the connected pixels of similar colour.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/alloc/alloc.h"
#include "core/color/color_convert.h"
#include "core/format/pixel_format.h"
#include "core/mask/mask_encode.h"
#include "core/progress/progress.h"
#include "fills/flood/flood_fill.h"
#include "masks/select/select_internal.h"
#include "masks/select/tile_pairs.h"
#include "qmkrip/blit.h"
#include "qmkrip/colormap.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/palette.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// How a pixel's channel bytes are read for the tables.
struct ChannelReader {
  // The number of tables a pixel feeds. `offset` follows the stored byte order, so table 0 belongs
  // to the first byte of the pixel and not to a fixed colour.
  int32_t channels = 0;
  int32_t bytesPerPixel = 0;  // 0 for pixels below a byte
  int32_t bitsPerPixel = 0;
  int32_t offset[4] = {};  // byte of channel c within the pixel
};

bool ReaderFor(const _RIMAGE* image, ChannelReader& r) {
  const PixelFormat& f = FormatOf(image);
  r.bitsPerPixel = image->type == R_IMG_PALETTED ? BitsPerPixel(image) : image->bitsPerPlane;
  r.bytesPerPixel = r.bitsPerPixel / 8;
  if (f.sixteenBit) {
    r.channels = f.channels;
    // The tables have 256 entries, so a sixteen-bit channel is represented by its upper byte,
    // stored second.
    for (int c = 0; c < r.channels; ++c) r.offset[c] = 2 * c + 1;  // the high bytes
    return r.channels >= 1 && r.channels <= 4;
  }
  // Rounded up, so that pixels of 1 or 4 bits still count as one channel.
  r.channels = (r.bitsPerPixel + 7) / 8;
  if (image->type == R_IMG_RGBA32 || image->type == R_IMG_BGRA32) r.channels = 4;
  for (int c = 0; c < 4; ++c) r.offset[c] = c;
  return r.channels >= 1 && r.channels <= 4;
}

// The byte of channel c of pixel i (counted from the row's first pixel); the
// bit or nibble for pixels below a byte.
inline uint32_t ChannelByte(const ChannelReader& r, const uint8_t* row, int32_t i, int c) {
  // Pixels below a byte have a single channel, so `c` is not used for them.
  if (r.bitsPerPixel == 1) return (row[i >> 3] >> (7 - (i & 7))) & 1;
  if (r.bitsPerPixel == 4) return (i & 1) ? row[i >> 1] & 15 : row[i >> 1] >> 4;
  return row[int64_t{i} * r.bytesPerPixel + r.offset[c]];
}

// Calls run(x, y, length) for each set or partial run of the selection in
// `piece`. False when the selection has no run table.
template <class Run>
bool ForEachSelectionRun(const _RMASK* selection, const RECT& piece, Run&& run) {
  if (selection == nullptr || selection->runs == nullptr) return false;
  const _RLEMASK* table = selection->runs;
  for (int32_t y = piece.bottom; y <= piece.top; ++y) {
    // Rows the run table does not have count as unselected.
    if (y < 0 || y >= table->rowCount) continue;
    const RLEROW& row = table->rows[y];
    // Runs store only their lengths, so x adds up to the start of the current one. With a clear
    // run of 5, a set run of 10 and a piece from 8 to 20, the set run covers 5 to 14 and is
    // reported as x 8, length 7.
    int32_t x = 0;
    for (int16_t k = 0; k < row.count; ++k) {
      const RLERUN& r = row.runs[k];
      const int32_t from = std::max<int32_t>(x, piece.left);
      const int32_t to = std::min<int32_t>(x + r.length - 1, piece.right);
      // A run callback that returns false ends the walk, yet the result is still true. Callers
      // that need to tell a stop from a full walk must keep a flag of their own.
      if (r.state != RLE_CLEAR && from <= to && !run(from, y, to - from + 1)) return true;
      x += r.length;
      // Runs go from left to right, so nothing further in this row can touch the piece.
      if (x > piece.right) break;
    }
  }
  return true;
}

// Does nothing when `rs` is null. Otherwise the destructor pops the range, so an early return
// leaves the progress stack balanced.
struct ProgressRange {
  _RS* rs;
  RPROGRESSRANGE range{};
  bool on = false;
  void Push(uint32_t part, uint32_t whole) {
    if (rs == nullptr) return;
    PushProgressSubRange(&range, rs, part, whole);
    on = true;
  }
  ~ProgressRange() {
    if (on) PopProgressSubRange(&range, rs);
  }
};

// Marks `below` levels under and `above` levels over each marked one, cut off at 0 and 255. With
// level 100 marked, below 3 and above 5, the marks run from 97 to 105.
void Widen(unsigned int* t, int below, int above) {
  for (int v = 0; v < 256; ++v) {
    if (t[v] == 0) continue;
    // The loop moves up while the marks go down, onto levels already passed, so a new mask entry
    // does not spread further in this pass.
    for (int u = std::max(v - below, 0); u < v; ++u) t[u] = 1;
  }
  // Runs downwards for the same reason. It does see the marks of the first pass, but they lie
  // below an original level, so what they add does not reach past that level's own upper limit.
  for (int v = 255; v >= 0; --v) {
    if (t[v] == 0) continue;
    for (int u = v + 1; u <= std::min(v + above, 255); ++u) t[u] = 1;
  }
}

// The red, green and blue of a colour read with the getters of its type.
void RGBOf(const CLR_COLORSPEC& c, int& r, int& g, int& b) {
  switch (c.GetType()) {
    case CLR_COLORSPEC::kTypeRGBA: r = c.GetRGBARed(), g = c.GetRGBAGreen(), b = c.GetRGBABlue(); break;
    case CLR_COLORSPEC::kTypeBGRA: r = c.GetBGRARed(), g = c.GetBGRAGreen(), b = c.GetBGRABlue(); break;
    default: r = c.GetRed(), g = c.GetGreen(), b = c.GetBlue(); break;
  }
}

bool ConvertTolerance(const CLR_COLORSPEC& in, uint32_t target,
                      const ColorSystem::ColorContext& context, CLR_COLORSPEC& out) {
  if (in.GetType() == target) {
    out = in;
    return true;
  }
  // No palette is at hand here, so an index cannot be turned into a colour.
  if (in.GetType() == CLR_COLORSPEC::kTypeIndex) return false;
  return ConvertColorSpecToType(&out, target, &in, &context) != 0;
}

}  // namespace

// Adds marks for the entries whose red, green and blue all lie within the distances of entry
// `index`. Marks already set are kept, so repeated calls with the same array collect the union. An
// index past the palette's end adds nothing.
void MarkPaletteEntriesInTolerance(unsigned int* marks, unsigned char index,
                                   const __RPALETTE* palette, const CLR_COLORSPEC& below,
                                   const CLR_COLORSPEC& above) {
  if (palette == nullptr || index >= palette->count) return;
  uint8_t r = 0, g = 0, b = 0;
  if (!RIPGetPaletteEntry(palette, &r, &g, &b, index)) return;
  // The limits stay within a byte: red 10 with a distance of 20 below gives 0, and 250 with 10
  // above gives 255.
  const auto lo = [](int v, int d) { return std::max(v - d, 0); };
  const auto hi = [](int v, int d) { return std::min(v + d, 255); };
  for (int j = 0; j < palette->count && j < 256; ++j) {
    if (marks[j]) continue;
    uint8_t jr = 0, jg = 0, jb = 0;
    if (!RIPGetPaletteEntry(palette, &jr, &jg, &jb, uint16_t(j))) continue;
    if (jr >= lo(r, below.GetRed()) && jr <= hi(r, above.GetRed()) &&
        jg >= lo(g, below.GetGreen()) && jg <= hi(g, above.GetGreen()) &&
        jb >= lo(b, below.GetBlue()) && jb <= hi(b, above.GetBlue())) {
      marks[j] = 1;
    }
  }
}

// Widens the marked levels of each table by the two colours of the current fill mode. They serve
// as distances per channel, startColor downwards and endColor upwards, and not as colours to
// match.
int AddFillModeTolerance(_RIMAGE* image, _RS* rs, unsigned int** tables) {
  if (image == nullptr || rs == nullptr || rs->fillMode == nullptr || tables == nullptr) return 0;
  const ColorSystem::ColorContext& context = rs->colorContext.Resolve();
  const uint32_t target = image->type == R_IMG_PALETTED ? uint32_t(CLR_COLORSPEC::kTypeRGB)
                                                         : RIPGetColorTypeForImageType(image->type);
  CLR_COLORSPEC below, above;
  if (!ConvertTolerance(rs->fillMode->startColor, target, context, below) ||
      !ConvertTolerance(rs->fillMode->endColor, target, context, above)) {
    return 0;
  }
  // The tables of sixteen-bit images hold upper bytes, so the distances are brought to the same
  // scale: 1000 becomes 3, and anything under 256 becomes 0. Testing `below` is enough, since both
  // were converted to one target type.
  if (below.GetType() == CLR_COLORSPEC::kTypeRGB48) {
    below = CLR_COLORSPEC::MakeRGB(uint8_t(below.GetRed16() / 256), uint8_t(below.GetGreen16() / 256),
                                   uint8_t(below.GetBlue16() / 256));
    above = CLR_COLORSPEC::MakeRGB(uint8_t(above.GetRed16() / 256), uint8_t(above.GetGreen16() / 256),
                                   uint8_t(above.GetBlue16() / 256));
  } else if (below.GetType() == CLR_COLORSPEC::kTypeGray16) {
    below = CLR_COLORSPEC::MakeGRAY(uint8_t(below.GetGray16() / 256));
    above = CLR_COLORSPEC::MakeGRAY(uint8_t(above.GetGray16() / 256));
  }
  int br, bg, bb, ar, ag, ab;
  RGBOf(below, br, bg, bb);
  RGBOf(above, ar, ag, ab);
  switch (image->type) {
    case R_IMG_RGB24:
    case R_IMG_RGB48:
    case R_IMG_BGRA32:
      // These pixels store blue first, so table 0 is blue and table 2 is red; RGBA32 has them the
      // other way round. The indexes must agree with the bytes ChannelByte reads.
      Widen(tables[2], br, ar);
      Widen(tables[1], bg, ag);
      Widen(tables[0], bb, ab);
      return 1;
    case R_IMG_RGBA32:
      Widen(tables[0], br, ar);
      Widen(tables[1], bg, ag);
      Widen(tables[2], bb, ab);
      return 1;
    case R_IMG_CMYK32:
      Widen(tables[0], below.GetCyan255(), above.GetCyan255());
      Widen(tables[1], below.GetMagenta255(), above.GetMagenta255());
      Widen(tables[2], below.GetYellow255(), above.GetYellow255());
      Widen(tables[3], below.GetBlack255(), above.GetBlack255());
      return 1;
    case R_IMG_GRAY8:
    case R_IMG_GRAY16:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: Widen(tables[0], below.GetGray(), above.GetGray()); return 1;
    case R_IMG_LAB24:
      Widen(tables[0], below.GetLAB255L(), above.GetLAB255L());
      Widen(tables[1], below.GetLAB255a(), above.GetLAB255a());
      Widen(tables[2], below.GetLAB255b(), above.GetLAB255b());
      return 1;
    case R_IMG_BW1:
      // With two levels, widening means that one may bring in the other. The second test may see a
      // mark the first has just set, but only when level 0 was marked already, so it changes
      // nothing.
      if (tables[0][0] && above.GetBW()) tables[0][1] = 1;
      if (tables[0][1] && below.GetBW()) tables[0][0] = 1;
      return 1;
    case R_IMG_PALETTED: {
      if (image->palette == nullptr) return 0;
      // Neighbouring palette indexes need not have similar colours, so entries are compared by
      // colour instead of widened by number. The marks are gathered apart from the table, or an
      // entry just added would become a starting point and spread further.
      unsigned int marks[256] = {};
      for (int i = 0; i < 256; ++i) {
        if (tables[0][i]) MarkPaletteEntriesInTolerance(marks, uint8_t(i), image->palette, below, above);
      }
      for (int i = 0; i < 256; ++i) {
        if (marks[i]) tables[0][i] = 1;
      }
      return 1;
    }
    default: return 0;
  }
}

// Counts the selected pixels per channel level, turns the counts into marks of 0 or 1, then widens
// them. `tables` must have an array of 256 entries for every channel the reader reports, which for
// the 32-bit types with alpha is four.
int RIPGenerateColorTolerance(_RIMAGE* image, _RMASK* selection, _RS* rs, unsigned int** tables) {
  if (image == nullptr || selection == nullptr || rs == nullptr || tables == nullptr ||
      !HasTileGrid(image)) {
    return 0;
  }
  ChannelReader reader;
  if (!ReaderFor(image, reader)) return 0;
  const bool oneBit = image->type == R_IMG_BW1;
  // A one-bit image uses only entries 0 and 1 of the first table. They are assigned after the
  // walk, so nothing is cleared here.
  if (oneBit) {
    if (tables[0] == nullptr) return 0;
  } else {
    for (int c = 0; c < reader.channels; ++c) {
      if (tables[c] == nullptr) return 0;
      std::memset(tables[c], 0, 256 * sizeof(unsigned int));
    }
  }
  // Only pixels that the image, the selection and the clip rectangle have in common are counted.
  const RECT area = IntersectRects(
      RECT{0, std::min(image->height, selection->height) - 1,
           std::min(image->width, selection->width) - 1, 0},
      image->clipRect);
  uint64_t pixels = 0;
  bool seen0 = false, seen1 = false;
  {
    // The scope ends the progress range before the tables are worked on.
    ProgressRange progress{rs};
    progress.Push(1, uint32_t(std::max<int64_t>(1, TilePieceCount(image, area))));
    bool first = true;
    bool stop = false;
    // An empty area is no failure: the tables stay without marks and there is nothing to widen.
    const bool walked = IsEmptyRect(area) || ForEachTilePiece(
        image, area, PieceLock(R_TILELOCK_READ), [&](WVMTileRef* tile, const RECT& piece) {
          // Once a one-bit image has shown both values, the remaining pieces are passed over while
          // the walk still counts as successful.
          if (stop) return true;
          if (!first && progress.on) progress.range.base += progress.range.part;
          first = false;
          RPROGRESSTRACKER tracker;
          InitProgressTracker(&tracker, rs, uint32_t(RectHeight(piece)));
          int32_t lastRow = piece.bottom - 1;
          bool cancelled = false;
          const bool ok = ForEachSelectionRun(selection, piece, [&](int32_t x, int32_t y, int32_t n) {
            // Runs come only from rows with selected pixels, while the tracker expects every row.
            // After a run in row 4, one in row 7 steps it three times; a second run in row 7 does
            // not step it.
            while (lastRow < y) {
              ++lastRow;
              if (StepProgressTracker(&tracker)) {
                cancelled = true;
                return false;
              }
            }
            const uint8_t* row = TileRowAddress(tile, y);
            const int32_t i0 = x - tile->rect.left;
            if (oneBit) {
              for (int32_t i = i0; i < i0 + n; ++i) {
                (ChannelByte(reader, row, i, 0) ? seen1 : seen0) = true;
              }
              if (seen0 && seen1) stop = true;
              return !stop;
            }
            pixels += uint64_t(n);
            for (int32_t i = i0; i < i0 + n; ++i) {
              // Each pixel adds one count to every channel's table, so each table's total equals
              // `pixels`.
              for (int c = 0; c < reader.channels; ++c) ++tables[c][ChannelByte(reader, row, i, c)];
            }
            return true;
          });
          // Cancelling stops the run walk, which still returns true, so the flag has to be tested
          // as well.
          return ok && !cancelled;
        });
    if (!walked) return 0;
  }
  if (oneBit) {
    tables[0][0] = seen0 ? 1 : 0;
    tables[0][1] = seen1 ? 1 : 0;
    return AddFillModeTolerance(image, rs, tables);
  }
  if (image->type == R_IMG_PALETTED) {
    // Every index in use is kept. The trimming below assumes that neighbouring entries are
    // neighbouring levels, which does not hold for palette indexes.
    for (int c = 0; c < reader.channels; ++c) {
      for (int v = 0; v < 256; ++v) tables[c][v] = tables[c][v] != 0 ? 1 : 0;
    }
    return AddFillModeTolerance(image, rs, tables);
  }
  // Rare levels at both ends of a channel are dropped until a 64th of the pixels is reached, so
  // that a few stray pixels do not stretch the accepted range. Below 128 pixels t is 1 and no used
  // level is lost.
  const uint64_t t = std::max<uint64_t>(1, pixels / 64);
  for (int c = 0; c < reader.channels; ++c) {
    unsigned int counts[256];
    // The table is overwritten with marks as the first pass goes, while the second pass still
    // needs the counts.
    std::memcpy(counts, tables[c], sizeof(counts));
    uint64_t sum = 0;
    for (int v = 0; v < 256; ++v) {
      sum += counts[v];
      // With 6400 pixels t is 100. If levels 10 and 11, the lowest in use, have 60 and 50 counts,
      // the sums are 60 and 110, so level 10 is dropped and level 11 kept. Unused levels in
      // between stay 0.
      tables[c][v] = sum < t ? 0 : (counts[v] != 0 ? 1 : 0);
    }
    sum = 0;
    for (int v = 255; v >= 0; --v) {
      sum += counts[v];
      // The test comes before the clearing, so the level that reaches t is kept.
      if (sum >= t) break;
      tables[c][v] = 0;
    }
  }
  return AddFillModeTolerance(image, rs, tables);
}

// ---- Similar-colour selections --------------------------------------------------------

_RIMAGE* BuildSimilarColorBWImage(_RS* rs, _RIMAGE* image, unsigned int** tables) {
  if (image == nullptr || tables == nullptr || !HasTileGrid(image)) return nullptr;
  ImagePtr result(RIPCreateImageEx2(R_IMG_BW1, image->width, image->height, 0, 0, 1, nullptr,
                                    nullptr));
  // Cleared first, because the loops below only add bits, and because pixels outside the clip
  // rectangle must read as not accepted.
  if (!result || RIPMemsetData(result.get(), 0) != 1) return nullptr;
  const RECT area = IntersectRects(ImageBounds(image), image->clipRect);
  if (IsEmptyRect(area)) return result.release();
  const int32_t w = int32_t(RectWidth(area)), h = int32_t(RectHeight(area));
  if (image->type == R_IMG_BW1) {
    if (tables[0] == nullptr) return nullptr;
    const bool zero = tables[0][0] != 0, one = tables[0][1] != 0;
    if (!zero && !one) return result.release();
    // With one accepted value the pixels themselves are the answer: copied when ones are accepted,
    // inverted when zeros are.
    if (zero != one) {
      return RIPStretchBlitInContext(nullptr, result.get(), area.left, area.bottom, w, h, nullptr,
                                     image, area.left, area.bottom, w, h, nullptr,
                                     one ? RIPROP_COPY : RIPROP_COPYINVERTED) != 0
                 ? result.release()
                 : nullptr;
    }
    // Both values are accepted, so every pixel of the area is set, in one fill when the area is
    // the whole image.
    if (RectsEqual(area, ImageBounds(image))) {
      return RIPMemsetData(result.get(), 255) == 1 ? result.release() : nullptr;
    }
    RPROGRESSTRACKER tracker;
    InitProgressTracker(&tracker, rs, uint32_t(h));
    const CLR_COLORSPEC on = CLR_COLORSPEC::MakeBW(1);
    // One row per call, so that the work can be cancelled between rows.
    for (int32_t y = area.bottom; y <= area.top; ++y) {
      if (StepProgressTracker(&tracker)) return nullptr;
      if (RIPScanlineROP(nullptr, result.get(), area.left, y, w, 1, nullptr, nullptr, nullptr,
                         nullptr, &on, RIPROP_COPY) != 1) {
        return nullptr;
      }
    }
    return result.release();
  }
  switch (image->type) {
    case R_IMG_RGB24: case R_IMG_CMYK32: case R_IMG_GRAY8: case R_IMG_PALETTED: case R_IMG_LAB24:
    case R_IMG_RGB48: case R_IMG_CMYK64: case R_IMG_GRAY16: case R_IMG_RGBA32: case R_IMG_SPOT8:
    case R_IMG_BGRA32: case R_IMG_SOFTMASK: break;
    default: return nullptr;
  }
  ChannelReader reader;
  if (!ReaderFor(image, reader)) return nullptr;
  // Alpha was counted when the tables were learnt but plays no part in accepting a pixel, so a
  // table for it is not needed here.
  if (image->type == R_IMG_RGBA32 || image->type == R_IMG_BGRA32) reader.channels = 3;
  for (int c = 0; c < reader.channels; ++c) {
    if (tables[c] == nullptr) return nullptr;
  }
  ProgressRange progress{rs};
  progress.Push(1, uint32_t(std::max<int64_t>(1, TilePieceCount(image, area))));
  bool first = true;
  // The image comes first and the result second, so the per-tile callback runs in step with the
  // piece count taken from the image.
  const bool walked = ForEachTilePair(
      image, PieceLock(R_TILELOCK_READ), result.get(), R_TILELOCK_READWRITE, area, area,
      [&](WVMTileRef*, const RECT&, int64_t) {
        if (!first && progress.on) progress.range.base += progress.range.part;
        first = false;
        return true;
      },
      [&](WVMTileRef* src, WVMTileRef* dst, const RECT& c) {
        RPROGRESSTRACKER tracker;
        InitProgressTracker(&tracker, rs, uint32_t(RectHeight(c)));
        for (int32_t y = c.bottom; y <= c.top; ++y) {
          if (StepProgressTracker(&tracker)) return false;
          const uint8_t* row = TileRowAddress(src, y);
          uint8_t* bits = TileRowAddress(dst, y);
          for (int32_t x = c.left; x <= c.right; ++x) {
            const int32_t i = x - src->rect.left;
            bool accepted = true;
            // Stops at the first channel that refuses the pixel.
            for (int k = 0; k < reader.channels && accepted; ++k) {
              accepted = tables[k][ChannelByte(reader, row, i, k)] != 0;
            }
            if (accepted) {
              // Tiles of the two images can start at different columns, so the bit position is
              // worked out anew from the target tile's left edge.
              const int32_t b = x - dst->rect.left;
              bits[b >> 3] |= uint8_t(0x80 >> (b & 7));
            }
          }
        }
        return true;
      });
  return walked ? result.release() : nullptr;
}

_RMASK* RIPCreateSimilarColorMask(_RS* rs, _RIMAGE* image, unsigned int** tables) {
  ImagePtr bits(BuildSimilarColorBWImage(rs, image, tables));
  if (!bits) return nullptr;
  _RMASK* mask = RIPCreateMask(bits->width, bits->height);
  // A mask that could not be filled is destroyed, so the caller gets either a complete mask or
  // null.
  if (mask != nullptr && EncodeMaskFromBWImage(mask, bits.get(), nullptr) != 1) {
    RIPDestroyMask(mask);
    mask = nullptr;
  }
  return mask;
}

int RIPGrowSimilarColorMask(_RS* rs, _RIMAGE* image, _RMASK* selection) {
  if (rs == nullptr || image == nullptr || selection == nullptr) return 0;
  switch (image->type) {
    case R_IMG_RGB24: case R_IMG_CMYK32: case R_IMG_GRAY8: case R_IMG_BW1: case R_IMG_PALETTED:
    case R_IMG_LAB24: case R_IMG_RGB48: case R_IMG_CMYK64: case R_IMG_GRAY16: case R_IMG_RGBA32:
    case R_IMG_SPOT8: case R_IMG_BGRA32: case R_IMG_SOFTMASK: break;
    default: return 0;
  }
  // Positions in the selection are used directly as pixel positions in the image and in the
  // working images, so the sizes must agree.
  if (selection->width != image->width || selection->height != image->height) return 0;
  struct Free {
    void operator()(unsigned int* p) const { std::free(p); }
  };
  std::unique_ptr<unsigned int, Free> block(
      static_cast<unsigned int*>(RipMalloc(4 * 256 * sizeof(unsigned int))));
  if (!block) return 0;
  // Four tables of 256 entries in a single block. RIPGenerateColorTolerance gives the entries it
  // uses their starting values, so they are not cleared here.
  unsigned int* tables[4] = {block.get(), block.get() + 256, block.get() + 512, block.get() + 768};
  ImagePtr similar;
  {
    ProgressRange progress{rs->progressProc != nullptr ? rs : nullptr};
    // Learning the tables and building the image each take half of the progress; the base moves on
    // between the two.
    progress.Push(1, 2);
    if (RIPGenerateColorTolerance(image, selection, rs, tables) != 1) return 0;
    if (progress.on) progress.range.base += progress.range.part;
    similar.reset(BuildSimilarColorBWImage(rs, image, tables));
    if (!similar) return 0;
  }
  const int32_t w = selection->width, h = selection->height;
  RECT selRect{0, h - 1, w - 1, 0};
  const CLR_COLORSPEC on = CLR_COLORSPEC::MakeBW(1);
  // Adds the selected pixels to the accepted ones. Trimming the rare levels can leave some of them
  // unaccepted, and the floods below start from selected pixels.
  if (RIPScanlineROP(nullptr, similar.get(), 0, 0, w, h, selection, &selRect, nullptr, nullptr, &on,
                     RIPROP_COPY | RIPROP_USEMASK) != 1) {
    return 0;
  }
  // Comes after the selected pixels were added, so a pixel whose alpha bit is clear is taken out
  // even if it was selected.
  if (image->alpha != nullptr) {
    if (image->alpha->width != similar->width || image->alpha->height != similar->height ||
        RIPStretchBlitInContext(nullptr, similar.get(), 0, 0, similar->width, similar->height,
                                nullptr, image->alpha, 0, 0, similar->width, similar->height,
                                nullptr, RIPROP_AND) == 0) {
      return 0;
    }
  }
  CLR_COLORSPEC off = CLR_COLORSPEC::MakeBW(0);
  // `grown` gathers the result of all the floods, while `clear` is handed to each of them as a
  // second, empty image.
  ImagePtr clear(RIPCreateImageEx2(R_IMG_BW1, w, h, 0, 0, 1, &off, nullptr));
  ImagePtr grown(RIPCreateImageEx2(R_IMG_BW1, w, h, 0, 0, 1, &off, nullptr));
  if (!clear || !grown) return 0;
  struct DestroyFill {
    void operator()(_RFILLMODE* f) const { RIPDestroyFillMode(f); }
  };
  std::unique_ptr<_RFILLMODE, DestroyFill> fill(RIPCreateFillMode(
      R_FILL_UNIFORM, 1, 1, &on, nullptr, &on, &on, 0, 0, 0, 0, nullptr, nullptr, 0));
  if (!fill) return 0;
  bool failed = false;
  // Starts a flood at the first pixel of each run. Set and partial runs both count, since the walk
  // skips only clear ones.
  if (!ForEachSelectionRun(selection, RECT{0, h - 1, w - 1, 0}, [&](int32_t x, int32_t y, int32_t) {
        // An earlier flood has reached this pixel already, so the connected region need not be
        // filled again.
        if (GetBWPixelBit(grown.get(), x, y) != 0) return true;
        int cancelled = 0;
        if (BuildBWFloodMask(nullptr, grown.get(), clear.get(), similar.get(), fill.get(), x, y,
                             &cancelled) != 1) {
          // Returning false only ends the run walk, which would look like success, so the failure
          // is kept in its own flag.
          failed = true;
          return false;
        }
        return true;
      }) ||
      failed) {
    return 0;
  }
  // The selection is rewritten only here. The loop above reads its runs while the floods are made,
  // and every earlier return leaves it as it was.
  return EncodeMaskFromBWImage(selection, grown.get(), nullptr);
}

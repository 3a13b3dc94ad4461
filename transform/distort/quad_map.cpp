// The mapping of a source rectangle onto a quadrilateral: rows and columns of
// the source become lines between opposite edges, spaced by the
// foreshortening of the edge lengths; each source pixel (splat) or each cell
// between four source pixels (bilinear) fills the destination pixels between
// its lines. The one-bit forward map works in quarter pixels.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <optional>

#include "core/alloc/alloc.h"
#include "core/coord/rect.h"
#include "core/progress/progress.h"
#include "core/startup/tables.h"
#include "core/tiles/tile_grid.h"
#include "qmkrip/colormap.h"
#include "qmkrip/image.h"
#include "qmkrip/image_reader.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "transform/distort/four_corner_internal.h"

namespace distort {

// The result holds a, b, c with a*x + b*y + c = 0 on the line, so the sign of that expression
// tells the side of a point. From (2,0) to (2,4) it gives a = 4, b = 0, c = -8: positive to the
// right of x = 2, negative to the left. Two equal points leave a and b at 0, which marks the line
// degenerate.
Line LineThrough(double x1, double y1, double x2, double y2) {
  Line l;
  l.a = y2 - y1;
  l.b = x1 - x2;
  l.c = y1 * x2 - y2 * x1;
  l.degenerate = l.a == 0 && l.b == 0;
  return l;
}

// Solves the two line equations by Cramer's rule. With l1 through (0,0) and (4,0), so (0, -4, 0),
// and l2 = (4, 0, -8), det is 16 and the crossing is x = 32 / 16 = 2, y = 0. Parallel lines and a
// degenerate line both give det 0; the result is then false and x and y stay unwritten.
bool IntersectLines(const Line& l1, const Line& l2, double* x, double* y) {
  const double det = l1.a * l2.b - l2.a * l1.b;
  if (det == 0) return false;
  *x = (l1.b * l2.c - l2.b * l1.c) / det;
  *y = (l1.c * l2.a - l2.c * l1.a) / det;
  return true;
}

namespace {

struct DPt {
  double x = 0, y = 0;
};

// When exactly one line of a pair collapsed, it runs parallel to the other
// through its own point.
void MendDegenerate(Line& a, const DPt& pa, Line& b, const DPt& pb) {
  // The constant is chosen so that the collapsed line's own point satisfies the borrowed
  // direction. If both lines collapsed neither is changed, so callers still have to test the
  // degenerate flags afterwards.
  if (a.degenerate && !b.degenerate) {
    a = Line{b.a, b.b, -(b.a * pa.x + b.b * pa.y), false};
  } else if (b.degenerate && !a.degenerate) {
    b = Line{a.a, a.b, -(a.a * pb.x + a.b * pb.y), false};
  }
}

// True when the two side values do not lie strictly on the same side of zero. Zero counts as
// inside, so a pixel exactly on a line shared by two splats passes for both of them.
bool Between(double p, double q) { return (p <= 0 && q >= 0) || (p >= 0 && q <= 0); }

struct ColumnPair;

// Everything one call maps with.
struct QuadMapContext {
  _RS* rs = nullptr;
  _RIMAGE* src = nullptr;
  _RIMAGE* dst = nullptr;
  // The corners run around the shape: 0 is upper left, 1 upper right, 2 lower right, 3 lower left,
  // as the edge vectors below take them.
  int64_t q[4][2] = {};  // adjusted corners
  int32_t y = 0;         // current source row
  // Opposite edges point the same way, left and right from bottom to top, bottom and top from left
  // to right. One fraction therefore marks matching points on both edges of a pair.
  int64_t left[2] = {}, right[2] = {}, bottom[2] = {}, top[2] = {};
  double qd[4][2] = {};
  DPt lowerL, lowerR, upperL, upperR;
  RECT srcRect{};
  Line lower, upper, colLeft, colRight;
  // Borrowed from the array that QuadMapImage owns; entry 0 belongs to column columnBase.
  const ColumnPair* columns = nullptr;
  int64_t columnBase = 0;
  double W = 1, H = 1;
  int bytesPerPixel = 0;
  // Set by BilinearPath and pointing to a table that lives only as long as that call.
  const BilinearWeightTable* weights = nullptr;
  double lenBottom = 0, lenTop = 0, lenLeft = 0, lenRight = 0;
  uint8_t background[8] = {};
  RECT dstClip{};
  // One pixel beyond dstClip on each side, the limits CellBox holds crossings to.
  double clampX0 = 0, clampX1 = 0, clampY0 = 0, clampY1 = 0;
};

// The line joins the points at fraction s on the left and right edges. Row srcRect.bottom enters
// with position 0 and row srcRect.top + 1 with position 1, so the rows fill the quadrilateral from
// edge to edge. The bilinear path also asks for the row below the rectangle, at position -1 / H.
// The left point goes to `at`, because MendDegenerate needs it if the line has collapsed.
Line RowLine(const QuadMapContext& c, int64_t y, DPt* at) {
  const double s = PerspectiveFraction(c.lenBottom, c.lenTop, (double(y) - c.srcRect.bottom) / c.H);
  const DPt l{c.qd[3][0] + s * double(c.left[0]), c.qd[3][1] + s * double(c.left[1])};
  const DPt r{c.qd[2][0] + s * double(c.right[0]), c.qd[2][1] + s * double(c.right[1])};
  *at = l;
  return LineThrough(l.x, l.y, r.x, r.y);
}

// The counterpart of RowLine for columns: it joins the bottom edge to the top edge, and `at`
// receives the bottom point.
Line ColumnLine(const QuadMapContext& c, int64_t x, DPt* at) {
  const double s = PerspectiveFraction(c.lenLeft, c.lenRight, (double(x) - c.srcRect.left) / c.W);
  const DPt b{c.qd[3][0] + s * double(c.bottom[0]), c.qd[3][1] + s * double(c.bottom[1])};
  const DPt t{c.qd[0][0] + s * double(c.top[0]), c.qd[0][1] + s * double(c.top[1])};
  *at = b;
  return LineThrough(b.x, b.y, t.x, t.y);
}

// The lower and upper lines of row y.
void QuadMapInitRows(QuadMapContext& c, int32_t y) {
  c.y = y;
  c.lower = RowLine(c, y, &c.lowerL);
  c.upper = RowLine(c, int64_t{y} + 1, &c.upperL);
  MendDegenerate(c.lower, c.lowerL, c.upper, c.upperL);
}

// The old upper line becomes the lower one.
void QuadMapNextRow(QuadMapContext& c) {
  // Callers step after their last row as well; at the top of the rectangle the step changes
  // nothing.
  if (c.y >= c.srcRect.top) return;
  ++c.y;
  // The lower line must be taken over before the upper one is formed anew. It keeps any mending it
  // received as an upper line, so neighbouring rows share the very same line.
  c.lower = c.upper;
  c.lowerL = c.upperL;
  c.upper = RowLine(c, int64_t{c.y} + 1, &c.upperL);
  MendDegenerate(c.lower, c.lowerL, c.upper, c.upperL);
}

// The left and right lines of one source column, as the walk from the
// rectangle's left edge mends them.
struct ColumnPair {
  Line left, right;
};

// Lines of columns srcRect.left - 1 to srcRect.right + 1: the same for every
// row, so formed once a call.
std::unique_ptr<ColumnPair[]> BuildColumns(QuadMapContext& c) {
  // Only columns within the source are ever walked.
  const RECT clip = IntersectRects(c.src->clipRect, ImageBounds(c.src));
  // One column is added on each side because the first bilinear cell starts a pixel left of the
  // source. For a rectangle of columns 0 to 9 inside the clip, first is -1 and last is 10, which
  // makes 12 pairs. The outer max in `last` keeps at least two entries when the clip is empty.
  const int64_t first = std::max<int64_t>(c.srcRect.left, clip.left) - 1;
  const int64_t last = std::max(first + 1, std::min<int64_t>(c.srcRect.right, clip.right) + 1);
  std::unique_ptr<ColumnPair[]> pairs(RipNewArray<ColumnPair>(size_t(last - first + 1)));
  // A null result means the allocation failed; c.columns is then left unset and the caller has to
  // stop.
  if (!pairs) return pairs;
  DPt leftPoint, rightPoint;
  Line left = ColumnLine(c, first, &leftPoint);
  for (int64_t x = first; x <= last; ++x) {
    Line right = ColumnLine(c, x + 1, &rightPoint);
    // Mending comes before the pair is stored and before `right` becomes the next `left`. A
    // collapsed line thus takes its direction from its left neighbour, which may itself have been
    // mended, and runs of collapsed columns are carried along from left to right.
    MendDegenerate(left, leftPoint, right, rightPoint);
    pairs[size_t(x - first)] = ColumnPair{left, right};
    left = right;
    leftPoint = rightPoint;
  }
  c.columns = pairs.get();
  c.columnBase = first;
  return pairs;
}

// There is no range check: x must lie within the columns that BuildColumns formed, which the
// clipped walks of both paths ensure.
void SetColumn(QuadMapContext& c, int64_t x) {
  const ColumnPair& p = c.columns[size_t(x - c.columnBase)];
  c.colLeft = p.left;
  c.colRight = p.right;
}

// Where two lines cross; not ok when they are parallel or the crossing is
// not a number.
struct Crossing {
  bool ok;
  double x, y;
};

inline Crossing Cross(const Line& l1, const Line& l2) {
  Crossing r{false, 0, 0};
  // A determinant close to zero can still give infinite or NaN coordinates. NaN is refused here,
  // since clamping would not remove it; infinities pass and are cut back in CellBox.
  r.ok = IntersectLines(l1, l2, &r.x, &r.y) && !std::isnan(r.x) && !std::isnan(r.y);
  return r;
}

// The corners of the cells of one row run: a cell's right crossings are the
// next cell's left ones.
struct CellCorners {
  Crossing lowerLeft{false, 0, 0}, upperLeft{false, 0, 0};
  // True only while the stored crossings belong to the left line of the current column, that is,
  // when the previous column went through Form.
  bool carried = false;
  // Crossings of the current four lines, in the order (lower, left),
  // (lower, right), (upper, right), (upper, left).
  void Form(const QuadMapContext& c, Crossing out[4]) {
    // Within a run only the two right crossings are computed, which halves the work per cell. The
    // reuse is valid because the left line of a column equals the right line of the one before it,
    // unless that one was degenerate, and such columns are passed over with Skip.
    if (!carried) {
      lowerLeft = Cross(c.lower, c.colLeft);
      upperLeft = Cross(c.upper, c.colLeft);
    }
    out[0] = lowerLeft;
    out[1] = Cross(c.lower, c.colRight);
    out[2] = Cross(c.upper, c.colRight);
    out[3] = upperLeft;
    lowerLeft = out[1];
    upperLeft = out[2];
    carried = true;
  }
  // Needed for each column that is passed over without Form; otherwise the next column would take
  // crossings from a line further left.
  void Skip() { carried = false; }
};

// The destination box of the cell with the crossings `corner`, clipped to
// the destination clip; false when a pair of lines is parallel or the box is
// empty.
bool CellBox(const QuadMapContext& c, const Crossing corner[4], RECT* box) {
  int64_t minX = 0, maxX = 0, minY = 0, maxY = 0;
  for (int k = 0; k < 4; ++k) {
    if (!corner[k].ok) return false;
    // Far crossings of nearly parallel lines stop just outside the clip.
    const double x = std::clamp(corner[k].x, c.clampX0, c.clampX1);
    const double y = std::clamp(corner[k].y, c.clampY0, c.clampY1);
    // The clamp has to come first, as converting an infinite or very large double to an integer is
    // undefined.
    const int64_t tx = static_cast<int64_t>(x), ty = static_cast<int64_t>(y);
    if (k == 0) {
      minX = maxX = tx;
      minY = maxY = ty;
      continue;
    }
    if (tx < minX) {
      minX = tx;
    } else {
      // An eighth of a pixel is added on the upper side, so that a corner just short of a pixel
      // still takes it into the box: 12.9 becomes 13.025 and gives 13. The box may thus be larger
      // than the cell, and the callers test each pixel against the four lines.
      maxX = std::max(maxX, static_cast<int64_t>(std::min(x + 0.125, c.clampX1)));
    }
    if (ty < minY) {
      minY = ty;
    } else {
      maxY = std::max(maxY, static_cast<int64_t>(std::min(y + 0.125, c.clampY1)));
    }
  }
  minX = std::max<int64_t>(minX, c.dstClip.left);
  maxX = std::min<int64_t>(maxX, c.dstClip.right);
  minY = std::max<int64_t>(minY, c.dstClip.bottom);
  maxY = std::min<int64_t>(maxY, c.dstClip.top);
  // The bounds are inclusive, so equal ones still describe a single pixel. In the rectangle `top`
  // holds the larger y.
  if (minX > maxX || minY > maxY) return false;
  *box = RECT{int32_t(minX), int32_t(maxY), int32_t(maxX), int32_t(minY)};
  return true;
}

// Channel layout of a destination type for the pixel writers.
struct Channels {
  int count = 0;     // channels blended
  int word = 1;      // bytes per channel
  int bytes = 0;     // bytes copied
  bool bit = false;  // one-bit
  bool fourthOpaque = false;
};

// An empty result marks a type that the writers do not handle, and QuadMapImage then fails.
// One-bit images have `bytes` 0 since they are written through PutBit.
std::optional<Channels> ChannelsOf(uint32_t type) {
  switch (type) {
    case R_IMG_CMYK32: return Channels{4, 1, 4, false, false};
    case R_IMG_RGBA32:
    case R_IMG_BGRA32: return Channels{3, 1, 4, false, true};
    case R_IMG_RGB24:
    case R_IMG_LAB24: return Channels{3, 1, 3, false, false};
    case R_IMG_GRAY8:
    case R_IMG_PALETTED:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: return Channels{1, 1, 1, false, false};
    case R_IMG_RGB48: return Channels{3, 2, 6, false, false};
    case R_IMG_CMYK64: return Channels{4, 2, 8, false, false};
    case R_IMG_GRAY16: return Channels{1, 2, 2, false, false};
    case R_IMG_BW1: return Channels{1, 1, 0, true, false};
    default: return std::nullopt;
  }
}

uint32_t LoadChannel(const uint8_t* p, int word) {
  if (word == 1) return *p;
  uint16_t v;
  // The copy through memcpy avoids a misaligned 16-bit read; the value is taken in the byte order
  // of the machine.
  std::memcpy(&v, p, 2);
  return v;
}

void StoreChannel(uint8_t* p, int word, uint32_t v) {
  if (word == 1) {
    *p = static_cast<uint8_t>(v);
    return;
  }
  const uint16_t w = static_cast<uint16_t>(v);
  std::memcpy(p, &w, 2);
}

// memcpy of a pixel with the size known at each case.
inline void CopyPixelBytes(uint8_t* d, const uint8_t* s, int bytes) {
  switch (bytes) {
    case 1: *d = *s; return;
    case 2: std::memcpy(d, s, 2); return;
    case 3: std::memcpy(d, s, 3); return;
    case 4: std::memcpy(d, s, 4); return;
    case 6: std::memcpy(d, s, 6); return;
    case 8: std::memcpy(d, s, 8); return;
    default: std::memcpy(d, s, size_t(bytes)); return;
  }
}

void PutBit(uint8_t* d, uint32_t bit, bool set) {
  // Pixels are packed from the high bit down: bit 0 is mask 0x80 and bit 2 is 0x20.
  const uint8_t mask = static_cast<uint8_t>(0x80u >> bit);
  *d = set ? uint8_t(*d | mask) : uint8_t(*d & ~mask);
}

// Writes one source pixel s (or source bit) with coverage m into d and its
// alpha byte a (null without a destination alpha image).
void WritePixel(const Channels& ch, uint8_t* d, uint32_t dBit, const uint8_t* s, bool sBit,
                uint8_t* a, uint32_t m) {
  // The source replaces the destination when there is no alpha to blend by, when nothing has been
  // drawn there yet (alpha 0), or when it covers the pixel fully. Past this test m is below 255
  // and the alpha above 0, so wd is above 0 and the division below cannot be by zero.
  if (a == nullptr || *a == 0 || m == 255) {
    if (ch.bit) {
      PutBit(d, dBit, sBit);
    } else {
      CopyPixelBytes(d, s, ch.bytes);
    }
    if (a) *a = static_cast<uint8_t>(m);
    return;
  }
  // Source-over weights, both scaled by 255. With m = 128 and *a = 128, ws is 32640 and wd is 127
  // * 128 = 16256; a source value of 200 over 100 becomes 8153600 / 48896 = 166. The sum of the
  // weights is at most 255 * 255, and the table turns it into the new alpha.
  const uint64_t ws = 255u * m, wd = uint64_t{255u - m} * *a;
  if (ch.bit) {
    // A single bit cannot hold a mixture, so partial coverage writes the source bit whole and only
    // the alpha records the coverage.
    PutBit(d, dBit, sBit);
  } else {
    for (int k = 0; k < ch.count; ++k) {
      const uint64_t sv = LoadChannel(s + k * ch.word, ch.word);
      const uint64_t dv = LoadChannel(d + k * ch.word, ch.word);
      StoreChannel(d + k * ch.word, ch.word, uint32_t((sv * ws + dv * wd) / (ws + wd)));
    }
  }
  *a = Div255Table[ws + wd];
}

// The destination clip: its clip rectangle within its bounds and its alpha
// rectangle. False when empty.
bool DestinationClip(const _RIMAGE* dst, RECT* clip) {
  RECT r = IntersectRects(dst->clipRect, ImageBounds(dst));
  // The alpha image may cover just a part of the destination. Pixels beyond its rectangle are not
  // drawn, which also keeps the alpha coordinates formed in DestinationCursor::At from going
  // negative.
  if (dst->alpha) r = IntersectRects(r, dst->alphaRect);
  *clip = r;
  return !IsEmptyRect(r);
}

// Destination pixel and alpha access, one tile held per image.
struct DestinationCursor {
  _RIMAGE* dst;
  int bits;
  TileLockGuard pixels, alpha;
  // Yields the address of pixel (x, y), its bit offset and its alpha byte, or a null alpha without
  // an alpha image. Use the addresses before the next call, which may move on to another tile.
  // False means a tile could not be held.
  [[gnu::always_inline]] bool At(int32_t x, int32_t y, uint8_t** p, uint32_t* bit, uint8_t** a) {
    if (!pixels.Hold(dst, x, y, R_TILELOCK_READWRITE)) return false;
    *p = pixels.Pixel(x, y, bits, bit);
    *a = nullptr;
    if (dst->alpha) {
      // The alpha image has its own origin, placed in the destination at the lower left of
      // alphaRect.
      const int64_t ax = int64_t{x} - dst->alphaRect.left, ay = int64_t{y} - dst->alphaRect.bottom;
      if (!alpha.Hold(dst->alpha, ax, ay, R_TILELOCK_READWRITE)) return false;
      *a = alpha.Pixel(int32_t(ax), int32_t(ay), 8, nullptr);
    }
    return true;
  }
  // Both unlocks run before their results are joined, so a failure of the first does not leave the
  // second tile held.
  bool Release() {
    const bool p = pixels.Unlock();
    const bool a = alpha.Unlock();
    return p && a;
  }
};

// Splats count source pixels of row y from x (the source tile `tile`,
// locked) with the coverage bytes `coverage` (null: 255).
int QuadMapSplatRow(QuadMapContext& c, const Channels& ch, const WVMTileRef* tile, int32_t x,
                    int32_t y, int32_t count, const uint8_t* coverage) {
  // After mending, a degenerate line here means that both lines of the row collapsed. The row has
  // no area and counts as done, not as a failure.
  if (c.lower.degenerate || c.upper.degenerate) return 1;
  const int srcBits = c.src->bitsPerPlane * c.src->planes;
  DestinationCursor out{c.dst, c.dst->bitsPerPlane * c.dst->planes, {}, {}};
  CellCorners corners;
  for (int32_t k = 0; k < count; ++k) {
    const int64_t sx = int64_t{x} + k;
    SetColumn(c, sx);
    const uint32_t m = coverage ? coverage[k] : 255u;
    if (m == 0 || c.colLeft.degenerate || c.colRight.degenerate) {
      corners.Skip();
      continue;
    }
    Crossing cross[4];
    corners.Form(c, cross);
    RECT box;
    if (CellBox(c, cross, &box)) {
      // The address is formed only for columns whose box reaches the clip; one source pixel then
      // serves all the destination pixels of its cell.
      uint32_t sBitOffset = 0;
      const uint8_t* s = TilePixelAddress(tile, int32_t(sx), y, srcBits, &sBitOffset);
      const bool sBit = ch.bit && ((*s >> (7 - sBitOffset)) & 1) != 0;
      for (int32_t Y = box.bottom; Y <= box.top; ++Y) {
        // The side values are evaluated once at the left end of each destination row. A step of
        // one in X changes a*X + b*Y + c by exactly a, so the loop only adds.
        double lo = c.lower.At(box.left, Y), up = c.upper.At(box.left, Y);
        double le = c.colLeft.At(box.left, Y), ri = c.colRight.At(box.left, Y);
        for (int32_t X = box.left; X <= box.right; ++X) {
          if (Between(lo, up) && Between(le, ri)) {
            uint8_t *d, *a;
            uint32_t dBit;
            if (!out.At(X, Y, &d, &dBit, &a)) return 0;
            WritePixel(ch, d, dBit, s, sBit, a, m);
          }
          lo += c.lower.a, up += c.upper.a, le += c.colLeft.a, ri += c.colRight.a;
        }
      }
    }
  }
  return out.Release() ? 1 : 0;
}

int SplatPath(QuadMapContext& c, const Channels& ch) {
  _RIMAGE* src = c.src;
  const RECT region = IntersectRects(IntersectRects(c.srcRect, src->clipRect), ImageBounds(src));
  if (IsEmptyRect(region)) return 1;
  RPROGRESSTRACKER progress;
  InitProgressTracker(&progress, c.rs,
                      uint32_t(std::min<int64_t>(TilePieceCount(src, region), UINT32_MAX)));
  _RIMAGE* alpha = src->alpha;
  bool cancelled = false;
  TileLockGuard alphaTile;
  std::unique_ptr<uint8_t[]> coverage;
  if (alpha) {
    // One byte for each column of the region is enough for any piece, since the pieces are parts
    // of the region. The buffer is filled anew for each row.
    coverage.reset(RipNewArray<uint8_t>(size_t(RectWidth(region))));
    if (!coverage) return 0;
  }
  const bool walked = ForEachTilePiece(
      src, region, PieceLock(R_TILELOCK_READ), [&](WVMTileRef* tile, const RECT& piece) {
        // Each piece starts at its own bottom row, so the row lines cannot be carried over from
        // the piece before.
        QuadMapInitRows(c, piece.bottom);
        for (int32_t y = piece.bottom; y <= piece.top; ++y) {
          if (!alpha) {
            if (!QuadMapSplatRow(c, ch, tile, piece.left, y, int32_t(RectWidth(piece)), nullptr)) {
              return false;
            }
          } else {
            // The source alpha decides the coverage; pixels it leaves at 0,
            // or outside its rectangle, are not drawn.
            const int64_t ay = int64_t{y} - src->alphaRect.bottom;
            // alphaRect is given in source coordinates, aBounds in those of the alpha image
            // itself. A pixel has to pass both tests below before its alpha byte is read.
            const RECT aBounds = IntersectRects(ImageBounds(alpha), alpha->clipRect);
            const int32_t n = int32_t(RectWidth(piece));
            for (int32_t k = 0; k < n; ++k) {
              const int64_t sx = int64_t{piece.left} + k;
              const int64_t ax = sx - src->alphaRect.left;
              uint8_t v = 0;
              if (RectContains(src->alphaRect, sx, y) && RectContains(aBounds, ax, ay)) {
                if (!alphaTile.Hold(alpha, ax, ay, R_TILELOCK_READ)) return false;
                v = *alphaTile.Pixel(int32_t(ax), int32_t(ay), 8, nullptr);
              }
              coverage[size_t(k)] = v;
            }
            if (!QuadMapSplatRow(c, ch, tile, piece.left, y, n, coverage.get())) return false;
          }
          QuadMapNextRow(c);
        }
        if (StepProgressTracker(&progress)) {
          cancelled = true;
          return false;
        }
        return true;
      });
  // Unlocked before the results are combined, so the alpha tile is also given back after a failed
  // or cancelled walk.
  const bool unlocked = alphaTile.Unlock();
  return walked && unlocked && !cancelled ? 1 : 0;
}

// Reads of the source and its alpha image by position.
struct SourceCorners {
  ImageReader pixels, alpha;
  RECT clip{};
  RECT alphaBounds{};
  RECT alphaRect{};
  bool alphaMode = false;
};

template <int Count, int Word>
int QuadMapBilinearRow(QuadMapContext& c, const Channels& ch, SourceCorners& sc, int64_t x,
                       int32_t y, int64_t count) {
  if (c.lower.degenerate || c.upper.degenerate) return 1;
  const RECT& clip = sc.clip;
  // The cells reach one pixel beyond the clip on the left and end at its last column on the right.
  // The cells at the border therefore mix source pixels with the background colour.
  const int64_t first = std::max<int64_t>(x, int64_t{clip.left} - 1);
  const int64_t last = std::min<int64_t>(int64_t{x} + count - 1, clip.right);
  if (!(y >= -1 && y < c.src->height) || first > last || IsEmptyRect(clip) ||
      IsEmptyRect(c.dstClip)) {
    return 1;
  }
  DestinationCursor out{c.dst, c.dst->bitsPerPlane * c.dst->planes, {}, {}};
  const BilinearWeightTable& table = *c.weights;
  CellCorners corners;
  const uint8_t* corner[4];
  uint32_t alpha[4] = {255, 255, 255, 255};
  // The reader holds every source tile locked; the tile of each of the two
  // rows is kept while the corners move through it.
  const WVMTileRef* rowTile[2] = {nullptr, nullptr};
  const int bpp = c.bytesPerPixel;
  const auto sourcePixel = [&](int64_t px, int64_t py) -> const uint8_t* {
    // The slot is bound by reference, so a tile found here is remembered for the following corners
    // of the same row. Row y uses slot 0 and row y + 1 slot 1.
    const WVMTileRef*& t = rowTile[py == y ? 0 : 1];
    if (!t || !RectContains(t->rect, px, py)) t = TileAtPixel(c.src, px, py);
    if (!t || !t->data) return sc.pixels.GetPixel(int(px), int(py));
    return TileRowAddress(t, int32_t(py)) + (px - t->rect.left) * bpp;
  };
  const auto read = [&](int k, int64_t px, int64_t py) {
    // The background bytes stand in for a pixel outside the clip. Its alpha is judged separately,
    // by alphaBounds, so a clipped pixel can still carry coverage.
    corner[k] = RectContains(clip, px, py) ? sourcePixel(px, py) : c.background;
    if (sc.alphaMode) {
      const int64_t ax = px - sc.alphaRect.left, ay = py - sc.alphaRect.bottom;
      alpha[k] = RectContains(sc.alphaBounds, ax, ay) ? *sc.alpha.GetPixel(int(ax), int(ay)) : 0;
    }
  };
  // Only the right corners are read ahead, because the first pass of the loop moves them to the
  // left side before reading its own.
  read(1, first, y);
  read(3, first, int64_t{y} + 1);
  for (int64_t cx = first; cx <= last; ++cx) {
    SetColumn(c, cx);
    // The right corners of the last cell are this cell's left ones.
    corner[0] = corner[1], corner[2] = corner[3];
    alpha[0] = alpha[1], alpha[2] = alpha[3];
    // Read before the visibility test, so that a skipped cell still leaves valid left corners for
    // its neighbour.
    read(1, cx + 1, y);
    read(3, cx + 1, int64_t{y} + 1);
    const bool visible = !sc.alphaMode || (alpha[0] | alpha[1] | alpha[2] | alpha[3]) != 0;
    if (!visible || c.colLeft.degenerate || c.colRight.degenerate) {
      corners.Skip();
      continue;
    }
    Crossing cross[4];
    corners.Form(c, cross);
    RECT box;
    if (CellBox(c, cross, &box)) {
      for (int32_t Y = box.bottom; Y <= box.top; ++Y) {
        double db = c.lower.At(box.left, Y), du = c.upper.At(box.left, Y);
        double dl = c.colLeft.At(box.left, Y), dr = c.colRight.At(box.left, Y);
        for (int32_t X = box.left; X <= box.right;
             ++X, db += c.lower.a, du += c.upper.a, dl += c.colLeft.a, dr += c.colRight.a) {
          // The test is half open: a pixel on the upper line belongs to this cell and one on the
          // lower line does not. A pixel on a line between two rows is thus drawn by one of them
          // only. It also means that db and du differ, so the division below is not by zero; dl
          // and dr are treated alike.
          const bool inRow = db != 0 && (du == 0 || (du > 0) != (db > 0));
          const bool inColumn = dr != 0 && (dl == 0 || (dl > 0) != (dr > 0));
          if (!inRow || !inColumn) continue;
          // Position inside the cell in sixteenths, from the left and from the lower line. With dl
          // = 3, dr = -1, db = 2, du = -6, fi is 48 / 4 = 12 and fj is 32 / 8 = 4, which selects
          // table entry 16 * 12 + 4 = 196.
          const double fi = 16 * dl / (dl - dr), fj = 16 * db / (db - du);
          // Written as a negated comparison so that NaN is rejected too.
          if (!(fi >= 0) || !(fj >= 0)) continue;
          // A pixel on the upper line has du = 0 and so fj = 16, one step past the table; the cap
          // brings it back to 15.
          const int i = fi >= 15 ? 15 : int(fi), j = fj >= 15 ? 15 : int(fj);
          const auto& w = table[size_t(16 * i + j)];
          uint32_t wsum = 0;
          uint64_t sums[4] = {};
          for (int k = 0; k < 4; ++k) {
            // A fully transparent corner adds neither colour nor weight, so its hidden colour
            // cannot bleed into the result. If the weights were 256 each and one corner had alpha
            // 0, wsum would be 768 and the colour the mean of the other three.
            if (alpha[k] == 0) continue;
            wsum += uint32_t(w[size_t(k)]);
            for (int n = 0; n < Count; ++n) {
              sums[n] += uint64_t(w[size_t(k)]) * LoadChannel(corner[k] + n * Word, Word);
            }
          }
          // The corners that are left may all have weight 0 at this position; there is then no
          // colour to write and nothing to divide by.
          if (wsum == 0) continue;
          uint8_t pixel[8];
          // All four corners weigh 1024 together: a shift divides them.
          for (int n = 0; n < Count; ++n) {
            const uint64_t v = wsum == 1024 ? sums[n] >> 10 : sums[n] / wsum;
            StoreChannel(pixel + n * Word, Word, uint32_t(v));
          }
          if (ch.fourthOpaque) pixel[3] = 255;
          uint32_t m = 255;
          if (sc.alphaMode) {
            // Here transparent corners do count, with the full 1024 as divisor, so coverage fades
            // towards them. Weights of 256 with alphas 255, 255, 255 and 0 give 195840 / 1024 =
            // 191.
            m = (uint32_t(w[0]) * alpha[0] + uint32_t(w[1]) * alpha[1] + uint32_t(w[2]) * alpha[2] +
                 uint32_t(w[3]) * alpha[3]) /
                1024;
          }
          uint8_t *d, *a;
          uint32_t dBit;
          if (!out.At(X, Y, &d, &dBit, &a)) return 0;
          WritePixel(ch, d, dBit, pixel, false, sc.alphaMode ? a : nullptr, m);
        }
      }
    }
  }
  return out.Release() ? 1 : 0;
}

using BilinearRowFn = int (*)(QuadMapContext&, const Channels&, SourceCorners&, int64_t, int32_t,
                              int64_t);

// Chosen once per call, so that the channel loops run with constant bounds. ChannelsOf yields
// counts of 1, 3 and 4 only, which is why the last case needs no test.
BilinearRowFn BilinearRowFor(const Channels& ch) {
  if (ch.word == 2) {
    if (ch.count == 1) return QuadMapBilinearRow<1, 2>;
    return ch.count == 3 ? QuadMapBilinearRow<3, 2> : QuadMapBilinearRow<4, 2>;
  }
  if (ch.count == 1) return QuadMapBilinearRow<1, 1>;
  return ch.count == 3 ? QuadMapBilinearRow<3, 1> : QuadMapBilinearRow<4, 1>;
}

int BilinearPath(QuadMapContext& c, const Channels& ch) {
  _RIMAGE* src = c.src;
  // Eight bytes is the size of the background buffer and of the pixel assembled in the row
  // function.
  if (ch.bit || c.bytesPerPixel < 1 || c.bytesPerPixel > 8) return 0;
  const std::unique_ptr<BilinearWeightTable> table(RipNew<BilinearWeightTable>());
  if (!table) return 0;
  BuildBilinearWeightTable(*table);
  c.weights = table.get();
  SourceCorners sc;
  sc.alphaMode = src->alpha != nullptr && c.dst->alpha != nullptr;
  RECT clip = IntersectRects(IntersectRects(src->clipRect, c.srcRect), ImageBounds(src));
  // Source pixels outside the alpha rectangle are treated as lying outside the source, and their
  // corners take the background colour.
  if (sc.alphaMode) clip = IntersectRects(clip, src->alphaRect);
  sc.clip = clip;
  // With an empty clip the reader stays without an image; the row function returns before it reads
  // anything.
  if (!IsEmptyRect(clip)) {
    sc.pixels.SetImage(src);
    if (!sc.pixels.IsAttached()) return 0;
  }
  if (sc.alphaMode) {
    sc.alphaRect = src->alphaRect;
    sc.alphaBounds = IntersectRects(ImageBounds(src->alpha), src->alpha->clipRect);
    if (!IsEmptyRect(sc.alphaBounds)) {
      sc.alpha.SetImage(src->alpha);
      if (!sc.alpha.IsAttached()) return 0;
    } else {
      sc.alphaMode = true;  // every alpha byte reads 0: nothing is drawn
    }
  }
  // Rows from srcRect.bottom - 1 to srcRect.top; those outside -1 to the
  // source's height - 1 draw nothing and are not walked.
  const int64_t firstRow = std::max<int64_t>(int64_t{c.srcRect.bottom} - 1, -1);
  const int64_t lastRow = std::min<int64_t>(c.srcRect.top, int64_t{src->height} - 1);
  if (firstRow > lastRow) return 1;
  QuadMapInitRows(c, int32_t(firstRow));
  const BilinearRowFn row = BilinearRowFor(ch);
  RPROGRESSTRACKER progress;
  InitProgressTracker(&progress, c.rs, uint32_t(lastRow - firstRow + 1));
  for (int64_t y = firstRow; y <= lastRow; ++y) {
    // The cells start one column left of the rectangle and end at its last column, one more than
    // its width: columns 0 to 9 give the 11 cells -1 to 9. The row lines in c must belong to y, so
    // QuadMapNextRow has to follow each row.
    if (!row(c, ch, sc, int64_t{c.srcRect.left} - 1, int32_t(y), int64_t(c.W) + 1)) { return 0; }
    if (StepProgressTracker(&progress)) return 0;
    QuadMapNextRow(c);
  }
  return 1;
}

}  // namespace

// Prepares the context and hands over to one of the two paths. The result is 1 when the image was
// drawn or there was nothing to draw, and 0 on an unsupported type, a failed lock or allocation,
// or a cancelled run.
int QuadMapImage(_RS* rs, const POINT* quad, _RIMAGE* dst, const RECT& srcRect, _RIMAGE* src,
                 bool bilinear) {
  QuadMapContext c;
  c.rs = rs;
  c.src = src;
  c.dst = dst;
  c.srcRect = srcRect;
  CLR_COLORSPEC bk;
  RIPGetBackgroundClr(&bk, rs);
  if (!RIPGetPixelFromColorSpec(c.background, &bk)) return 1;
  const int64_t p[4][2] = {{quad[0].x, quad[0].y},
                           {quad[1].x, quad[1].y},
                           {quad[2].x, quad[2].y},
                           {quad[3].x, quad[3].y}};
  int64_t(&q)[4][2] = c.q;
  // The given corners name pixels, inclusive at both ends; the upper and right ones are moved out
  // by 1 to the far side of their pixel. Corners (0,9), (9,9), (9,0), (0,0) become (0,10),
  // (10,10), (10,0), (0,0), a square 10 units wide.
  q[0][0] = p[0][0], q[0][1] = p[0][1] + 1;
  q[1][0] = p[1][0] + 1, q[1][1] = p[1][1] + 1;
  q[2][0] = p[2][0] + 1, q[2][1] = p[2][1];
  q[3][0] = p[3][0], q[3][1] = p[3][1];
  // The shoelace sum, twice the signed area: 200 for a square of side 10. The sign depends on the
  // direction of the corners and is not used. Zero means a flat shape, or one that crosses itself
  // into two halves that cancel. The 128-bit type keeps the products and their sum from
  // overflowing.
  __int128 area = 0;
  for (int k = 0; k < 4; ++k) {
    const int64_t* a = q[k];
    const int64_t* b = q[(k + 3) % 4];
    area += __int128{a[0]} * b[1] - __int128{b[0]} * a[1];
  }
  if (area == 0) return 1;
  // Alpha 0 is what WritePixel takes as "nothing drawn yet", so the first write to a pixel
  // replaces it and only later ones blend.
  if (dst->alpha && !RIPMemsetData(dst->alpha, 0)) return 0;
  if (!HasTileGrid(dst) || !HasTileGrid(src)) return 0;
  const std::optional<Channels> ch = ChannelsOf(dst->type);
  if (!ch) return 0;
  // Paletted destinations are written a byte an index.
  if (dst->type == R_IMG_PALETTED && dst->bitsPerPlane * dst->planes != 8) return 0;
  for (int k = 0; k < 2; ++k) {
    c.left[k] = q[0][k] - q[3][k];
    c.right[k] = q[1][k] - q[2][k];
    c.bottom[k] = q[2][k] - q[3][k];
    c.top[k] = q[1][k] - q[0][k];
  }
  for (int k = 0; k < 4; ++k) c.qd[k][0] = double(q[k][0]), c.qd[k][1] = double(q[k][1]);
  c.lenBottom = std::hypot(double(c.bottom[0]), double(c.bottom[1]));
  c.lenTop = std::hypot(double(c.top[0]), double(c.top[1]));
  c.lenLeft = std::hypot(double(c.left[0]), double(c.left[1]));
  c.lenRight = std::hypot(double(c.right[0]), double(c.right[1]));
  // The rectangle includes both its ends, hence the + 1; columns 0 to 9 make W = 10. The
  // subtraction is done in 64 bits so that extreme coordinates do not overflow.
  c.W = double(int64_t{srcRect.right} - srcRect.left + 1);
  c.H = double(int64_t{srcRect.top} - srcRect.bottom + 1);
  c.bytesPerPixel = src->bitsPerPlane * src->planes / 8;
  if (!DestinationClip(dst, &c.dstClip)) return 1;
  c.clampX0 = double(c.dstClip.left) - 1, c.clampX1 = double(c.dstClip.right) + 1;
  c.clampY0 = double(c.dstClip.bottom) - 1, c.clampY1 = double(c.dstClip.top) + 1;
  // One-bit sources have no levels to interpolate and take the splat path even when bilinear is
  // asked for.
  const bool cells = bilinear && src->type != R_IMG_BW1;
  // Splats copy pixels byte for byte, so source and destination pixels must have the same size.
  if (!cells && !ch->bit && c.bytesPerPixel != ch->bytes) return 0;
  // This must follow the edge vectors, lengths and W, from which the column lines are formed. The
  // array has to outlive the path called below, because c only points into it.
  const std::unique_ptr<ColumnPair[]> columns = BuildColumns(c);
  if (!columns) return 0;
  return cells ? BilinearPath(c, *ch) : SplatPath(c, *ch);
}

// The one-bit forward map: each set source bit sets the destination pixels around its cell, and
// clear bits draw nothing. The corners come in quarter pixels, in the same order as for
// QuadMapImage. The destination is cleared first, since pixels are only ever switched on here.
// Returns 1 on success and 0 on failure.
int DistortBits(const int64_t (*quad4)[2], _RIMAGE* dst, const RECT& srcRect, _RIMAGE* src) {
  if (!HasTileGrid(dst) || !HasTileGrid(src)) return 0;
  if (!RIPMemsetData(dst, 0)) return 0;
  if (!TileAtPixel(dst, 0, 0)) return 0;
  const int64_t(*P)[2] = quad4;
  int64_t left[2], right[2], bottom[2], top[2];
  for (int k = 0; k < 2; ++k) {
    left[k] = P[0][k] - P[3][k];
    right[k] = P[1][k] - P[2][k];
    bottom[k] = P[2][k] - P[3][k];
    top[k] = P[1][k] - P[0][k];
  }
  const double lenBottom = std::hypot(double(bottom[0]), double(bottom[1]));
  const double lenTop = std::hypot(double(top[0]), double(top[1]));
  const double lenLeft = std::hypot(double(left[0]), double(left[1]));
  const double lenRight = std::hypot(double(right[0]), double(right[1]));
  const double W = double(int64_t{srcRect.right} - srcRect.left + 1);
  const double H = double(int64_t{srcRect.top} - srcRect.bottom + 1);
  // Puts the ends of the lines on whole quarter pixels: a third of an edge 40 quarters long is
  // 13.33, which becomes 13.
  const auto round = [](double v) { return std::trunc(v + 0.5); };
  const auto rowLine = [&](int64_t y) {
    const double s = PerspectiveFraction(lenBottom, lenTop, (double(y) - srcRect.bottom) / H);
    return LineThrough(double(P[3][0]) + round(s * double(left[0])),
                       double(P[3][1]) + round(s * double(left[1])),
                       double(P[2][0]) + round(s * double(right[0])),
                       double(P[2][1]) + round(s * double(right[1])));
  };
  const auto columnLine = [&](int64_t x) {
    const double s = PerspectiveFraction(lenLeft, lenRight, (double(x) - srcRect.left) / W);
    return LineThrough(double(P[3][0]) + round(s * double(bottom[0])),
                       double(P[3][1]) + round(s * double(bottom[1])),
                       double(P[0][0]) + round(s * double(top[0])),
                       double(P[0][1]) + round(s * double(top[1])));
  };
  // Quarter-pixel positions are kept within one pixel of the destination.
  const float limX = float(4 * (int64_t{dst->width} + 1)),
              limY = float(4 * (int64_t{dst->height} + 1));
  // Crosses two lines in single precision and truncates the result to whole quarter pixels. For a
  // destination 100 pixels wide x stays between -8 and 404, which also makes the integer
  // conversion well defined. Lines are not mended here: a collapsed one gives det 0, and the cell
  // is left out.
  const auto cross = [&](const Line& l1, const Line& l2, int64_t* x, int64_t* y) {
    const float a1 = float(l1.a), b1 = float(l1.b), c1 = float(l1.c);
    const float a2 = float(l2.a), b2 = float(l2.b), c2 = float(l2.c);
    const float det = a1 * b2 - a2 * b1;
    if (det == 0) return false;
    const float fx = (b1 * c2 - b2 * c1) / det, fy = (c1 * a2 - c2 * a1) / det;
    if (std::isnan(fx) || std::isnan(fy)) return false;
    *x = int64_t(std::clamp(fx, -8.0f, limX));
    *y = int64_t(std::clamp(fy, -8.0f, limY));
    return true;
  };
  const RECT region = IntersectRects(IntersectRects(srcRect, src->clipRect), ImageBounds(src));
  TileLockGuard out;
  const int64_t maxX = dst->width - 1, maxY = dst->height - 1;
  return ForEachTilePiece(
             src, region, PieceLock(R_TILELOCK_READ),
             [&](WVMTileRef* tile, const RECT& piece) {
               for (int32_t y = piece.bottom; y <= piece.top; ++y) {
                 const Line lower = rowLine(y), upper = rowLine(int64_t{y} + 1);
                 const uint8_t* row = TileRowAddress(tile, y);
                 Line colLeft;
                 bool haveLeft = false;
                 for (int32_t x = piece.left; x <= piece.right; ++x) {
                   // Counted from the left of the tile, not of the piece, since the row address
                   // refers to the tile.
                   const int64_t bit = int64_t{x} - tile->rect.left;
                   if (((row[bit >> 3] >> (7 - (bit & 7))) & 1) == 0) {
                     // After a gap the stored line belongs to a column further left, so the next
                     // set bit has to form its own. Within a run of set bits each column line is
                     // formed once.
                     haveLeft = false;
                     continue;
                   }
                   if (!haveLeft) colLeft = columnLine(x);
                   const Line colRight = columnLine(int64_t{x} + 1);
                   int64_t cx[4], cy[4];
                   const bool ok = cross(lower, colLeft, &cx[0], &cy[0]) &&
                                   cross(lower, colRight, &cx[1], &cy[1]) &&
                                   cross(upper, colRight, &cx[2], &cy[2]) &&
                                   cross(upper, colLeft, &cx[3], &cy[3]);
                   // Handed on before the test of `ok`, so a cell without valid crossings does not
                   // disturb its right neighbour.
                   colLeft = colRight;
                   haveLeft = true;
                   if (!ok) continue;
                   int64_t x0 = INT64_MAX, x1 = INT64_MIN, y0 = INT64_MAX, y1 = INT64_MIN;
                   for (int k = 0; k < 4; ++k) {
                     // The box is taken around the midpoints of the four sides, not the corners,
                     // which keeps it tighter for slanted cells. A diamond with corners (8,0),
                     // (16,8), (8,16), (0,8) has midpoints from 4 to 12 in x and y, so it fills
                     // pixels 1 to 3 instead of 0 to 4.
                     const int64_t mx = (cx[k] + cx[(k + 1) % 4]) >> 1;
                     const int64_t my = (cy[k] + cy[(k + 1) % 4]) >> 1;
                     x0 = std::min(x0, mx), x1 = std::max(x1, mx);
                     y0 = std::min(y0, my), y1 = std::max(y1, my);
                   }
                   // The shift by 2 turns quarter pixels into whole ones, rounding down. A cell
                   // wholly outside the destination ends with its lower bound above its upper one,
                   // or is held at the border; in the first case the loops below do not run.
                   x0 = std::max<int64_t>(x0 >> 2, 0), x1 = std::min<int64_t>(x1 >> 2, maxX);
                   y0 = std::max<int64_t>(y0 >> 2, 0), y1 = std::min<int64_t>(y1 >> 2, maxY);
                   for (int64_t Y = y0; Y <= y1; ++Y) {
                     for (int64_t X = x0; X <= x1; ++X) {
                       // A failed hold stops the whole walk, and the function returns 0 with the
                       // bits set so far left in place.
                       if (!out.Hold(dst, X, Y, R_TILELOCK_READWRITE)) return false;
                       uint32_t b;
                       uint8_t* d = out.Pixel(int32_t(X), int32_t(Y), 1, &b);
                       *d = static_cast<uint8_t>(*d | (0x80u >> b));
                     }
                   }
                 }
               }
               return true;
             }) &&
                 out.Unlock()
             ? 1
             : 0;
}

}  // namespace distort

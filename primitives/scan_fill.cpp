// The polygon scan fill: an edge pass paints every edge (aliased, anti-
// aliased or at 1/256 pixel) and records one crossing per pixel row with the
// edge's winding direction; a span pass paints the spans between each row's
// sorted crossings by the even-odd or the nonzero rule. Edges start their
// stepping in closed form at the clip rectangle, and crossings outside it
// are held just beside it, so far-away vertices cost only what is inside.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "core/color/color_convert.h"
#include "core/coord/rect.h"
#include "core/rs/colour_context.h"
#include "core/startup/tables.h"
#include "core/tiles/tile_grid.h"
#include "paint/masks/mask_set.h"
#include "paint/painter/painter.h"
#include "primitives/internal.h"
#include "primitives/line_steps.h"
#include "primitives/prim_common.h"
#include "primitives/span_paint.h"
#include "qmkrip/colormap.h"
#include "qmkrip/draw.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/rop.h"

// Returns 0 for a failure, while a row outside the table is dropped with 1. Room grows 10, 20, 40
// and so on; each larger block is carved anew from the pool, so the old one stays unused in its
// chunk until FreeScanPool.
int AddRowCrossing(RSCANROW* rows, RSCANPOOL* pool, int x, int row, int direction) {
  if (row < 0 || row >= pool->rows) return 1;
  RSCANROW& r = rows[row];
  if (r.count == r.capacity) {
    const int32_t capacity = r.capacity == 0 ? 10 : 2 * r.capacity;
    if (capacity > pool->chunkCapacity) {
      r.capacity = 0;
      return 0;
    }
    RSCANCHUNK* chunk = pool->newest;
    if (!chunk || chunk->free < capacity) {
      if (!PrimitiveAcquire()) return 0;
      chunk = static_cast<RSCANCHUNK*>(std::malloc(sizeof(RSCANCHUNK)));
      if (!chunk) return 0;
      chunk->previous = pool->newest;
      chunk->free = pool->chunkCapacity;
      pool->newest = chunk;
    }
    // Blocks are taken from the end of the chunk downward: with 100 entries free, a request for 10
    // leaves 90 and the room starts at entry 90.
    chunk->free -= capacity;
    RSCANCROSSING* room = chunk->entries + chunk->free;
    if (r.count) std::memcpy(room, r.crossings, sizeof(RSCANCROSSING) * r.count);
    r.crossings = room;
    r.capacity = capacity;
  }
  r.crossings[r.count++] = {x, direction};
  return 1;
}

// Rows keep pointers into these chunks, so no crossing may be read afterwards. The previous link
// is read before its chunk is freed, and clearing newest makes a second call do nothing.
void FreeScanPool(RSCANPOOL* pool) {
  for (RSCANCHUNK* c = pool->newest; c;) {
    RSCANCHUNK* previous = c->previous;
    std::free(c);
    c = previous;
  }
  pool->newest = nullptr;
}

namespace {

struct PlotterHandle {
  RPLOTTER* plotter = nullptr;
  ~PlotterHandle() { DeletePlotter(plotter); }
};
struct FillerHandle {
  RSPANFILLER* filler = nullptr;
  ~FillerHandle() { DeleteSpanFiller(filler); }
};

// The state of one fill's edge pass.
struct EdgePass {
  _RS* rs;
  _RIMAGE* image;
  // Borrowed from the PlotterHandle in ScanFillPolygons. Plot uses it when direct is null,
  // PlotGray in every case, so mode 2 needs it set.
  RPLOTTER* plotter;
  SpanPainter* direct;  // set: edge pixels go straight into the tiles
  FillerHandle filler;
  RSCANROW* rows;
  RSCANPOOL* pool;
  // The image row that rows[0] stands for; Cross subtracts it.
  int32_t firstRow;
  RECT clip;   // the clip box: the rows of the crossings, the columns of the spans
  RECT paint;  // where edge pixels can change: the clip rectangle near the box
  CLR_COLORSPEC colour;
  const uint8_t* table;
  int tableSize;
  uint8_t opacity;
  uint8_t gray;  // mode 2: the colour's gray level

  // Crossings beyond the clip box's columns are held just beside them; the
  // spans painted inside stay the same.
  bool Cross(int64_t x, int64_t y, int direction) {
    // A crossing off to the side cannot be dropped, since parity and winding depend on it. With
    // columns 0 to 99 in the box, a crossing at 5000 is held at 100 and one at -700 at -1; a span
    // ends one before its closing crossing, so it still reaches column 99.
    const int64_t held = std::clamp<int64_t>(x, int64_t{clip.left} - 1, int64_t{clip.right} + 1);
    return AddRowCrossing(rows, pool, static_cast<int>(held), static_cast<int>(y - firstRow),
                          direction) != 0;
  }
  bool Plot(int64_t x, int64_t y, uint8_t coverage) {
    if (coverage == 0 || x < paint.left || x > paint.right || y < paint.bottom || y > paint.top)
      return true;
    if (direct) return direct->PaintPixel(x, y, coverage);
    return PlotPixel(plotter, static_cast<int>(x), static_cast<int>(y), nullptr, coverage) != 0;
  }
  bool PlotGray(int64_t x, int64_t y, uint8_t value) {
    if (x < paint.left || x > paint.right || y < paint.bottom || y > paint.top) return true;
    const CLR_COLORSPEC g = CLR_COLORSPEC::MakeGRAY(value);
    return PlotPixel(plotter, static_cast<int>(x), static_cast<int>(y), &g, 255) != 0;
  }
  uint8_t Entry(double v) const {
    const double t = std::trunc(v);
    // Written as a negated comparison so that NaN also gives 0 instead of reaching the index.
    if (!(t >= 0.0) || t >= tableSize) return 0;
    return table[static_cast<int>(t)];
  }
  // Row range [lo, hi] of the clip box.
  int64_t RowLo(int64_t y) const { return std::max<int64_t>(y, clip.bottom); }
  int64_t RowHi(int64_t y) const { return std::min<int64_t>(y, clip.top); }

  // Paints a horizontal edge as one run and records no crossing, because such an edge leaves no
  // row. The ends may come in either order.
  bool Level(int64_t x0, int64_t x1, int64_t y) {
    if (y < clip.bottom || y > clip.top) return true;
    const int64_t lo = std::max<int64_t>(std::min(x0, x1), clip.left);
    const int64_t hi = std::min<int64_t>(std::max(x0, x1), clip.right);
    if (lo > hi) return true;
    return RIPScanlineROP(rs, image, static_cast<RIPLong>(lo), static_cast<RIPLong>(y),
                          static_cast<RIPLong>(hi - lo + 1), 1, nullptr, nullptr, nullptr, nullptr,
                          &colour, rs ? rs->rop : RIPROP_NONE) != 0;
  }
};

// Minor steps taken after k major steps of a midpoint line of major delta
// mj and minor delta mn.
int64_t MidpointMinor(int64_t k, int64_t mj, int64_t mn) {
  // This is k * mn / mj rounded to nearest with halves up: for mj 10 and mn 4, k 1 gives 18 / 20 =
  // 0 and k 2 gives 26 / 20 = 1. With deltas of 32-bit points the product can need more than 64
  // bits, hence __int128.
  return static_cast<int64_t>(
      FloorDiv(static_cast<__int128>(2 * mn) * k + mj, static_cast<__int128>(2 * mj)));
}

bool AddAliasedEdge(EdgePass& e, POINT a, POINT b, int direction) {
  const int64_t x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
  const int64_t dx = x1 - x0, dy = y1 - y0, adx = std::llabs(dx), sx = dx >= 0 ? 1 : -1;
  if (dy == 0) return e.Level(x0, x1, y0);
  // The top row is left out so that a vertex shared by two stacked edges is counted once: edges
  // over rows 0 to 5 and 5 to 9 record rows 0 to 4 and 5 to 8.
  const int64_t lo = e.RowLo(y0), hi = e.RowHi(y1 - 1);
  if (dx == 0 || adx == dy || dy > adx) {
    LineRows rows(a, b, 0, 1);
    if (lo <= hi) rows.Seek(lo);
    for (int64_t y = lo; y <= hi; ++y) {
      int64_t x, unused;
      if (!rows.Row(y, &x, &unused)) continue;
      if (!e.Plot(x, y, e.opacity) || !e.Cross(x, y, direction)) return false;
    }
    return true;
  }
  // Shallow: whole horizontal runs through a span filler, a crossing at the
  // left end of each run but the top one.
  if (!e.filler.filler) {
    // Made at the first shallow edge and kept for later ones in this fill. Runs are cut to the
    // clip box before painting, so its width is enough.
    if (!PrimitiveAcquire()) return false;
    e.filler.filler = CreateSpanFiller(e.rs, e.image, RectWidth(e.clip) > INT32_MAX ? INT32_MAX
                                                          : static_cast<int>(RectWidth(e.clip)),
                                       &e.colour, e.rs->rop);
    if (!e.filler.filler) return false;
  }
  (void)sx;
  LineRows rows(a, b, 0, 0);
  const int64_t top = e.RowHi(y1);
  if (lo > top) return true;
  rows.Seek(lo);
  for (int64_t y = lo; y <= top; ++y) {
    int64_t l, r;
    if (!rows.Row(y, &l, &r)) continue;
    // The crossing comes from the unclipped run and before the test of l against r, so a run
    // beside the clip box still counts for its row.
    if (y < y1 && !e.Cross(l, y, direction)) return false;
    l = std::max<int64_t>(l, e.clip.left);
    r = std::min<int64_t>(r, e.clip.right);
    if (l <= r &&
        !FillSpan(e.filler.filler, e.rs, static_cast<int>(l), static_cast<int>(y),
                  static_cast<int>(r - l + 1))) {
      return false;
    }
  }
  return true;
}

// Gupta-Sproull edges: five pixels across the edge at each major step.
bool AddAntialiasedEdge(EdgePass& e, POINT a, POINT b, int direction) {
  const int64_t x0 = a.x, y0 = a.y, x1 = b.x, y1 = b.y;
  const int64_t dx = x1 - x0, dy = y1 - y0, adx = std::llabs(dx), sx = dx >= 0 ? 1 : -1;
  if (dy == 0) return e.Level(x0, x1, y0);
  const uint8_t op = e.opacity;
  if (dx == 0) {
    for (int64_t y = e.RowLo(y0), hi = e.RowHi(y1 - 1); y <= hi; ++y)
      if (!e.Plot(x0, y, op) || !e.Cross(x0, y, direction)) return false;
    return true;
  }
  if (adx == dy) {
    // On an exact diagonal the distances repeat at each step, so two coverages, on the line and
    // beside it, serve throughout.
    const uint8_t c0 = Div255Table[e.table[0] * op], c1 = Div255Table[e.table[294] * op];
    // Starts one row below the paint rectangle because a step also plots the pixel above it.
    for (int64_t i = std::max<int64_t>(0, int64_t{e.paint.bottom} - 1 - y0),
                 hi = std::min<int64_t>(dy, int64_t{e.paint.top} - y0);
         i <= hi; ++i) {
      const int64_t x = x0 + sx * i, y = y0 + i;
      if (!e.Plot(x, y, c0)) return false;
      if (i < dy && (!e.Plot(x + sx, y, c1) || !e.Plot(x, y + 1, c1) || !e.Cross(x, y, direction)))
        return false;
    }
    return true;
  }
  const bool steep = dy > adx;
  const int64_t mj = steep ? dy : adx, mn = steep ? adx : dy;
  const double len = std::sqrt(static_cast<double>(dx) * static_cast<double>(dx) +
                               static_cast<double>(dy) * static_cast<double>(dy));
  // v * k2 is the distance of the centre pixel from the line, and c the distance between
  // neighbours across it. For an edge 3 across and 4 up, len is 5, k2 is 0.1 and c is 0.8; at k 1,
  // j is 1 and v is -2, a distance of -0.2.
  const double k2 = 1.0 / (2.0 * len);
  const double c = 2.0 * static_cast<double>(mj) * k2;
  const int64_t across = steep ? sx : 1;  // the minor axis moves this way
  // Steps whose pixels can reach the clip box.
  int64_t kLo = 0, kHi = mj;
  if (steep) {
    kLo = std::max<int64_t>(kLo, int64_t{e.paint.bottom} - y0);
    kHi = std::min<int64_t>(kHi, int64_t{e.paint.top} - y0);
  } else if (sx > 0) {
    kLo = std::max<int64_t>(kLo, int64_t{e.paint.left} - x0);
    kHi = std::min<int64_t>(kHi, int64_t{e.paint.right} - x0);
  } else {
    kLo = std::max<int64_t>(kLo, x0 - e.paint.right);
    kHi = std::min<int64_t>(kHi, x0 - e.paint.left);
  }
  if (kLo <= kHi) {
    // Twice the major delta times how far the line at step i + 1 lies beyond the midpoint between
    // j and j + 1: a negative value keeps the minor position, otherwise it moves on.
    const auto decision = [&](int64_t i, int64_t j) {
      return static_cast<int64_t>(static_cast<__int128>(2 * mn) * (i + 1) - mj -
                                  static_cast<__int128>(2 * mj) * j);
    };
    int64_t j = MidpointMinor(kLo, mj, mn);
    int64_t d = decision(kLo, j), v = 0;
    // Entering at kLo must give the same state as stepping from 0, so v is rebuilt from the
    // decision one step earlier. At step 0 the line passes through the pixel centre and v is 0.
    if (kLo > 0) {
      const int64_t prev = decision(kLo - 1, MidpointMinor(kLo - 1, mj, mn));
      v = prev < 0 ? prev + mj : prev - mj;
    }
    for (int64_t k = kLo; k <= kHi; ++k) {
      const double dist = static_cast<double>(v) * k2;
      const int64_t major = steep ? y0 + k : x0 + sx * k;
      const int64_t minor = steep ? x0 + sx * j : y0 + j;
      for (int s = -2; s <= 2; ++s) {
        // The table is indexed in 1/256 pixel: with dist -0.2 and c 0.8, the pixel at s -1 lies
        // 0.6 away and reads entry 153.
        const uint8_t value = e.Entry(std::fabs(std::trunc(256.0 * (dist - s * c))));
        if (value == 0) continue;
        const int64_t m = minor + across * s;
        if (!(steep ? e.Plot(m, major, Div255Table[value * op])
                    : e.Plot(major, m, Div255Table[value * op]))) {
          return false;
        }
      }
      if (steep && k < mj && !e.Cross(minor, major, direction)) return false;
      if (d < 0) {
        v = d + mj;
        d += 2 * mn;
      } else {
        v = d - mj;
        d += 2 * (mn - mj);
        ++j;
      }
    }
  }
  // The loop above skips columns outside the paint rectangle, but a row's crossing counts wherever
  // it lies, so shallow edges find theirs separately in closed form.
  if (!steep) {
    // The last centre pixel of each row the edge leaves.
    for (int64_t y = e.RowLo(y0), hi = e.RowHi(y1 - 1); y <= hi; ++y) {
      const int64_t t = y - y0;
      const __int128 n = static_cast<__int128>(2 * mj) * (t + 1) - mj;
      // CeilDiv finds the first step that has reached the next row, and one less is the last in
      // this row: for mj 10, mn 4 and t 0, n is 10, 10 / 8 rounds up to 2 and k is 1.
      const int64_t k = std::min<int64_t>(mj, static_cast<int64_t>(CeilDiv(n, 2 * mn)) - 1);
      if (!e.Cross(x0 + sx * k, y, direction)) return false;
    }
  }
  return true;
}

// 1/256-pixel edges: five pixels across the edge at each pixel centre of the
// major axis, kept by lighter (or darker) in the image.
bool AddSubpixelEdge(EdgePass& e, POINT a, POINT b, int direction) {
  const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
  const int64_t adx = std::llabs(dx), sx = dx >= 0 ? 1 : -1;
  if (dx == 0 && dy == 0) return true;
  const double len = std::sqrt(static_cast<double>(dx) * static_cast<double>(dx) +
                               static_cast<double>(dy) * static_cast<double>(dy));
  const bool steep = adx <= dy;
  const int64_t majorStart = steep ? a.y : a.x, majorEnd = steep ? b.y : b.x;
  const int64_t majorDelta = steep ? dy : adx, minorDelta = steep ? adx : dy;
  const int64_t minorStart = steep ? a.x : a.y;
  const int64_t minorSign = steep ? sx : 1;
  const int64_t dir = steep ? 1 : sx;
  const int64_t first = majorStart >> 8, last = majorEnd >> 8;
  const int64_t fs = majorStart & 255;
  // The signed way from the start to the centre of its first pixel, along the major axis: a start
  // at 300 is in pixel 1 at 44, so n0 is 84, or -84 when a shallow edge runs left.
  const int64_t n0 = steep ? 128 - fs : (128 - fs) * sx;
  const int64_t count = (last - first) * dir;
  const double c = static_cast<double>(majorDelta) / len;
  // The line's minor coordinate at the pixel centre of major step k. With n0 84 and a slope of one
  // half, steps 0 and 1 lie 42 and 170 units from the start.
  const auto minorAt = [&](int64_t k) {
    return minorStart + minorSign * static_cast<int64_t>(CeilDiv(
                                        static_cast<__int128>(n0 + 256 * k) * minorDelta,
                                        majorDelta));
  };
  const int64_t clipLo = steep ? e.paint.bottom : e.paint.left;
  const int64_t clipHi = steep ? e.paint.top : e.paint.right;
  int64_t kLo, kHi;
  ClipMajorSteps(first, dir, count, clipLo, clipHi, kLo, kHi);
  for (int64_t k = kLo; k <= kHi; ++k) {
    const int64_t minor = minorAt(k);
    const int64_t pixel = minor >> 8, f = minor & 255;
    const int64_t major = first + dir * k;
    for (int s = -2; s <= 2; ++s) {
      // The offset from the line to the centre of pixel s, in 1/256 pixel: for f 200 it is -72 at
      // s 0 and 184 at s 1, before c turns it into the distance perpendicular to the line.
      const double distance = static_cast<double>(128 - f + 256 * s) * c;
      const uint8_t value = e.Entry(std::fabs(std::trunc(std::trunc(256.0 * distance) / 256.0)));
      const uint8_t v = Div255Table[value * e.gray];
      const int64_t m = pixel + s;
      if (!(steep ? e.PlotGray(m, major, v) : e.PlotGray(major, m, v))) return false;
    }
    if (steep && k < count && !e.Cross(pixel, major, direction)) return false;
  }
  if (!steep && dy > 0) {
    // The column in which the edge leaves each row: the last column centre
    // still in the row.
    const int64_t rowFirst = int64_t{a.y} >> 8, rowLast = int64_t{b.y} >> 8;
    for (int64_t r = e.RowLo(rowFirst), hi = e.RowHi(rowLast - 1); r <= hi; ++r) {
      // minorAt rounds up, so its value is still in row r exactly when the unrounded one is no
      // more than the row's last unit, 256 * r + 255. Solving that for k gives this quotient, and
      // the clamp keeps k on the edge.
      const __int128 n =
          static_cast<__int128>(256 * r + 255 - a.y) * adx - static_cast<__int128>(n0) * dy;
      const int64_t k = std::clamp<int64_t>(static_cast<int64_t>(FloorDiv(n, 256 * dy)), 0, count);
      if (!e.Cross(first + dir * k, r, direction)) return false;
    }
  }
  return true;
}

// Each edge is handed on with its lower end first, because the row loops run upward. direction is
// taken from the points before that swap, so it keeps the polygon's own sense for the nonzero
// rule. The last point is joined to the first.
int AddPolygonEdges(EdgePass& e, const POINT* points, const POINT* working, int count) {
  const int mode = e.rs->aaMode;
  for (int i = 0; i < count; ++i) {
    const int next = i + 1 == count ? 0 : i + 1;
    const POINT a = points[i], b = points[next];
    // A repeated point has no direction and records no crossing; outside mode 2 its pixel is still
    // painted.
    if (a.x == b.x && a.y == b.y) {
      if (mode != 2 && !e.Plot(a.x, a.y, e.opacity)) return 0;
      continue;
    }
    const POINT wa = mode == 2 ? working[i] : a, wb = mode == 2 ? working[next] : b;
    const int direction = wb.y > wa.y ? 1 : (wb.y < wa.y ? -1 : 0);
    const bool up = wb.y >= wa.y;
    bool ok;
    if (mode == 1) {
      ok = AddAntialiasedEdge(e, up ? a : b, up ? b : a, direction);
    } else if (mode == 2) {
      ok = AddSubpixelEdge(e, up ? wa : wb, up ? wb : wa, direction);
    } else {
      ok = AddAliasedEdge(e, up ? a : b, up ? b : a, direction);
    }
    if (!ok) return 0;
  }
  return 1;
}

// ---- Span pass ----------------------------------------------------------------

struct SpanPass {
  SpanPainter spans;
  RSCANROW* rows;
  int32_t firstRow;
  int rule;
  // Keeps a paint failure in SpanRow from being lost, whatever the walker returns.
  bool failed = false;
};

// Calls paint(a, b) for the row's spans within [left, right].
template <class Paint>
bool RowSpans(const RSCANROW& row, int rule, int64_t left, int64_t right, Paint paint) {
  // The crossings must be sorted by x. A span runs from its opening crossing to one before its
  // closing one. With upward crossings at 2 and 5 and downward ones at 8 and 12, rule 1 paints 2
  // to 11; any other rule pairs them and paints 2 to 4 and 8 to 11.
  if (rule == 1) {
    int sum = 0;
    int64_t start = 0;
    for (int i = 0; i < row.count; ++i) {
      const int64_t x = row.crossings[i].x;
      const int before = sum;
      sum += row.crossings[i].direction;
      if (before == 0 && sum != 0) {
        if (x > right) break;
        start = x;
      } else if (before != 0 && sum == 0 && x > left && x > start) {
        const int64_t a = std::max(start, left), b = std::min(x - 1, right);
        if (a <= b && !paint(a, b)) return false;
      }
    }
    return true;
  }
  // A last crossing without a partner is ignored.
  for (int i = 0; i + 1 < row.count; i += 2) {
    const int64_t a = row.crossings[i].x, b = row.crossings[i + 1].x;
    if (a > right) break;
    if (b > left) {
      const int64_t lo = std::max(a, left), hi = std::min(b - 1, right);
      if (lo <= hi && !paint(lo, hi)) return false;
    }
  }
  return true;
}

int SpanRow(void* user, int x, int y, int count, const uint8_t* coverage) {
  auto* pass = static_cast<SpanPass*>(user);
  const RSCANROW& row = pass->rows[y - pass->firstRow];
  // The spans are limited to the stretch the walker asks for. coverage starts at x, so a span
  // starting at a reads from a - x.
  const bool ok = RowSpans(row, pass->rule, x, int64_t{x} + count - 1, [&](int64_t a, int64_t b) {
    return pass->spans.Paint(a, y, b - a + 1, coverage ? coverage + (a - x) : nullptr);
  });
  if (!ok) pass->failed = true;
  return ok ? 1 : 0;
}
void SpanRowDone(void*) {}

}  // namespace

// All polygons add to one table of rows and a single span pass follows, so overlapping contours
// act on each other through the rule, as a hole does. points set the bounding box; working gives
// mode 2 its vertices in 1/256 pixel.
int ScanFillPolygons(_RS* rs, _RIMAGE* image, const POINT* points, const POINT* working, int total,
                     const int* counts, int rule) {
  if (!rs || !image || !rs->fillMode || (total > 0 && !points)) return 0;
  if (rs->aaMode == 2 && total > 0 && !working) return 0;
  const auto& context = PaintColourContext(rs);
  CLR_COLORSPEC colour;
  if (!RIPConvertColorForImage(context, &colour, image, &rs->fillMode->stops[0])) return 0;
  if (total < 1) return 1;
  // Bounding box of every point and the clip box within the image.
  int64_t minX = points[0].x, maxX = minX, minY = points[0].y, maxY = minY;
  for (int i = 1; i < total; ++i) {
    minX = std::min<int64_t>(minX, points[i].x);
    maxX = std::max<int64_t>(maxX, points[i].x);
    minY = std::min<int64_t>(minY, points[i].y);
    maxY = std::max<int64_t>(maxY, points[i].y);
  }
  RECT clip;
  if (!ImageClipRect(image, &clip)) return 1;
  const RECT box{static_cast<int32_t>(minX), static_cast<int32_t>(maxY),
                 static_cast<int32_t>(maxX), static_cast<int32_t>(minY)};
  clip = IntersectRects(clip, box);
  if (IsEmptyRect(clip)) return 1;

  const int64_t rowCount = RectHeight(clip);
  if (!PrimitiveAcquire()) return 0;
  // The rows must start zeroed: AddRowCrossing takes a row's first room when count and capacity
  // are both 0.
  auto* rows = static_cast<RSCANROW*>(std::calloc(static_cast<size_t>(rowCount), sizeof(RSCANROW)));
  if (!rows) return 0;
  RSCANPOOL pool{kScanChunkEntries, static_cast<int32_t>(rowCount), nullptr};
  // Frees the rows and their crossings on every return below. It is declared after pool so that it
  // runs while pool still exists.
  struct Cleanup {
    RSCANROW* rows;
    RSCANPOOL* pool;
    ~Cleanup() {
      FreeScanPool(pool);
      std::free(rows);
    }
  } cleanup{rows, &pool};

  const int mode = rs->aaMode;
  int result = 1;
  bool anyArea = false;
  {
    // Anti-aliased edges reach two pixels beyond the box.
    RECT paint;
    ImageClipRect(image, &paint);
    paint = IntersectRects(paint, RECT{SaturateInt32(minX - 2), SaturateInt32(maxY + 2),
                                       SaturateInt32(maxX + 2), SaturateInt32(minY - 2)});
    EdgePass e{rs, image, nullptr, nullptr, {}, rows, &pool, clip.bottom, clip, paint, colour,
               AACoverageTable2, kAACoverageTable2Size, rs->opacity, 0};
    PlotterHandle plotter;
    SpanPainter directEdges;
    uint8_t complemented[kAACoverageTable2Size];
    bool ready = false;
    int start = 0;
    const int polygons = counts ? -1 : 1;
    // The counts must add up to total or more, since with counts only used points end the loop.
    // The last polygon is cut to what is left: counts of 5 and 9 with total 12 give 5 and 7.
    for (int p = 0; polygons < 0 ? start < total : p < 1; ++p) {
      int n = counts ? counts[p] : total;
      if (n > total - start) n = total - start;
      if (n < 0) n = 0;
      const POINT* pts = points + start;
      const POINT* work = working ? working + start : nullptr;
      start += n;
      if (n >= 3) {
        anyArea = true;
        if (!ready) {
          RIPROP rop = rs->rop;
          if (mode == 2) {
            // Sub-pixel edges keep the larger (or, for the darker code, the
            // smaller) of pixel and edge coverage.
            const bool darker = RIPROPCode(rs->rop) == 25;
            rop = darker ? 12 : 11;
            if (darker) {
              for (int i = 0; i < kAACoverageTable2Size; ++i)
                complemented[i] = static_cast<uint8_t>(255 - AACoverageTable2[i]);
              e.table = complemented;
            }
            CLR_COLORSPEC gray;
            if (colour.GetType() == CLR_COLORSPEC::kTypeGray) {
              gray = colour;
            } else if (!ConvertColorSpecToType(&gray, CLR_COLORSPEC::kTypeGray, &colour,
                                               &context)) {
              return 0;
            }
            e.gray = gray.GetGray();
          }
          if (!PrimitiveAcquire()) return 0;
          // Mode 2 takes the plotter even without masks, as PlotGray paints through it.
          if (mode != 2 && !GatherMaskSet(image, rop, nullptr, nullptr, nullptr, nullptr).Any()) {
            // Without masks the edge pixels are blended straight into the
            // tiles, as the plotter would paint them.
            int noOp = 0;
            if (!directEdges.Setup(rs, image, &colour, rop, true, &noOp)) return 0;
            e.direct = &directEdges;
            if (noOp) e.paint = RECT{0, -1, -1, 0};
          } else {
            plotter.plotter = CreatePlotter(image, &colour, rop, context);
            if (!plotter.plotter) return 0;
            e.plotter = plotter.plotter;
          }
          ready = true;
        }
        result = AddPolygonEdges(e, pts, work, n);
      } else if (n == 1) {
        // A point outside the clip rectangle paints nothing and is no failure.
        const POINT q = pts[0];
        result = (q.x < clip.left || q.x > clip.right || q.y < clip.bottom || q.y > clip.top)
                     ? 1
                     : SetPixelROP(image, q.x, q.y, &colour, rs->opacity, rs->rop, context);
      } else if (n == 2) {
        if (mode == 1) {
          result = DrawAntialiasedLine(rs, image, &pts[0], &pts[1], 0, 0, &colour, nullptr);
        } else if (mode == 2) {
          result = DrawSubpixelLine(rs, image, &work[0], &work[1], 0, 0, &colour, nullptr);
        } else {
          result = DrawDeviceLine(rs, image, &pts[0], &pts[1], 0, 0, &colour);
        }
      } else {
        result = 1;
      }
      if (!result) return 0;
    }
  }
  if (!anyArea) return result;

  // The bottom and top rows of the box belong to the edge pass.
  const int64_t spanBottom = std::max<int64_t>(minY + 1, clip.bottom);
  const int64_t spanTop = std::min<int64_t>(maxY - 1, clip.top);
  // Box rows 10 to 14 leave 11 to 13 for spans; a box of two rows leaves none.
  if (spanBottom > spanTop) return 1;
  for (int64_t y = spanBottom; y <= spanTop; ++y) {
    RSCANROW& r = rows[y - clip.bottom];
    // The order of crossings at the same x does not matter: a span that ends there stops at x - 1
    // and one that begins there starts at x, so they meet exactly.
    std::sort(r.crossings, r.crossings + r.count,
              [](const RSCANCROSSING& a, const RSCANCROSSING& b) { return a.x < b.x; });
  }
  SpanPass pass;
  pass.rows = rows;
  pass.firstRow = clip.bottom;
  pass.rule = rule;
  const RMaskSet masks = GatherMaskSet(image, rs->rop, nullptr, nullptr, nullptr, nullptr);
  const bool masked = masks.Any();
  int noOp = 0;
  if (!pass.spans.Setup(rs, image, &colour, rs->rop, masked, &noOp)) return 0;
  if (noOp) return 1;
  const RECT painted{clip.left, static_cast<int32_t>(spanTop), clip.right,
                     static_cast<int32_t>(spanBottom)};
  if (!masked) {
    for (int64_t y = spanBottom; y <= spanTop && result; ++y) {
      result = RowSpans(rows[y - clip.bottom], rule, clip.left, clip.right,
                        [&](int64_t a, int64_t b) { return pass.spans.Paint(a, y, b - a + 1, nullptr); })
                   ? 1
                   : 0;
    }
  } else {
    // With masks the walker covers the rectangle and calls SpanRow with coverage, which SpanRow
    // applies to the spans of that row.
    RROWCALLBACKS callbacks{};
    callbacks.userData = &pass;
    callbacks.row = SpanRow;
    callbacks.rowDone = SpanRowDone;
    if (!PrimitiveAcquire()) return 0;
    RMaskWalker walker;
    result = walker.Run(rs, callbacks, painted, nullptr, masks);
    if (pass.failed) result = 0;
  }
  // Finish is called even after a failed span, and its own failure turns the result to 0.
  if (!pass.spans.Finish()) result = 0;
  return result;
}

// A picture bent along a cubic Bezier path: every destination pixel near the
// path is projected onto it; the arc length at the foot point gives the
// source column and the signed distance the source row.
#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

#include "core/tiles/tile_grid.h"
#include "platform/zndmath/bezier.h"
#include "qmkrip/draw.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/image_reader.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/transform.h"

namespace {

using Pt = ZndMath::vector2dT<double, 1>;

constexpr int kPieces = 16;  // lines per half-segment

struct Bezier {
  Pt point, derivative;
};

// Turns the control points into powers of t, so point and derivative share their coefficients.
// Control x values 0, 1, 2, 3 give c1x = 3 and c2x = c3x = 0, hence x = 3t and derivative 3.
Bezier EvalCubicBezier(const Pt* q, double t) {
  const double c1x = 3 * (q[1].x - q[0].x), c1y = 3 * (q[1].y - q[0].y);
  const double c2x = 3 * (q[2].x - 2 * q[1].x + q[0].x), c2y = 3 * (q[2].y - 2 * q[1].y + q[0].y);
  const double c3x = q[3].x - 3 * (q[2].x - q[1].x) - q[0].x;
  const double c3y = q[3].y - 3 * (q[2].y - q[1].y) - q[0].y;
  return {{((c3x * t + c2x) * t + c1x) * t + q[0].x, ((c3y * t + c2y) * t + c1y) * t + q[0].y},
          {(3 * c3x * t + 2 * c2x) * t + c1x, (3 * c3y * t + 2 * c2y) * t + c1y}};
}

// The foot point of p on the half-segments start, start - 1, ... 0: the
// half-segment and its parameter, or (-1, -1).
void FindPathParameter(const std::vector<Pt>& path, const Pt& p, int start, int& segment,
                       double& t) {
  // Stays -1 when no half-segment qualifies. The search runs downwards, so a caller can resume
  // below a hit by passing segment - 1 as start.
  segment = -1;
  t = -1.0;
  double dEnd = 0.0;
  for (int k = start; k >= 0; --k) {
    const Pt* q = &path[size_t(3 * k)];
    // The dot product of the tangent with the offset to p is zero at a foot point; a change of
    // sign between the two ends means one lies between them.
    const double dStart = (p.x - q[0].x) * (q[1].x - q[0].x) + (p.y - q[0].y) * (q[1].y - q[0].y);
    // Computed only for the first half-segment tried. Later ones take the start value of the one
    // after them, which keeps the signs one unbroken chain even where the path has a corner.
    if (k == start) dEnd = (p.x - q[3].x) * (q[3].x - q[2].x) + (p.y - q[3].y) * (q[3].y - q[2].y);
    if (!((dStart > 0 && dEnd > 0) || (dStart < 0 && dEnd < 0))) {
      double lo = 0, hi = 1, flo = dStart, fhi = dEnd;
      // Six halvings narrow the interval to 1/64 of the half-segment. A product of zero or less
      // keeps the lower part, so a root exactly at mid is not lost.
      for (int i = 0; i < 6; ++i) {
        const double mid = (lo + hi) / 2;
        const Bezier b = EvalCubicBezier(q, mid);
        const double fm = (p.x - b.point.x) * b.derivative.x + (p.y - b.point.y) * b.derivative.y;
        if (fm * flo <= 0) {
          hi = mid, fhi = fm;
        } else {
          lo = mid, flo = fm;
        }
      }
      // A straight line between the two remaining values gives the last step: flo = 3 and fhi = -1
      // put t three quarters of the way from lo to hi. Equal values would divide by zero, so lo is
      // taken.
      t = fhi != flo ? lo - (hi - lo) / (fhi - flo) * flo : lo;
      segment = k;
      return;
    }
    dEnd = dStart;
  }
}

// Keeps the tile of a pixel locked for reading: 0, 3 outside the grid or on
// a failed lock, 4 on a failed unlock.
int LockTileAtForRead(const _RIMAGE* image, TileLockGuard& holder, int x, int y) {
  // Neighbouring samples often share a tile, so a lock already held is reused. Otherwise the old
  // tile is released before the next one is locked.
  if (holder.holds() && RectContains(holder.tile()->rect, x, y)) return RIP_OK;
  if (!holder.Unlock()) return RIP_ERR_TILE_UNLOCK;
  return holder.Lock(TileAtPixel(image, x, y), R_TILELOCK_READ) ? RIP_OK : RIP_ERR_TILE_LOCK;
}

// The four pixels around (x, y) inside the clip rectangle: bytes of `size`
// each, `got[i]` whether pixel i counted.
bool Gather(const _RIMAGE* image, TileLockGuard& holder, double x, double y, int size,
            uint8_t out[4][3], bool got[4], int& ix, int& iy) {
  // Pixel centres lie at .5, so the pixels wanted are ix - 1 and ix. For x = 10.2, ix is 10 and
  // columns 9 and 10, centred at 9.5 and 10.5, enclose the position.
  ix = int(std::trunc(x + 0.5));
  iy = int(std::trunc(y + 0.5));
  const RECT& clip = image->clipRect;
  bool any = false;
  for (int i = 0; i < 4; ++i) {
    // Bit 0 of i picks the column and bit 1 the row, the order Lerp2 expects.
    const int px = ix - 1 + (i & 1), py = iy - 1 + (i >> 1);
    // The clip test comes first, so no lock is tried outside it. A failed lock makes the pixel
    // missing and does not end the drawing.
    got[i] = px >= clip.left && px <= clip.right && py >= clip.bottom && py <= clip.top &&
             LockTileAtForRead(image, holder, px, py) == RIP_OK;
    if (!got[i]) continue;
    // Copied out at once, because the next pixel may move the lock to another tile.
    const uint8_t* p = TilePixelAddress(holder.tile(), px, py, size * 8, nullptr);
    for (int k = 0; k < size; ++k) out[i][k] = p[k];
    any = true;
  }
  return any;
}

// Rounds after each step. With c = 10, 20, 30, 40, fx = 0.25 and fy = 0.5, the rows give 13 and
// 33, and the result is trunc(23.5) = 23.
int Lerp2(double c0, double c1, double c2, double c3, double fx, double fy) {
  const double a = std::trunc(c0 + (c1 - c0) * fx + 0.5);
  const double b = std::trunc(c2 + (c3 - c2) * fx + 0.5);
  return int(std::trunc(a + (b - a) * fy + 0.5));
}

// Blue, green, red at (x, y); false when no pixel counts.
bool SampleRGBBilinear(const _RIMAGE* image, TileLockGuard& holder, double x, double y,
                       uint8_t bgr[3]) {
  uint8_t px[4][3];
  bool got[4];
  int ix, iy;
  if (!Gather(image, holder, x, y, 3, px, got, ix, iy)) return false;
  // Gather returned true, so at least one pixel counted and `last` is a valid index after this
  // loop.
  int last = -1;
  for (int i = 0; i < 4; ++i) {
    if (got[i]) last = i;
  }
  // A missing pixel takes the colour of the last one counted before it
  // (or, for the first ones, the last one counted at all).
  for (int i = 0; i < 4; ++i) {
    // If only pixels 1 and 3 counted, pixel 0 takes pixel 3 and pixel 2 takes pixel 1.
    if (got[i]) {
      last = i;
    } else {
      std::copy(px[last], px[last] + 3, px[i]);
    }
  }
  // The distance from the centre of column ix - 1: x = 10.2 with ix = 10 gives fx = 0.7.
  const double fx = x - ix + 0.5, fy = y - iy + 0.5;
  for (int k = 0; k < 3; ++k) {
    bgr[k] = uint8_t(std::clamp(Lerp2(px[0][k], px[1][k], px[2][k], px[3][k], fx, fy), 0, 255));
  }
  return true;
}

bool SampleGrayBilinear(const _RIMAGE* image, TileLockGuard& holder, double x, double y,
                        uint8_t& out) {
  uint8_t px[4][3];
  bool got[4];
  int ix, iy;
  if (!Gather(image, holder, x, y, 1, px, got, ix, iy)) return false;
  for (int i = 0; i < 4; ++i) {
    // A missing mask pixel counts as 0, so the mask fades at the clip edge, where the colour
    // sampler repeats a neighbour.
    if (!got[i]) px[i][0] = 0;
  }
  const double fx = x - ix + 0.5, fy = y - iy + 0.5;
  out = uint8_t(std::clamp(Lerp2(px[0][0], px[1][0], px[2][0], px[3][0], fx, fy), 0, 255));
  return true;
}

struct ImageDeleter {
  void operator()(_RIMAGE* image) const { RIPDestroyImage(image); }
};
struct RSDeleter {
  void operator()(_RS* rs) const { RIPDestroyRS(rs); }
};

bool EightBitOfSize(const _RIMAGE* mask, const _RIMAGE* image) {
  return mask->bitsPerPlane * mask->planes == 8 && mask->width == image->width &&
         mask->height == image->height;
}

}  // namespace

// Flattens the path for its arc lengths, paints a rough band around it, then searches a foot point
// for each pixel in that band. The node types are not read: the points are taken as joined cubics.
// With range and part given, the source covers only that part of the path's length and height.
RIPErrorCodeType RIPDrawImageToPath(_RS* rs, _RIMAGE* src, _RIMAGE* dst, _RIMAGE* srcMask,
                                    _RIMAGE* dstMask, POINT* points, NODETYPE*, int count,
                                    int height, RECT* range, RECT* part) {
  if (!src || !dst || !srcMask || !dstMask || !points || count < 2) {
    return RIP_ERR_INVALID_ARGUMENT;
  }
  if ((range == nullptr) != (part == nullptr)) return RIP_ERR_INVALID_ARGUMENT;
  // The row buffers hold three bytes per destination pixel and masks of the
  // images' sizes.
  if (dst->type != R_IMG_RGB24 || !EightBitOfSize(dstMask, dst) || !EightBitOfSize(srcMask, src) ||
      !HasTileGrid(dst) || !HasTileGrid(dstMask)) {
    return RIP_ERR_INVALID_ARGUMENT;
  }
  double uFrom = 0, uTo = 1, vFrom = 0, vTo = 1;
  if (range != nullptr) {
    const double w = std::fabs(double(range->right) - range->left) + 1;
    const double h = std::fabs(double(range->top) - range->bottom) + 1;
    // Fractions of the range, whose size is inclusive: a range of 0 to 99 with a part of 25 to 49
    // gives uFrom = 0.25 and uTo = 0.49.
    uFrom = (double(part->left) - range->left) / w;
    uTo = (double(part->right) - range->left) / w;
    vFrom = (double(part->bottom) - range->bottom) / h;
    vTo = (double(part->top) - range->bottom) / h;
  }
  // One start point and three more per cubic; leftover points are ignored, so 8 points make 2
  // segments.
  const int segments = (count - 1) / 3;
  // The band height: the length, not a coordinate, under the mapping.
  const double band =
      std::fabs(rs != nullptr ? height * std::fabs(rs->devPerLogY) : double(height));
  // Nothing to draw is success, and the destination is not even cleared. The negated tests also
  // catch NaN.
  if (segments < 1 || !(band > 0) || !(uTo > uFrom) || !(vTo > vFrom)) { return RIP_OK; }
  std::vector<Pt> pts, split, flat;
  std::vector<POINT> flatInt;
  std::vector<double> arc;
  try {
    pts.resize(size_t(3 * segments + 1));
    // Each cubic becomes two halves of three points plus a shared end, so half k starts at split[3
    // * k].
    split.resize(size_t(6 * segments + 1));
    flat.resize(size_t(kPieces * 2 * segments + 1));
    flatInt.resize(flat.size());
    arc.resize(flat.size());
  } catch (const std::bad_alloc&) { return RIP_ERR_OUT_OF_MEMORY; }
  for (size_t i = 0; i < pts.size(); ++i) {
    if (rs != nullptr) {
      // The differences are taken in 64 bits. The absolute scale means a negative one does not
      // mirror the path.
      pts[i] = {double(int64_t(points[i].x) - rs->logOrigin.x) * std::fabs(rs->devPerLogX) +
                    rs->devOrigin.x,
                double(int64_t(points[i].y) - rs->logOrigin.y) * std::fabs(rs->devPerLogY) +
                    rs->devOrigin.y};
    } else {
      pts[i] = {double(points[i].x), double(points[i].y)};
    }
  }
  for (int s = 0; s < segments; ++s) {
    Pt seven[7];
    ZndMath::CubicBezier::Split(&pts[size_t(3 * s)], 0.5, seven);
    // The seventh point is written again as the first point of the next segment, where the two
    // cubics join.
    std::copy(seven, seven + 7, &split[size_t(6 * s)]);
  }
  const int halves = 2 * segments;
  for (int k = 0; k < halves; ++k) {
    for (int i = 0; i <= kPieces; ++i) {
      flat[size_t(kPieces * k + i)] =
          EvalCubicBezier(&split[size_t(3 * k)], double(i) / kPieces).point;
    }
  }
  arc[0] = 0;
  for (size_t i = 0; i < flat.size(); ++i) {
    // The clamp keeps the conversion to int32_t defined, and x == x turns a NaN into 0. The arc
    // lengths below use the unclamped points.
    const double x = std::clamp(flat[i].x, -1073741824.0, 1073741824.0);
    const double y = std::clamp(flat[i].y, -1073741824.0, 1073741824.0);
    flatInt[i] = {int32_t(x == x ? x : 0), int32_t(y == y ? y : 0)};
    // arc[i] is the length from the start of the path to flat[i]; the pixel loop relies on both
    // using the same index.
    if (i > 0)
      arc[i] = arc[i - 1] + std::hypot(flat[i].x - flat[i - 1].x, flat[i].y - flat[i - 1].y);
  }
  const double total = arc.back();
  // From here on, mask pixels that receive no picture stay 0.
  if (RIPSetValueToSoftMask(dstMask, 0) == 0) return RIP_ERR_GENERAL;
  // The band of pixels worth a foot-point search.
  CLR_COLORSPEC black = CLR_COLORSPEC::MakeGRAY(0);
  std::unique_ptr<_RIMAGE, ImageDeleter> bandMask(
      RIPCreateImageEx2(R_IMG_GRAY8, dst->width, dst->height, 3780, 3780, 1, &black, nullptr));
  if (!bandMask) return RIP_ERR_OUT_OF_MEMORY;
  {
    const ColorSystem::ColorContext& context =
        rs != nullptr ? rs->colorContext.Resolve()
                      : ColorSystem::ColorContext::GetActiveColorContext();
    std::unique_ptr<_RS, RSDeleter> bandRs(RIPCreateRS(context));
    if (!bandRs) return RIP_ERR_OUT_OF_MEMORY;
    const CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
    _RFILLMODE* uniform = RIPCreateFillMode(2, 0, 1, &white, nullptr, nullptr, nullptr, 0, 0, 0, 0,
                                            nullptr, nullptr, 0);
    if (uniform == nullptr) return RIP_ERR_OUT_OF_MEMORY;
    RIPDestroyFillMode(RIPSetFillMode(bandRs.get(), uniform));
    bandRs->fgColor = white;
    if (total > 0) {
      // Ten percent thicker than the band, for example 22 for 20, so that pixels on the rim are
      // not missed; the test on v below draws the exact edge.
      RIPThickPolyline(bandRs.get(), bandMask.get(), flatInt.data(), int(flatInt.size()),
                       RIPLong(std::trunc(1.1 * band)), 8);
    }
  }
  CLR_COLORSPEC background = rs != nullptr ? rs->bkColor : CLR_COLORSPEC::MakeRGB(255, 255, 255);
  if (RIPClearImage(rs, dst, &background) == 0) return RIP_ERR_GENERAL;
  RECT clip = dst->clipRect;
  // The destination is already background and its mask 0, so a path without length or an empty
  // clip still leaves a finished result.
  if (!(total > 0) || !IntersectRect(clip, RECT{0, dst->height - 1, dst->width - 1, 0})) {
    return RIP_OK;
  }
  ImageWriter dstRows(dst, false, std::nullopt), maskRows(dstMask, false, std::nullopt);
  const ImageReader bandRows(bandMask.get(), false, std::nullopt);
  if (!dstRows.IsAttached() || !maskRows.IsAttached() || !bandRows.IsAttached()) {
    return RIP_ERR_GENERAL;
  }
  std::vector<uint8_t> row, maskRow, bandRow;
  try {
    row.resize(size_t(dst->width) * 3);
    maskRow.resize(size_t(dst->width));
    bandRow.resize(size_t(dst->width));
  } catch (const std::bad_alloc&) { return RIP_ERR_OUT_OF_MEMORY; }
  // Kept outside the loops so that a tile lock carries over from pixel to pixel and row to row.
  TileLockGuard srcHolder, maskHolder;
  for (int32_t y = clip.bottom; y <= clip.top; ++y) {
    // Read first because whole rows are written back; pixels the path does not reach must keep
    // their contents.
    dstRows.CopyRow(row.data(), size_t(y));
    maskRows.CopyRow(maskRow.data(), size_t(y));
    bandRows.CopyRow(bandRow.data(), size_t(y));
    for (int32_t x = clip.left; x <= clip.right; ++x) {
      if (bandRow[size_t(x)] == 0) continue;
      const Pt p{x + 0.5, y + 0.5};
      // Starts at the end of the path, so where the band overlaps itself the later stretch wins.
      int start = halves - 1;
      for (;;) {
        int s;
        double t;
        FindPathParameter(split, p, start, s, t);
        if (s < 0 || !(t >= 0 && t <= 1)) break;
        const Bezier c = EvalCubicBezier(&split[size_t(3 * s)], t);
        const double f = kPieces * t, fl = std::floor(f);
        const size_t i = size_t(kPieces * s) + size_t(fl);
        const double length =
            i + 1 < arc.size() ? arc[i] + (f - fl) * (arc[i + 1] - arc[i]) : arc.back();
        const double u = length / total;
        const double d = std::hypot(p.x - c.point.x, p.y - c.point.y);
        // The cross product of direction and offset tells the side of the path. With a band of 20
        // and a distance of 5, v is 0.75 on the positive side and 0.25 on the other.
        const double side = c.derivative.x * (p.y - c.point.y) - c.derivative.y * (p.x - c.point.x);
        const double v = side > 0 ? (band / 2 + d) / band : side < 0 ? (band / 2 - d) / band : 0.5;
        if (!(u >= uFrom && u <= uTo && v >= vFrom && v <= vTo)) {
          // This foot point lies outside the band or the wanted part, but an earlier half may
          // still cover the pixel. Going to s - 1 shrinks start each time, so the loop ends.
          start = s - 1;
          if (start < 0) break;
          continue;
        }
        // Stretches the wanted part over the whole source: u = 0.375 between 0.25 and 0.5 is
        // halfway, column 100 of 200.
        const double sx = (u - uFrom) / (uTo - uFrom) * src->width;
        const double sy = (v - vFrom) / (vTo - vFrom) * src->height;
        if (sx >= -0.5 && sx < src->width + 0.5 && sy >= -0.5 && sy < src->height + 0.5) {
          if (src->type != R_IMG_RGB24) return RIP_ERR_GENERAL;
          uint8_t bgr[3];
          // Where no source pixel lies in the clip, the background colour is used, stored in the
          // same blue, green, red order.
          if (!SampleRGBBilinear(src, srcHolder, sx, sy, bgr)) {
            bgr[0] = background.GetBlue(), bgr[1] = background.GetGreen();
            bgr[2] = background.GetRed();
          }
          std::copy(bgr, bgr + 3, &row[size_t(x) * 3]);
          uint8_t m;
          // Without a sample the mask keeps the value read from its row.
          if (SampleGrayBilinear(srcMask, maskHolder, sx, sy, m)) maskRow[size_t(x)] = m;
        }
        // The first accepted foot point settles the pixel.
        break;
      }
    }
    dstRows.WriteRow(row.data(), size_t(y));
    maskRows.WriteRow(maskRow.data(), size_t(y));
  }
  return RIP_OK;
}

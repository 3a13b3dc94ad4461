// Perspective correction: a quadrilateral of a packed buffer or an image is
// straightened onto a rectangle by nearest sampling through the inverse of
// the projective map, destination rows spread over plain threads.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "platform/zndutils/zndutils.h"
#include "qmkrip/palette.h"
#include "qmkrip/regions.h"
#include "transform/perspective/perspective_internal.h"
#include "transform/perspective/perspective_rows.h"

namespace perspective {

// The smaller of the two ratios keeps both sides inside b: 200 x 100 into a 100 x 100 frame at the
// origin gives s = 0.5 and the rectangle (0, 25) to (100, 75). The sides of a are divisors, which
// is why BuildTargetMap turns away flat bounds first.
DRect FitRectKeepingAspect(DRect a, DRect b) {
  const auto normalise = [](DRect& r) {
    if (r.x0 > r.x1) std::swap(r.x0, r.x1);
    if (r.y0 > r.y1) std::swap(r.y0, r.y1);
  };
  normalise(a), normalise(b);
  const double aw = std::fabs(a.x1 - a.x0), ah = std::fabs(a.y1 - a.y0);
  const double bw = std::fabs(b.x1 - b.x0), bh = std::fabs(b.y1 - b.y0);
  const double s = std::min(bw / aw, bh / ah);
  const double w = s * aw, h = s * ah;
  const double cx = (b.x0 + b.x1) / 2, cy = (b.y0 + b.y1) / 2;
  return DRect{cx - w / 2, cy - h / 2, cx + w / 2, cy + h / 2};
}

// Returns after the last row is done. The task runs for different rows at the same time, so it may
// write only data belonging to its own row, and it must not throw, since an exception leaving a
// std::thread ends the process.
void RunRowsOnThreads(int rows, const std::function<void(int)>& task) {
  if (rows < 1) return;
  const int n = static_cast<int>(std::clamp(ZndUtils::StdThread::GetCapConcurrency(), 1u, 16u));
  // With 100 rows on 16 threads the step is 6: fifteen threads take 6 rows and the last takes 10.
  // With 5 rows the step is 0, the first fifteen ranges are empty and the last thread takes all
  // five.
  const int step = rows / n;
  const auto run = [&task](int first, int end) {
    for (int y = first; y < end; ++y) task(y);
  };
  std::vector<std::thread> threads;
  threads.reserve(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    const int first = k * step;
    const int end = k == n - 1 ? rows : (k + 1) * step;
    if (first >= end) continue;
    try {
      threads.emplace_back(run, first, end);
    } catch (const std::system_error&) {
      run(first, end);  // no thread to be had: the caller does the rows
    }
  }
  // The threads hold references to run's captured task and to the caller's buffers, so they have
  // to finish before this returns.
  for (std::thread& t : threads) t.join();
}

namespace {

// The source bounds as doubles, their map onto the target rectangle in the
// frame b, and whether the bounds have an area.
struct TargetMap {
  PerspectiveCoefficients map{};
  bool degenerate = false;
};

// Fits the corners' bounds into the frame and solves for the map that carries the corners onto
// that rectangle. Both sets are ordered by angle, so that equal indexes name matching corners
// whatever order the caller used.
TargetMap BuildTargetMap(const std::array<POINT, 4>& corners, DRect frame) {
  std::array<DPoint, 4> points;
  for (int i = 0; i < 4; ++i) points[i] = DPoint{double(corners[i].x), double(corners[i].y)};
  const std::array<DPoint, 4> bounds = OrderCornersByAngle(points).bounds;
  const DRect q{bounds[0].x, bounds[0].y, bounds[2].x, bounds[2].y};
  TargetMap out;
  // Flat bounds would divide by zero in the fit; the map then stays all zero and callers test
  // degenerate before using it.
  if (q.x1 - q.x0 == 0 || q.y1 - q.y0 == 0) {
    out.degenerate = true;
    return out;
  }
  const DRect f = FitRectKeepingAspect(q, frame);
  const double qx = (q.x0 + q.x1) / 2, qy = (q.y0 + q.y1) / 2;
  const double bx = (frame.x0 + frame.x1) / 2, by = (frame.y0 + frame.y1) / 2;
  // The fitted rectangle, already centred on the frame, moves on by the distance from the bounds'
  // centre to the frame's: centres (30, 40) and (50, 50) add (20, 10). DistortSlices takes its
  // window from mapped points, so window and content move together.
  const double x0 = f.x0 + (bx - qx), y0 = f.y0 + (by - qy);
  const double x1 = x0 + (f.x1 - f.x0), y1 = y0 + (f.y1 - f.y0);
  const std::array<DPoint, 4> target{DPoint{x0, y0}, DPoint{x1, y0}, DPoint{x1, y1},
                                     DPoint{x0, y1}};
  out.map =
      SolveProjectiveMap(OrderCornersByAngle(points).points, OrderCornersByAngle(target).points);
  return out;
}

// The inverse map's coefficients, in the order of its closed form.
struct InverseTerms {
  double wx, wy, w0, xx, xy, x0, yx, yy, y0;
  // The terms are the adjugate of the matrix (a b c, d e f, g h 1), as in MapPointBackwards. The
  // determinant is not divided out because it cancels between numerator and w.
  explicit InverseTerms(const PerspectiveCoefficients& m) {
    const double a = m[0], b = m[1], c = m[2], d = m[3], e = m[4], f = m[5], g = m[6], h = m[7];
    wx = d * h - e * g, wy = b * g - a * h, w0 = a * e - b * d;
    xx = e - f * h, xy = c * h - b, x0 = b * f - c * e;
    yx = f * g - d, yy = a - c * g, y0 = c * d - a * f;
  }
  // Folds v into the middle terms once per row, which leaves the kernel one multiplication per sum
  // and pixel.
  InverseRow AtRow(double v) const {
    return InverseRow{wx, wy * v, w0, xx, xy * v, x0, yx, yy * v, y0};
  }
};

// Sizes accepted here need a case in DistortBySize, and the largest, 8, has to fit the pixel array
// in RIPPerspectiveCorrectionDistort.
bool ServedPixelSize(int bytes) {
  return bytes == 1 || bytes == 2 || bytes == 3 || bytes == 4 || bytes == 8;
}

// The slice procedure, one per pixel size.
template <int Bytes>
PerspectiveCorrectionStatus DistortSlices(const QmkRip::ImageBufferSlice& dst,
                                          const QmkRip::ImageBufferSlice& src,
                                          const std::array<POINT, 4>& corners, bool crop) {
  PerspectiveCorrectionStatus status;
  // Sources of 64 pixels or fewer are turned down: 8 x 8 is, 13 x 5 is not.
  if (int64_t{src.rows} * src.rowLength <= 64) return status;
  const TargetMap target =
      BuildTargetMap(corners, DRect{0, 0, double(src.rowLength - 1), double(src.rows - 1)});
  // Stored before the data pointers are tested, so a caller passing null data still receives the
  // coefficients.
  status.coefficients = target.map;
  if (!dst.data || !src.data || target.degenerate) return status;
  const PerspectiveCoefficients& m = target.map;

  // The output window in target space.
  double X0, Y0, X1, Y1;
  // With crop the window spans the mapped corners, truncated to whole pixels; without it, the
  // whole mapped source, kept as doubles.
  if (crop) {
    int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
      const POINT p = PerspectiveCorrectionStatus::Transform(m, corners[i]);
      if (i == 0 || p.x < minX) minX = p.x;
      if (i == 0 || p.x > maxX) maxX = p.x;
      if (i == 0 || p.y < minY) minY = p.y;
      if (i == 0 || p.y > maxY) maxY = p.y;
    }
    X0 = minX, X1 = maxX, Y0 = minY, Y1 = maxY;
  } else {
    const DPoint frame[4] = {{0, 0},
                             {double(src.rowLength - 1), 0},
                             {double(src.rowLength - 1), double(src.rows - 1)},
                             {0, double(src.rows - 1)}};
    for (int i = 0; i < 4; ++i) {
      const DPoint p = MapPoint(m, frame[i]);
      // The pass for i == 0 gives the window its first values; until then X0 to Y1 are
      // uninitialised.
      if (i == 0 || p.x < X0) X0 = p.x;
      if (i == 0 || p.x > X1) X1 = p.x;
      if (i == 0 || p.y < Y0) Y0 = p.y;
      if (i == 0 || p.y > Y1) Y1 = p.y;
    }
  }
  const double baseX = std::trunc(X0), baseY = std::trunc(Y0);
  const int width = dst.rowLength, height = dst.rows;
  // The target column of every destination column is the same on every row.
  std::vector<double> columns(static_cast<size_t>(width));
  // Spreads the window over the destination width: X0 = 10, X1 = 110 and width 200 put column 5 at
  // 10 + trunc(2.5) = 12. The last column lands at 109, just short of X1.
  for (int x = 0; x < width; ++x) columns[size_t(x)] = baseX + std::trunc(x * (X1 - X0) / width);
  const InverseTerms inverse(m);
  const double lastX = src.rowLength - 1, lastY = src.rows - 1;
  const MapRowFn mapRow = MapRowKernel();
  // Each row writes its own stretch of the destination and merely reads the shared columns and
  // source, so no locking is needed.
  RunRowsOnThreads(height, [&](int y) {
    const double v = baseY + std::trunc((Y1 - Y0) * y / height);
    const InverseRow row = inverse.AtRow(v);
    uint8_t* out = dst.GetPixelBytes(0, y);
    // Positions go through fixed stack arrays, so a row needs no allocation; the last chunk may be
    // shorter.
    constexpr int kChunk = 256;
    int32_t sx[kChunk], sy[kChunk];
    for (int x = 0; x < width; x += kChunk) {
      const int n = std::min(kChunk, width - x);
      mapRow(row, &columns[size_t(x)], n, lastX, lastY, sx, sy);
      // Pixels without a source pixel keep their bytes.
      for (int i = 0; i < n; ++i, out += Bytes) {
        // sy is meaningful only where sx is not negative, so sx is tested before the source
        // address is formed.
        if (sx[i] >= 0) std::memcpy(out, src.GetPixelBytes(sx[i], sy[i]), Bytes);
      }
    }
  });
  status.ok = true;
  return status;
}

PerspectiveCorrectionStatus DistortBySize(const QmkRip::ImageBufferSlice& dst,
                                          const QmkRip::ImageBufferSlice& src,
                                          const std::array<POINT, 4>& corners, bool crop) {
  // Turns the run-time pixel size into a template argument, so that the memcpy in the inner loop
  // has a constant length.
  switch (src.bytesPerPixel) {
    case 1: return DistortSlices<1>(dst, src, corners, crop);
    case 2: return DistortSlices<2>(dst, src, corners, crop);
    case 3: return DistortSlices<3>(dst, src, corners, crop);
    case 4: return DistortSlices<4>(dst, src, corners, crop);
    case 8: return DistortSlices<8>(dst, src, corners, crop);
    default: return PerspectiveCorrectionStatus{};
  }
}

// Gives 0 when a pixel does not fill whole bytes, which ServedPixelSize then refuses: 3 planes of
// 8 bits give 3, a single plane of 1 bit gives 0.
int BytesPerPixel(const _RIMAGE* image) {
  const int64_t bits = int64_t{image->planes} * image->bitsPerPlane;
  return bits % 8 == 0 ? static_cast<int>(bits / 8) : 0;
}

}  // namespace

}  // namespace perspective

namespace QmkRip {

// Rows are packed without padding and rowLength counts pixels: x = 5, y = 2 in rows of 100 with 3
// bytes each is byte 615. The 64-bit factor keeps large images from overflowing int.
unsigned char* ImageBufferSlice::GetPixelBytes(int x, int y) const {
  return data + (int64_t{rowLength} * y + x) * bytesPerPixel;
}

PerspectiveCorrectionStatus PerspectiveCorrectionDistort(ImageBufferSlice destination,
                                                         ImageBufferSlice source,
                                                         std::array<POINT, 4> corners, bool crop,
                                                         POINT /*centre*/) {
  // DistortSlices relies on these checks: it copies the same number of bytes on both sides and
  // sizes a vector by the destination's row length.
  if (!perspective::ServedPixelSize(source.bytesPerPixel) ||
      destination.bytesPerPixel != source.bytesPerPixel || destination.rows < 0 ||
      destination.rowLength < 0 || source.rows < 0 || source.rowLength < 0) {
    return PerspectiveCorrectionStatus{};
  }
  return perspective::DistortBySize(destination, source, corners, crop);
}

}  // namespace QmkRip

// Without crop the size is returned unchanged. With crop, the share of the mapped image that the
// quadrilateral spans sets the proportions, and the longer side is scaled to the larger of width
// and height.
std::pair<RECT, PerspectiveCorrectionStatus> RIPPerspectiveCorrectionPredictSize(
    int width, int height, std::array<POINT, 4> corners, bool crop) {
  using perspective::TruncateToInt32;
  const perspective::TargetMap target =
      perspective::BuildTargetMap(corners, perspective::DRect{0, 0, double(width), double(height)});
  PerspectiveCorrectionStatus status;
  status.coefficients = target.map;
  if (!crop) return {RECT{0, 0, width, height}, status};
  if (target.degenerate) return {RECT{0, 0, 0, 0}, status};
  const auto spanOf = [&](const std::array<POINT, 4>& points, double* w, double* h) {
    int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    for (int i = 0; i < 4; ++i) {
      const POINT p = PerspectiveCorrectionStatus::Transform(target.map, points[i]);
      if (i == 0 || p.x < minX) minX = p.x;
      if (i == 0 || p.x > maxX) maxX = p.x;
      if (i == 0 || p.y < minY) minY = p.y;
      if (i == 0 || p.y > maxY) maxY = p.y;
    }
    *w = double(maxX) - minX, *h = double(maxY) - minY;
  };
  double iw, ih, qw, qh;
  spanOf({POINT{0, 0}, POINT{0, height - 1}, POINT{width - 1, height - 1}, POINT{width - 1, 0}},
         &iw, &ih);
  spanOf(corners, &qw, &qh);
  double W = width * std::fabs(qw) / std::fabs(iw);
  double H = height * std::fabs(qh) / std::fabs(ih);
  const double m = std::max(width, height);
  // For an 800 x 600 image with W = 400 and H = 150, the divisor is max(0.5, 0.1875) = 0.5 and the
  // result is 800 x 300.
  const double divisor = std::max(W / m, H / m);
  W /= divisor, H /= divisor;
  // Zero spans lead to infinities or NaN here; TruncateToInt32 would turn those into extreme sizes
  // instead of an empty rectangle.
  if (!std::isfinite(W) || !std::isfinite(H)) return {RECT{0, 0, 0, 0}, status};
  return {RECT{0, 0, TruncateToInt32(std::fabs(W)), TruncateToInt32(std::fabs(H))}, status};
}

// Works on packed copies of both images: the source is copied in run by run, the destination copy
// is filled with the background and drawn over, and the result is written back through the
// destination's runs.
PerspectiveCorrectionStatus RIPPerspectiveCorrectionDistort(_RIMAGE* destination, _RIMAGE* source,
                                                            std::array<POINT, 4> corners, bool crop,
                                                            CLR_COLORSPEC background,
                                                            POINT centre) {
  if (!destination || !source) return PerspectiveCorrectionStatus{};
  const int bytes = perspective::BytesPerPixel(destination);
  if (!perspective::ServedPixelSize(bytes) || perspective::BytesPerPixel(source) != bytes) {
    return PerspectiveCorrectionStatus{};
  }
  const size_t srcPixels = size_t(source->width) * size_t(source->height);
  const size_t dstPixels = size_t(destination->width) * size_t(destination->height);
  // Zero-filled: pixels outside the source's clip rectangle read 0.
  std::vector<uint8_t> sourceBuffer(srcPixels * bytes, 0);
  std::vector<uint8_t> destinationBuffer(dstPixels * bytes);
  const size_t srcWidth = size_t(source->width), dstWidth = size_t(destination->width);
  auto copyIn = [&](const POINT& p, uint8_t* pixels, size_t count) {
    std::memcpy(&sourceBuffer[(srcWidth * size_t(p.y) + size_t(p.x)) * bytes], pixels,
                count * bytes);
  };
  RIPForEachPixelRun(source, copyIn);

  background.SetPaletteType(destination->palette ? destination->palette->palType : 0);
  uint8_t pixel[8];
  // Copies 8 bytes whatever the pixel size, so the raw colour has to provide that many; the fill
  // uses the first bytes of them.
  std::memcpy(pixel, background.GetRAWColor(), sizeof pixel);
  // The fill has to come before the distortion, which leaves pixels without a source position
  // untouched.
  perspective::RunRowsOnThreads(destination->height, [&](int y) {
    uint8_t* row = &destinationBuffer[dstWidth * size_t(y) * bytes];
    for (size_t x = 0; x < dstWidth; ++x) std::memcpy(row + x * bytes, pixel, bytes);
  });

  // The slice takes its row count before its row length, so height precedes width.
  const QmkRip::ImageBufferSlice dst{destinationBuffer.data(), bytes, destination->height,
                                     destination->width};
  const QmkRip::ImageBufferSlice src{sourceBuffer.data(), bytes, source->height, source->width};
  const PerspectiveCorrectionStatus status =
      QmkRip::PerspectiveCorrectionDistort(dst, src, corners, crop, centre);

  auto copyOut = [&](const POINT& p, uint8_t* pixels, size_t count) {
    std::memcpy(pixels, &destinationBuffer[(dstWidth * size_t(p.y) + size_t(p.x)) * bytes],
                count * bytes);
  };
  // Runs whatever the status says: when the distortion is turned down, for example for a tiny
  // source, the destination receives plain background.
  RIPForEachPixelRun(destination, copyOut);
  return status;
}

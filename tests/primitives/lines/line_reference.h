// Step-by-step reference walks of the line painters, for comparing the
// drivers' closed-form starts on small lines: the run-length slice line and
// the distance-filtered line, each giving its pixels with their values.
#pragma once

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <utility>

#include "core/startup/tables.h"
#include "qmkrip/types.h"

namespace line_ref {

using PixelMap = std::map<std::pair<int64_t, int64_t>, int>;

// The pixels of the aliased line, end points inclusive, with skip flags.
inline PixelMap AliasedPixels(POINT a, POINT b, int skipA, int skipB) {
  if (b.y < a.y || (b.y == a.y && false)) {
    std::swap(a, b);
    std::swap(skipA, skipB);
  }
  PixelMap out;
  const int64_t dx = int64_t{b.x} - a.x, dy = int64_t{b.y} - a.y;
  const int64_t sx = dx >= 0 ? 1 : -1, adx = std::llabs(dx);
  auto put = [&](int64_t x, int64_t y) { out[{x, y}] = 255; };
  if (dy == 0 || dx == 0 || adx == dy) {
    const int64_t n = std::max(adx, dy);
    for (int64_t i = skipA; i <= n - skipB; ++i) {
      put(a.x + (dx == 0 ? 0 : sx * i), a.y + (dy == 0 ? 0 : i));
    }
    return out;
  }
  const bool xMajor = adx > dy;
  const int64_t M = xMajor ? adx : dy, m = xMajor ? dy : adx;
  const int64_t q = M / m, r = M % m;
  const int64_t adjUp = 2 * r, adjDown = 2 * m;
  int64_t error = r - 2 * m;
  int64_t initial = q / 2 + 1, final = q / 2 + 1;
  if (r == 0 && q % 2 == 0) --initial;
  if (q % 2 != 0) error += m;
  int64_t major = 0, minor = 0, index = 0;
  auto run = [&](int64_t len) {
    for (int64_t i = 0; i < len; ++i, ++major, ++index) {
      if ((index == 0 && skipA) || (index == M && skipB)) continue;
      if (xMajor) put(a.x + sx * major, a.y + minor); else put(a.x + sx * minor, a.y + major);
    }
    ++minor;
  };
  run(initial);
  for (int64_t i = 1; i < m; ++i) {
    error += adjUp;
    int64_t len = q;
    if (error > 0) {
      ++len;
      error -= adjDown;
    }
    run(len);
  }
  run(final);
  return out;
}

inline uint8_t Entry(double v) {
  const double t = std::trunc(v);
  if (!(t >= 0) || t >= kAACoverageTable1Size) return 0;
  return AACoverageTable1[static_cast<int>(t)];
}

// The distance-filtered line (neither horizontal, vertical nor diagonal) at
// full opacity: each pixel's coverage, the later write winning as the
// plotter's copy would.
inline PixelMap FilteredPixels(POINT start, POINT end, int skipStart, int skipEnd) {
  if (end.y < start.y) std::swap(start, end);
  PixelMap out;
  const int64_t dx = int64_t{end.x} - start.x, adx = std::llabs(dx), sx = dx >= 0 ? 1 : -1;
  const int64_t dy = int64_t{end.y} - start.y;
  const bool yMajor = adx < dy;
  const int64_t mj = yMajor ? dy : adx, mn = yMajor ? adx : dy;
  int64_t d = 2 * mn - mj, twoV = 0;
  const int64_t incE = 2 * mn, incNE = 2 * (mn - mj);
  const double invDenom = 1.0 / (2.0 * std::sqrt(double(dx) * dx + double(dy) * dy));
  const double twoMajor = 2.0 * mj * invDenom;
  int64_t x = start.x, y = start.y;
  auto step = [&] {
    if (d < 0) {
      twoV = d + mj;
      d += incE;
    } else {
      twoV = d - mj;
      d += incNE;
      if (yMajor) x += sx; else ++y;
    }
    if (yMajor) ++y; else x += sx;
  };
  auto put = [&](int64_t px, int64_t py, uint8_t v) {
    if (v) out[{px, py}] = v;
  };
  if (skipStart) step();
  const int64_t steps = mj + 1 - skipStart - skipEnd;
  for (int64_t i = 0; i < steps; ++i) {
    const double dist = twoV * invDenom;
    const uint8_t c = Entry(std::fabs(std::trunc(256 * dist)));
    const uint8_t ahead = Entry(256 * (twoMajor - dist)), behind = Entry(256 * (twoMajor + dist));
    if (yMajor) {
      put(x, y, c);
      put(x + sx, y, ahead);
      put(x - sx, y, behind);
    } else {
      put(x, y, c);
      put(x, y + 1, ahead);
      put(x, y - 1, behind);
    }
    step();
  }
  return out;
}

}  // namespace line_ref

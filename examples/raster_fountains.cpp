// A gallery of raster fountain fills on RGB 24: one row per generator
// (linear, linear over a band, radial, elliptical, square, rotated square,
// rectangle, conical), in columns plain, anti-aliased, with an edge pad of 10
// and with the midpoint at 25. Writes <outdir>/raster_fountains.png (argv[1],
// default "out").
#include <qmkrip/qmkrip.h>

#include "examples/untiled_and_tiled.h"

namespace {

constexpr int kCell = 120, kGap = 6, kColumns = 4, kRows = 8;
constexpr int kWidth = kColumns * (kCell + kGap) + kGap;
constexpr int kHeight = kRows * (kCell + kGap) + kGap;

struct Row {
  uint32_t type;
  bool geometry;  // the shape-fill form
  int angle;
};

bool DrawCell(_RIMAGE* image, _RS* rs, const Row& row, int column, int left, int bottom) {
  const CLR_COLORSPEC stops[3] = {CLR_COLORSPEC::MakeRGB(250, 210, 40),
                                  CLR_COLORSPEC::MakeRGB(200, 30, 90),
                                  CLR_COLORSPEC::MakeRGB(20, 60, 180)};
  const uint32_t pad = column == 2 ? 10 : 0;
  // The midpoint acts on fill modes of two to four stops between the first
  // two that differ.
  const uint32_t count = column == 3 ? 2 : 3;
  _RFILLMODE* fm = RIPCreateFillMode(row.type, 256, count, stops, nullptr, nullptr, nullptr,
                                     row.angle, 0, 0, pad, nullptr, nullptr, 0);
  if (fm == nullptr) return false;
  if (column == 3) RIPSetFillMidpoint(fm, 25);
  RIPDestroyFillMode(RIPSetFillMode(rs, fm));
  rs->aaMode = column == 1 ? 1 : 0;
  const RECT cell{left, bottom + kCell - 1, left + kCell - 1, bottom};
  const POINT centre{left + kCell / 2, bottom + kCell / 2};
  const double first = 50.0, second = 25.0, angle = row.angle;
  return row.geometry ? RIPDrawFill(rs, image, &cell, &cell, &centre, &first, &second, &angle) == 1
                      : RIPDrawFill(rs, image, &cell, nullptr, nullptr, nullptr, nullptr,
                                    nullptr) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  const Row rows[kRows] = {
      {R_FILL_LINEAR, false, 30},  {R_FILL_LINEAR, true, 30},  {R_FILL_RADIAL, false, 0},
      {R_FILL_RADIAL, true, 30},   {R_FILL_SQUARE, false, 0},  {R_FILL_SQUARE, true, 20},
      {R_FILL_RECTANGLE, false, 0}, {R_FILL_CONICAL, false, 45},
  };
  return example::RunUntiledAndTiled(
      argc, argv, "raster_fountains", kWidth, kHeight, [&](_RIMAGE* image, _RS* rs) {
        bool ok = true;
        for (int r = 0; r < kRows; ++r) {
          for (int c = 0; c < kColumns; ++c) {
            const int left = kGap + c * (kCell + kGap);
            const int bottom = kHeight - (r + 1) * (kCell + kGap);
            ok = DrawCell(image, rs, rows[r], c, left, bottom) && ok;
          }
        }
        return ok;
      });
}

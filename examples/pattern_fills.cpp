// Bitmap pattern fills on RGB 24: a small pattern tiled plainly, under a
// rotation and a scale, with row stagger, with mirrored columns and flipped
// rows, and its alpha delivered to an alpha destination (shown as gray in the
// last panel). Writes <outdir>/pattern_fills.png (argv[1], default "out").
#include <cmath>
#include <vector>

#include <qmkrip/qmkrip.h>

#include "examples/untiled_and_tiled.h"

namespace {

constexpr int kPanel = 200, kGap = 8, kPanels = 5;
constexpr int kWidth = kPanels * (kPanel + kGap) + kGap, kHeight = kPanel + 2 * kGap;

// A 24 x 16 arrow on a two-colour ground: orientation shows in every copy.
_RIMAGE* MakePattern() {
  _RIMAGE* p = RIPCreateImageEx2(R_IMG_RGB24, 24, 16, 3780, 3780, 2, nullptr, nullptr);
  if (p == nullptr) return nullptr;
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 24; ++x) {
      const bool arrow = (x >= 4 && x < 14 && y >= 6 && y < 10) || (x >= 14 && std::abs(y - 8) < 22 - x);
      const CLR_COLORSPEC c = arrow ? CLR_COLORSPEC::MakeRGB(200, 30, 60)
                                    : (x + y) % 2 ? CLR_COLORSPEC::MakeRGB(250, 220, 120)
                                                  : CLR_COLORSPEC::MakeRGB(240, 200, 90);
      RIPScanlineROP(nullptr, p, x, y, 1, 1, nullptr, nullptr, nullptr, nullptr, &c, RIPROP_COPY);
    }
  }
  // Alpha: opaque arrow, half-transparent ground.
  CLR_COLORSPEC half = CLR_COLORSPEC::MakeGRAY(110);
  _RIMAGE* alpha = RIPCreateImageEx2(R_IMG_SOFTMASK, 24, 16, 3780, 3780, 2, &half, nullptr);
  if (alpha != nullptr) {
    const CLR_COLORSPEC full = CLR_COLORSPEC::MakeGRAY(255);
    RIPScanlineROP(nullptr, alpha, 4, 6, 10, 4, nullptr, nullptr, nullptr, nullptr, &full, RIPROP_COPY);
    RIPSetAlpha(nullptr, nullptr, p, alpha, nullptr);
  }
  return p;
}

}  // namespace

int main(int argc, char** argv) {
  return example::RunUntiledAndTiled(
      argc, argv, "pattern_fills", kWidth, kHeight, [](_RIMAGE* image, _RS* rs) {
        _RIMAGE* pattern = MakePattern();
        if (pattern == nullptr) return false;
        bool ok = true;
        const double a = 25.0 * 3.14159265358979 / 180.0, k = 1.3;
        const MATRIX rotated{k * std::cos(a), -k * std::sin(a), 0, k * std::sin(a), k * std::cos(a), 0};
        const MATRIX identity;
        double stagger = 50.0;
        struct Panel {
          const MATRIX* matrix;
          uint32_t flags;
          double* stagger;
        } panels[4] = {{&identity, 0, nullptr},
                       {&rotated, 0, nullptr},
                       {&identity, RBITMAPFILL_STAGGER_ROWS, &stagger},
                       {&identity, RBITMAPFILL_MIRROR | RBITMAPFILL_FLIP, nullptr}};
        RIPSetROP(rs, RIPROP_COPY);
        for (int i = 0; i < 4; ++i) {
          const int left = kGap + i * (kPanel + kGap);
          RECT area{left, kGap + kPanel - 1, left + kPanel - 1, kGap};
          ok = RIPDrawBitmapFill(rs, image, nullptr, &area, pattern, panels[i].matrix,
                                 panels[i].stagger, panels[i].flags) == 1 && ok;
        }
        // The alpha the rotated fill delivers, painted as gray.
        _RIMAGE* alpha = RIPCreateImageEx2(R_IMG_SOFTMASK, kWidth, kHeight, 3780, 3780, 2, nullptr, nullptr);
        const int left = kGap + 4 * (kPanel + kGap);
        RECT area{left, kGap + kPanel - 1, left + kPanel - 1, kGap};
        ok = alpha != nullptr &&
             RIPDrawBitmapFill(nullptr, image, alpha, &area, pattern, &rotated, nullptr, 0) == 1 && ok;
        if (alpha != nullptr) {
          ok = RIPConvertImageToImage(rs, image, left, kGap, alpha, left, kGap, kPanel, kPanel) == 1 && ok;
          RIPDestroyImage(alpha);
        }
        RIPDestroyImage(pattern);
        return ok;
      });
}

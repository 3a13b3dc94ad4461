// Painting through a scanned soft mask: rows scanned a whole stretch at a
// time give the same bytes as the walk that steps the mask piece by piece,
// for every paintable type, several codes and opacities, masks of long clear
// and set runs, mixed runs and solid tiles, odd placements; untiled and
// tiled, at the baseline instruction level and the highest.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/rowwalker/row_walker.h"
#include "core/simd/instruction_level.h"
#include "qmkrip/palette.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "tests/paint/painter/painter_test_util.h"

namespace {

using painter_test::ImagePtr;
using painter_test::MakeImage;
using painter_test::NoTileLocked;
using painter_test::Pixels;

class SoftMaskScanTest : public qmkrip_test::TiledTest {
 protected:
  void TearDown() override {
    SetRowWalkerSteppedScan(false);
    SetMaxInstructionLevel(kHighestInstructionLevel);
    qmkrip_test::TiledTest::TearDown();
  }
};
QMKRIP_INSTANTIATE_TILED(SoftMaskScanTest);

constexpr int kWidth = 530, kHeight = 170;

// Runs of clear, set and mixed bytes, most short, some longer than a scan
// window; then whole rectangles of 0, 255 and 37 painted in, which become
// solid tiles where they cover them.
ImagePtr MakeSoftMask() {
  ImagePtr soft = MakeImage(R_IMG_SOFTMASK, kWidth, kHeight);
  std::mt19937 random(5);
  std::vector<uint8_t> bytes(size_t{kWidth} * kHeight);
  for (size_t i = 0; i < bytes.size();) {
    const size_t run = random() % 8 == 0 ? 1 + random() % 400 : 1 + random() % 24;
    const uint32_t kind = random() % 3;
    for (size_t k = 0; k < run && i < bytes.size(); ++k, ++i) {
      bytes[i] = kind == 0 ? 0 : kind == 1 ? 255 : static_cast<uint8_t>(random());
    }
  }
  EXPECT_TRUE(qmkrip_test::WriteImagePixels(soft.get(), bytes));
  const struct {
    int x, y, w, h, level;
  } blocks[] = {{0, 0, 300, 90, 255}, {300, 0, 230, 80, 0}, {0, 110, 260, 60, 37}};
  for (const auto& b : blocks) {
    const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(static_cast<uint8_t>(b.level));
    EXPECT_EQ(RIPScanlineROP(nullptr, soft.get(), b.x, b.y, b.w, b.h, nullptr, nullptr, nullptr,
                             nullptr, &gray, RIPROP_COPY),
              1);
  }
  return soft;
}

// Every byte of a type painted both ways: the destination starts from a
// pattern so that codes reading it show differences.
TEST_P(SoftMaskScanTest, WholeRowScanPaintsTheSteppedBytes) {
  ImagePtr soft = MakeSoftMask();
  __RPALETTE* palette = RIPCreatePalette(R_PAL_GRAYRAMP, 256);
  ASSERT_TRUE(palette);
  const struct {
    uint32_t type;
    int bits;  // paletted only
  } types[] = {{R_IMG_RGB24, 0},    {R_IMG_CMYK32, 0}, {R_IMG_GRAY8, 0}, {R_IMG_BW1, 0},
               {R_IMG_PALETTED, 8}, {R_IMG_LAB24, 0},  {R_IMG_RGB48, 0}, {R_IMG_CMYK64, 0},
               {R_IMG_GRAY16, 0},   {R_IMG_RGBA32, 0}, {R_IMG_SPOT8, 0}, {R_IMG_BGRA32, 0},
               {R_IMG_SOFTMASK, 0}};
  const RIPROP codes[] = {RIPROP_COPY, RIPROP_OVERPRINT, RIPROP_MULTIPLY, RIPROP_DIFFERENCE};
  // An opaque colour, and one whose alpha 32-bit types keep.
  const CLR_COLORSPEC colours[] = {CLR_COLORSPEC::MakeRGB(200, 80, 40),
                                   CLR_COLORSPEC::MakeBGRA(200, 80, 40, 128)};
  // Placements: the whole mask; a part of it at an odd column of the image
  // and of the mask, cut at odd columns.
  const struct {
    int x, y, w, h;
    RECT softRect;
  } places[] = {{0, 0, kWidth, kHeight, RECT{0, kHeight - 1, kWidth - 1, 0}},
                {13, 5, 431, 151, RECT{70, 160, 500, 10}}};
  _RS* rs = RIPCreateRS();
  ASSERT_TRUE(rs);
  for (const RInstructionLevel level : {RInstructionLevel::kBaseline, kHighestInstructionLevel}) {
    SetMaxInstructionLevel(level);
    for (const auto& t : types) {
      for (const RIPROP code : codes) {
        for (const uint32_t opacity : {255u, 200u}) {
          for (const CLR_COLORSPEC& colour : colours) {
            // (The colour's alpha only matters to the copying codes.)
            if (&colour != colours && code != RIPROP_COPY && code != RIPROP_OVERPRINT) continue;
            for (const auto& p : places) {
              rs->opacity = static_cast<uint8_t>(opacity);
              std::vector<uint8_t> result[2];
              for (int stepped = 0; stepped < 2; ++stepped) {
                SetRowWalkerSteppedScan(stepped != 0);
                ImagePtr image = t.type == R_IMG_PALETTED
                                     ? painter_test::MakePaletted(palette, kWidth, kHeight, t.bits)
                                     : MakeImage(t.type, kWidth, kHeight);
                ASSERT_TRUE(image);
                std::vector<uint8_t> start = Pixels(image.get());
                for (size_t i = 0; i < start.size(); ++i)
                  start[i] = static_cast<uint8_t>(i * 7 + 3);
                ASSERT_TRUE(qmkrip_test::WriteImagePixels(image.get(), start));
                RECT softRect = p.softRect;
                ASSERT_EQ(RIPScanlineROP(rs, image.get(), p.x, p.y, p.w, p.h, nullptr, nullptr,
                                         soft.get(), &softRect, &colour, code | RIPROP_USESOFTMASK),
                          1);
                EXPECT_TRUE(NoTileLocked(image.get()) && NoTileLocked(soft.get()));
                result[stepped] = Pixels(image.get());
              }
              ASSERT_TRUE(result[0] == result[1])
                  << "type " << t.type << " code " << code << " opacity " << opacity << " at "
                  << p.x << " level " << static_cast<int>(level) << " colour "
                  << (&colour - colours);
            }
          }
        }
      }
    }
  }
  RIPDestroyRS(rs);
  RIPDestroyPalette(palette);
}

}  // namespace

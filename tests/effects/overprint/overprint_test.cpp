// Overprinting separations: the base or paper white, plates multiplied in
// with their inks, results made by the call, untiled and tiled.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "platform/zndclr/zndclr.h"
#include "qmkrip/effects.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

constexpr int32_t kWidth = 300;
constexpr int32_t kHeight = 200;

// Plates are split into two halves of constant value, so a test can check inked and bare paper in
// one image by looking at the first and last pixel of a row.
class OverprintTest : public qmkrip_test::TiledTest {
 protected:
  // A plate whose left half is `left` and right half `right`.
  TiledImagePtr Plate(uint32_t type, uint8_t left, uint8_t right) {
    TiledImagePtr plate = NewImage(type, kWidth, kHeight);
    std::vector<uint8_t> pixels = ReadImagePixels(plate.get());
    // The index counts bytes, so the halves fall at column 150 only for types with one byte per
    // pixel, such as SPOT8 and GRAY8.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = i % kWidth < kWidth / 2 ? left : right;
    EXPECT_TRUE(WriteImagePixels(plate.get(), pixels));
    return plate;
  }
};

// Builds the expected bytes of an image of one colour, with count in pixels rather than bytes.
std::vector<uint8_t> Repeat(const std::vector<uint8_t>& pixel, size_t count) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i < count; ++i) out.insert(out.end(), pixel.begin(), pixel.end());
  return out;
}

TEST_P(OverprintTest, NoPlatesGivesPaperWhite) {
  struct Case {
    uint32_t type;
    std::vector<uint8_t> white;
  };
  // White is full light in the gray and RGB types, alpha included, but no ink at all in CMYK,
  // hence the zeros.
  const Case cases[] = {{R_IMG_RGB24, {255, 255, 255}},
                        {R_IMG_CMYK32, {0, 0, 0, 0}},
                        {R_IMG_GRAY8, {255}},
                        {R_IMG_RGBA32, {255, 255, 255, 255}},
                        {R_IMG_BGRA32, {255, 255, 255, 255}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    // The result starts out dark, so finding white shows that the call painted over the old
    // contents.
    CLR_COLORSPEC dark = CLR_COLORSPEC::MakeGRAY(30);
    TiledImagePtr result = NewImage(c.type, kWidth, kHeight, &dark);
    _RIMAGE* given = result.get();
    ASSERT_EQ(RIPOverprint(nullptr, c.type, given, 0, nullptr, nullptr), RIP_OK);
    // The result is passed by reference. An image handed in is used as it is and not replaced by a
    // new one.
    EXPECT_EQ(given, result.get());
    EXPECT_EQ(ReadImagePixels(given), Repeat(c.white, size_t{kWidth} * kHeight));
  }
  // With neither a result nor a plate there is nothing to take a size from, so the call is refused
  // and the pointer stays null.
  _RIMAGE* none = nullptr;
  EXPECT_EQ(RIPOverprint(nullptr, R_IMG_RGB24, none, 0, nullptr, nullptr),
            RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(none, nullptr);
}

TEST_P(OverprintTest, SpotPlateOverPaper) {
  // Red ink where the plate is 255, nothing where it is 0.
  TiledImagePtr plate = Plate(R_IMG_SPOT8, 255, 0);
  const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
  _RIMAGE* plates[] = {plate.get()};
  // A null result asks the call to make one. It takes the size of the plates and belongs to the
  // caller, so it gets an owner straight away.
  _RIMAGE* made = nullptr;
  ASSERT_EQ(RIPOverprint(nullptr, R_IMG_RGB24, made, 1, &red, plates), RIP_OK);
  TiledImagePtr owner(made);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->width, kWidth);
  EXPECT_EQ(made->height, kHeight);
  const std::vector<uint8_t> pixels = ReadImagePixels(made);
  for (size_t i = 0; i < size_t{kWidth} * kHeight; ++i) {
    const bool inked = i % kWidth < kWidth / 2;
    // RGB24 is stored blue first, so full red ink on white paper reads 0, 0, 255.
    const std::vector<uint8_t> expected =
        inked ? std::vector<uint8_t>{0, 0, 255} : std::vector<uint8_t>{255, 255, 255};
    ASSERT_EQ(std::vector<uint8_t>(pixels.begin() + i * 3, pixels.begin() + i * 3 + 3), expected)
        << i;
  }
}

TEST_P(OverprintTest, GrayBaseThenPlates) {
  TiledImagePtr base = Plate(R_IMG_GRAY8, 200, 100);
  TiledImagePtr plate = Plate(R_IMG_SPOT8, 0, 255);
  TiledImagePtr half = Plate(R_IMG_GRAY8, 128, 128);
  // Inks match plates by index. The first entry belongs to the base, which is taken over as it is:
  // its ink of 0 leaves no trace in the 200 on the left.
  const CLR_COLORSPEC inks[] = {CLR_COLORSPEC::MakeGRAY(0), CLR_COLORSPEC::MakeGRAY(128),
                                CLR_COLORSPEC::MakeGRAY(255)};
  _RIMAGE* plates[] = {base.get(), plate.get(), half.get()};
  _RIMAGE* made = nullptr;
  ASSERT_EQ(RIPOverprint(nullptr, R_IMG_GRAY8, made, 3, inks, plates), RIP_OK);
  TiledImagePtr owner(made);
  const std::vector<uint8_t> pixels = ReadImagePixels(made);
  // The left half keeps the base (plate 0; white ink changes nothing); the
  // right half multiplies 100 by 128.
  EXPECT_EQ(pixels[0], 200);
  // 100 * 128 / 255 is 50 in whole numbers; the margin of 1 allows for another way of rounding.
  EXPECT_NEAR(pixels[kWidth - 1], 100 * 128 / 255, 1);

  // The result itself as the base is kept, not copied over itself.
  _RIMAGE* given = made;
  // The image is both the first plate and the result. Its left half stays 200 under a plate value
  // of 0, and its right half goes from 50 to 50 * 128 / 255 = 25.
  _RIMAGE* again[] = {made, plate.get()};
  ASSERT_EQ(RIPOverprint(nullptr, R_IMG_GRAY8, given, 2, inks, again), RIP_OK);
  EXPECT_EQ(given, made);
  EXPECT_EQ(ReadImagePixels(made)[0], 200);
  EXPECT_NEAR(ReadImagePixels(made)[kWidth - 1], 50 * 128 / 255, 1);  // ink 128 again

  // A gray first plate is a base only for a gray result.
  _RIMAGE* other = nullptr;
  EXPECT_EQ(RIPOverprint(nullptr, R_IMG_RGB24, other, 3, inks, plates), RIP_ERR_INVALID_ARGUMENT);
  // The content of other is not checked after the refusal; the owner releases an image if one was
  // left there.
  TiledImagePtr otherOwner(other);
}

TEST_P(OverprintTest, CmykPlatesAndMadeResultTiling) {
  TiledImagePtr cyan = Plate(R_IMG_SPOT8, 255, 0);
  TiledImagePtr black = Plate(R_IMG_SPOT8, 0, 255);
  // The two plates ink opposite halves, so each half must show its own ink pure, with nothing from
  // the other plate.
  const CLR_COLORSPEC inks[] = {CLR_COLORSPEC::MakeCMYK255(255, 0, 0, 0),
                                CLR_COLORSPEC::MakeCMYK255(0, 0, 0, 255)};
  _RIMAGE* plates[] = {cyan.get(), black.get()};
  for (uint32_t type : {R_IMG_CMYK32, R_IMG_RGBA32, R_IMG_BGRA32}) {
    SCOPED_TRACE(type);
    _RIMAGE* made = nullptr;
    ASSERT_EQ(RIPOverprint(nullptr, type, made, 2, inks, plates), RIP_OK);
    TiledImagePtr owner(made);
    // Images with alpha, or made beside a one-buffer plate, are one buffer.
    if (type != R_IMG_CMYK32 || !tiled()) {
      EXPECT_EQ(made->memType, R_MEM_OWNED_BUFFER);
    } else {
      EXPECT_NE(made->memType, R_MEM_OWNED_BUFFER);
    }
    if (type == R_IMG_CMYK32) {
      const std::vector<uint8_t> pixels = ReadImagePixels(made);
      EXPECT_EQ(std::vector<uint8_t>(pixels.begin(), pixels.begin() + 4),
                (std::vector<uint8_t>{255, 0, 0, 0}));
      // Byte offset of the last pixel in the first row, 299 * 4 = 1196, which lies in the half
      // with black ink.
      const size_t last = (size_t{kWidth} - 1) * 4;
      EXPECT_EQ(std::vector<uint8_t>(pixels.begin() + last, pixels.begin() + last + 4),
                (std::vector<uint8_t>{0, 0, 0, 255}));
    }
  }
}

TEST_P(OverprintTest, ColourContextOverload) {
  TiledImagePtr plate = Plate(R_IMG_SPOT8, 255, 0);
  const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
  _RIMAGE* plates[] = {plate.get()};
  _RIMAGE* made = nullptr;
  // This overload takes the colour context as its last argument in place of the leading null
  // pointer, and must give the same red over paper.
  ASSERT_EQ(RIPOverprint(R_IMG_RGB24, made, 1, &red, plates,
                         ColorSystem::ColorContext::GetActiveColorContext()),
            RIP_OK);
  TiledImagePtr owner(made);
  // The first pixel is in the inked half: its third byte is red and its first is blue.
  EXPECT_EQ(ReadImagePixels(made)[2], 255);
  EXPECT_EQ(ReadImagePixels(made)[0], 0);
}

TEST_P(OverprintTest, Refusals) {
  TiledImagePtr plate = Plate(R_IMG_SPOT8, 255, 0);
  TiledImagePtr small = NewImage(R_IMG_SPOT8, 10, 10);
  TiledImagePtr rgb = NewImage(R_IMG_RGB24, kWidth, kHeight);
  const CLR_COLORSPEC inks[] = {CLR_COLORSPEC::MakeRGB(255, 0, 0),
                                CLR_COLORSPEC::MakeRGB(0, 255, 0)};
  // In three of these lists the first plate is valid and the second is not, so the check has to go
  // through the whole list and not stop at the first entry.
  _RIMAGE* good[] = {plate.get(), plate.get()};
  _RIMAGE* wrongSize[] = {plate.get(), small.get()};
  _RIMAGE* wrongType[] = {plate.get(), rgb.get()};
  _RIMAGE* nullPlate[] = {plate.get(), nullptr};
  _RIMAGE* nullFirst[] = {nullptr};
  struct Case {
    unsigned type;
    unsigned count;
    const CLR_COLORSPEC* colours;
    _RIMAGE* const* plates;
    // Says whether the call gets an existing RGB24 image or a null pointer for its result.
    bool given;
  };
  // In order: a result type that is not supported, without and with a given image; missing
  // colours, plates and first plate; a type that differs from the given image; then a second plate
  // of the wrong size, the wrong type, or null.
  const Case cases[] = {
      {R_IMG_LAB24, 1, inks, good, false},      {R_IMG_RGB48, 0, nullptr, nullptr, true},
      {R_IMG_RGB24, 1, nullptr, good, false},   {R_IMG_RGB24, 1, inks, nullptr, false},
      {R_IMG_RGB24, 1, inks, nullFirst, false}, {R_IMG_CMYK32, 1, inks, good, true},
      {R_IMG_RGB24, 2, inks, wrongSize, true},  {R_IMG_RGB24, 2, inks, wrongType, true},
      {R_IMG_RGB24, 2, inks, nullPlate, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.count);
    TiledImagePtr result = NewImage(R_IMG_RGB24, kWidth, kHeight);
    _RIMAGE* out = c.given ? result.get() : nullptr;
    EXPECT_EQ(RIPOverprint(nullptr, c.type, out, c.count, c.colours, c.plates),
              RIP_ERR_INVALID_ARGUMENT);
    // A refused call must leave the result pointer alone: null stays null, and a given image is
    // neither replaced nor dropped.
    EXPECT_EQ(out, c.given ? result.get() : nullptr);
  }
}

TEST_P(OverprintTest, FailedAllocationsFailCleanly) {
  TiledImagePtr plate = Plate(R_IMG_SPOT8, 255, 40);
  const CLR_COLORSPEC inks[] = {CLR_COLORSPEC::MakeRGB(255, 0, 0),
                                CLR_COLORSPEC::MakeRGB(0, 0, 255)};
  _RIMAGE* plates[] = {plate.get(), plate.get()};
  // The pixels of an undisturbed run. They are made before any failure is armed, so later rounds
  // can be compared with them byte for byte.
  std::vector<uint8_t> reference;
  {
    _RIMAGE* made = nullptr;
    ASSERT_EQ(RIPOverprint(nullptr, R_IMG_RGB24, made, 2, inks, plates), RIP_OK);
    TiledImagePtr owner(made);
    reference = ReadImagePixels(made);
  }
  // The failing allocation moves one step later each round. The loop ends at the first round that
  // completes without reaching it, which must succeed in full.
  for (int after = 0; after < 200; ++after) {
    _RIMAGE* made = nullptr;
    FailAllocations(1, after);
    const RIPErrorCodeType result = RIPOverprint(nullptr, R_IMG_RGB24, made, 2, inks, plates);
    const bool reached = PendingAllocationFailures() == 0;
    FailAllocations(0);
    // Taken after the failure is disarmed and before the checks, so an image left behind by any
    // outcome is released.
    TiledImagePtr owner(made);
    if (!reached) {
      EXPECT_EQ(result, RIP_OK);
      EXPECT_EQ(ReadImagePixels(made), reference);
      break;
    }
    // Running out of memory must leave no result. The general error is accepted as well, without a
    // demand on the pointer.
    if (result == RIP_ERR_OUT_OF_MEMORY) { EXPECT_EQ(made, nullptr); }
    EXPECT_TRUE(result == RIP_OK || result == RIP_ERR_OUT_OF_MEMORY || result == RIP_ERR_GENERAL)
        << result;
    // A call may get past a failed allocation and still report success, but then its pixels have
    // to equal the reference; a partly printed image may not pass as a good one.
    if (result == RIP_OK) { EXPECT_EQ(ReadImagePixels(made), reference); }
  }
}

// Supplies the parameter that tiled() and NewImage depend on, so each test above is repeated for
// each storage kind.
QMKRIP_INSTANTIATE_TILED_SHARED(OverprintTest);

}  // namespace

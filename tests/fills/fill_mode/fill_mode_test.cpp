// Fill modes: what creation stores per type, the accessors' results and
// refusals, change and duplication keeping what they must, and clean
// failure when memory runs out.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "common/library_session.h"
#include "core/alloc/alloc.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"

namespace {

// Creates fill modes through the RIP calls and reads the struct's fields back directly, so what is
// stored is tested and not just what the accessors report. Most tests hold the fill mode in a
// pointer whose deleter destroys it, which also covers a test left early by a failed ASSERT. The
// tiled image test keeps raw pointers because it checks the result of each destroy. Colours come
// from one generator that varies every component with the index, so a stop copied to the wrong
// slot shows up in the comparison.
struct FillModeDeleter {
  void operator()(_RFILLMODE* fm) const { RIPDestroyFillMode(fm); }
};
using FillModePtr = std::unique_ptr<_RFILLMODE, FillModeDeleter>;

// The type counts as well as the bytes, so a gray and an RGB colour with equal raw bytes still
// differ. All 16 raw bytes must agree.
bool SameColour(const CLR_COLORSPEC& a, const CLR_COLORSPEC& b) {
  return a.GetType() == b.GetType() && std::memcmp(a.GetRAWColor(), b.GetRAWColor(), 16) == 0;
}

// The casts wrap: stop 3 is (3, 252, 21), and stop 256 is (0, 255, 0) again, the same as stop 0.
// Up to 256 stops are therefore distinct in red alone.
std::vector<CLR_COLORSPEC> Stops(uint32_t n) {
  std::vector<CLR_COLORSPEC> stops;
  for (uint32_t i = 0; i < n; ++i) {
    stops.push_back(CLR_COLORSPEC::MakeRGB(uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)));
  }
  return stops;
}

// A made-up address that is only stored and compared. A create, change, duplicate or destroy that
// read the image through it would most likely crash, so never pass it to a call that needs a real
// image.
_RIMAGE* const kImage = reinterpret_cast<_RIMAGE*>(0x1000);

// Only the address matters: the tests compare it with the stored pointer and never call it.
_RIMAGE* ImageProc(void*, _RS*, _RIMAGE*, int, int) { return nullptr; }

TEST(FillMode, CreationStoresTheTypesOwnFields) {
  const auto stops = Stops(4);
  // Expected fields when every type receives the same arguments: angle 30, centre 150 and -300,
  // pad 10 and kImage. A zero or null means that the type drops the argument. The centre is
  // clamped, so 150 comes back as 100 and -300 as -100. Type 42 matches no named type here, yet
  // creation still succeeds and keeps just the common fields.
  struct Case {
    uint32_t type;
    int32_t angle, centerX, centerY;
    uint32_t pad;
    _RIMAGE* image;
  } cases[] = {
      {R_FILL_NONE, 0, 0, 0, 0, nullptr},          {R_FILL_UNIFORM, 0, 0, 0, 0, nullptr},
      {R_FILL_LINEAR, 30, 0, 0, 10, nullptr},      {R_FILL_RADIAL, 0, 100, -100, 10, nullptr},
      {R_FILL_SQUARE, 0, 100, -100, 10, nullptr},  {R_FILL_RECTANGLE, 0, 100, -100, 10, nullptr},
      {R_FILL_CONICAL, 30, 100, -100, 0, nullptr}, {R_FILL_TILED_IMAGE, 0, 0, 0, 0, kImage},
      {R_FILL_IMAGE_PROC, 0, 0, 0, 0, kImage},     {42, 0, 0, 0, 0, nullptr},
  };
  const CLR_COLORSPEC start = CLR_COLORSPEC::MakeRGB(1, 2, 3);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    FillModePtr fm(RIPCreateFillMode(c.type, 7, 4, stops.data(), nullptr, &start, nullptr, 30, 150,
                                     -300, 10, kImage, ImageProc, 2));
    ASSERT_NE(fm, nullptr);
    EXPECT_EQ(fm->fillType, c.type);
    EXPECT_EQ(fm->steps, 7u);
    EXPECT_EQ(fm->angle, c.angle);
    EXPECT_EQ(fm->centerX, c.centerX);
    EXPECT_EQ(fm->centerY, c.centerY);
    EXPECT_EQ(fm->pad, c.pad);
    EXPECT_EQ(fm->image, c.image);
    // Creation has no midpoint argument; 50 is the starting value.
    EXPECT_EQ(fm->midpoint, 50);
    EXPECT_EQ(fm->fillRule, 2u);
    // Unlike the image, the callback is stored whatever the type is.
    EXPECT_EQ(fm->imageProc, &ImageProc);
    EXPECT_EQ(fm->imageProcData, nullptr);
    EXPECT_TRUE(SameColour(fm->startColor, start));
    // The end colour was passed as null, which creation turns into RGB black.
    EXPECT_TRUE(SameColour(fm->endColor, CLR_COLORSPEC::MakeRGB(0, 0, 0)));
    ASSERT_EQ(fm->stopCount, 4u);
    for (uint32_t i = 0; i < 4; ++i) {
      EXPECT_TRUE(SameColour(fm->stops[i], stops[i]));
      // Null positions make each stop's position its own index, here 0 to 3.
      EXPECT_EQ(fm->stopPositions[i], i);
    }
  }
}

TEST(FillMode, StopCountsAndPositions) {
  const auto stops = Stops(257);
  // 257 stops are one more than the limit, and creation refuses them instead of cutting the list
  // to 256.
  EXPECT_EQ(RIPCreateFillMode(R_FILL_LINEAR, 2, 257, stops.data(), nullptr, nullptr, nullptr, 0, 0,
                              0, 0, nullptr, nullptr, 0),
            nullptr);
  // A stop count above 0 without stops is refused, not read through null.
  EXPECT_EQ(RIPCreateFillMode(R_FILL_LINEAR, 2, 3, nullptr, nullptr, nullptr, nullptr, 0, 0, 0, 0,
                              nullptr, nullptr, 0),
            nullptr);
  FillModePtr full(RIPCreateFillMode(R_FILL_LINEAR, 256, 256, stops.data(), nullptr, nullptr,
                                     nullptr, 0, 0, 0, 0, nullptr, nullptr, 0));
  ASSERT_NE(full, nullptr);
  // Slot 255 is the last one that 256 stops fill, so an early end of the copy would show here.
  EXPECT_TRUE(SameColour(full->stops[255], stops[255]));
  FillModePtr empty(RIPCreateFillMode(R_FILL_LINEAR, 2, 0, nullptr, nullptr, nullptr, nullptr, 0, 0,
                                      0, 0, nullptr, nullptr, 0));
  ASSERT_NE(empty, nullptr);
  // With no stops given, every slot of the fixed array holds an invalid colour rather than
  // leftover memory.
  for (const CLR_COLORSPEC& s : empty->stops) EXPECT_TRUE(s.IsInvalid());

  const uint32_t positions[3] = {0, 40, 100};
  FillModePtr placed(RIPCreateFillMode(R_FILL_RADIAL, 3, 3, stops.data(), positions, nullptr,
                                       nullptr, 0, 0, 0, 0, nullptr, nullptr, 0));
  ASSERT_NE(placed, nullptr);
  EXPECT_EQ(RIPGetFillColorPos(placed.get(), 1), 40u);
  // Index 3 equals the stop count and is already out of range; 0xFFFFFFFF reports that.
  EXPECT_EQ(RIPGetFillColorPos(placed.get(), 3), 0xFFFFFFFFu);
  EXPECT_EQ(RIPSetFillColorPos(placed.get(), 55, 1), 40u);
  EXPECT_EQ(placed->stopPositions[1], 55u);
  EXPECT_EQ(RIPSetFillColorPos(placed.get(), 55, 3), 0xFFFFFFFFu);
  // The array has a slot 3 although only three stops are in use, so a write that ignored the count
  // would leave 55 here.
  EXPECT_EQ(placed->stopPositions[3], 0u);
}

TEST(FillMode, Accessors) {
  const auto stops = Stops(2);
  FillModePtr fm(RIPCreateFillMode(R_FILL_LINEAR, 2, 2, stops.data(), nullptr, nullptr, nullptr, 0,
                                   0, 0, 0, nullptr, nullptr, 0));
  ASSERT_NE(fm, nullptr);
  // Midpoint: clamped to 0..100, the previous value returned.
  EXPECT_EQ(RIPSetFillMidpoint(fm.get(), 130), 50);
  EXPECT_EQ(fm->midpoint, 100);
  // The returned 100 shows that the earlier 130 was stored clamped, not merely clamped when read.
  EXPECT_EQ(RIPSetFillMidpoint(fm.get(), -5), 100);
  EXPECT_EQ(fm->midpoint, 0);
  // Without a fill mode the call answers with the default midpoint, 50.
  EXPECT_EQ(RIPSetFillMidpoint(nullptr, 20), 50);

  const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
  CLR_COLORSPEC previous = CLR_COLORSPEC::MakeGRAY(9);
  RIPSetFillColor(&previous, fm.get(), &red, 1);
  EXPECT_TRUE(SameColour(previous, stops[1]));
  EXPECT_TRUE(SameColour(fm->stops[1], red));
  // Puts stop 1 back as well, since the refusal checks below compare it with the original colour.
  RIPSetFillColor(nullptr, fm.get(), &stops[1], 1);  // no previous wanted
  EXPECT_TRUE(SameColour(fm->stops[1], stops[1]));

  // Index beyond the stops, null fill mode or null colour: nothing changes,
  // the previous colour becomes invalid.
  for (auto call :
       {+[](CLR_COLORSPEC*p, _RFILLMODE*f, const CLR_COLORSPEC*c) { RIPSetFillColor(p, f, c, 2); },
        +[](CLR_COLORSPEC*p, _RFILLMODE*, const CLR_COLORSPEC*c) {
          RIPSetFillColor(p, nullptr, c, 0);
        },
        +[](CLR_COLORSPEC*p, _RFILLMODE*f, const CLR_COLORSPEC*) {
          RIPSetFillColor(p, f, nullptr, 0);
        }}) {
    // Start from a valid colour each time, so that an invalid one afterwards can only come from
    // this call.
    previous = CLR_COLORSPEC::MakeGRAY(9);
    call(&previous, fm.get(), &red);
    EXPECT_TRUE(previous.IsInvalid());
    EXPECT_TRUE(SameColour(fm->stops[0], stops[0]));
    EXPECT_TRUE(SameColour(fm->stops[1], stops[1]));
    EXPECT_TRUE(fm->stops[2].IsInvalid());
  }

  CLR_COLORSPEC out = CLR_COLORSPEC::MakeGRAY(9);
  RIPGetFillColor(&out, fm.get(), 0);
  EXPECT_TRUE(SameColour(out, stops[0]));
  out = CLR_COLORSPEC::MakeGRAY(9);
  RIPGetFillColor(&out, fm.get(), 2);
  // The getter leaves its output alone when it refuses, whereas the setter invalidates the
  // previous colour.
  EXPECT_TRUE(SameColour(out, CLR_COLORSPEC::MakeGRAY(9)));
  RIPGetFillColor(&out, nullptr, 0);
  EXPECT_TRUE(SameColour(out, CLR_COLORSPEC::MakeGRAY(9)));
  // Nothing to compare: the call only has to survive a null output.
  RIPGetFillColor(nullptr, fm.get(), 0);

  EXPECT_EQ(RIPGetFillColorPos(nullptr, 0), 0xFFFFFFFFu);
  EXPECT_EQ(RIPSetFillColorPos(nullptr, 3, 0), 0xFFFFFFFFu);
  EXPECT_EQ(RIPDestroyFillMode(nullptr), 1);
}

TEST(FillMode, ChangeKeepsWhatTheNewTypeDoesNotSet) {
  const auto stops = Stops(5);
  const CLR_COLORSPEC start = CLR_COLORSPEC::MakeRGB(9, 9, 9);
  FillModePtr fm(RIPCreateFillMode(R_FILL_LINEAR, 5, 5, stops.data(), nullptr, &start, &start, 30,
                                   0, 0, 12, nullptr, nullptr, 1));
  ASSERT_NE(fm, nullptr);
  // 20 differs from the default 50, so a change that reset the midpoint would be noticed.
  RIPSetFillMidpoint(fm.get(), 20);
  int data = 0;
  // No creation argument sets this field, hence the direct write.
  fm->imageProcData = &data;

  // Angle 90, centre 40 and kImage are passed on purpose: a uniform fill uses none of them, so the
  // old values must remain.
  ASSERT_EQ(RIPChangeFillMode(fm.get(), R_FILL_UNIFORM, 1, 2, stops.data() + 3, nullptr, nullptr,
                              nullptr, 90, 40, 40, 0, kImage, nullptr, 0),
            1);
  EXPECT_EQ(fm->fillType, uint32_t(R_FILL_UNIFORM));
  EXPECT_EQ(fm->angle, 30);
  EXPECT_EQ(fm->pad, 12u);
  EXPECT_EQ(fm->centerX, 0);
  EXPECT_EQ(fm->image, nullptr);
  EXPECT_EQ(fm->midpoint, 20);
  EXPECT_EQ(fm->imageProcData, &data);
  // A null start colour means "keep" in a change, while in creation it would give the default.
  EXPECT_TRUE(SameColour(fm->startColor, start));
  EXPECT_EQ(fm->stopCount, 2u);
  EXPECT_TRUE(SameColour(fm->stops[0], stops[3]));
  EXPECT_TRUE(SameColour(fm->stops[2], stops[2]));  // beyond the count: kept

  ASSERT_EQ(RIPChangeFillMode(fm.get(), R_FILL_LINEAR, 1, 2, stops.data(), nullptr, nullptr,
                              nullptr, 90, 0, 0, 3, nullptr, nullptr, 0),
            1);
  EXPECT_EQ(fm->angle, 90);
  EXPECT_EQ(fm->pad, 3u);

  // Refusals change nothing.
  const auto many = Stops(257);
  // Type and centre differ from the current ones, so a refusal that came after the first writes
  // would be seen in the checks below.
  EXPECT_EQ(RIPChangeFillMode(fm.get(), R_FILL_RADIAL, 1, 257, many.data(), nullptr, nullptr,
                              nullptr, 0, 7, 7, 0, nullptr, nullptr, 0),
            0);
  EXPECT_EQ(RIPChangeFillMode(fm.get(), R_FILL_RADIAL, 1, 1, nullptr, nullptr, nullptr, nullptr, 0,
                              7, 7, 0, nullptr, nullptr, 0),
            0);
  EXPECT_EQ(fm->fillType, uint32_t(R_FILL_LINEAR));
  EXPECT_EQ(fm->centerX, 0);
  EXPECT_EQ(fm->stopCount, 2u);
  EXPECT_TRUE(SameColour(fm->stops[0], stops[0]));
  EXPECT_EQ(RIPChangeFillMode(nullptr, R_FILL_RADIAL, 1, 1, stops.data(), nullptr, nullptr, nullptr,
                              0, 7, 7, 0, nullptr, nullptr, 0),
            0);
}

TEST(FillMode, DuplicateCarriesMidpointAndDataButNotAPadWrittenByHand) {
  const auto stops = Stops(3);
  const uint32_t positions[3] = {0, 7, 9};
  const CLR_COLORSPEC end = CLR_COLORSPEC::MakeRGB(5, 6, 7);
  FillModePtr fm(RIPCreateFillMode(R_FILL_CONICAL, 9, 3, stops.data(), positions, nullptr, &end, 45,
                                   20, -30, 0, kImage, ImageProc, 2));
  ASSERT_NE(fm, nullptr);
  fm->pad = 25;  // written directly: conical fills have no pad
  // Outside 0 to 100 and written past the setter; the copy must come out clamped to 100.
  fm->midpoint = 140;
  int data = 0;
  fm->imageProcData = &data;
  FillModePtr copy(RIPDuplicateFillMode(fm.get()));
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->angle, 45);
  EXPECT_EQ(copy->centerX, 20);
  EXPECT_EQ(copy->centerY, -30);
  EXPECT_EQ(copy->pad, 0u);
  EXPECT_EQ(copy->midpoint, 100);
  EXPECT_EQ(copy->imageProcData, &data);
  // The original never held kImage, because a conical fill drops the image at creation.
  EXPECT_EQ(copy->image, nullptr);
  EXPECT_EQ(copy->imageProc, &ImageProc);
  EXPECT_EQ(copy->fillRule, 2u);
  EXPECT_TRUE(SameColour(copy->endColor, end));
  for (uint32_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(SameColour(copy->stops[i], stops[i]));
    EXPECT_EQ(copy->stopPositions[i], positions[i]);
  }
  EXPECT_EQ(RIPDuplicateFillMode(nullptr), nullptr);
}

TEST(FillMode, DestroyingATiledImageFillLeavesTheImage) {
  qmkrip_test::LibrarySession session;
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_RGB24, 16, 16, 3780000, 3780000, 1, &white, nullptr);
  ASSERT_NE(image, nullptr);
  _RFILLMODE* fm = RIPCreateFillMode(R_FILL_TILED_IMAGE, 1, 1, &white, nullptr, nullptr, nullptr, 0,
                                     0, 0, 0, image, nullptr, 0);
  ASSERT_NE(fm, nullptr);
  _RFILLMODE* copy = RIPDuplicateFillMode(fm);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->image, image);
  // Both fill modes point to the same image. If either destroy freed it, the later read and the
  // explicit image destroy would touch freed memory.
  EXPECT_EQ(RIPDestroyFillMode(fm), 1);
  EXPECT_EQ(RIPDestroyFillMode(copy), 1);
  // Still usable (AddressSanitizer would report a freed image here).
  EXPECT_EQ(image->width, 16);
  RIPDestroyImage(image);
}

TEST(FillMode, AllocationFailureGivesNull) {
  const auto stops = Stops(2);
  FailAllocations(1);
  EXPECT_EQ(RIPCreateFillMode(R_FILL_LINEAR, 2, 2, stops.data(), nullptr, nullptr, nullptr, 0, 0, 0,
                              0, nullptr, nullptr, 0),
            nullptr);
  FailAllocations(0);
  FillModePtr fm(RIPCreateFillMode(R_FILL_LINEAR, 2, 2, stops.data(), nullptr, nullptr, nullptr, 0,
                                   0, 0, 0, nullptr, nullptr, 0));
  ASSERT_NE(fm, nullptr);
  // Armed only after the source fill mode exists, so that the failure falls inside the
  // duplication. The call with 0 afterwards disarms it for whatever runs next.
  FailAllocations(1);
  EXPECT_EQ(RIPDuplicateFillMode(fm.get()), nullptr);
  FailAllocations(0);
}

}  // namespace

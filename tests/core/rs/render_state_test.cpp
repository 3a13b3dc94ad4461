// Render states: the pool, defaults, accessors and map-mode set-up.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "common/library_session.h"
#include "core/services/fill_mode.h"
#include "qmkrip/coords.h"
#include "qmkrip/effect_brush.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/render_state.h"

namespace {

using RenderStateTest = qmkrip_test::LibraryTest;

// Compares the type first and then 16 raw elements, so equal raw values under different types do
// not count as the same colour.
bool SameColor(const CLR_COLORSPEC& a, const CLR_COLORSPEC& b) {
  return a.GetType() == b.GetType() &&
         std::equal(a.GetRAWColor(), a.GetRAWColor() + 16, b.GetRAWColor());
}

// Checks what new and reused states have in common. The fill mode's stop, start and end colours
// are left out because they differ between the two, and the callers check them.
void ExpectDefaults(_RS* rs) {
  EXPECT_EQ(rs->effectBrush, nullptr);
  EXPECT_TRUE(SameColor(rs->bkColor, CLR_COLORSPEC::MakeRGB(0, 0, 200)));
  EXPECT_TRUE(SameColor(rs->fgColor, CLR_COLORSPEC::MakeRGB(255, 255, 0)));
  EXPECT_EQ(rs->renderType, 3u);
  EXPECT_EQ(rs->stretchMode, 1u);
  EXPECT_EQ(rs->rop, 0u);
  EXPECT_EQ(rs->aaMode, 0);
  EXPECT_EQ(rs->opacity, 255);
  EXPECT_EQ(rs->curPos.x, 0);
  EXPECT_EQ(rs->curPos.y, 0);
  EXPECT_EQ(rs->logExtX, 1);
  EXPECT_EQ(rs->logExtY, 1);
  EXPECT_EQ(rs->devExtX, 1);
  EXPECT_EQ(rs->devExtY, 1);
  EXPECT_EQ(rs->mapKindX, 1);
  EXPECT_EQ(rs->mapKindY, 1);
  // Equal extents of 1 give the identity mapping, so the cached ratios must agree with them.
  EXPECT_EQ(rs->logPerDevX, 1.0);
  EXPECT_EQ(rs->devPerLogY, 1.0);
  EXPECT_EQ(rs->logOrigin.x, 0);
  EXPECT_EQ(rs->devOrigin.y, 0);
  EXPECT_EQ(rs->progressProc, nullptr);
  EXPECT_EQ(rs->progressData, 0u);
  EXPECT_EQ(rs->softMaskScan, 1u);
  EXPECT_EQ(rs->ditherIntensity, 100);
  // A failure here leaves only this helper, not the calling test; it keeps the lines below from
  // following a null pointer.
  ASSERT_NE(rs->fillMode, nullptr);
  EXPECT_EQ(rs->fillMode->fillType, 1u);
  EXPECT_EQ(rs->fillMode->steps, 1u);
  EXPECT_EQ(rs->fillMode->midpoint, 50);
  EXPECT_EQ(rs->fillMode->stopCount, 1u);
  EXPECT_EQ(rs->fillMode->stopPositions[0], 0u);
  EXPECT_EQ(rs->fillMode->image, nullptr);
  EXPECT_EQ(rs->fillMode->angle, 0);
  EXPECT_EQ(rs->fillMode->imageProc, nullptr);
}

// Serves as a non-null value whose reset can be checked; the tests here start nothing that reports
// progress.
int NoProgress(unsigned, unsigned, unsigned long long) { return 1; }

TEST_F(RenderStateTest, PoolKeepsTenInSlotOrder) {
  std::vector<_RS*> made;
  // All eleven exist before the first is destroyed, so they are eleven different objects and one
  // more than the pool can hold.
  for (int i = 0; i < 11; ++i) made.push_back(RIPCreateRS());
  for (_RS* rs : made) EXPECT_EQ(RIPDestroyRS(rs), 1);  // the eleventh is freed
  // Slots are emptied from the lowest up, so the states come back in the order in which they were
  // destroyed.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(RIPCreateRS(), made[i]) << "slot " << i;
  _RS* fresh = RIPCreateRS();
  // Stops at ten on purpose: the eleventh was freed, and the allocator may hand out its address
  // again.
  for (int i = 0; i < 10; ++i) EXPECT_NE(fresh, made[i]);
  RIPDestroyRS(fresh);
  for (int i = 0; i < 10; ++i) RIPDestroyRS(made[i]);
  EXPECT_EQ(RIPDestroyRS(nullptr), 1);
}

TEST_F(RenderStateTest, DestroyingTwiceDoesNotPoolTwice) {
  _RS* a = RIPCreateRS();
  _RS* b = RIPCreateRS();
  RIPDestroyRS(a);                // slot 0
  RIPDestroyRS(b);                // slot 1
  EXPECT_EQ(RIPCreateRS(), a);    // slot 0 is empty again
  // Slot 0 is free at this point. Putting b there without looking through the other slots would
  // pool it twice, and two later calls would hand out the same state.
  EXPECT_EQ(RIPDestroyRS(b), 1);  // b is still in slot 1
  EXPECT_EQ(RIPCreateRS(), b);
  // The pool must be empty now, so this has to be a third object.
  _RS* c = RIPCreateRS();
  EXPECT_NE(c, b);
  EXPECT_NE(c, a);
  RIPDestroyRS(a);
  RIPDestroyRS(b);
  RIPDestroyRS(c);
}

TEST_F(RenderStateTest, NewAndReusedStatesHaveTheDefaults) {
  _RS* rs = RIPCreateRS();
  ExpectDefaults(rs);
  // A newly allocated fill mode has a green first stop and black start colour. The reused one
  // below differs, which tells the two paths apart.
  EXPECT_TRUE(SameColor(rs->fillMode->stops[0], CLR_COLORSPEC::MakeRGB(0, 255, 0)));
  EXPECT_TRUE(SameColor(rs->fillMode->startColor, CLR_COLORSPEC::MakeRGB(0, 0, 0)));

  // From here on the state is moved away from its defaults, so a field that is not reset on reuse
  // shows up in the second check.
  RIPSetROP(rs, 7);
  RIPSetOpacity(rs, 3);
  RIPSetMapMode(rs, 10, 20, -3, 4);
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(9);
  RIPSetBackgroundClr(nullptr, rs, &gray);
  RIPSetForegroundClr(nullptr, rs, &gray);
  RIPSetDitherIntensity(rs, 5);
  RIPSetRenderType(rs, 1);
  rs->aaMode = 2;
  rs->progressProc = &NoProgress;
  rs->softMaskScan = 0;
  rs->fillMode->fillType = 3;
  rs->fillMode->angle = 45;
  // Remembered to show that the fill mode stays with the pooled state and is not allocated anew.
  _RFILLMODE* keptFillMode = rs->fillMode;
  RIPDestroyRS(rs);

  _RS* again = RIPCreateRS();
  ASSERT_EQ(again, rs);
  ExpectDefaults(again);
  EXPECT_EQ(again->fillMode, keptFillMode);  // reinitialised in place
  // Reinitialising gives a red first stop, and default-constructed start and end colours instead
  // of RGB black.
  EXPECT_TRUE(SameColor(again->fillMode->stops[0], CLR_COLORSPEC::MakeRGB(255, 0, 0)));
  EXPECT_TRUE(SameColor(again->fillMode->startColor, CLR_COLORSPEC()));
  EXPECT_TRUE(SameColor(again->fillMode->endColor, CLR_COLORSPEC()));
  RIPDestroyRS(again);
}

TEST_F(RenderStateTest, CreationTakesContextAndProofSettings) {
  // The state hands back this very address, so the settings must outlive it.
  const ColorSystem::ProofColorSettings proof;
  _RS* rs = RIPCreateRS(ColorSystem::ColorContext::GetDisplayColorContext(), &proof);
  EXPECT_FALSE(rs->colorContext.IsEmpty());
  EXPECT_EQ(RIPGetProofColorSettings(rs), &proof);
  RIPDestroyRS(rs);

  rs = RIPCreateRS();
  EXPECT_TRUE(rs->colorContext.IsEmpty());
  // The state's own context stays empty; the getter falls back to the active one and returns a
  // reference to it, hence the comparison of addresses.
  EXPECT_EQ(&RIPGetColorContext(rs), &ColorSystem::ColorContext::GetActiveColorContext());
  EXPECT_NE(RIPGetProofColorSettings(rs), nullptr);  // the active view's
  RIPDestroyRS(rs);
}

TEST_F(RenderStateTest, ValueSettersReturnThePreviousValue) {
  _RS* rs = RIPCreateRS();
  // The setter returns the old value, and of 0x20009 only the 9 is read back: the high bit is
  // dropped.
  EXPECT_EQ(RIPSetROP(rs, 0x20009), 0u);
  EXPECT_EQ(RIPGetROP(rs), 9u);
  EXPECT_EQ(RIPSetROP(rs, 4), 9u);

  // Transparency is no field of its own but 255 minus opacity. Setting 55 makes the opacity 200,
  // and after opacity 10 the old transparency reads 245.
  EXPECT_EQ(RIPSetTransparency(rs, 55), 0);
  EXPECT_EQ(RIPGetOpacity(rs), 200);
  EXPECT_EQ(RIPGetTransparency(rs), 55);
  EXPECT_EQ(RIPSetOpacity(rs, 10), 200);
  EXPECT_EQ(RIPSetTransparency(rs, 0), 245);

  EXPECT_EQ(RIPSetStretchMode(rs, 4), 1u);
  EXPECT_EQ(RIPGetStretchMode(rs), 4u);
  EXPECT_EQ(RIPSetRenderType(rs, 2), 3u);
  EXPECT_EQ(RIPSetRenderType(rs, 9), 2u);
  // Values above the default of 100 are stored as they are, not clamped.
  EXPECT_EQ(RIPSetDitherIntensity(rs, 150), 100);
  EXPECT_EQ(RIPGetDitherIntensity(rs), 150);

  _RFILLMODE* own = RIPGetFillMode(rs);
  _RFILLMODE* other = AllocateFillMode();
  ASSERT_NE(other, nullptr);
  // The state takes over the new fill mode, so `other` is not destroyed here, while the one handed
  // back must be.
  EXPECT_EQ(RIPSetFillMode(rs, other), own);  // the caller owns `own` now
  EXPECT_EQ(RIPGetFillMode(rs), other);
  RIPDestroyFillMode(own);

  const ColorSystem::ProofColorSettings proof;
  RIPSetProofColorSettings(rs, &proof);
  EXPECT_EQ(RIPGetProofColorSettings(rs), &proof);
  RIPSetColorContext(rs, ColorSystem::ColorContext::GetDisplayColorContext());
  EXPECT_FALSE(RIPGetColorContext(rs).IsEmpty());
  // Once a context is set, the getter refers to the state's own copy and no longer falls back.
  EXPECT_NE(&RIPGetColorContext(rs), &ColorSystem::ColorContext::GetActiveColorContext());
  RIPDestroyRS(rs);
}

TEST_F(RenderStateTest, NullRenderStateGivesNeutralValues) {
  // Without a state this gives 42, not the default 0 of a new state; in the same way the render
  // type setter below gives 0xFFFFFFFF and not 3. Opacity and dither intensity do give their
  // defaults.
  EXPECT_EQ(RIPGetROP(nullptr), 42u);
  EXPECT_EQ(RIPSetROP(nullptr, 3), 42u);
  EXPECT_EQ(RIPGetOpacity(nullptr), 255);
  EXPECT_EQ(RIPSetOpacity(nullptr, 3), 255);
  EXPECT_EQ(RIPGetTransparency(nullptr), 0);
  EXPECT_EQ(RIPSetTransparency(nullptr, 3), 0);
  EXPECT_EQ(RIPGetStretchMode(nullptr), 0u);
  EXPECT_EQ(RIPSetStretchMode(nullptr, 3), 0u);
  EXPECT_EQ(RIPSetRenderType(nullptr, 3), 0xFFFFFFFFu);
  EXPECT_EQ(RIPGetDitherIntensity(nullptr), 100);
  EXPECT_EQ(RIPSetDitherIntensity(nullptr, 3), 100);
  EXPECT_EQ(RIPGetFillMode(nullptr), nullptr);
  EXPECT_EQ(RIPSetFillMode(nullptr, nullptr), nullptr);
  EXPECT_EQ(RIPGetProofColorSettings(nullptr), nullptr);
  EXPECT_EQ(&RIPGetColorContext(nullptr), &ColorSystem::ColorContext::GetActiveColorContext());
  EXPECT_EQ(RIPSetMapMode(nullptr, 1, 1, 1, 1), 0);
  EXPECT_EQ(RIPCopyMappingMode(nullptr, nullptr), 0);
  EXPECT_EQ(RIPImageFill(nullptr, nullptr), 0);
  EXPECT_EQ(RIPGetEffectBrush(nullptr), nullptr);
  EXPECT_EQ(RIPSetEffectBrush(nullptr, nullptr), nullptr);

  // Preset to odd values, because the getters must leave their outputs alone when there is no
  // state.
  RIPLong ext = 77;
  RIPGetMapMode(nullptr, &ext, &ext, &ext, &ext);
  EXPECT_EQ(ext, 77);
  POINT p{5, 6};
  const POINT q{1, 2};
  RIPGetLogOriginPoint(&p, nullptr);
  RIPSetDevOriginPoint(&p, nullptr, &q);
  RIPGetCurrentPosition(&p, nullptr);
  EXPECT_EQ(p.x, 5);
  EXPECT_EQ(RIPSetCurrentPosition(nullptr, &q), 0);

  // Without a render state, a colour setter copies the new colour into the old.
  CLR_COLORSPEC old;
  const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
  RIPSetBackgroundClr(&old, nullptr, &red);
  EXPECT_TRUE(SameColor(old, red));
  CLR_COLORSPEC untouched = CLR_COLORSPEC::MakeGRAY(1);
  RIPGetForegroundClr(&untouched, nullptr);
  EXPECT_TRUE(SameColor(untouched, CLR_COLORSPEC::MakeGRAY(1)));
}

TEST_F(RenderStateTest, ColourAndOriginSettersHandBackTheOldValue) {
  _RS* rs = RIPCreateRS();
  CLR_COLORSPEC c = CLR_COLORSPEC::MakeGRAY(77);
  // The new colour has to be read before the old one is written to the same place, otherwise the
  // state would keep its old colour.
  RIPSetBackgroundClr(&c, rs, &c);  // the same object: a swap
  EXPECT_TRUE(SameColor(c, CLR_COLORSPEC::MakeRGB(0, 0, 200)));
  CLR_COLORSPEC out;
  RIPGetBackgroundClr(&out, rs);
  EXPECT_TRUE(SameColor(out, CLR_COLORSPEC::MakeGRAY(77)));
  RIPSetForegroundClr(&out, rs, nullptr);  // only reads
  EXPECT_TRUE(SameColor(out, CLR_COLORSPEC::MakeRGB(255, 255, 0)));
  RIPGetForegroundClr(&out, rs);
  EXPECT_TRUE(SameColor(out, CLR_COLORSPEC::MakeRGB(255, 255, 0)));

  POINT old{9, 9};
  const POINT origin{3, -4};
  RIPSetLogOriginPoint(&old, rs, &origin);
  EXPECT_EQ(old.x, 0);
  EXPECT_EQ(old.y, 0);
  // Differs from the colour setters, which still report the current value when given null. The
  // origin is now (3, -4), so old.x would become 3 if it were written.
  RIPSetLogOriginPoint(&old, rs, nullptr);  // nothing without a new origin
  EXPECT_EQ(old.x, 0);
  POINT got{};
  RIPGetLogOriginPoint(&got, rs);
  EXPECT_EQ(got.x, 3);
  EXPECT_EQ(got.y, -4);
  // The old value is optional.
  RIPSetDevOriginPoint(nullptr, rs, &origin);
  RIPGetDevOriginPoint(&got, rs);
  EXPECT_EQ(got.y, -4);
  RIPDestroyRS(rs);
}

TEST_F(RenderStateTest, MapModeSetUp) {
  _RS* rs = RIPCreateRS();
  // The extents are given as logical x and y, then device x and y. A zero extent makes the call
  // return 0, but all four are stored, and only the x axis gets kind 0; y with 5 to 5 is unscaled.
  EXPECT_EQ(RIPSetMapMode(rs, 0, 5, 3, 5), 0);
  RIPLong lx = 9, ly = 9, dx = 9, dy = 9;
  RIPGetMapMode(rs, &lx, &ly, &dx, &dy);
  EXPECT_EQ(lx, 0);
  EXPECT_EQ(ly, 5);
  EXPECT_EQ(dx, 3);
  EXPECT_EQ(dy, 5);
  EXPECT_EQ(rs->mapKindX, 0);
  EXPECT_EQ(rs->mapKindY, 1);
  EXPECT_EQ(RIPSetMapMode(rs, 1000, 1000, -100, 100), 1);
  EXPECT_EQ(rs->mapKindX, 4);
  // The ratios carry no sign: a device extent of -100 over 1000 gives 0.1, and the inverse 10.
  EXPECT_DOUBLE_EQ(rs->devPerLogX, 0.1);
  EXPECT_DOUBLE_EQ(rs->logPerDevX, 10.0);

  // Extents are inclusive differences: 199 - 0 + 1 = 200 and 99 - 0 + 1 = 100. The last argument
  // of 1 negates the logical y extent, so a height of 1 becomes -1; with 0 it stays 1.
  const RECT device{0, 99, 199, 0};
  const RECT logical{0, 0, 999, 0};
  RIPSetContextMap(rs, &device, &logical, 1);
  RIPGetMapMode(rs, &lx, &ly, &dx, &dy);
  EXPECT_EQ(dx, 200);
  EXPECT_EQ(dy, 100);
  EXPECT_EQ(lx, 1000);
  EXPECT_EQ(ly, -1);
  RIPSetContextMap(rs, &device, &logical, 0);
  RIPGetMapMode(rs, &lx, &ly, &dx, &dy);
  EXPECT_EQ(ly, 1);
  // A negative difference grows away from zero: 41 - 50 = -9 becomes -10, and 10 - 20 = -10
  // becomes -11. An extent is therefore never 0. The origins are taken from left and bottom, here
  // (50, 20).
  const RECT reversed{50, 10, 41, 20};  // negative differences give negative extents
  RIPSetContextMap(rs, &reversed, &reversed, 0);
  RIPGetMapMode(rs, &lx, &ly, &dx, &dy);
  EXPECT_EQ(lx, -10);
  EXPECT_EQ(ly, -11);
  EXPECT_EQ(rs->devOrigin.x, 50);
  EXPECT_EQ(rs->devOrigin.y, 20);
  EXPECT_EQ(rs->logOrigin.x, 50);

  _RS* copy = RIPCreateRS();
  EXPECT_EQ(RIPCopyMappingMode(copy, rs), 1);
  RIPGetMapMode(copy, &lx, &ly, &dx, &dy);
  EXPECT_EQ(lx, -10);
  EXPECT_EQ(dy, -11);
  EXPECT_EQ(copy->mapKindX, rs->mapKindX);
  EXPECT_EQ(copy->devOrigin.y, 20);
  EXPECT_EQ(copy->logOrigin.x, 50);
  // All extents are zero, which the setter refuses with 0, yet the copy still reports success and
  // takes over the kind.
  RIPSetMapMode(rs, 0, 0, 0, 0);
  EXPECT_EQ(RIPCopyMappingMode(copy, rs), 1);  // also when degenerate
  EXPECT_EQ(copy->mapKindX, 0);
  RIPDestroyRS(copy);
  RIPDestroyRS(rs);
}

TEST_F(RenderStateTest, CurrentPositionRoundTripsForUnscaledAxes) {
  _RS* rs = RIPCreateRS();
  const POINT lo{4, -9};
  const POINT dorg{100, 50};
  RIPSetLogOriginPoint(nullptr, rs, &lo);
  RIPSetDevOriginPoint(nullptr, rs, &dorg);
  // Logical and device extents have the same size on each axis and differ at most in sign, as in 3
  // to -3, which mirrors x. Without scaling nothing is rounded, so every point must come back
  // exactly.
  const RIPLong extents[][4] = {{1, 1, 1, 1}, {3, -3, -3, -3}, {-2, 7, 2, -7}};
  for (const auto& e : extents) {
    RIPSetMapMode(rs, e[0], e[1], e[2], e[3]);
    for (const POINT p : {POINT{0, 0}, POINT{17, -5}, POINT{-300, 41}}) {
      ASSERT_EQ(RIPSetCurrentPosition(rs, &p), 1);
      POINT dev{};
      RIPLogPtToDevPt(&dev, rs, &p);
      EXPECT_EQ(rs->curPos.x, dev.x);  // stored in device coordinates
      EXPECT_EQ(rs->curPos.y, dev.y);
      POINT back{};
      RIPGetCurrentPosition(&back, rs);
      EXPECT_EQ(back.x, p.x);
      EXPECT_EQ(back.y, p.y);
    }
  }
  RIPDestroyRS(rs);
}

TEST_F(RenderStateTest, ImageFillNeedsAFillMode) {
  _RS* rs = RIPCreateRS();
  // The setter hands the old fill mode to the caller, who destroys it at once and leaves the state
  // without one.
  RIPDestroyFillMode(RIPSetFillMode(rs, nullptr));
  EXPECT_EQ(RIPImageFill(rs, nullptr), 0);
  RIPDestroyRS(rs);  // pooled without a fill mode
  _RS* again = RIPCreateRS();
  ASSERT_EQ(again, rs);
  ASSERT_NE(again->fillMode, nullptr);  // a new one was made
  // The green first stop marks a new allocation; a reinitialised fill mode would show red.
  EXPECT_TRUE(SameColor(again->fillMode->stops[0], CLR_COLORSPEC::MakeRGB(0, 255, 0)));
  RIPDestroyRS(again);
}

TEST_F(RenderStateTest, DestroyFreesTheEffectBrush) {
  _RS* rs = RIPCreateRS();
  // Zeroed, so the brush has no tip and the record alone is to be freed.
  auto* brush = static_cast<_REFFECTBRUSH*>(std::calloc(1, sizeof(_REFFECTBRUSH)));
  EXPECT_EQ(RIPSetEffectBrush(rs, brush), nullptr);
  EXPECT_EQ(RIPGetEffectBrush(rs), brush);
  RIPDestroyRS(rs);  // frees the brush (the leak checker would see it otherwise)
  _RS* again = RIPCreateRS();
  // The state comes from the pool, so a pointer left behind would refer to the freed brush.
  EXPECT_EQ(RIPGetEffectBrush(again), nullptr);
  RIPDestroyRS(again);
  // Returns 0 for null, whereas destroying a null render state returns 1.
  EXPECT_EQ(RIPDestroyEffectBrush(nullptr), 0);
}

TEST_F(RenderStateTest, EffectBrushTakesItsTipAndMaskAlong) {
  auto* brush = static_cast<_REFFECTBRUSH*>(std::calloc(1, sizeof(_REFFECTBRUSH)));
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeGRAY(255);
  brush->tip = RIPCreateImageEx2(3, 8, 8, 1000, 1000, 2, &white, nullptr);
  ASSERT_NE(brush->tip, nullptr);
  // Ownership forms a chain: the brush owns the tip and the tip owns its mask, so destroying the
  // state has to release all three.
  brush->tip->mask = RIPCreateMask(8, 8);
  ASSERT_NE(brush->tip->mask, nullptr);

  _RS* rs = RIPCreateRS();
  RIPSetEffectBrush(rs, brush);
  _RS* other = RIPCreateRS();
  // Handing the brush back makes the caller its owner again.
  EXPECT_EQ(RIPSetEffectBrush(rs, nullptr), brush);
  // Attached only after the first state has let go. If both held the brush, each would free it
  // when destroyed.
  RIPSetEffectBrush(other, brush);
  RIPDestroyRS(rs);
  RIPDestroyRS(other);  // frees tip, mask and record
}

}  // namespace

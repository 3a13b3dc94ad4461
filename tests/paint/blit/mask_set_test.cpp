// The masks painting and blitting calls walk with: one set of rules for the
// painter, the stretch blit and the transparent blits (an image's unencoded
// mask takes no part, a mask handed to the call must be encoded, rectangles
// larger than their mask are limited to it), and the colour context of
// converting blits.
#include "blit_test_util.h"
#include "core/mask/run_table.h"
#include "paint/masks/mask_set.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/render_state.h"
#include "qmkrip/transparency.h"

namespace {

using namespace blit_test;

constexpr int32_t kW = 300, kH = 200;

class MaskSetTest : public qmkrip_test::TiledTest {};

// The calls under test, each painting gray 200 (or the source, whose every
// pixel is 200) over the whole image with `flags`.
enum class Call { kScanlineROP, kStretchBlit, kBlitTrans };

struct Images {
  ImagePtr destination = MakeImage(R_IMG_GRAY8, kW, kH);
  ImagePtr source = MakeImage(R_IMG_GRAY8, kW, kH);
  ImagePtr transparency = MakeImage(R_IMG_GRAY8, kW, kH);
  Images() {
    WritePixels(destination.get(), std::vector<uint8_t>(kW * kH, 10));
    WritePixels(source.get(), std::vector<uint8_t>(kW * kH, 200));
    WritePixels(transparency.get(), std::vector<uint8_t>(kW * kH, 255));
  }
};

int Paint(Call call, Images& im, RIPROP flags) {
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(200);
  switch (call) {
    case Call::kScanlineROP:
      return RIPScanlineROP(nullptr, im.destination.get(), 0, 0, kW, kH, nullptr, nullptr, nullptr,
                            nullptr, &gray, RIPROP_COPY | flags);
    case Call::kStretchBlit:
      return RIPStretchBlitInContext(nullptr, im.destination.get(), 0, 0, kW, kH, nullptr,
                                     im.source.get(), 0, 0, kW, kH, nullptr, RIPROP_COPY | flags);
    case Call::kBlitTrans:
      return RIPBlitTrans(nullptr, im.destination.get(), 0, 0, kW, kH, im.transparency.get(),
                          nullptr, im.source.get(), 0, 0, RIPROP_COPY | flags, 0);
  }
  return -1;
}

// 200 inside `painted` (inclusive), 10 elsewhere.
std::vector<uint8_t> Expected(const RECT& painted) {
  std::vector<uint8_t> v(kW * kH, 10);
  for (int32_t y = painted.bottom; y <= painted.top; ++y) {
    for (int32_t x = painted.left; x <= painted.right; ++x) v[y * kW + x] = 200;
  }
  return v;
}

const Call kCalls[] = {Call::kScanlineROP, Call::kStretchBlit, Call::kBlitTrans};

TEST_P(MaskSetTest, AnImagesUnencodedMaskTakesNoPart) {
  // An image's mask without its runs is not present (RIPMaskPresent): the
  // blits already ignored it, painting and the transparent blits failed.
  for (Call call : kCalls) {
    SCOPED_TRACE(static_cast<int>(call));
    Images im;
    RIPSetMask(im.destination.get(), CreateEmptyMask(kW, kH));
    RIPSetMask(im.source.get(), CreateEmptyMask(kW, kH));
    ASSERT_EQ(RIPMaskPresent(im.destination.get()), 0);
    EXPECT_EQ(Paint(call, im, RIPROP_USEMASK), 1);
    EXPECT_EQ(ReadPixels(im.destination.get()), Expected(RECT{0, kH - 1, kW - 1, 0}));
  }
}

TEST_P(MaskSetTest, AnUnencodedMaskHandedToTheCallIsRefused) {
  // The caller's own mask argument must be encoded: the row walker refuses
  // it, and nothing is painted.
  Images im;
  _RMASK* mask = CreateEmptyMask(kW, kH);
  RECT maskRect{0, kH - 1, kW - 1, 0};
  const CLR_COLORSPEC gray = CLR_COLORSPEC::MakeGRAY(200);
  EXPECT_EQ(RIPScanlineROP(nullptr, im.destination.get(), 0, 0, kW, kH, mask, &maskRect, nullptr,
                           nullptr, &gray, RIPROP_COPY | RIPROP_USEMASK),
            0);
  EXPECT_EQ(
      RIPScanTrans(nullptr, im.destination.get(), im.transparency.get(), nullptr, 0, 0, kW, kH,
                   mask, &maskRect, nullptr, nullptr, &gray, RIPROP_COPY | RIPROP_USEMASK, 0),
      0);
  EXPECT_EQ(ReadPixels(im.destination.get()), Expected(RECT{0, -1, -1, 0}));
  RIPDestroyMask(mask);
}

TEST_P(MaskSetTest, MaskRectanglesLargerThanTheirMaskAreLimitedToIt) {
  // A 100 x 80 mask placed by a 200 x 150 rectangle at (50, 40) limits the
  // call to the mask: the stretch blit refused the walk before (0).
  const RECT placed{50, 189, 249, 40};
  const RECT limited{50, 119, 149, 40};
  for (Call call : kCalls) {
    SCOPED_TRACE(static_cast<int>(call));
    Images im;
    RIPSetMask(im.destination.get(), RIPCreateMask(100, 80));
    ASSERT_EQ(RIPSetMaskRect(nullptr, im.destination.get(), &placed), 1);
    EXPECT_EQ(Paint(call, im, 0), 1);
    EXPECT_EQ(ReadPixels(im.destination.get()), Expected(limited));
  }
  // The same for the alpha image, and on the source side of the blits.
  for (Call call : {Call::kStretchBlit, Call::kBlitTrans}) {
    SCOPED_TRACE(static_cast<int>(call));
    Images im;
    RIPSetMask(im.source.get(), RIPCreateMask(100, 80));
    ASSERT_EQ(RIPSetMaskRect(nullptr, im.source.get(), &placed), 1);
    EXPECT_EQ(Paint(call, im, RIPROP_USEMASK), 1);
    EXPECT_EQ(ReadPixels(im.destination.get()), Expected(limited));
  }
  for (Call call : kCalls) {
    SCOPED_TRACE(static_cast<int>(call));
    Images im;
    ImagePtr alpha = MakeImage(R_IMG_SOFTMASK, 100, 80);
    WritePixels(alpha.get(), std::vector<uint8_t>(100 * 80, 255));
    RIPSetAlpha(nullptr, nullptr, im.destination.get(), alpha.release(), nullptr);
    ASSERT_EQ(RIPSetAlphaRect(nullptr, im.destination.get(), &placed), 1);
    EXPECT_EQ(Paint(call, im, 0), 1);
    EXPECT_EQ(ReadPixels(im.destination.get()), Expected(limited));
  }
}

TEST_P(MaskSetTest, GatheredRectanglesFollowTheFlags) {
  Images im;
  RIPSetMask(im.destination.get(), RIPCreateMask(100, 80));
  RIPSetMask(im.source.get(), RIPCreateMask(40, 30));
  const RECT placed{50, 189, 249, 40};
  ASSERT_EQ(RIPSetMaskRect(nullptr, im.destination.get(), &placed), 1);
  RMaskSet set = GatherBlitMaskSet(im.destination.get(), im.source.get(), RIPROP_USEMASK);
  EXPECT_EQ(set.dstMask, im.destination->mask);
  EXPECT_EQ(set.dstMaskRect.right, 149);
  EXPECT_EQ(set.dstMaskRect.top, 119);
  EXPECT_EQ(set.srcMask, im.source->mask);
  EXPECT_EQ(set.srcMaskRect.right, 39);
  EXPECT_EQ(set.srcMaskRect.top, 29);
  set = GatherBlitMaskSet(im.destination.get(), im.source.get(), RIPROP_IGNOREDSTMASK);
  EXPECT_FALSE(set.Any());
  // Painting: a caller's mask without its rectangle takes no part.
  set = GatherMaskSet(im.destination.get(), RIPROP_USEMASK | RIPROP_IGNOREDSTMASK, im.source->mask,
                      nullptr, nullptr, nullptr);
  EXPECT_FALSE(set.Any());
}

TEST(BlitColourContextTest, ConvertersGetTheResolvedContext) {
  qmkrip_test::LibrarySession session;
  // Every converting blit resolves the render state's context: an empty one
  // (or no render state) stands for the active context.
  _RS* rs = RIPCreateRS();
  ASSERT_NE(rs, nullptr);
  rs->colorContext = ColorSystem::ColorContext{};
  for (const _RS* state : {static_cast<const _RS*>(rs), static_cast<const _RS*>(nullptr)}) {
    RBLITCONTEXT ctx;
    SetBlitColourContext(&ctx, state);
    EXPECT_FALSE(ctx.srcToWorkCtx.colorContext.IsEmpty());
    EXPECT_FALSE(ctx.dstToWorkCtx.colorContext.IsEmpty());
    EXPECT_FALSE(ctx.workToDstCtx.colorContext.IsEmpty());
  }
  rs->colorContext = ColorSystem::ColorContext(ColorSystem::ColorContextSettings{});
  RBLITCONTEXT ctx;
  SetBlitColourContext(&ctx, rs);
  EXPECT_FALSE(ctx.srcToWorkCtx.colorContext.IsEmpty());
  RIPDestroyRS(rs);
}

QMKRIP_INSTANTIATE_TILED(MaskSetTest);

}  // namespace

// The affine distorter: which steps each map runs (through counting
// function objects around the defaults), the images they give, the working
// type round trip, copies of the object and refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>

#include "core/alloc/alloc.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/affine_distorter.h"
#include "qmkrip/paint.h"
#include "qmkrip/transform.h"
#include "transform/affine/affine_test_util.h"
#include "transform/lock_check.h"

namespace {

using namespace affine_test;
using Pivot = ZndMath::vector2dT<double, 1>;

// Matrices are run through the affine distorter while wrappers around its resample, shear and
// rotate steps count the calls. The tests then check which steps a map needed and compare the
// image with the source or with a direct call of the step. The counters sit behind a shared
// pointer, so a test can read them while the distorter and its copies write them. The remaining
// tests cover refused input, empty function objects and allocations that fail one after another.
struct Counts {
  int resample = 0, shear = 0, rotate = 0;
  double lastAngle = 0, lastFactor = 0;
};

// A distorter whose steps count their calls into `counts` and then run the
// defaults.
CRipAffineDistorter Counting(std::shared_ptr<Counts> counts) {
  CRipAffineDistorter d;
  // The lambda captures the shared pointer by value, so the counters live as long as any copy of
  // the distorter and all copies add to the same object.
  d.SetResampleFunctor([counts](_RS* rs, _RIMAGE* dst, const RECT* clip, const RECT* dr,
                                _RIMAGE* dm, const RECT* dmr, _RIMAGE* src, const RECT* sr,
                                _RIMAGE* sm, const RECT* smr, uint32_t mode, int blend) {
    ++counts->resample;
    return RIPResample(rs, dst, clip, dr, dm, dmr, src, sr, sm, smr, mode, blend);
  });
  d.SetShearFunctor([counts](_RS* rs, _RIMAGE* src, double f, int axis, _RIMAGE** out,
                             unsigned mode, Pivot* pivot) {
    ++counts->shear;
    counts->lastFactor = f;
    return RIPShear(rs, src, f, axis, out, mode, pivot);
  });
  d.SetRotateFunctor(
      [counts](_RS* rs, _RIMAGE* src, double degrees, _RIMAGE** out, unsigned mode, Pivot* pivot) {
        ++counts->rotate;
        // The angle is kept so that a test can repeat the rotation directly with exactly the same
        // double.
        counts->lastAngle = degrees;
        return RIPRotate2(rs, src, degrees, out, mode, pivot);
      });
  return d;
}

class DistorterTest : public Fixture {};

TEST_P(DistorterTest, IdentityRunsNoStep) {
  _RIMAGE* src = Make(Kind{R_IMG_RGB24, 0, "rgb"}, 40, 30, 1);
  ASSERT_NE(src, nullptr);
  auto counts = std::make_shared<Counts>();
  const CRipAffineDistorter d = Counting(counts);
  _RIMAGE* out = nullptr;
  ASSERT_EQ(d(nullptr, src, 1, 0, 0, 1, &out, 2, 2, nullptr), RIP_OK);
  TiledImagePtr keep(out);
  EXPECT_EQ(counts->resample + counts->shear + counts->rotate, 0);
  EXPECT_EQ(Read(out).bytes, Read(src).bytes);
  EXPECT_EQ(out->alpha, nullptr);
  // With an alpha image the copy has one, cut to the coverage's box.
  TiledImagePtr alpha(RIPCreateImageEx2(R_IMG_SOFTMASK, 40, 30, 3780, 3780, 1, nullptr, nullptr));
  Model am = Read(alpha.get());
  std::fill(am.bytes.begin(), am.bytes.end(), 0);
  // Only columns 10 to 29 and rows 5 to 19 are covered, a box of 20 x 15. The result must shrink
  // to that size, and its pixel (0, 0) must be source pixel (10, 5).
  for (int y = 5; y < 20; ++y) {
    for (int x = 10; x < 30; ++x) am.Set(x, y, 200);
  }
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(alpha.get(), am.bytes));
  // release() gives up ownership, so from here on the source image alone refers to the alpha
  // image.
  src->alpha = alpha.release();
  // The edges are inclusive: 0 to 39 and 0 to 29 lay the alpha image over the whole 40 x 30
  // source.
  src->alphaRect = RECT{0, 29, 39, 0};
  Pivot pivot{12, 7};
  ASSERT_EQ(d(nullptr, src, 1, 0, 0, 1, &out, 2, 2, &pivot), RIP_OK);
  TiledImagePtr keep2(out);
  ASSERT_NE(out->alpha, nullptr);
  EXPECT_EQ(out->width, 20);
  EXPECT_EQ(out->height, 15);
  EXPECT_EQ(Read(out).Get(0, 0), Read(src).Get(10, 5));
  // The pivot moves with the cut: (12 - 10, 7 - 5) = (2, 2).
  EXPECT_EQ(pivot, (Pivot{2, 2}));
}

TEST_P(DistorterTest, MirrorMapMirrorsTheArea) {
  _RIMAGE* src = Make(Kind{R_IMG_GRAY8, 0, "gray"}, 50, 20, 2);
  ASSERT_NE(src, nullptr);
  auto counts = std::make_shared<Counts>();
  _RIMAGE* out = nullptr;
  ASSERT_EQ(Counting(counts)(nullptr, src, -1, 0, 0, 1, &out, 0, 1, nullptr), RIP_OK);
  TiledImagePtr keep(out);
  // The mirror goes through the rotate function object although it is no pure rotation, so a
  // replacement for that step has to serve this map too.
  EXPECT_EQ(counts->rotate, 1);
  EXPECT_EQ(counts->shear, 0);
  EXPECT_EQ(counts->resample, 0);
  const Model s = Read(src), m = Read(out);
  ASSERT_EQ(m.width, 50);
  ASSERT_EQ(m.height, 20);
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 50; ++x) ASSERT_EQ(m.Get(x, y), s.Get(49 - x, y)) << x << "," << y;
  }
}

TEST_P(DistorterTest, ScalingRunsTheResamplerAlone) {
  _RIMAGE* src = Make(Kind{R_IMG_RGB24, 0, "rgb"}, 10, 10, 3);
  ASSERT_NE(src, nullptr);
  auto counts = std::make_shared<Counts>();
  _RIMAGE* out = nullptr;
  Pivot pivot{3, 4};
  ASSERT_EQ(Counting(counts)(nullptr, src, 2, 0, 0, 2, &out, 0, 1, &pivot), RIP_OK);
  TiledImagePtr keep(out);
  EXPECT_EQ(counts->resample, 1);
  EXPECT_EQ(counts->shear + counts->rotate, 0);
  EXPECT_EQ(out->width, 20);
  EXPECT_EQ(out->height, 20);
  // The pivot is carried through the map: (3, 4) scaled by 2 is (6, 8).
  EXPECT_EQ(pivot, (Pivot{6, 8}));
  // Point sampling doubles each pixel.
  const Model s = Read(src), m = Read(out);
  for (int y = 0; y < 20; ++y) {
    // Integer division pairs the pixels: columns 0 and 1 read source column 0, columns 2 and 3
    // read column 1.
    for (int x = 0; x < 20; ++x) ASSERT_EQ(m.Get(x, y), s.Get(x / 2, y / 2)) << x << "," << y;
  }
}

TEST_P(DistorterTest, RotationMapRunsNoShear) {
  _RIMAGE* src = Make(Kind{R_IMG_RGB24, 0, "rgb"}, 60, 40, 4);
  ASSERT_NE(src, nullptr);
  const double t = 25.0 * 3.14159265358979323846 / 180.0;
  auto counts = std::make_shared<Counts>();
  _RIMAGE* out = nullptr;
  ASSERT_EQ(Counting(counts)(nullptr, src, std::cos(t), -std::sin(t), std::sin(t), std::cos(t),
                             &out, 2, 1, nullptr),
            RIP_OK);
  TiledImagePtr keep(out);
  EXPECT_EQ(counts->shear, 0);
  EXPECT_EQ(counts->resample, 0);
  EXPECT_EQ(counts->rotate, 1);
  // The distorter gets only the four matrix entries and has to recover the angle from them, hence
  // a tolerance instead of equality.
  EXPECT_NEAR(counts->lastAngle, 25.0, 1e-9);
  // The same as the rotation itself.
  _RIMAGE* direct = nullptr;
  // Passing the recorded angle rather than 25.0 keeps rounding in the recovered angle out of the
  // byte comparison.
  ASSERT_EQ(RIPRotate2(nullptr, src, counts->lastAngle, &direct, 2, nullptr), RIP_OK);
  TiledImagePtr keep2(direct);
  EXPECT_EQ(Read(out).bytes, Read(direct).bytes);
  // A general map runs all three; the default entry point gives the same.
  auto all = std::make_shared<Counts>();
  _RIMAGE* a = nullptr;
  _RIMAGE* b = nullptr;
  // This matrix is neither diagonal nor a rotation: its columns (1.5, 0.3) and (0.4, 0.8) have the
  // dot product 0.84, so they are not perpendicular and a shear is needed.
  ASSERT_EQ(Counting(all)(nullptr, src, 1.5, 0.4, 0.3, 0.8, &a, 2, 2, nullptr), RIP_OK);
  ASSERT_EQ(RIPAffineDistort2(nullptr, src, 1.5, 0.4, 0.3, 0.8, &b, 2, 2, nullptr), RIP_OK);
  TiledImagePtr ka(a), kb(b);
  EXPECT_EQ(all->resample, 1);
  EXPECT_EQ(all->shear, 1);
  EXPECT_EQ(all->rotate, 1);
  EXPECT_EQ(Read(a).bytes, Read(b).bytes);
  EXPECT_TRUE(transform_test::NoTileLocked(a));
  EXPECT_TRUE(transform_test::NoTileLocked(src));
}

TEST_P(DistorterTest, FloatSourcesComeBackAsFloat) {
  TiledImagePtr src(RIPCreateImageEx2(R_IMG_FLOAT32, 30, 20, 3780, 3780, 1, nullptr, nullptr));
  ASSERT_NE(src, nullptr);
  // The value range belongs to the image and not to its pixels, so it has to be carried over to
  // the result separately.
  src->minFloat = -2.0f;
  src->maxFloat = 6.0f;
  CLR_COLORSPEC grey = CLR_COLORSPEC::MakeGRAY(128);
  ASSERT_EQ(RIPClearImage(nullptr, src.get(), &grey), 1);
  _RIMAGE* out = nullptr;
  ASSERT_EQ(RIPAffineDistort2(nullptr, src.get(), 2, 0, 0, 2, &out, 0, 1, nullptr), RIP_OK);
  TiledImagePtr keep(out);
  EXPECT_EQ(out->type, uint32_t{R_IMG_FLOAT32});
  EXPECT_EQ(out->minFloat, -2.0f);
  EXPECT_EQ(out->maxFloat, 6.0f);
  EXPECT_EQ(out->width, 60);
}

TEST_P(DistorterTest, RefusalsAndEmptyFunctors) {
  _RIMAGE* src = Make(Kind{R_IMG_RGB24, 0, "rgb"}, 20, 20, 5);
  ASSERT_NE(src, nullptr);
  // Out starts as a non-null value that is no image, so a null after the first refused map shows
  // that the call itself wrote it.
  _RIMAGE* out = reinterpret_cast<_RIMAGE*>(&src);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double a, b, c, d;
  } bad[] = {{1, 2, 2, 4}, {0, 0, 0, 0}, {nan, 0, 0, 1}, {1, 0, 0, INFINITY}};
  // The maps are a singular one (1 * 4 - 2 * 2 = 0), the zero matrix, one with a NaN and one with
  // an infinity.
  for (const Case& c : bad) {
    EXPECT_EQ(RIPAffineDistort2(nullptr, src, c.a, c.b, c.c, c.d, &out, 0, 1, nullptr),
              RIP_ERR_INVALID_ARGUMENT);
    EXPECT_EQ(out, nullptr);
  }
  EXPECT_EQ(RIPAffineDistort2(nullptr, nullptr, 1, 0, 0, 1, &out, 0, 1, nullptr),
            RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPAffineDistort2(nullptr, src, 1, 0, 0, 1, nullptr, 0, 1, nullptr),
            RIP_ERR_INVALID_ARGUMENT);
  // An empty rotation throws when it is needed, and only then.
  CRipAffineDistorter d;
  d.SetRotateFunctor(CRipAffineDistorter::RotateFunctor());
  // A pure scaling never reaches the rotate step, so the empty function object does no harm here.
  EXPECT_EQ(d(nullptr, src, 2, 0, 0, 2, &out, 0, 1, nullptr), RIP_OK);
  TiledImagePtr keep(out);
  // A quarter turn needs the rotate step; calling an empty std::function throws, and the exception
  // passes through the distorter to the caller.
  EXPECT_THROW(d(nullptr, src, 0, -1, 1, 0, &out, 0, 1, nullptr), std::bad_function_call);
  EXPECT_TRUE(transform_test::NoTileLocked(src));
  // Copies call copies of the functors.
  auto counts = std::make_shared<Counts>();
  const CRipAffineDistorter original = Counting(counts);
  CRipAffineDistorter copy(original), assigned;
  assigned = original;
  CRipAffineDistorter moved(std::move(copy));
  _RIMAGE* r = nullptr;
  ASSERT_EQ(moved(nullptr, src, 0, -1, 1, 0, &r, 0, 1, nullptr), RIP_OK);
  TiledImagePtr k1(r);
  ASSERT_EQ(assigned(nullptr, src, 0, -1, 1, 0, &r, 0, 1, nullptr), RIP_OK);
  TiledImagePtr k2(r);
  // One rotation came from the moved object and one from the assigned one; both count into the
  // same counters.
  EXPECT_EQ(counts->rotate, 2);
}

TEST_P(DistorterTest, EveryAllocationFailingInTurn) {
  _RIMAGE* src = Make(Kind{R_IMG_RGB24, 0, "rgb"}, 90, 70, 6);
  ASSERT_NE(src, nullptr);
  TiledImagePtr alpha(RIPCreateImageEx2(R_IMG_SOFTMASK, 80, 60, 3780, 3780, 1, nullptr, nullptr));
  ASSERT_NE(alpha, nullptr);
  Model am = Read(alpha.get());
  std::fill(am.bytes.begin(), am.bytes.end(), 180);
  ASSERT_TRUE(qmkrip_test::WriteImagePixels(alpha.get(), am.bytes));
  src->alpha = alpha.release();
  // With inclusive edges this is 84 - 5 + 1 = 80 by 64 - 5 + 1 = 60, the size of the alpha image.
  src->alphaRect = RECT{5, 64, 84, 5};
  struct Call {
    const char* name;
    // The lambdas below capture nothing, which is what lets them convert to a plain function
    // pointer.
    RIPErrorCodeType (*run)(_RIMAGE* src, _RIMAGE** out);
  } calls[] = {
      {"rotate2 30",
       [](_RIMAGE* s, _RIMAGE** o) { return RIPRotate2(nullptr, s, 30, o, 2, nullptr); }},
      {"rotate2 200",
       [](_RIMAGE* s, _RIMAGE** o) { return RIPRotate2(nullptr, s, 200, o, 1, nullptr); }},
      {"rotate2 90",
       [](_RIMAGE* s, _RIMAGE** o) { return RIPRotate2(nullptr, s, 90, o, 0, nullptr); }},
      {"distort2",
       [](_RIMAGE* s, _RIMAGE** o) {
         return RIPAffineDistort2(nullptr, s, -1.3, 0.4, 0.3, 0.9, o, 2, 2, nullptr);
       }},
  };
  for (const Call& c : calls) {
    SCOPED_TRACE(c.name);
    bool finished = false;
    // Each pass lets i allocations succeed and fails the next one. If a run needs three, passes 0
    // to 2 hit a failure, and pass 3 leaves the failure unused and ends the loop.
    for (int i = 0; i < 400 && !finished; ++i) {
      // A failing call must overwrite this value with null, because keep takes over whatever out
      // holds afterwards.
      _RIMAGE* out = reinterpret_cast<_RIMAGE*>(&src);
      FailAllocations(1, i);
      const RIPErrorCodeType r = c.run(src, &out);
      // The pending count has to be read before the next line resets it, and the reset has to come
      // before the checks, which may allocate themselves.
      finished = PendingAllocationFailures() != 0;
      FailAllocations(0);
      TiledImagePtr keep(out);
      EXPECT_TRUE(transform_test::NoTileLocked(src));
      if (finished) {
        EXPECT_EQ(r, RIP_OK);
      } else if (r != RIP_OK) {
        EXPECT_EQ(out, nullptr);
      }
    }
    // Running into the limit of 400 would mean that the later allocations were never tried.
    EXPECT_TRUE(finished);
  }
}

QMKRIP_INSTANTIATE_TILED(DistorterTest);

}  // namespace

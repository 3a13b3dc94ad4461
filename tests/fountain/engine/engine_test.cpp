// The fill engine: refused arguments, clipping, chunks, tiles and the state
// record.
#include <gtest/gtest.h>

#include <random>

#include "core/alloc/alloc.h"
#include "core/simd/instruction_level.h"
#include "core/tiles/tile_manager.h"
#include "fountain/fountain_test_util.h"
#include "qmkrip/render_state.h"

namespace {

using namespace fountain_test;
using qmkrip_test::ReadImagePixels;
using VectorFountain::FountainFillState;

// The fill engine is checked over these kinds by comparing bytes. A test fills an image in one
// call and compares it with the same fill made another way: clipped, through a moved state, chunk
// by chunk, or into another memory set-up. For refusals and failed allocations, a snapshot taken
// beforehand has to match afterwards. Failure injection, the instruction level and the tile lock
// counters are shared by the whole process, so the tests reset them around the calls they measure.
constexpr ClrFountainFillType kKinds[] = {CLR_FOUNTAIN_LINEAR, CLR_FOUNTAIN_RADIAL,
                                          CLR_FOUNTAIN_CONICAL, CLR_FOUNTAIN_SQUARE};

class FountainEngineTest : public qmkrip_test::LibraryTest {};

TEST_F(FountainEngineTest, RefusedArgumentsTouchNoPixel) {
  const CLR_FOUNTCOLOR_ARRAY colours = RgbStops();
  auto image = BufferImage(R_IMG_RGB24, 30, 20);
  auto bw = BufferImage(R_IMG_BW1, 30, 20);
  // One snapshot serves all the refused calls below: a pixel written by any of them would show in
  // the comparison at the end.
  const auto before = ReadImagePixels(image.get());
  const RECT rect{2, 15, 25, 3}, outside{40, 60, 50, 30};
  const Point p0{10, 10}, p1{20, 12}, p2{8, 18};
  for (ClrFountainFillType kind : kKinds) {
    // Each call spoils one argument of an otherwise valid fill. Here p1 equals p0, so the fountain
    // has no direction; then follow no rectangle, one wholly outside the image, no image, a
    // one-bit image and a coordinate that is not a number.
    EXPECT_EQ(RIPVectorFountainFill(nullptr, kind, colours, 0, image.get(), &rect, p0, p0, p2, 0),
              0);
    EXPECT_EQ(RIPVectorFountainFill(nullptr, kind, colours, 0, image.get(), nullptr, p0, p1, p2, 0),
              0);
    EXPECT_EQ(
        RIPVectorFountainFill(nullptr, kind, colours, 0, image.get(), &outside, p0, p1, p2, 0), 0);
    EXPECT_EQ(RIPVectorFountainFill(nullptr, kind, colours, 0, nullptr, &rect, p0, p1, p2, 0), 0);
    EXPECT_EQ(RIPVectorFountainFill(nullptr, kind, colours, 0, bw.get(), &rect, p0, p1, p2, 0), 0);
    EXPECT_EQ(RIPVectorFountainFill(nullptr, kind, colours, 0, image.get(), &rect,
                                    {std::nan(""), 10}, p1, p2, 0),
              0);
    for (uint32_t rop : {42u, 6u}) {
      _RS* rs = RIPCreateRS();
      RIPSetROP(rs, rop);
      EXPECT_EQ(RIPVectorFountainFill(rs, kind, colours, 0, image.get(), &rect, p0, p1, p2, 0), 0);
      RIPDestroyRS(rs);
    }
    _RS* rs = RIPCreateRS();
    // Raster operation 0 is accepted in the next test, so it is the opacity of 254 that causes
    // this refusal.
    RIPSetROP(rs, 0);
    RIPSetOpacity(rs, 254);
    EXPECT_EQ(RIPVectorFountainFill(rs, kind, colours, 0, image.get(), &rect, p0, p1, p2, 0), 0);
    RIPDestroyRS(rs);
  }
  for (int kind : {0, 5, 0x10005}) {
    EXPECT_EQ(RIPVectorFountainFill(nullptr, static_cast<ClrFountainFillType>(kind), colours, 0,
                                    image.get(), &rect, p0, p1, p2, 0),
              0);
  }
  CLR_FOUNTCOLOR_ARRAY none;
  EXPECT_EQ(RIPVectorFountainFill(nullptr, CLR_FOUNTAIN_LINEAR, none, 0, image.get(), &rect, p0, p1,
                                  p2, 0),
            0);
  // Mirrored repeat of one colour has no conical period.
  EXPECT_EQ(RIPVectorFountainFill(nullptr, CLR_FOUNTAIN_CONICAL, colours, 1, image.get(), &rect, p0,
                                  p1, p2, 1),
            0);
  // The mirrored conical fill above has 2 * 1 - 2 = 0 bands, which is why it is refused. Like the
  // other refusals it must leave the image as it was.
  EXPECT_EQ(ReadImagePixels(image.get()), before);
  EXPECT_EQ(RIPFountainFillDrawChunk(nullptr, &rect), 0);
}

TEST_F(FountainEngineTest, OverprintFillsAsCopyAndRectanglesAreClipped) {
  const CLR_FOUNTCOLOR_ARRAY colours = RgbStops();
  for (ClrFountainFillType kind : kKinds) {
    auto a = BufferImage(R_IMG_RGB24, 30, 20), b = BufferImage(R_IMG_RGB24, 30, 20);
    auto c = BufferImage(R_IMG_RGB24, 30, 20);
    _RS* copy = RIPCreateRS();
    _RS* overprint = RIPCreateRS();
    RIPSetROP(copy, 0);
    RIPSetROP(overprint, 37);
    // The large rectangle reaches past the image on all four sides and must give the same pixels
    // as the exact one. The points stay the same, so clipping must not shift the colours.
    const RECT big{-10, 100, 100, -10}, whole{0, 19, 29, 0};
    ASSERT_EQ(
        RIPVectorFountainFill(copy, kind, colours, 5, a.get(), &big, {12, 9}, {20, 13}, {9, 17}, 2),
        1);
    ASSERT_EQ(RIPVectorFountainFill(overprint, kind, colours, 5, b.get(), &big, {12, 9}, {20, 13},
                                    {9, 17}, 2),
              1);
    ASSERT_EQ(RIPVectorFountainFill(nullptr, kind, colours, 5, c.get(), &whole, {12, 9}, {20, 13},
                                    {9, 17}, 2),
              1);
    // The first comparison covers the raster operation, since both images use the large rectangle.
    // The second covers the clipping, and also shows that no render state fills like a plain copy.
    EXPECT_EQ(ReadImagePixels(a.get()), ReadImagePixels(b.get()));
    EXPECT_EQ(ReadImagePixels(a.get()), ReadImagePixels(c.get()));
    RIPDestroyRS(copy);
    RIPDestroyRS(overprint);
  }
}

TEST_F(FountainEngineTest, HeaderWithoutPixelsFailsTheChunk) {
  // A header describes an image without holding its pixels. Type, rectangle and points are all
  // valid, so the fill gets as far as drawing before it returns 0.
  qmkrip_test::TiledImagePtr header(RIPCreateImageHeader(R_IMG_GRAY8, 16, 16, 3780, 3780, nullptr));
  ASSERT_NE(header, nullptr);
  const RECT rect{0, 15, 15, 0};
  EXPECT_EQ(RIPVectorFountainFill(nullptr, CLR_FOUNTAIN_LINEAR, GrayStops(0, 255), 0, header.get(),
                                  &rect, {4, 4}, {9, 9}, {}, 0),
            0);
}

TEST_F(FountainEngineTest, MovedStateKeepsNothing) {
  auto image = BufferImage(R_IMG_GRAY8, 40, 40);
  const CLR_FOUNTCOLOR_ARRAY colours = GrayStops(0, 255);
  const RECT rect{0, 39, 39, 0};
  for (ClrFountainFillType kind : kKinds) {
    FountainFillState state;
    ASSERT_EQ(VectorFountain::SetupFountainFill(state, nullptr, kind, colours, 0, image.get(),
                                                &rect, {20, 20}, {30, 25}, {14, 33}, 4),
              1);
    // Moves twice, once by construction and once by assignment, so both ways are covered. Both
    // sources must end up empty, or two states would hold the same tables.
    FountainFillState moved(std::move(state));
    FountainFillState assigned;
    assigned = std::move(moved);
    for (const FountainFillState* s : {&state, &moved}) {
      EXPECT_TRUE(s->ramps.empty());
      EXPECT_EQ(s->conicalRamp, nullptr);
      for (const auto& table : s->octantTables) EXPECT_TRUE(table.empty());
    }
    // Conical states keep their colours in conicalRamp, the other kinds in ramps, so exactly one
    // of the two is filled for each kind.
    EXPECT_EQ(assigned.ramps.empty(), kind == CLR_FOUNTAIN_CONICAL);
    EXPECT_EQ(assigned.conicalRamp != nullptr, kind == CLR_FOUNTAIN_CONICAL);
    // The moved state draws as a fresh one.
    auto a = BufferImage(R_IMG_GRAY8, 40, 40);
    // The state draws into whatever image it points at. The new one has the size and type used at
    // set-up, so the prepared area still fits.
    assigned.image = a.get();
    // A null rectangle draws the whole prepared area.
    ASSERT_EQ(RIPFountainFillDrawChunk(&assigned, nullptr), 1);
    auto b = BufferImage(R_IMG_GRAY8, 40, 40);
    ASSERT_EQ(RIPVectorFountainFill(nullptr, kind, colours, 0, b.get(), &rect, {20, 20}, {30, 25},
                                    {14, 33}, 4),
              1);
    EXPECT_EQ(ReadImagePixels(a.get()), ReadImagePixels(b.get()));
  }
}

// Each allocation of a fill made to fail in turn: the fill fails with 0 and
// touches no pixel (leaks show under AddressSanitizer).
TEST_F(FountainEngineTest, FailedAllocationsFailTheFillCleanly) {
  const CLR_FOUNTCOLOR_ARRAY colours = RgbStops();
  const RECT rect{0, 39, 59, 0};
  for (ClrFountainFillType kind : kKinds) {
    auto image = BufferImage(R_IMG_RGB24, 60, 40);
    const auto before = ReadImagePixels(image.get());
    int failures = 0;
    // Lets k allocations succeed and fails the next one, so each round breaks the fill one
    // allocation later. The limit of 100 only stops the loop from running on for ever.
    for (int k = 0; k < 100; ++k) {
      FailAllocations(1, k);
      const int result = RIPVectorFountainFill(nullptr, kind, colours, 0, image.get(), &rect,
                                               {30, 20}, {41, 27}, {22, 33}, 4);
      // Has to be read before the next line clears the counter. Zero pending means the failure was
      // used up during the fill.
      const bool injected = PendingAllocationFailures() == 0;
      FailAllocations(0);
      // The fill finished before reaching allocation k, so every earlier one has had its turn.
      // This undisturbed run has to succeed, and it ends the loop.
      if (!injected) {
        EXPECT_EQ(result, 1);
        break;
      }
      ASSERT_EQ(result, 0) << k;
      ASSERT_EQ(ReadImagePixels(image.get()), before) << k;
      ++failures;
    }
    // A kind for which no failure was ever injected would pass the loop without testing anything.
    EXPECT_GE(failures, 1) << kind;
  }
}

// The vector kernels give the bytes of the plain ones, tails included, also
// for parameters far outside the ramp and on the square's diagonals.
TEST_F(FountainEngineTest, InstructionLevelsGiveTheSameBytes) {
  const CLR_FOUNTCOLOR_ARRAY colours = RgbStops();
  // The area is 87 by 61 pixels. An odd width cannot be split evenly into vectors of 2, 4 or 8
  // pixels, so the code for the remaining pixels runs too.
  const RECT rect{0, 60, 86, 0};
  // The second linear case has points only 0.4 apart, so at row 60 the parameter is already about
  // 30 / 0.4 = 75 times the length of the ramp. The second radial case has its centre outside the
  // image.
  const struct {
    ClrFountainFillType kind;
    Point p0, p1, p2;
  } cases[] = {
      {CLR_FOUNTAIN_LINEAR, {40.5, 30.25}, {47.1, 35.3}, {}},
      {CLR_FOUNTAIN_LINEAR, {40, 30}, {40.001, 30.4}, {}},
      {CLR_FOUNTAIN_RADIAL, {40.5, 30.25}, {61.1, 35.3}, {30.2, 52.7}},
      {CLR_FOUNTAIN_RADIAL, {-20, 90}, {-10, 90}, {-20, 95}},
      {CLR_FOUNTAIN_SQUARE, {40, 30}, {50, 30}, {40, 40}},
      {CLR_FOUNTAIN_SQUARE, {40.5, 30.25}, {61.1, 35.3}, {30.2, 52.7}},
  };
  for (const auto& c : cases) {
    for (uint32_t type : {uint32_t(R_IMG_RGB24), uint32_t(R_IMG_RGB48), uint32_t(R_IMG_GRAY8)}) {
      for (unsigned flags : {0u, 1u, 6u}) {
        std::vector<uint8_t> bytes[2];
        for (int level = 0; level < 2; ++level) {
          // The first pass is held to the baseline, the second may use the highest level.
          // Everything else is the same, so any difference comes from the kernels.
          SetMaxInstructionLevel(level == 0 ? RInstructionLevel::kBaseline
                                            : kHighestInstructionLevel);
          auto image = BufferImage(type, 87, 61);
          EXPECT_EQ(RIPVectorFountainFill(nullptr, c.kind, colours, 0, image.get(), &rect, c.p0,
                                          c.p1, c.p2, flags),
                    1);
          bytes[level] = ReadImagePixels(image.get());
        }
        // The limit outlives the loop, so it is put back before the next case and for the tests
        // that follow.
        SetMaxInstructionLevel(kHighestInstructionLevel);
        EXPECT_EQ(bytes[0], bytes[1]) << c.kind << " type " << type << " flags " << flags;
      }
    }
  }
}

// ---------------------------------------------------------------------------
// Tiles.

class FountainTiledTest : public qmkrip_test::TiledTest {};

// Every kind on every accepted type, the three repeat modes, smoothing on
// and off: the same bytes in every memory set-up as into one buffer, and a
// state drawn chunk by chunk gives the bytes of one fill.
TEST_P(FountainTiledTest, EveryKindAndTypeMatchesTheOneBufferFill) {
  const uint32_t types[] = {R_IMG_RGB24,  R_IMG_CMYK32, R_IMG_GRAY8, R_IMG_LAB24,  R_IMG_RGB48,
                            R_IMG_GRAY16, R_IMG_RGBA32, R_IMG_SPOT8, R_IMG_BGRA32, R_IMG_SOFTMASK};
  const CLR_FOUNTCOLOR_ARRAY colours = RgbStops();
  const int32_t w = 300, h = 140;
  const RECT whole{0, h - 1, w - 1, 0};
  // A fixed seed gives the same chunks on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (uint32_t type : types) {
    for (ClrFountainFillType kind : kKinds) {
      for (unsigned flags : {0u, 1u, 2u, 4u, 5u, 6u}) {
        SCOPED_TRACE(testing::Message()
                     << "type " << type << " kind " << kind << " flags " << flags);
        const Point p0{131.4, 66.5}, p1{170.2, 80.1}, p2{120.3, 101.7};
        // The reference goes into one buffer, while NewImage below follows the memory set-up of
        // the test parameter.
        auto reference = BufferImage(type, w, h, 0);
        ASSERT_EQ(RIPVectorFountainFill(nullptr, kind, colours, 9, reference.get(), &whole, p0, p1,
                                        p2, flags),
                  1);
        const auto want = ReadImagePixels(reference.get());
        auto image = NewImage(type, w, h);
        ASSERT_NE(image, nullptr);
        ASSERT_EQ(RIPVectorFountainFill(nullptr, kind, colours, 9, image.get(), &whole, p0, p1, p2,
                                        flags),
                  1);
        EXPECT_EQ(ReadImagePixels(image.get()), want);
        // Chunks over random rectangles, then the rest.
        auto chunked = NewImage(type, w, h);
        FountainFillState state;
        ASSERT_EQ(VectorFountain::SetupFountainFill(state, nullptr, kind, colours, 9, chunked.get(),
                                                    &whole, p0, p1, p2, flags),
                  1);
        for (int i = 0; i < 6; ++i) {
          const int32_t x0 = int32_t(random() % w), x1 = int32_t(random() % w);
          const int32_t y0 = int32_t(random() % h), y1 = int32_t(random() % h);
          // The smaller and larger coordinates are sorted into the left, top, right, bottom order.
          // The left edge is moved out by 20 and can fall below 0, so clipping of chunks is tested
          // as well.
          const RECT chunk{std::min(x0, x1) - 20, std::max(y0, y1), std::max(x0, x1),
                           std::min(y0, y1)};
          ASSERT_EQ(RIPFountainFillDrawChunk(&state, &chunk), 1);
        }
        // The bands cover rows 0 to 36, 37 to 73, 74 to 110 and 111 to 139, so every pixel is
        // drawn at least once. Many were already drawn by the random chunks, and drawing them
        // again must give the same bytes.
        for (int32_t y = 0; y < h; y += 37) {
          const RECT band{0, std::min(y + 36, h - 1), w - 1, y};
          ASSERT_EQ(RIPFountainFillDrawChunk(&state, &band), 1);
        }
        EXPECT_EQ(ReadImagePixels(chunked.get()), want);
      }
    }
  }
}

TEST_P(FountainTiledTest, ChunksLockPartTilesForReadingAndWholeTilesWriteOnly) {
  const CLR_FOUNTCOLOR_ARRAY colours = RgbStops();
  auto image = NewImage(R_IMG_RGBA32, 300, 200);
  ASSERT_NE(image, nullptr);
  // A known pattern makes pixels outside the chunk visible: they have to keep it after the partial
  // draw.
  FillBytes(image.get(), 0x33);
  const auto before = ReadImagePixels(image.get());
  const RECT whole{0, 199, 299, 0};
  FountainFillState state;
  ASSERT_EQ(VectorFountain::SetupFountainFill(state, nullptr, CLR_FOUNTAIN_LINEAR, colours, 0,
                                              image.get(), &whole, {150, 100}, {200, 140}, {}, 0),
            1);
  // Misses the area: nothing drawn, success.
  const RECT away{400, 600, 500, 300};
  EXPECT_EQ(RIPFountainFillDrawChunk(&state, &away), 1);
  EXPECT_EQ(ReadImagePixels(image.get()), before);

  const RECT chunk{100, 50, 150, 20};
  // The counters add up over calls, so they are reset right before the draw being measured.
  ResetTileLockCalls();
  ASSERT_EQ(RIPFountainFillDrawChunk(&state, &chunk), 1);
  const TileLockCalls calls = ReadTileLockCalls();
  const bool twoTiles = image->numXTiles > 1;
  // The chunk lies partly in two tiles and covers neither completely. Both must be locked for
  // reading too, or their other pixels would be lost. With a single column of tiles, or no tiles,
  // these counts do not apply.
  if (tiled() && twoTiles) {
    EXPECT_EQ(calls.locks[R_TILELOCK_READWRITE], 2u);
    EXPECT_EQ(calls.locks[R_TILELOCK_WRITEONLY], 0u);
  }
  auto reference = BufferImage(R_IMG_RGBA32, 300, 200, 0);
  ASSERT_EQ(RIPVectorFountainFill(nullptr, CLR_FOUNTAIN_LINEAR, colours, 0, reference.get(), &whole,
                                  {150, 100}, {200, 140}, {}, 0),
            1);
  const auto filled = ReadImagePixels(reference.get());
  const auto after = ReadImagePixels(image.get());
  for (int y = 0; y < 200; ++y) {
    for (int x = 0; x < 300; ++x) {
      // Both ends of the chunk count, so 51 by 31 pixels change. Inside they must equal the full
      // reference fill, which shows that a chunk's colours depend on the position in the fountain
      // and not on the chunk.
      const bool inside = x >= 100 && x <= 150 && y >= 20 && y <= 50;
      ASSERT_EQ(PixelAt(image.get(), after, x, y),
                PixelAt(image.get(), inside ? filled : before, x, y))
          << x << "," << y;
    }
  }
  // The whole image: every tile covered, every lock write-only.
  ResetTileLockCalls();
  ASSERT_EQ(RIPFountainFillDrawChunk(&state, nullptr), 1);
  const TileLockCalls all = ReadTileLockCalls();
  if (tiled() && twoTiles) {
    // Each tile is locked once. Its old content need not be read, because every pixel of it is
    // overwritten.
    EXPECT_EQ(all.locks[R_TILELOCK_WRITEONLY], uint64_t(image->numXTiles) * image->numYTiles);
    EXPECT_EQ(all.locks[R_TILELOCK_READWRITE], 0u);
  }
  EXPECT_EQ(ReadImagePixels(image.get()), filled);
}

TEST_P(FountainTiledTest, ClipRectangleOnlyLimitsTiledImages) {
  const CLR_FOUNTCOLOR_ARRAY colours = RgbStops();
  auto image = NewImage(R_IMG_RGB24, 300, 200);
  ASSERT_NE(image, nullptr);
  FillBytes(image.get(), 0x11);
  const auto before = ReadImagePixels(image.get());
  // The clip rectangle and the fill area do not overlap. Where the clip counts nothing is left to
  // draw, which is a refusal with 0; where it is ignored the fill goes ahead.
  const RECT clip{250, 199, 299, 150}, rect{0, 100, 100, 0};
  ASSERT_EQ(RIPSetClipRect(nullptr, image.get(), &clip), 1);
  const int result = RIPVectorFountainFill(nullptr, CLR_FOUNTAIN_RADIAL, colours, 0, image.get(),
                                           &rect, {50, 50}, {90, 50}, {50, 80}, 0);
  // Asks the image itself how its memory is laid out, since this decides whether the clip
  // rectangle applies.
  if (image->memType == R_MEM_TILED || image->memType == R_MEM_SHARED_TILES) {
    EXPECT_EQ(result, 0);
    EXPECT_EQ(ReadImagePixels(image.get()), before);
  } else {
    EXPECT_EQ(result, 1);
    EXPECT_NE(ReadImagePixels(image.get()), before);
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(FountainTiledTest);

}  // namespace

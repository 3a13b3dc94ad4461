// The row walker: segments, coverage arithmetic, callback order, and the
// set-ups it refuses.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/library_session.h"
#include "core/mask/run_table.h"
#include "core/rowwalker/row_walker.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tiles.h"

namespace {

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;
using MaskPtr = std::unique_ptr<_RMASK, decltype(&RIPDestroyMask)>;

// One row call as the recorder saw it. The coverage bytes are copied out, so the record does not
// depend on how long the walker keeps its buffer. They are widened to int, which makes them print
// as numbers.
struct Segment {
  int x, y, count;
  std::vector<int> coverage;  // empty: fully covered
  // Compares the coverage too, so an empty vector and a vector of 255s differ. The tests rely on
  // this to tell a fully covered piece from a partial piece that happens to hold set bytes.
  bool operator==(const Segment&) const = default;
};

// Lets gtest print the segments of a failed comparison.
std::ostream& operator<<(std::ostream& os, const Segment& s) {
  os << "{" << s.x << "," << s.y << "," << s.count << ",[";
  for (int v : s.coverage) os << v << " ";
  return os << "]}";
}

// Records every callback.
struct Recorder {
  std::vector<Segment> segments;
  // One letter per callback in call order: B for begin, R for row, D for rowDone, E for end.
  std::string events;
  // Counted from 0 over all row calls of the run, not by y. The default -1 never matches, because
  // the index is taken after the segment is stored and is at least 0.
  int stopAtRow = -1;  // the row call that returns 0
  int beginResult = 1;

  // The table holds a plain pointer to this recorder, which must stay in place until the run is
  // over. Leaving out rowDone matters beyond the missing D: the tests show that an unmasked,
  // opaque rectangle then comes as a single row call instead of one per row.
  RROWCALLBACKS Callbacks(bool withRowDone = true) {
    RROWCALLBACKS cb{};
    cb.userData = this;
    cb.begin = [](void* u, const RECT*) {
      auto* r = static_cast<Recorder*>(u);
      r->events += "B";
      return r->beginResult;
    };
    if (withRowDone) cb.rowDone = [](void* u) { static_cast<Recorder*>(u)->events += "D"; };
    cb.row = [](void* u, int x, int y, int count, const uint8_t* coverage) {
      auto* r = static_cast<Recorder*>(u);
      r->events += "R";
      Segment s{x, y, count, {}};
      // A null pointer means fully covered and leaves the vector empty.
      if (coverage) s.coverage.assign(coverage, coverage + count);
      r->segments.push_back(s);
      // The segment is stored before the result is chosen, so the call that stops the run is
      // recorded as well.
      return int(r->segments.size()) - 1 == r->stopAtRow ? 0 : 1;
    };
    cb.end = [](void* u) { static_cast<Recorder*>(u)->events += "E"; };
    return cb;
  }
};

// A soft mask of one row holding `bytes`.
ImagePtr SoftMaskRow(const std::vector<uint8_t>& bytes) {
  // The bytes go to the first tile alone, so the row must fit into it. The longest row used here
  // has 9 pixels.
  ImagePtr soft(RIPCreateImageEx2(R_IMG_SOFTMASK, int(bytes.size()), 1, 0, 0, 1, nullptr, nullptr));
  std::copy(bytes.begin(), bytes.end(), soft->tiles[0][0].data);
  return soft;
}

// Edges are inclusive and in the order left, top, right, bottom: width 5 gives {0, y, 4, y}, and a
// single row has top equal to bottom.
RECT RowRect(int width, int y = 0) { return RECT{0, y, width - 1, y}; }

class RowWalkerTest : public qmkrip_test::LibraryTest {
 protected:
  // Also covers a test that ends between set-up and run. It has to accept walkers that a run has
  // already released and walkers whose set-up was refused.
  void TearDown() override { FreeRowWalker(&walker_); }

  // Walks dstRect with a destination soft mask at the origin.
  int WalkSoftMask(Recorder& rec, const _RS* rs, _RIMAGE* soft, RECT rect) {
    const RROWCALLBACKS cb = rec.Callbacks(false);
    // Spans the whole mask, whereas the rectangle passed in selects the part to walk.
    const RECT softRect = RowRect(soft->width);
    if (!InitRowWalker(&walker_, rs, &cb, &rect, nullptr, nullptr, nullptr, soft, &softRect,
                       nullptr, nullptr, nullptr, nullptr, nullptr)) {
      // Keeps a refused set-up apart from a run that fails with 0.
      return -1;
    }
    return RunRowWalker(&walker_, rs);
  }

  // Zeroed, so that TearDown finds no stray pointers in a test that never sets it up.
  RROWWALKER walker_{};
};

// Divides the product of three coverage bytes by 255 * 255. 128 * 128 * 255 is 64.25 times the
// divisor and gives 64; 100 * 200 * 255 is 78.43 times and gives 78. A factor of 255 leaves the
// product of the other two unchanged in scale.
TEST(Div65025, Anchors) {
  EXPECT_EQ(Div65025(128 * 128 * 255), 64u);
  EXPECT_EQ(Div65025(255 * 255 * 255), 255u);
  EXPECT_EQ(Div65025(0), 0u);
  EXPECT_EQ(Div65025(100 * 200 * 255), 78u);
  EXPECT_EQ(Div65025(255 * 255 * 128), 128u);
}

TEST_F(RowWalkerTest, NoMasksOneCall) {
  Recorder rec;
  const RROWCALLBACKS cb = rec.Callbacks(false);
  // Ten pixels wide and three rows high, 18 to 20. The one call expected below is {0, 0, 10}: it
  // carries neither the position nor the number of rows, so a callback without rowDone must know
  // the rectangle itself.
  const RECT rect{10, 20, 19, 18};
  ASSERT_EQ(InitRowWalker(&walker_, nullptr, &cb, &rect, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(walker_.plain, 1u);
  EXPECT_EQ(RunRowWalker(&walker_, nullptr), 1);
  EXPECT_EQ(rec.events, "BRE");
  EXPECT_EQ(rec.segments, (std::vector<Segment>{{0, 0, 10, {}}}));
  // A run uses the walker up. Each further run needs a new set-up, even with the same arguments.
  EXPECT_EQ(walker_.valid, 0u);
  EXPECT_EQ(RunRowWalker(&walker_, nullptr), 0);  // released

  // A failing callback fails the run.
  Recorder failing;
  // The only row call fails, yet end is still expected, so a callback can release in end what it
  // acquired in begin.
  failing.stopAtRow = 0;
  const RROWCALLBACKS stop = failing.Callbacks(false);
  ASSERT_EQ(InitRowWalker(&walker_, nullptr, &stop, &rect, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(RunRowWalker(&walker_, nullptr), 0);
  EXPECT_EQ(failing.events, "BRE");
}

TEST_F(RowWalkerTest, PlainRowsWithRowDone) {
  Recorder rec;
  const RROWCALLBACKS cb = rec.Callbacks(true);
  // Three pixels wide, rows 5 and 6. With rowDone present the same kind of plain walk reports real
  // coordinates, one row at a time, from the bottom edge upwards.
  const RECT rect{2, 6, 4, 5};
  ASSERT_EQ(InitRowWalker(&walker_, nullptr, &cb, &rect, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(RunRowWalker(&walker_, nullptr), 1);
  EXPECT_EQ(rec.events, "BRDRDE");
  EXPECT_EQ(rec.segments, (std::vector<Segment>{{2, 5, 3, {}}, {2, 6, 3, {}}}));
}

TEST_F(RowWalkerTest, OpacityGivesCoverageRows) {
  _RS* rs = RIPCreateRS();
  ASSERT_NE(rs, nullptr);
  // No mask is involved, but an opacity below 255 needs coverage bytes. The rows therefore come
  // singly even without rowDone, each byte being 255 scaled by 128 / 255, which is 128.
  RIPSetOpacity(rs, 128);
  Recorder rec;
  const RROWCALLBACKS cb = rec.Callbacks(false);
  const RECT rect{0, 1, 2, 0};
  ASSERT_EQ(InitRowWalker(&walker_, rs, &cb, &rect, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(RunRowWalker(&walker_, rs), 1);
  EXPECT_EQ(rec.segments,
            (std::vector<Segment>{{0, 0, 3, {128, 128, 128}}, {0, 1, 3, {128, 128, 128}}}));
  RIPDestroyRS(rs);
}

TEST_F(RowWalkerTest, RunLengthMaskSegments) {
  MaskPtr mask(RIPCreateMask(10, 2), &RIPDestroyMask);
  // Row 0 is left as created and turns out fully set. Row 1 lies one above the mask's bottom edge,
  // at y 51.
  RLEROW& row = mask->runs->rows[1];
  // Makes room only; the count is set by hand once the runs are filled in.
  ASSERT_TRUE(GrowRunArray(&row, 3));
  // The three lengths add up to the mask width, 3 + 4 + 3 = 10. The set run starts at column 3, so
  // it is reported at x 100 + 3 = 103.
  row.runs[0] = RLERUN{RLE_CLEAR, 3, nullptr, 0};
  row.runs[1] = RLERUN{RLE_SET, 4, nullptr, 0};
  row.runs[2] = RLERUN{RLE_CLEAR, 3, nullptr, 0};
  row.count = 3;
  Recorder rec;
  const RROWCALLBACKS cb = rec.Callbacks(true);
  // The mask lies at (100, 50); the rectangle covers it and more.
  const RECT rect{90, 60, 120, 40}, maskRect{100, 51, 109, 50};
  ASSERT_EQ(InitRowWalker(&walker_, nullptr, &cb, &rect, nullptr, mask.get(), &maskRect, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(RunRowWalker(&walker_, nullptr), 1);
  EXPECT_EQ(rec.segments, (std::vector<Segment>{{100, 50, 10, {}}, {103, 51, 4, {}}}));
  // Two D's, one for each row shared with the mask. The other 19 rows of the rectangle cause no
  // callback.
  EXPECT_EQ(rec.events, "BRDRDE");
}

TEST_F(RowWalkerTest, MissedMaskRectangleCallsNothing) {
  MaskPtr mask(RIPCreateMask(10, 10), &RIPDestroyMask);
  Recorder rec;
  const RROWCALLBACKS cb = rec.Callbacks(true);
  // The two rectangles have no pixel in common. That is no error: set-up and run both succeed, but
  // not even begin and end are called.
  const RECT rect{0, 5, 5, 0}, maskRect{50, 59, 59, 50};
  ASSERT_EQ(InitRowWalker(&walker_, nullptr, &cb, &rect, nullptr, mask.get(), &maskRect, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(RunRowWalker(&walker_, nullptr), 1);
  EXPECT_EQ(rec.events, "");
}

TEST_F(RowWalkerTest, ScanExamples) {
  // Eight set bytes are the shortest stretch that is split off from a neighbouring partial byte as
  // a fully covered piece.
  const std::vector<uint8_t> s8(8, 255);
  std::vector<uint8_t> setThenPartial = s8, partialThenSet = {128};
  setThenPartial.push_back(128);
  partialThenSet.insert(partialThenSet.end(), s8.begin(), s8.end());
  // In order: five set bytes stay in one piece with the partial byte after them; eight are split
  // off before it, and likewise after it; clear bytes separate pieces, and two set bytes standing
  // alone are a full piece despite being fewer than eight; a clear row gives no call and still
  // succeeds.
  const struct {
    std::vector<uint8_t> bytes;
    std::vector<Segment> segments;
  } cases[] = {
      {{255, 255, 255, 255, 255, 128, 0}, {{0, 0, 6, {255, 255, 255, 255, 255, 128}}}},
      {setThenPartial, {{0, 0, 8, {}}, {8, 0, 1, {128}}}},
      {partialThenSet, {{0, 0, 1, {128}}, {1, 0, 8, {}}}},
      {{0, 0, 9, 0, 255, 255, 0}, {{2, 0, 1, {9}}, {4, 0, 2, {}}}},
      {{0, 0, 0}, {}},
  };
  for (const auto& c : cases) {
    ImagePtr soft = SoftMaskRow(c.bytes);
    Recorder rec;
    ASSERT_EQ(WalkSoftMask(rec, nullptr, soft.get(), RowRect(int(c.bytes.size()))), 1);
    EXPECT_EQ(rec.segments, c.segments);
  }

  // Without scanning, the stretch of each tile is one partial piece.
  _RS* rs = RIPCreateRS();
  // The same bytes gave two pieces above. Now the eight 255s are expected as explicit coverage in
  // front of the 128.
  rs->softMaskScan = 0;
  ImagePtr soft = SoftMaskRow(setThenPartial);
  Recorder rec;
  ASSERT_EQ(WalkSoftMask(rec, rs, soft.get(), RowRect(9)), 1);
  std::vector<int> want(s8.begin(), s8.end());
  want.push_back(128);
  EXPECT_EQ(rec.segments, (std::vector<Segment>{{0, 0, 9, want}}));
  RIPDestroyRS(rs);
}

TEST_F(RowWalkerTest, ScanAcrossTilesAndTileRows) {
  // A soft mask of 2 x 2 tiles of 4 x 1 pixels, without blocks (their locks
  // succeed at once), so the scan moves between tiles and tile rows.
  std::vector<std::vector<uint8_t>> data = {
      {255, 255, 255, 255}, {255, 255, 40, 0}, {0, 0, 0, 0}, {7, 255, 255, 255}};
  std::vector<WVMTileRef> tiles(4);
  for (int i = 0; i < 4; ++i) {
    // Tile i sits in column i % 2 and row i / 2, so tile 3 covers x 4 to 7 at y 1.
    tiles[i].rect = RECT{(i % 2) * 4, i / 2, (i % 2) * 4 + 3, i / 2};
    tiles[i].data = data[i].data();
    tiles[i].bytesPerLine = 4;
  }
  // One pointer per tile row, each to the first of its two neighbouring tiles.
  WVMTileRef* rows[2] = {&tiles[0], &tiles[2]};
  // The image only borrows the tiles and bytes of the vectors above, so it is a plain local and
  // not an ImagePtr, which would try to destroy them.
  _RIMAGE soft{};
  soft.type = R_IMG_SOFTMASK;
  soft.width = 8;
  soft.height = 2;
  soft.bitsPerPlane = 8;
  soft.tileWidth = 4;
  soft.tileHeight = 1;
  soft.numXTiles = soft.numYTiles = 2;
  soft.tiles = rows;
  Recorder rec;
  const RROWCALLBACKS cb = rec.Callbacks(false);
  const RECT rect{0, 1, 7, 0}, softRect{0, 1, 7, 0};
  ASSERT_EQ(InitRowWalker(&walker_, nullptr, &cb, &rect, nullptr, nullptr, nullptr, &soft,
                          &softRect, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  // The four set bytes of tile 0 and the two that start tile 1 are not joined: the piece ends at
  // the tile edge. Tile 2 is clear and yields nothing, so row 1 starts at x 4.
  EXPECT_EQ(RunRowWalker(&walker_, nullptr), 1);
  // Fewer than eight set bytes before a partial byte stay in the partial piece.
  EXPECT_EQ(rec.segments,
            (std::vector<Segment>{
                {0, 0, 4, {}}, {4, 0, 3, {255, 255, 40}}, {4, 1, 4, {7, 255, 255, 255}}}));
}

TEST_F(RowWalkerTest, TwoSoftMasksMultiplyTheirCoverage) {
  ImagePtr dst = SoftMaskRow({128, 128, 255, 0, 200});
  // The two leading zeros lie outside the source rectangle. If its offset were ignored, they would
  // wipe out x 0 and 1.
  ImagePtr src = SoftMaskRow({0, 0, 128, 128, 128, 255, 100});
  Recorder rec;
  const RROWCALLBACKS cb = rec.Callbacks(false);
  // Destination x 0..4 corresponds to source x 2..6.
  const RECT rect = RowRect(5), srcRect{2, 0, 6, 0};
  // Each mask is placed in its own space, the first in destination and the second in source
  // coordinates. At x 3 the destination byte is 0, which cuts the result into two pieces although
  // the source is 255 there.
  const RECT dstSoftRect = RowRect(5), srcSoftRect = RowRect(7);
  ASSERT_EQ(InitRowWalker(&walker_, nullptr, &cb, &rect, &srcRect, nullptr, nullptr, dst.get(),
                          &dstSoftRect, nullptr, nullptr, nullptr, src.get(), &srcSoftRect),
            1);
  EXPECT_EQ(RunRowWalker(&walker_, nullptr), 1);
  // x 0, 1: 128 * 128 -> 64; x 2: 255 * 128 -> 128; x 4: 200 * 100 -> 78.
  EXPECT_EQ(rec.segments, (std::vector<Segment>{{0, 0, 3, {64, 64, 128}}, {4, 0, 1, {78}}}));
}

TEST_F(RowWalkerTest, CallbackStopsEndTheRun) {
  MaskPtr mask(RIPCreateMask(4, 3), &RIPDestroyMask);
  const RECT rect{0, 2, 3, 0}, maskRect{0, 2, 3, 0};
  Recorder stopRow;
  // The second of three rows fails. Its rowDone still follows, then end, and the third row is
  // never reached.
  stopRow.stopAtRow = 1;
  RROWCALLBACKS cb = stopRow.Callbacks(true);
  ASSERT_EQ(InitRowWalker(&walker_, nullptr, &cb, &rect, nullptr, mask.get(), &maskRect, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(RunRowWalker(&walker_, nullptr), 0);
  EXPECT_EQ(stopRow.events, "BRDRDE");

  Recorder stopBegin;
  stopBegin.beginResult = 0;
  // Refilled from the second recorder, since the table carries the recorder's address. A begin
  // that returns 0 skips all rows but not end.
  cb = stopBegin.Callbacks(true);
  ASSERT_EQ(InitRowWalker(&walker_, nullptr, &cb, &rect, nullptr, mask.get(), &maskRect, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(RunRowWalker(&walker_, nullptr), 0);
  EXPECT_EQ(stopBegin.events, "BE");
}

TEST_F(RowWalkerTest, ProgressCancelStopsTheRun) {
  _RS* rs = RIPCreateRS();
  int calls = 0;
  // The counter's address travels through the integer data field. The first two calls return 1 to
  // go on, and the third returns 0 to cancel.
  rs->progressProc = [](unsigned, unsigned, unsigned long long data) {
    return ++*reinterpret_cast<int*>(data) < 3 ? 1 : 0;
  };
  rs->progressData = reinterpret_cast<unsigned long long>(&calls);
  Recorder rec;
  const RROWCALLBACKS cb = rec.Callbacks(true);
  const RECT rect{0, 99, 3, 0};
  ASSERT_EQ(InitRowWalker(&walker_, rs, &cb, &rect, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr),
            1);
  EXPECT_EQ(RunRowWalker(&walker_, rs), 0);
  // How many rows pass between progress calls is left open. Only an early stop out of 100 rows is
  // required, with end as the last callback.
  EXPECT_LT(rec.segments.size(), 100u);
  EXPECT_EQ(rec.events.back(), 'E');
  RIPDestroyRS(rs);
}

TEST_F(RowWalkerTest, RefusedSetUps) {
  MaskPtr mask(RIPCreateMask(10, 10), &RIPDestroyMask);
  _RMASK* empty = CreateEmptyMask(10, 10);
  ImagePtr soft = SoftMaskRow(std::vector<uint8_t>(10, 255));
  Recorder rec;
  const RROWCALLBACKS cb = rec.Callbacks(true);
  RROWCALLBACKS noRow = cb;
  noRow.row = nullptr;
  // The widths are 10 and 11 pixels; source and destination rectangles of different size are
  // refused.
  const RECT rect{0, 0, 9, 0}, wider{0, 0, 10, 0}, maskRect{0, 9, 9, 0};
  // Mask rectangles larger than their masks: the rows would leave them.
  const RECT wide{0, 0, 15, 0}, leaving{0, 9, 19, 0}, softBeyond{0, 0, 12, 0};
  EXPECT_EQ(InitRowWalker(&walker_, nullptr, nullptr, &rect, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(InitRowWalker(&walker_, nullptr, &noRow, &rect, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  EXPECT_EQ(InitRowWalker(&walker_, nullptr, &cb, &rect, &wider, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  // The rectangle fits the mask's 10 x 10 size, so the refusal does not come from the geometry.
  EXPECT_EQ(InitRowWalker(&walker_, nullptr, &cb, &rect, nullptr, empty, &maskRect, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  // The mask rectangle claims 20 columns for a mask that has 10.
  EXPECT_EQ(InitRowWalker(&walker_, nullptr, &cb, &wide, nullptr, mask.get(), &leaving, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  // A mask needs a rectangle that places it.
  EXPECT_EQ(InitRowWalker(&walker_, nullptr, &cb, &rect, nullptr, mask.get(), nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  // The same rule for soft masks: 13 columns are claimed and 10 exist.
  EXPECT_EQ(InitRowWalker(&walker_, nullptr, &cb, &wide, nullptr, nullptr, nullptr, soft.get(),
                          &softBeyond, nullptr, nullptr, nullptr, nullptr, nullptr),
            0);
  // A refused set-up leaves nothing to run, and none of the attempts may have called back, not
  // even begin.
  EXPECT_EQ(RunRowWalker(&walker_, nullptr), 0);
  EXPECT_EQ(rec.events, "");
  RIPDestroyMask(empty);
}

}  // namespace

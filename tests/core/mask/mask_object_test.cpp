// Mask objects: creation, clearing, duplication and destruction.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <initializer_list>
#include <utility>

#include "core/mask/run_table.h"
#include "qmkrip/mask.h"
#include "qmkrip/tiles.h"

namespace {

// Expects every row of `mask` to be one set run of the full width.
void ExpectAllSet(const _RMASK* mask) {
  // A failed ASSERT leaves only this helper, so the calling test carries on after it.
  ASSERT_NE(mask->runs, nullptr);
  const _RLEMASK& table = *mask->runs;
  // A fresh table has source kind 0 and threshold 128. A test that alters the threshold first can
  // therefore use this helper to show that clearing restores it.
  EXPECT_EQ(table.sourceKind, 0u);
  EXPECT_EQ(table.threshold, 128);
  EXPECT_EQ(table.rowCount, mask->height);
  EXPECT_EQ(table.width, static_cast<uint32_t>(mask->width));
  for (int32_t y = 0; y < table.rowCount; ++y) {
    const RLEROW& row = table.rows[y];
    ASSERT_EQ(row.count, 1) << "row " << y;
    EXPECT_EQ(row.length, mask->width);
    EXPECT_GE(row.capacity, row.count);
    EXPECT_EQ(row.runs[0].state, RLE_SET);
    EXPECT_EQ(row.runs[0].length, mask->width);
    EXPECT_EQ(row.runs[0].tile, nullptr);
  }
}

// Rewrites row `y` as the given runs (no data).
void SetRow(_RMASK* mask, int32_t y, std::initializer_list<std::pair<uint16_t, int16_t>> runs) {
  // The lengths given must add up to the mask width, because `row.length` is left as it is.
  RLEROW& row = mask->runs->rows[y];
  // Growing comes first because it may replace the array, so `row.runs` is read only afterwards.
  ASSERT_TRUE(GrowRunArray(&row, static_cast<int32_t>(runs.size())));
  int i = 0;
  for (auto [state, length] : runs) row.runs[i++] = RLERUN{state, length, nullptr, 0};
  row.count = static_cast<int16_t>(runs.size());
}

TEST(MaskObject, NewMaskHasEveryPixelSet) {
  _RMASK* mask = RIPCreateMask(10, 5);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(mask->width, 10);
  EXPECT_EQ(mask->height, 5);
  ExpectAllSet(mask);
  EXPECT_EQ(RIPDestroyMask(mask), 1);
}

TEST(MaskObject, CreateRefusesBadSizes) {
  // Run lengths are 16-bit signed, so widths above 32767 cannot be held.
  const int32_t bad[][2] = {{0, 5}, {5, 0}, {-1, 5}, {5, -3}, {32768, 1}, {INT32_MAX, 1}};
  for (const auto& s : bad) EXPECT_EQ(RIPCreateMask(s[0], s[1]), nullptr) << s[0] << "x" << s[1];
  // The same width limit holds for a mask made without a run table.
  EXPECT_EQ(CreateEmptyMask(32768, 1), nullptr);

  _RMASK* widest = RIPCreateMask(32767, 2);
  ASSERT_NE(widest, nullptr);
  ExpectAllSet(widest);
  RIPDestroyMask(widest);
}

TEST(MaskObject, ClearSetsEveryPixelAgain) {
  _RMASK* mask = RIPCreateMask(10, 3);
  ASSERT_NE(mask, nullptr);
  // The lengths 4 + 2 + 4 fill the 10 pixels of the row, so it stays consistent but is no longer a
  // single set run.
  SetRow(mask, 1, {{RLE_CLEAR, 4}, {RLE_SET, 2}, {RLE_CLEAR, 4}});
  mask->runs->threshold = 0;
  EXPECT_EQ(RIPClearMask(mask), 1);
  ExpectAllSet(mask);

  // A mask without table gets one.
  _RMASK* empty = CreateEmptyMask(7, 2);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->runs, nullptr);
  EXPECT_EQ(RIPClearMask(empty), 1);
  ExpectAllSet(empty);

  // Clearing null is a failure, whereas destroying null counts as success.
  EXPECT_EQ(RIPClearMask(nullptr), 0);
  RIPDestroyMask(mask);
  RIPDestroyMask(empty);
}

TEST(MaskObject, DuplicateCopiesRunsIndependently) {
  _RMASK* mask = RIPCreateMask(10, 3);
  ASSERT_NE(mask, nullptr);
  SetRow(mask, 0, {{RLE_CLEAR, 3}, {RLE_PARTIAL, 5}, {RLE_SET, 2}});
  // The tile lives on the stack and both masks end up pointing at it, so destroying a mask must
  // not free the tiles its runs refer to.
  WVMTileRef tile{};
  mask->runs->rows[0].runs[1].tile = &tile;
  mask->runs->rows[0].runs[1].offset = 77;

  _RMASK* copy = RIPDuplicateMask(mask);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy->runs, nullptr);
  // The copy needs its own table and, further down, its own run array for each row. Sharing either
  // would let an edit of one mask show up in the other.
  EXPECT_NE(copy->runs, mask->runs);
  EXPECT_EQ(copy->width, 10);
  EXPECT_EQ(copy->height, 3);
  for (int32_t y = 0; y < 3; ++y) {
    const RLEROW& a = mask->runs->rows[y];
    const RLEROW& b = copy->runs->rows[y];
    ASSERT_EQ(a.count, b.count);
    EXPECT_EQ(a.length, b.length);
    EXPECT_NE(a.runs, b.runs);
    for (int i = 0; i < a.count; ++i) {
      EXPECT_EQ(a.runs[i].state, b.runs[i].state);
      EXPECT_EQ(a.runs[i].length, b.runs[i].length);
      // Tile pointers are copied as they are: both runs refer to the same tile, and only the runs
      // themselves are duplicated.
      EXPECT_EQ(a.runs[i].tile, b.runs[i].tile);
      EXPECT_EQ(a.runs[i].offset, b.runs[i].offset);
    }
  }
  // Changing the copy leaves the source as it was.
  copy->runs->rows[0].runs[0].state = RLE_SET;
  EXPECT_EQ(mask->runs->rows[0].runs[0].state, RLE_CLEAR);
  RIPDestroyMask(copy);
  RIPDestroyMask(mask);
}

TEST(MaskObject, DuplicateKeepsTheSourceKindAndThreshold) {
  // A table made from a soft mask stays one in the copy.
  _RMASK* mask = RIPCreateMask(4, 2);
  ASSERT_NE(mask, nullptr);
  // The fields are set by hand, so the rows still hold plain set runs and only the two table
  // values are under test.
  mask->runs->sourceKind = 1;
  mask->runs->threshold = 0;
  _RMASK* copy = RIPDuplicateMask(mask);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->runs->sourceKind, 1u);
  EXPECT_EQ(copy->runs->threshold, 0);
  RIPDestroyMask(copy);
  RIPDestroyMask(mask);
}

TEST(MaskObject, DuplicateOfNullOrUnencodedMask) {
  EXPECT_EQ(RIPDuplicateMask(nullptr), nullptr);
  _RMASK* empty = CreateEmptyMask(6, 4);
  ASSERT_NE(empty, nullptr);
  // A mask without a table is a valid source. The copy gets its size and also has no table, so a
  // null `runs` in the result does not mean that duplication failed.
  _RMASK* copy = RIPDuplicateMask(empty);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(copy->width, 6);
  EXPECT_EQ(copy->height, 4);
  EXPECT_EQ(copy->runs, nullptr);
  RIPDestroyMask(copy);
  RIPDestroyMask(empty);
}

TEST(MaskObject, DestroyNullSucceeds) { EXPECT_EQ(RIPDestroyMask(nullptr), 1); }

TEST(MaskObject, ResetRefusesBadSizesAndClearsTheSlot) {
  _RMASK* mask = RIPCreateMask(8, 2);
  ASSERT_NE(mask, nullptr);
  // The width 40000 is above 32767. The refused call still leaves the slot null, so a table
  // pointer read from the mask earlier must not be used after a failure.
  EXPECT_EQ(ResetRLEMask(&mask->runs, 40000, 2, nullptr, 128), 0);
  EXPECT_EQ(mask->runs, nullptr);
  EXPECT_EQ(ResetRLEMask(nullptr, 8, 2, nullptr, 128), 0);
  RIPDestroyMask(mask);
}

TEST(MaskObject, GrowRunArrayAddsTwentyAndKeepsRuns) {
  RLEROW row{};
  // Growth gives the requested count plus twenty: asking for 1 gives 21, and asking for 22 gives
  // 42. A request within the present capacity changes nothing.
  ASSERT_TRUE(GrowRunArray(&row, 1));
  EXPECT_EQ(row.capacity, 21);
  row.runs[0] = RLERUN{RLE_SET, 9, nullptr, 3};
  // The count is set before the next growth, so that the row has one run in use that must survive.
  row.count = 1;
  ASSERT_TRUE(GrowRunArray(&row, 21));  // fits: unchanged
  EXPECT_EQ(row.capacity, 21);
  ASSERT_TRUE(GrowRunArray(&row, 22));
  EXPECT_EQ(row.capacity, 42);
  EXPECT_EQ(row.runs[0].length, 9);
  EXPECT_EQ(row.runs[0].offset, 3u);
  // A request above INT16_MAX is refused, and the row can still be grown afterwards.
  EXPECT_FALSE(GrowRunArray(&row, 40000));
  // 32762 + 20 would be 32782, so the capacity stops at 32767, the largest value the 16-bit field
  // holds.
  ASSERT_TRUE(GrowRunArray(&row, INT16_MAX - 5));
  EXPECT_EQ(row.capacity, INT16_MAX);
  // This row belongs to no mask, so the test has to free the array itself.
  std::free(row.runs);
}

TEST(MaskQueries, BoundingBox) {
  _RMASK* mask = RIPCreateMask(10, 5);
  ASSERT_NE(mask, nullptr);
  RECT box{};
  EXPECT_EQ(RIPGetMaskBBox(&box, mask), 1);
  // The edges are inclusive and `top` is the higher row number: a full 10 x 5 mask gives columns 0
  // to 9 and rows 0 to 4.
  EXPECT_EQ((std::array<int32_t, 4>{box.left, box.top, box.right, box.bottom}),
            (std::array<int32_t, 4>{0, 4, 9, 0}));

  for (int32_t y = 0; y < 5; ++y) SetRow(mask, y, {{RLE_CLEAR, 10}});
  // With no pixel included the call returns 0 and still writes the box, with right below left and
  // top below bottom, so it reads as empty.
  EXPECT_EQ(RIPGetMaskBBox(&box, mask), 0);
  EXPECT_EQ((std::array<int32_t, 4>{box.left, box.top, box.right, box.bottom}),
            (std::array<int32_t, 4>{0, -1, -1, 0}));

  // Partial runs count as included; leading and trailing clear runs do not.
  SetRow(mask, 1, {{RLE_CLEAR, 3}, {RLE_PARTIAL, 2}, {RLE_CLEAR, 5}});
  // Row 1 covers columns 3 to 4, and row 3 covers column 1 and columns 4 to 7. Together they span
  // columns 1 to 7 and rows 1 to 3.
  SetRow(mask, 3, {{RLE_CLEAR, 1}, {RLE_SET, 1}, {RLE_CLEAR, 2}, {RLE_SET, 4}, {RLE_CLEAR, 2}});
  mask->runs->rows[4].count = 0;  // a row without runs is skipped
  EXPECT_EQ(RIPGetMaskBBox(&box, mask), 1);
  EXPECT_EQ((std::array<int32_t, 4>{box.left, box.top, box.right, box.bottom}),
            (std::array<int32_t, 4>{1, 3, 7, 1}));

  EXPECT_EQ(RIPGetMaskBBox(nullptr, mask), 0);
  EXPECT_EQ(RIPGetMaskBBox(&box, nullptr), 0);
  RIPDestroyMask(mask);
}

TEST(MaskQueries, PixelTestAndInversion) {
  _RMASK* mask = RIPCreateMask(10, 2);
  ASSERT_NE(mask, nullptr);
  SetRow(mask, 0, {{RLE_CLEAR, 3}, {RLE_PARTIAL, 2}, {RLE_SET, 5}});
  // Columns 3 and 4 are partial and read as off, although the bounding box counts such runs as
  // included.
  const int row0[10] = {0, 0, 0, 0, 0, 1, 1, 1, 1, 1};
  for (int x = 0; x < 10; ++x) EXPECT_EQ(RIPIsMaskPixelON(mask, x, 0), row0[x]) << x;
  EXPECT_EQ(RIPIsMaskPixelON(mask, 9, 1), 1);
  // A point outside the mask gives the same 0 as a pixel that is off, so the result cannot tell
  // the two apart.
  EXPECT_EQ(RIPIsMaskPixelON(mask, 10, 1), 0);
  EXPECT_EQ(RIPIsMaskPixelON(mask, -1, 1), 0);
  EXPECT_EQ(RIPIsMaskPixelON(mask, 0, 2), 0);
  EXPECT_EQ(RIPIsMaskPixelON(nullptr, 0, 0), 0);

  // Inversion loses partial runs: partial becomes clear, and a second inversion would make it set.
  // Inverting twice therefore does not restore such a row.
  ASSERT_EQ(RIPInvertMask(mask), 1);
  const RLEROW& row = mask->runs->rows[0];
  EXPECT_EQ(row.runs[0].state, RLE_SET);
  EXPECT_EQ(row.runs[1].state, RLE_CLEAR);  // a partial run becomes clear
  EXPECT_EQ(row.runs[2].state, RLE_CLEAR);
  EXPECT_EQ(RIPIsMaskPixelON(mask, 9, 1), 0);

  // A table made from a soft mask is not inverted.
  mask->runs->sourceKind = 1;
  EXPECT_EQ(RIPInvertMask(mask), 0);
  // The refused call keeps the state left by the first inversion.
  EXPECT_EQ(row.runs[0].state, RLE_SET);
  EXPECT_EQ(RIPInvertMask(nullptr), 0);
  RIPDestroyMask(mask);
}

}  // namespace

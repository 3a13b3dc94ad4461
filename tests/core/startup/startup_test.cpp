// Reference-counted start-up and shutdown, the preferences read at start-up,
// and the load-time objects.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/mt/cpu_count.h"
#include "core/startup/globals.h"
#include "core/startup/preferences.h"
#include "core/startup/tables.h"
#include "core/tiles/compression_pool.h"
#include "platform/zndclr/zndclr.h"
#include "platform/zndpref/zndpref.h"
#include "platform/zndutils/zndutils.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/pixeldata.h"
#include "qmkrip/startup.h"
#include "qmkrip/threads.h"

namespace {

// Drives RIPInitialize and RIPShutdown through nested, unmatched and repeated calls and checks
// what exists at each stage. The lookup tables are probed by known entries, the compression pool
// by its reported info and the multi-threading manager by running one empty task. Preferences are
// injected as stored text in the process-wide CAppPrefManager. That text and the forced CPU count
// both outlive a shutdown, so tests that set them also clear them. A preference must be stored
// before the start-up call that is meant to read it.
const ZndStringT kForceNumCPUs = L"Rendering/ForceNumCPUs";

void StoreForceNumCPUs(const ZndStringT& text) {
  CAppPrefManager::GetInstance().SetStoredText(kForceNumCPUs, text);
}

bool TablesPresent() {
  return Div255Table != nullptr && AACoverageTable1 != nullptr && AACoverageTable2 != nullptr &&
         BitCountTables != nullptr;
}

// The tables are constant data: present before the first start-up and after
// the last shutdown, with their contents intact.
bool TablesIntact() {
  // The entries have values that can be worked out by hand: 255 * 200 divided by 255 is 200, 0xF0
  // has four set bits, and the top bit of 0x80 is bit 7. The null checks come first in the &&
  // chain, so a missing table gives false instead of a crash.
  return TablesPresent() && BitCountHighestBit != nullptr && Div255Table[255 * 200] == 200 &&
         AACoverageTable1[0] == 255 && BitCountTables[0xF0] == 4 && BitCountHighestBit[0x80] == 7;
}

int NoOpTask(const MTTASKFNDATA*) { return 0; }

// 0 while the multi-threading manager exists, 3 when there is none.
int RunOneTask() { return MTRunTasks(1, &NoOpTask, nullptr, nullptr, 0, nullptr, 0); }

class StartupTest : public ::testing::Test {
 protected:
  // Without this, a later test would start with the CPU count stored or forced by this one.
  void TearDown() override {
    CAppPrefManager::GetInstance().ClearStoredText(kForceNumCPUs);
    SetForcedCPUCount(0);
  }
};

TEST_F(StartupTest, ReferenceCountKeepsEverythingUntilTheLastShutdown) {
  ASSERT_TRUE(TablesIntact());
  // Two starts bring the count to 2, so the first shutdown below must leave everything working and
  // the second one stops the library.
  ASSERT_EQ(RIPInitialize(), 1);
  ASSERT_EQ(RIPInitialize(), 1);
  EXPECT_TRUE(TablesPresent());
  const CompressionPoolInfo pool = GetCompressionPoolInfo();
  EXPECT_TRUE(pool.ready);
  EXPECT_EQ(pool.slotCount, 2);
  EXPECT_EQ(pool.slotSize, 0x18000u);
  EXPECT_EQ(RunOneTask(), MT_RESULT_OK);

  EXPECT_EQ(RIPShutdown(), 1);
  EXPECT_TRUE(TablesPresent());
  EXPECT_TRUE(GetCompressionPoolInfo().ready);
  EXPECT_EQ(RunOneTask(), MT_RESULT_OK);

  EXPECT_EQ(RIPShutdown(), 1);
  EXPECT_TRUE(TablesIntact());
  EXPECT_FALSE(GetCompressionPoolInfo().ready);
  EXPECT_EQ(RunOneTask(), MT_RESULT_NO_MANAGER);
}

TEST_F(StartupTest, UnmatchedShutdownDoesNothing) {
  // A shutdown at count 0 still returns 1, so the result does not tell a caller whether the call
  // was matched.
  EXPECT_EQ(RIPShutdown(), 1);
  EXPECT_EQ(RIPShutdown(), 1);
  // The count did not go below 0: one start-up starts the library again and
  // one shutdown stops it.
  ASSERT_EQ(RIPInitialize(), 1);
  EXPECT_TRUE(TablesPresent());
  EXPECT_EQ(RunOneTask(), MT_RESULT_OK);
  EXPECT_EQ(RIPShutdown(), 1);
  EXPECT_TRUE(TablesIntact());
  EXPECT_EQ(RunOneTask(), MT_RESULT_NO_MANAGER);
}

TEST_F(StartupTest, RestartRereadsForceNumCPUs) {
  // A leading plus sign is accepted: "+3" reads as 3.
  StoreForceNumCPUs(L"+3");
  ASSERT_EQ(RIPInitialize(), 1);
  EXPECT_EQ(GetForcedCPUCount(), 3);
  // Only the call that starts the library reads the preference.
  StoreForceNumCPUs(L"7");
  ASSERT_EQ(RIPInitialize(), 1);
  EXPECT_EQ(GetForcedCPUCount(), 3);
  // Both starts must be undone here. With a count still at 1, the next RIPInitialize would not be
  // a first start and "5" would not be read.
  RIPShutdown();
  RIPShutdown();
  // The override stays in force after the shutdown.
  EXPECT_EQ(GetForcedCPUCount(), 3);

  StoreForceNumCPUs(L"5");
  ASSERT_EQ(RIPInitialize(), 1);
  EXPECT_TRUE(TablesPresent());
  EXPECT_EQ(Div255Table[255 * 77], 77);
  EXPECT_EQ(GetForcedCPUCount(), 5);
  // The override also reaches the threading side, whatever number of processors the machine has.
  EXPECT_EQ(MTGetCPUCount(), 5);
  RIPShutdown();
}

TEST_F(StartupTest, ForceNumCPUsOutsideItsRangeCountsAsNotSet) {
  struct Case {
    const wchar_t* text;
    int expected;
  };
  // 1024 is the highest count taken. One more, a negative number, zero, trailing letters, a sign
  // without digits and a number beyond 32 bits all end as 0, which means no override.
  const Case cases[] = {
      {L"1024", 1024}, {L"1025", 0}, {L"100000", 0}, {L"-4", 0},
      {L"0", 0},       {L"8x", 0},   {L"+", 0},      {L"99999999999", 0},
  };
  for (const Case& c : cases) {
    // Starting from 2 shows that a rejected text resets the override to 0 and does not keep the
    // earlier value.
    SetForcedCPUCount(2);
    StoreForceNumCPUs(c.text);
    ASSERT_EQ(RIPInitialize(), 1);
    EXPECT_EQ(GetForcedCPUCount(), c.expected) << "stored text: " << c.text;
    RIPShutdown();
  }
}

TEST(LoadTimeObjectsTest, WaitEventPoolLimitIsFixedAtLoad) {
  const uint32_t limit = WaitEventPoolLimit();
  // Read before the library is started: with a concurrency of 8, for example, the limit is 16.
  EXPECT_EQ(limit, 2 * ZndUtils::StdThread::GetCapConcurrency());
  CAppPrefManager::GetInstance().SetStoredText(kForceNumCPUs, L"3");
  ASSERT_EQ(RIPInitialize(), 1);
  // A limit that followed the forced count would now be 2 * 3 = 6.
  EXPECT_EQ(WaitEventPoolLimit(), limit);
  RIPShutdown();
  // There is no fixture in this suite, so the test undoes its own stored text and override.
  CAppPrefManager::GetInstance().ClearStoredText(kForceNumCPUs);
  SetForcedCPUCount(0);
}

TEST(LoadTimeObjectsTest, AllowAVX2AntialiasDownsampleTakesOnlyOne) {
  const ZndStringT key = L"Optimization/AllowAVX2AntialiasDownsample";
  CAppPrefManager& manager = CAppPrefManager::GetInstance();
  // The library is not started in this test, so each change of the result comes from GetValue
  // looking at the text stored at that moment.
  EXPECT_FALSE(AllowAVX2AntialiasDownsample().GetValue());
  manager.SetStoredText(key, L"true");
  EXPECT_FALSE(AllowAVX2AntialiasDownsample().GetValue());
  manager.SetStoredText(key, L"1");
  EXPECT_TRUE(AllowAVX2AntialiasDownsample().GetValue());
  manager.ClearStoredText(key);
  EXPECT_FALSE(AllowAVX2AntialiasDownsample().GetValue());
}

TEST(LoadTimeObjectsTest, EmptyExportsDoNothing) {
  // Null arguments are accepted, and real ones are left as they were: no
  // file is written, no pixel, field or mask run changes, and the library
  // is neither started nor stopped.
  DebugOutputRimgeToFile(nullptr, L"unused.png");
  RIPTestDisplayImageEx(nullptr, 0, 0, 0, nullptr, ColorSystem::ColorContext());
  RIPTestDisplayMask(nullptr, 0, 0, 0);

  ASSERT_EQ(RIPInitialize(), 1);
  CLR_COLORSPEC grey = CLR_COLORSPEC::MakeGRAY(77);
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_GRAY8, 20, 10, 0, 0, 1, &grey, nullptr);
  _RMASK* mask = RIPCreateMask(20, 10);
  ASSERT_NE(image, nullptr);
  ASSERT_NE(mask, nullptr);
  // Sized by bytes per line and not by the width of 20, so that padded rows fit as well.
  std::vector<uint8_t> before(static_cast<size_t>(RIPGetBytesPerLine(image)) * 10);
  ASSERT_EQ(RIPGetImageData(image, 0, 0, 20, 10, before.data()), 1);
  // Byte snapshots of the records, padding included.
  unsigned char fields[sizeof(_RIMAGE)], maskFields[sizeof(_RMASK)];
  // Comparing raw bytes also catches a changed pointer or counter, but not changes in memory the
  // record points to. The pixels and the mask's box are therefore compared separately.
  std::memcpy(fields, image, sizeof(_RIMAGE));
  std::memcpy(maskFields, mask, sizeof(_RMASK));
  RECT box{};
  ASSERT_EQ(RIPGetMaskBBox(&box, mask), 1);

  const std::string path = testing::TempDir() + "empty_export_probe.png";
  // A file left by an earlier run would fail the check below although nothing was written.
  std::remove(path.c_str());
  DebugOutputRimgeToFile(image, ZndStringT(path.begin(), path.end()));
  RIPTestDisplayImageEx(image, 3, 4, 1, nullptr,
                        ColorSystem::ColorContext::GetActiveColorContext());
  RIPTestDisplayMask(mask, 3, 4, 1);

  // Mode "rb" does not create a file, so a null result means that none is there.
  EXPECT_EQ(std::fopen(path.c_str(), "rb"), nullptr);
  std::vector<uint8_t> after(before.size());
  ASSERT_EQ(RIPGetImageData(image, 0, 0, 20, 10, after.data()), 1);
  EXPECT_EQ(after, before);
  EXPECT_EQ(std::memcmp(fields, image, sizeof(_RIMAGE)), 0);
  EXPECT_EQ(std::memcmp(maskFields, mask, sizeof(_RMASK)), 0);
  RECT boxAfter{};
  ASSERT_EQ(RIPGetMaskBBox(&boxAfter, mask), 1);
  EXPECT_EQ(std::memcmp(&box, &boxAfter, sizeof(RECT)), 0);
  EXPECT_TRUE(TablesPresent());
  RIPDestroyMask(mask);
  RIPDestroyImage(image);
  RIPShutdown();
}

}  // namespace

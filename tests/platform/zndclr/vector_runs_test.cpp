// The vector run converters of the formula engine against the plain ones:
// random rows of every length 0 to 64 at every alignment, in place, and the
// whole range of the divisions.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <vector>

#include "platform/zndclr/engine.h"
#include "platform/zndclr/runs.h"
#include "platform/zndutl/cpuid.h"

namespace {

using zndclr::RunConverter;

const uint16_t kPacked[] = {2, 3, 5, 9, 12, 18, 23, 24, 29, 30, 1013};

struct Variant {
  const char* name;
  RunConverter (*find)(uint16_t, uint16_t);
  bool present;
};

std::vector<Variant> Variants() {
  return {{"SSE4.1", zndclr::FindRunSSE41, GetCpuID().HasSSE41()},
          {"AVX2", zndclr::FindRunAVX2, GetCpuID().HasAVX2()}};
}

// Runs `run` and `plain` on the same source, out of place at the given
// offsets and in place, and expects the same destination bytes.
void ExpectSame(RunConverter run, RunConverter plain, int sb, int db,
                const std::vector<uint8_t>& src, int count, int srcOffset, int dstOffset) {
  const size_t dstBytes = size_t(count) * size_t(db);
  std::vector<uint8_t> in(size_t(count) * sb + 64), a(dstBytes + 64, 0x5A), b(dstBytes + 64, 0x5A);
  if (count > 0) std::memcpy(in.data() + srcOffset, src.data(), size_t(count) * sb);
  run(in.data() + srcOffset, a.data() + dstOffset, count);
  plain(in.data() + srcOffset, b.data() + dstOffset, count);
  ASSERT_EQ(a, b) << "count " << count << " offsets " << srcOffset << ", " << dstOffset;

  // In place: the same start, room for the wider of the two.
  const size_t room = size_t(count) * size_t(std::max(sb, db)) + 64;
  std::vector<uint8_t> x(room, 0x33), y(room, 0x33);
  if (count > 0) {
    std::memcpy(x.data() + dstOffset, src.data(), size_t(count) * sb);
    std::memcpy(y.data() + dstOffset, src.data(), size_t(count) * sb);
  }
  run(x.data() + dstOffset, x.data() + dstOffset, count);
  plain(y.data() + dstOffset, y.data() + dstOffset, count);
  ASSERT_EQ(x, y) << "in place, count " << count << " offset " << dstOffset;
}

TEST(VectorRuns, EqualThePlainConvertersOnRandomRows) {
  std::mt19937 rng(2024);
  int pairs = 0;
  for (const Variant& v : Variants()) {
    if (!v.present) continue;  // the processor cannot run this variant
    for (uint16_t s : kPacked) {
      for (uint16_t d : kPacked) {
        const RunConverter run = v.find(s, d);
        if (!run) continue;
        SCOPED_TRACE(testing::Message() << v.name << " " << s << " -> " << d);
        ++pairs;
        const RunConverter plain = zndclr::FindPlainRun(s, d);
        const int sb = zndclr::PackedBytesPerPixel(s), db = zndclr::PackedBytesPerPixel(d);
        for (int count = 0; count <= 64; ++count) {
          std::vector<uint8_t> src(size_t(count) * sb);
          for (uint8_t& byte : src) byte = static_cast<uint8_t>(rng());
          for (int align = 0; align < 32; ++align) {
            ExpectSame(run, plain, sb, db, src, count, align, (align * 7) % 32);
            if (HasFatalFailure()) return;
          }
        }
        std::vector<uint8_t> longRow(size_t(1000) * sb);
        for (uint8_t& byte : longRow) byte = static_cast<uint8_t>(rng());
        ExpectSame(run, plain, sb, db, longRow, 1000, 3, 5);
      }
    }
  }
  if (GetCpuID().HasSSE41()) { EXPECT_EQ(pairs, GetCpuID().HasAVX2() ? 60 : 30); }
}

// Every (maximum, channel) pair of the RGB -> CMYK division, every (ink,
// black) pair of CMYK -> RGB and every gray.
TEST(VectorRuns, EqualThePlainConvertersOverTheDivisions) {
  std::vector<uint8_t> rgb, cmyk, gray;
  for (int mx = 0; mx < 256; ++mx)
    for (int c = 0; c <= mx; ++c) {
      rgb.insert(rgb.end(), {uint8_t(c), uint8_t(mx), uint8_t(c / 2)});  // B, G, R
      rgb.insert(rgb.end(), {uint8_t(mx), uint8_t(c), uint8_t(255 - c)});
    }
  for (int c = 0; c < 256; ++c)
    for (int k = 0; k < 256; ++k)
      cmyk.insert(cmyk.end(), {uint8_t(c), uint8_t(255 - c), uint8_t(k), uint8_t(k)});
  for (int g = 0; g < 256; ++g) gray.push_back(uint8_t(g));
  const struct {
    uint16_t s, d;
    const std::vector<uint8_t>* src;
  } cases[] = {{5, 3, &rgb}, {5, 9, &rgb}, {3, 5, &cmyk}, {3, 30, &cmyk}, {9, 5, &gray}};
  for (const Variant& v : Variants()) {
    if (!v.present) continue;
    for (const auto& c : cases) {
      SCOPED_TRACE(testing::Message() << v.name << " " << c.s << " -> " << c.d);
      const RunConverter run = v.find(c.s, c.d);
      ASSERT_NE(run, nullptr);
      const int sb = zndclr::PackedBytesPerPixel(c.s);
      ExpectSame(run, zndclr::FindPlainRun(c.s, c.d), sb, zndclr::PackedBytesPerPixel(c.d), *c.src,
                 int(c.src->size() / size_t(sb)), 0, 0);
    }
  }
}

// RGB <-> Lab round approximate cube roots where that is safe: a lattice
// through the whole cube of 8-bit triples (every first and second code, the
// third in steps of 9) gives the plain formula's bytes both ways.
// QMKRIP_LAB_EXHAUSTIVE=1 runs every triple.
TEST(VectorRuns, LabEqualsThePlainFormulaThroughTheCube) {
  const bool all = std::getenv("QMKRIP_LAB_EXHAUSTIVE") != nullptr;
  std::vector<uint8_t> triples;
  for (int p = 0; p < 256; ++p)
    for (int q = 0; q < 256; ++q)
      for (int r = all ? 0 : (p + q) % 9; r < 256; r += all ? 1 : 9)
        triples.insert(triples.end(), {uint8_t(r), uint8_t(q), uint8_t(p)});
  const int count = int(triples.size() / 3);
  for (const auto& [s, d] : {std::pair<uint16_t, uint16_t>{5, 18}, {18, 5}, {12, 30}}) {
    SCOPED_TRACE(testing::Message() << s << " -> " << d);
    const size_t outBytes = size_t(count) * size_t(zndclr::PackedBytesPerPixel(d));
    std::vector<uint8_t> expected(outBytes);
    zndclr::FindPlainRun(s, d)(triples.data(), expected.data(), count);
    for (const Variant& v : Variants()) {
      if (!v.present) continue;
      SCOPED_TRACE(v.name);
      std::vector<uint8_t> out(outBytes);
      v.find(s, d)(triples.data(), out.data(), count);
      EXPECT_TRUE(out == expected);
    }
  }
}

}  // namespace

// The conical fountain's arc tangent table is built by the first conical
// fill of the process: two threads making that first fill at once both see
// the whole table (their pixels equal a fill made afterwards, and the table
// holds every entry). Alone in its executable, so that the fills here are
// the process's first.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "common/tiled_fixture.h"
#include "fills/fountain/fountain_generators.h"
#include "qmkrip/fill_mode.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;

std::vector<uint8_t> ConicalFill() {
  std::vector<CLR_COLORSPEC> stops;
  for (int i = 0; i < 200; ++i) stops.push_back(CLR_COLORSPEC::MakeRGB(uint8_t(i), uint8_t(i), uint8_t(i)));
  _RS* rs = RIPCreateRS();
  RIPDestroyFillMode(RIPSetFillMode(
      rs, RIPCreateFillMode(R_FILL_CONICAL, 200, 200, stops.data(), nullptr, nullptr, nullptr, 20,
                            0, 0, 0, nullptr, nullptr, 0)));
  TiledImagePtr image(RIPCreateImageEx2(R_IMG_GRAY8, 300, 300, 3780, 3780, 2, nullptr, nullptr));
  const int ok = RIPImageFill(rs, image.get());
  RIPDestroyRS(rs);
  return ok == 1 ? ReadImagePixels(image.get()) : std::vector<uint8_t>{};
}

TEST(ConicalFirstUse, ConcurrentFirstFillsSeeTheWholeTable) {
  qmkrip_test::LibrarySession session;
  ASSERT_TRUE(session.ok());
  std::vector<uint8_t> results[2];
  std::thread a([&] { results[0] = ConicalFill(); });
  std::thread b([&] { results[1] = ConicalFill(); });
  a.join();
  b.join();
  const std::vector<uint8_t> later = ConicalFill();
  ASSERT_FALSE(later.empty());
  EXPECT_EQ(results[0], later);
  EXPECT_EQ(results[1], later);
  const uint16_t* table = fills::RasterConicalAtanTable();
  for (int i = 0; i <= 2048; ++i) {
    ASSERT_EQ(table[i], uint16_t(std::trunc(std::atan(i / 2048.0) * 3666.929888358467)));
  }
}

}  // namespace

// Contexts on several threads: each thread draws the same scene through its
// own contexts into its own image and gets the single-thread bytes; the
// first rasterizers are built on all threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "common/library_session.h"
#include "common/tiled_fixture.h"
#include "tests/rasterizer/context/scene.h"

namespace {

class ThreadsTest : public qmkrip_test::TiledTest {};

TEST_P(ThreadsTest, EightThreadsGiveTheSingleThreadBytes) {
  const int w = 200, h = 180;
  constexpr int kThreads = 8;
  std::vector<qmkrip_test::TiledImagePtr> images;
  for (int i = 0; i <= kThreads; ++i) {
    images.push_back(NewImage(R_IMG_RGB24, w, h));
    ASSERT_NE(images.back(), nullptr);
  }
  std::atomic<int> ready{0};
  std::vector<int> results(kThreads, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; ++i) {
    threads.emplace_back([&, i] {
      _RS* rs = raster_scene::SceneRS();
      ready.fetch_add(1);
      while (ready.load() < kThreads) std::this_thread::yield();
      results[i] =
          raster_scene::DrawScene(images[i].get(), rs, w, h, CLR_COLORSPEC::MakeRGB(30, 160, 220));
      RIPDestroyRS(rs);
    });
  }
  for (std::thread& t : threads) t.join();
  _RS* rs = raster_scene::SceneRS();
  EXPECT_EQ(raster_scene::DrawScene(images[kThreads].get(), rs, w, h,
                                    CLR_COLORSPEC::MakeRGB(30, 160, 220)),
            1);
  RIPDestroyRS(rs);
  const std::vector<uint8_t> want = qmkrip_test::ReadImagePixels(images[kThreads].get());
  for (int i = 0; i < kThreads; ++i) {
    EXPECT_EQ(results[i], 1);
    EXPECT_EQ(qmkrip_test::ReadImagePixels(images[i].get()), want) << "thread " << i;
  }
}
QMKRIP_INSTANTIATE_TILED(ThreadsTest);

}  // namespace

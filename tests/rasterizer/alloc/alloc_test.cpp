// Heap allocations of anti-aliased fills: none for paths of up to 256 points
// within 2048 rows and the first pool blocks, one array for more points.
// The global allocation functions are replaced for this whole executable.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstdlib>
#include <new>
#include <vector>

#include "common/library_session.h"
#include "qmkrip/image.h"
#include "qmkrip/rasterizer.h"
#include "qmkrip/tiles.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// GCC announces its sanitizers through these macros, Clang through __has_feature below.
#define QMKRIP_COUNT_ALLOCATIONS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
// The feature test sits in its own nested #if because a preprocessor without __has_feature could
// not parse the call.
#define QMKRIP_COUNT_ALLOCATIONS 0
#endif
#endif
#ifndef QMKRIP_COUNT_ALLOCATIONS
#define QMKRIP_COUNT_ALLOCATIONS 1
#endif

#if QMKRIP_COUNT_ALLOCATIONS
extern "C" {
// The C library's own entry points. The replacements below must forward to these, since calling
// malloc from malloc would recurse without end.
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* p, size_t size);
void __libc_free(void* p);
}
namespace {
// Constant-initialised, so allocations made before main already find a valid counter. It is atomic
// because allocations can come from several threads.
std::atomic<long> gAllocations{0};
}
extern "C" void* malloc(size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  // A request for 0 bytes becomes 1, so a null result means failure and operator new throws only
  // then.
  return __libc_malloc(size == 0 ? 1 : size);
}
extern "C" void* calloc(size_t count, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_calloc(count, size);
}
extern "C" void* realloc(void* p, size_t size) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  return __libc_realloc(p, size);
}
extern "C" void free(void* p) { __libc_free(p); }
void* operator new(size_t size) {
  void* p = malloc(size);
  if (p == nullptr) throw std::bad_alloc();
  return p;
}
// Forwards to the operator above, which calls the counted malloc, so one array counts as one
// allocation.
void* operator new[](size_t size) { return operator new(size); }
void* operator new(size_t size, const std::nothrow_t&) noexcept { return malloc(size); }
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return malloc(size); }
void operator delete(void* p) noexcept { free(p); }
void operator delete[](void* p) noexcept { free(p); }
void operator delete(void* p, size_t) noexcept { free(p); }
void operator delete[](void* p, size_t) noexcept { free(p); }
#endif

namespace {

long Allocations() {
#if QMKRIP_COUNT_ALLOCATIONS
  return gAllocations.load();
#else
  return 0;
#endif
}

TEST(FillAllocations, NoneForOrdinaryPaths) {
  // Without the replaced functions the counter stays 0, and the expected single allocation for the
  // big polygon could not be seen.
  if (!QMKRIP_COUNT_ALLOCATIONS) GTEST_SKIP() << "the sanitizer owns the allocator";
  qmkrip_test::LibrarySession session;
  ASSERT_TRUE(session.ok());
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_GRAY8, 512, 512, 3780, 3780, 2, nullptr, nullptr);
  ASSERT_NE(image, nullptr);
  CRasterizerContext* rc = CreateRC(image, nullptr);
  ASSERT_NE(rc, nullptr);
  rc->SetColor(CLR_COLORSPEC::MakeGRAY(255));
  rc->SetFillMode(1);
  // A polygon of 64 points, and a square given by 256 points (each corner
  // repeated): both stay inside the first pool block.
  std::vector<POINT> round, square, big;
  for (int i = 0; i < 64; ++i) {
    const double a = i * 6.283185307179586 / 64;
    round.push_back({int32_t(100 + 30 * std::cos(a)), int32_t(100 + 30 * std::sin(a))});
  }
  const POINT corners[4] = {{300, 300}, {340, 300}, {340, 320}, {300, 320}};
  for (int i = 0; i < 256; ++i) square.push_back(corners[i / 64]);
  // 300 points, 75 for each corner: i = 74 gives 296 / 300 = 0 and i = 75 gives 1. This is the
  // same square, but beyond the 256 points that need no allocation.
  for (int i = 0; i < 300; ++i) big.push_back(corners[i * 4 / 300]);
  std::vector<NODETYPE> types(256, 0x40);
  types[0] = 0x00;
  rc->SetOffsetHalfPixel(true);
  rc->SetAlignToPixel(true, 0.0);

  // The vectors are complete by now, so their growth is not counted against the fills.
  const long before = Allocations();
  EXPECT_EQ(rc->Polygon(round.data(), int(round.size())), 1);
  EXPECT_EQ(rc->Polygon(square.data(), int(square.size())), 1);
  EXPECT_EQ(rc->PolyFill(square.data(), types.data(), (long long)square.size()), 1);
  EXPECT_EQ(Allocations() - before, 0);
  // A new base line ties the one allocation to the 300-point polygon alone.
  const long beforeBig = Allocations();
  EXPECT_EQ(rc->Polygon(big.data(), int(big.size())), 1);
  EXPECT_EQ(Allocations() - beforeBig, 1);
  // Pixel (320, 310) is the middle of the square. The image has one buffer, so the first tile can
  // be indexed with the row stride.
  EXPECT_EQ(image->tiles[0][0].data[size_t(310) * image->bytesPerLine + 320], 255);
  DeleteRC(rc);
  RIPDestroyImage(image);
}

}  // namespace

/*
 * Covers small helpers that other code builds on: callbacks, reference counting, tagged
 * singletons, processor features, rectangle arithmetic and COM identifiers. The tests are
 * independent of each other, but the singletons they reach live on for the whole process. Expected
 * values are worked out by hand, except for the processor features, which are compared with the
 * compiler's own detection.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/com/com.h"
#include "platform/zndmath/zndmath.h"
#include "platform/zndutils/zndutils.h"
#include "platform/zndutl/cpuid.h"

namespace {

TEST(Delegate, CallsTheReferencedCallableWithItsArguments) {
  std::vector<size_t> lengths;
  auto collect = [&lengths](const RECT& r, uint8_t* data, size_t stride) {
    // The first call adds 10 + (7 - 2) + 1000 for the non-null pointer = 1015, the second 3 + 0 +
    // 0 = 3, so the sum shows that each argument arrived.
    lengths.push_back(stride + static_cast<size_t>(r.right - r.left) +
                      (data == nullptr ? 0 : 1000));
  };
  const ZndUtils::Delegate<void(const RECT&, uint8_t*, size_t)> delegate(collect);
  ASSERT_TRUE(static_cast<bool>(delegate));
  uint8_t byte = 0;
  delegate(RECT{2, 9, 7, 0}, &byte, 10);
  delegate(RECT{0, 0, 0, 0}, nullptr, 3);
  EXPECT_EQ(lengths, (std::vector<size_t>{1015, 3}));
}

TEST(Delegate, ContextAndFunctionForm) {
  int calls = 0;
  // The lambda captures nothing, so it can become a plain function pointer; its state comes in
  // through the context pointer, handed over as the first argument.
  const ZndUtils::Delegate<int(int)> delegate(&calls, [](void* context, int x) {
    ++*static_cast<int*>(context);
    return x * 2;
  });
  EXPECT_EQ(delegate(21), 42);
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(static_cast<bool>(ZndUtils::Delegate<void(const uint8_t*)>()));
}

struct ICounted {
  virtual uint32_t AddRef() = 0;
  virtual uint32_t Release() = 0;

 protected:
  // Protected and not virtual, so an object cannot be deleted through ICounted; Release is the way
  // to let it go.
  ~ICounted() = default;
};

class Counted final : public ZndUtils::refcount_helper<Counted, ICounted> {
 public:
  explicit Counted(bool* destroyed) : destroyed_(destroyed) {}
  // Writes through the pointer it was given, so the flag has to outlive the object.
  ~Counted() override { *destroyed_ = true; }

 private:
  bool* destroyed_;
};

TEST(RefcountHelper, DeletesTheObjectWhenTheLastReferenceGoes) {
  bool destroyed = false;
  ICounted* object = new Counted(&destroyed);  // created with one reference
  EXPECT_EQ(object->AddRef(), 2u);
  EXPECT_EQ(object->Release(), 1u);
  EXPECT_FALSE(destroyed);
  // The count reaches 0 and the object is deleted inside this call; after it the pointer must not
  // be used, just the flag.
  EXPECT_EQ(object->Release(), 0u);
  EXPECT_TRUE(destroyed);
}

TEST(Singleton, GivesOneInstancePerTag) {
  int* first = &ZndUtils::Singleton<int, 0>::GetInstance();
  EXPECT_EQ(first, (&ZndUtils::Singleton<int, 0>::GetInstance()));
  // The number is part of the type, so the same int with another tag is a separate object.
  EXPECT_NE(first, (&ZndUtils::Singleton<int, 1>::GetInstance()));
}

TEST(CpuID, ReportsTheProcessorFeatures) {
  const CpuID& cpu = ZndUtils::Singleton<CpuID, 0>::GetInstance();
  EXPECT_EQ(&cpu, &GetCpuID());
  const bool ssse3 = __builtin_cpu_supports("ssse3");
  // Reads the first byte of the object directly: the SSSE3 flag has to stay its first member. A
  // member placed before it, or a virtual function, would break this.
  EXPECT_EQ(*reinterpret_cast<const uint8_t*>(&cpu) != 0, ssse3);
  EXPECT_EQ(cpu.HasSSSE3(), ssse3);
  EXPECT_EQ(cpu.HasSSE41(), static_cast<bool>(__builtin_cpu_supports("sse4.1")));
  EXPECT_EQ(cpu.HasAVX2(), static_cast<bool>(__builtin_cpu_supports("avx2")));
}

TEST(ZndMath, IntersectRectOfInclusiveRectangles) {
  struct Case {
    RECT a, b, expected;
    bool nonEmpty;
  };
  // Top is the larger y. The result takes the larger left and bottom and the smaller right and
  // top; the edges belong to the rectangle, so left equal to right is still one pixel wide. When
  // the two are apart the crossed result is written all the same, such as left 11 and right 10.
  const Case cases[] = {
      {{0, 10, 10, 0}, {5, 20, 20, 5}, {5, 10, 10, 5}, true},
      {{0, 10, 10, 0}, {10, 10, 20, 10}, {10, 10, 10, 10}, true},  // one shared pixel
      {{0, 10, 10, 0}, {2, 8, 3, 7}, {2, 8, 3, 7}, true},          // b inside a
      {{0, 10, 10, 0}, {11, 10, 20, 0}, {11, 10, 10, 0}, false},   // apart in x
      {{0, 10, 10, 0}, {0, -1, 10, -5}, {0, -1, 10, 0}, false},    // apart in y
  };
  for (const Case& c : cases) {
    // The function writes its result into the first argument, so each case works on a copy.
    RECT a = c.a;
    EXPECT_EQ(IntersectRect(a, c.b), c.nonEmpty);
    EXPECT_EQ(a.left, c.expected.left);
    EXPECT_EQ(a.top, c.expected.top);
    EXPECT_EQ(a.right, c.expected.right);
    EXPECT_EQ(a.bottom, c.expected.bottom);
  }
}

TEST(ZndMath, RectCenterDoesNotOverflow) {
  // 256 + (511 - 256)/2 = 256 + 127 = 383, with the half dropped.
  POINT p = GetRectCenter(RECT{256, 511, 511, 256});
  EXPECT_EQ(p.x, 383);
  EXPECT_EQ(p.y, 383);
  // Here left + right would exceed the range of int; adding half the difference, 2/2 = 1, to the
  // smaller edge does not.
  p = GetRectCenter(RECT{INT32_MAX - 2, INT32_MAX, INT32_MAX, INT32_MAX - 2});
  EXPECT_EQ(p.x, INT32_MAX - 1);
  EXPECT_EQ(p.y, INT32_MAX - 1);
  const ZndMath::vector2dT<double, 1> point{1.5, -2.0};
  EXPECT_EQ(point, (ZndMath::vector2dT<double, 1>{1.5, -2.0}));
  EXPECT_EQ((ZndMath::vector2dT<float, 0>{}.x), 0.0f);
}

TEST(Com, ResultCodesAndIdentifiers) {
  // The codes have the top bit set and are negative as signed values, hence the cast.
  EXPECT_EQ(static_cast<uint32_t>(E_FAIL), 0x80004005u);
  EXPECT_EQ(static_cast<uint32_t>(E_NOINTERFACE), 0x80004002u);
  EXPECT_EQ(S_OK, 0);
  const IID parser = {0x00000002, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};
  IID other = parser;
  EXPECT_TRUE(IsEqualIID(parser, other));
  // Changes the last byte alone, so a comparison that stops early would still call the two equal.
  other.Data4[7] = 1;
  EXPECT_FALSE(IsEqualIID(parser, other));
  EXPECT_FALSE(IsEqualIID(parser, IID_IUnknown));
  EXPECT_EQ(IID_IUnknown.Data4[0], 0xC0);
  EXPECT_EQ(IID_IUnknown.Data4[7], 0x46);
}

}  // namespace

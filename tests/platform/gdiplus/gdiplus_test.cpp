// The in-memory GDI+ layer: locked bits, clone conversions against a plain
// loop, palettes and the status of failing calls.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/gdiplus/gdiplus.h"

namespace {

using namespace Gdiplus;

// Locks the whole bitmap for writing and fills it from the seed, row padding included. It returns
// void because the ASSERT macros need that. The byte count relies on a positive stride, since a
// negative one would turn huge as size_t.
void Fill(Bitmap& b, uint32_t seed) {
  BitmapData d{};
  const Rect r{0, 0, INT(b.GetWidth()), INT(b.GetHeight())};
  ASSERT_EQ(b.LockBits(&r, ImageLockModeWrite, b.GetPixelFormat(), &d), Ok);
  auto* p = static_cast<uint8_t*>(d.Scan0);
  for (size_t i = 0; i < size_t(d.Stride) * d.Height; ++i) {
    seed = seed * 1664525u + 1013904223u;
    p[i] = uint8_t(seed >> 24);
  }
  ASSERT_EQ(b.UnlockBits(&d), Ok);
}

// Copies the locked bytes, padding included, before unlocking, because Scan0 is valid only during
// the lock. The check is an EXPECT since an ASSERT cannot be used in a function that returns a
// value.
std::vector<uint8_t> Bytes(Bitmap& b) {
  BitmapData d{};
  EXPECT_EQ(b.LockBits(nullptr, ImageLockModeRead, b.GetPixelFormat(), &d), Ok);
  std::vector<uint8_t> out(static_cast<uint8_t*>(d.Scan0),
                           static_cast<uint8_t*>(d.Scan0) + size_t(d.Stride) * d.Height);
  b.UnlockBits(&d);
  return out;
}

TEST(GdiplusLayer, ClonesConvertAsDocumented) {
  struct Case {
    PixelFormat from, to;
  } cases[] = {{PixelFormat16bppARGB1555, PixelFormat32bppARGB},
               {PixelFormat32bppPARGB, PixelFormat32bppARGB},
               {PixelFormat64bppPARGB, PixelFormat64bppARGB},
               {PixelFormat16bppRGB565, PixelFormat24bppRGB},
               {PixelFormat32bppRGB, PixelFormat24bppRGB}};
  for (const Case& c : cases) {
    Bitmap source(5, 3, c.from);
    ASSERT_EQ(source.GetLastStatus(), Ok);
    Fill(source, uint32_t(c.from));
    // Clone returns a raw pointer that the caller owns.
    std::unique_ptr<Bitmap> clone(source.Clone(0, 0, 5, 3, c.to));
    ASSERT_NE(clone, nullptr) << std::hex << c.from;
    EXPECT_EQ(clone->GetPixelFormat(), c.to);
    const std::vector<uint8_t> s = Bytes(source), d = Bytes(*clone);
    // Strides are recomputed from the format, rounded up to 32 bits: 5 pixels of 16 bits are 80
    // bits, so 3 words or 12 bytes.
    const int ss = ((5 * int(GetPixelFormatSize(c.from)) + 31) / 32) * 4;
    const int ds = ((5 * int(GetPixelFormatSize(c.to)) + 31) / 32) * 4;
    for (int y = 0; y < 3; ++y) {
      for (int x = 0; x < 5; ++x) {
        const uint8_t* p = &s[y * ss + x * GetPixelFormatSize(c.from) / 8];
        const uint8_t* q = &d[y * ds + x * GetPixelFormatSize(c.to) / 8];
        uint16_t v;
        std::memcpy(&v, p, 2);
        switch (c.from) {
          case PixelFormat16bppARGB1555:
            // Five bits are widened to eight by scaling and cutting off the fraction: 16 becomes
            // 4080 / 31 = 131.
            EXPECT_EQ(q[0], (v & 31) * 255 / 31);
            EXPECT_EQ(q[2], ((v >> 10) & 31) * 255 / 31);
            EXPECT_EQ(q[3], (v & 0x8000) ? 255 : 0);
            break;
          case PixelFormat32bppPARGB:
            for (int k = 0; k < 3; ++k) {
              // Undoes the premultiplication with rounding: colour 50 at alpha 100 gives (12750 +
              // 50) / 100 = 128. The random fill can put a colour above its alpha, hence the limit
              // of 255, and alpha 0 is handled apart to avoid dividing by zero.
              const int expected = p[3] ? std::min(255, (p[k] * 255 + p[3] / 2) / p[3]) : 0;
              EXPECT_EQ(q[k], expected);
            }
            EXPECT_EQ(q[3], p[3]);
            break;
          case PixelFormat64bppPARGB: {
            // Channels are 16 bits wide with alpha at byte 6; the first channel is compared. The
            // product is taken in 64 bits because 65535 * 65535 does not fit in int.
            uint16_t a, cs, cd;
            std::memcpy(&a, p + 6, 2), std::memcpy(&cs, p, 2), std::memcpy(&cd, q, 2);
            const uint64_t expected = a ? std::min<uint64_t>(65535, (uint64_t{cs} * 65535 + a / 2) / a) : 0;
            EXPECT_EQ(cd, expected);
            break;
          }
          case PixelFormat16bppRGB565:
            EXPECT_EQ(q[1], ((v >> 5) & 63) * 255 / 63);
            EXPECT_EQ(q[2], ((v >> 11) & 31) * 255 / 31);
            break;
          // The 32-bit RGB source loses its fourth byte and keeps the other three unchanged.
          default: EXPECT_EQ(std::memcmp(p, q, 3), 0);
        }
      }
    }
  }
}

TEST(GdiplusLayer, FailingCallsLeaveTheirStatus) {
  Bitmap b(4, 4, PixelFormat8bppIndexed);
  EXPECT_EQ(b.GetLastStatus(), Ok);
  EXPECT_EQ(b.Clone(0, 0, 4, 4, PixelFormat24bppRGB), nullptr);  // indexed formats are not cloned
  // Reading the status also resets it, so the second read gives Ok. A caller that needs the value
  // twice has to keep it.
  EXPECT_EQ(b.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(b.GetLastStatus(), Ok);
  BitmapData d{};
  ASSERT_EQ(b.LockBits(nullptr, ImageLockModeRead, PixelFormat8bppIndexed, &d), Ok);
  // A bitmap takes one lock at a time. The format mismatch further down is tried after the unlock,
  // so that it reports its own status instead of this one.
  EXPECT_EQ(b.LockBits(nullptr, ImageLockModeRead, PixelFormat8bppIndexed, &d), WrongState);
  EXPECT_EQ(b.GetLastStatus(), WrongState);
  EXPECT_EQ(b.UnlockBits(&d), Ok);
  EXPECT_EQ(b.LockBits(nullptr, ImageLockModeRead, PixelFormat24bppRGB, &d), InvalidParameter);
  Bitmap bad(0, 4, PixelFormat24bppRGB);
  EXPECT_EQ(bad.GetLastStatus(), InvalidParameter);
  EXPECT_EQ(bad.GetWidth(), 0u);

  // Palettes: the default one-bit palette, and one set and read back.
  Bitmap bits(8, 1, PixelFormat1bppIndexed);
  // GetPaletteSize counts bytes for the header and entries together, so the block can be cast to
  // ColorPalette and compared whole after the round trip.
  std::vector<uint8_t> block(bits.GetPaletteSize());
  auto* p = reinterpret_cast<ColorPalette*>(block.data());
  ASSERT_EQ(bits.GetPalette(p, INT(block.size())), Ok);
  ASSERT_EQ(p->Count, 2u);
  EXPECT_EQ(p->Entries[0], 0xFF000000u);
  EXPECT_EQ(p->Entries[1], 0xFFFFFFFFu);
  p->Flags = PaletteFlagsGrayScale;
  p->Entries[1] = 0xFF808080u;
  ASSERT_EQ(bits.SetPalette(p), Ok);
  std::vector<uint8_t> again(bits.GetPaletteSize());
  ASSERT_EQ(bits.GetPalette(reinterpret_cast<ColorPalette*>(again.data()), INT(again.size())), Ok);
  EXPECT_EQ(again, block);
  EXPECT_EQ(bits.GetHorizontalResolution(), 96.0f);
}

}  // namespace

// Every allocation of the exchange calls made to fail in turn: each call
// fails cleanly (AddressSanitizer sees leaks), or, where the tile manager
// got over the failure, gives exactly what it gives without one.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "qmkrip/dib.h"
#include "qmkrip/gdiplus_bitmap.h"
#include "qmkrip/image.h"
#include "qmkrip/image_file.h"
#include "qmkrip/opencv_bridge.h"
#include "qmkrip/skia_bridge.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// Runs nine exchange calls (DIB, GDI+, stream, OpenCV and Skia) with one allocation made to fail
// at a time. The test first builds its inputs with no failure armed, then lists the calls in a
// table of lambdas that share those inputs by reference. Each lambda reports whether its call
// succeeded and copies the result out as bytes. The loop at the end takes a reference result from
// an undisturbed run, then repeats the call with a later allocation failing each time, until a run
// finishes before its failure is reached.
class ExchangeAllocationTest : public qmkrip_test::TiledTest {};

// A null image gives an empty vector, so the lambdas can pass a result before they test it. The
// alpha plane is appended after the colour bytes, so a damaged mask shows up in the comparison
// too.
std::vector<uint8_t> Bytes(_RIMAGE* image) {
  if (!image) return {};
  std::vector<uint8_t> out = ReadImagePixels(image);
  if (image->alpha) {
    const std::vector<uint8_t> a = ReadImagePixels(image->alpha);
    out.insert(out.end(), a.begin(), a.end());
  }
  return out;
}

// Copies the locked block as it lies, Stride x Height bytes with any row padding, and so counts on
// a positive stride. The copy is made before UnlockBits because Scan0 is valid only while the lock
// is held.
std::vector<uint8_t> Locked(Gdiplus::Bitmap& b) {
  Gdiplus::BitmapData d{};
  if (b.LockBits(nullptr, Gdiplus::ImageLockModeRead, b.GetPixelFormat(), &d) != Gdiplus::Ok) {
    return {};
  }
  std::vector<uint8_t> out(static_cast<uint8_t*>(d.Scan0),
                           static_cast<uint8_t*>(d.Scan0) + size_t(d.Stride) * d.Height);
  b.UnlockBits(&d);
  return out;
}

TEST_P(ExchangeAllocationTest, EveryAllocationFailsCleanly) {
  TiledImagePtr image = NewImage(R_IMG_RGB24, 150, 120);
  std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  // A row has 150 x 3 = 450 bytes, so i / 450 adds the row number to the pattern: byte 450 becomes
  // 4951 mod 256 = 87.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 11 + i / 450);
  ASSERT_TRUE(WriteImagePixels(image.get(), pixels));
  TiledImagePtr withAlpha = NewImage(R_IMG_RGB24, 150, 120);
  ASSERT_TRUE(WriteImagePixels(withAlpha.get(), pixels));
  TiledImagePtr cover = NewImage(R_IMG_SOFTMASK, 150, 120);
  std::vector<uint8_t> c = ReadImagePixels(cover.get());
  for (size_t i = 0; i < c.size(); ++i) c[i] = uint8_t(i * 3);
  ASSERT_TRUE(WriteImagePixels(cover.get(), c));
  // Left 0, top 119, right 149, bottom 0: the outermost columns and rows of the 150 x 120 image.
  // Top is the larger number because image rows count from the bottom.
  const RECT rect{0, 119, 149, 0};
  // The mask is released because withAlpha holds it from here on; if cover kept it, it would be
  // destroyed twice.
  RIPSetAlpha(nullptr, nullptr, withAlpha.get(), cover.release(), &rect);
  std::vector<uint8_t> dib;
  ASSERT_EQ(RIPCopyImagetoDIB(nullptr, dib, image.get()), 1);
  ZndUtils::Stream png = ZndUtils::Stream::Memory();
  ASSERT_TRUE(RIPWriteImageToStream(image.get(), L"png", png));
  const std::vector<uint8_t> pngBytes = *png.MemoryBytes();
  Gdiplus::Bitmap argb(150, 120, Gdiplus::PixelFormat32bppARGB);
  {
    Gdiplus::BitmapData d{};
    ASSERT_EQ(argb.LockBits(nullptr, Gdiplus::ImageLockModeWrite, argb.GetPixelFormat(), &d),
              Gdiplus::Ok);
    auto* p = static_cast<uint8_t*>(d.Scan0);
    // The pattern runs through the alpha bytes as well, so opacity varies from pixel to pixel: the
    // first two alphas are 15 and 35.
    for (size_t i = 0; i < size_t(d.Stride) * d.Height; ++i) p[i] = uint8_t(i * 5);
    argb.UnlockBits(&d);
  }
  // OpenCV takes rows first, so this is 30 wide and 40 high.
  const cv::Mat grey(40, 30, CV_8UC1, cv::Scalar::all(77));
  using Run = std::function<bool(std::vector<uint8_t>*)>;
  struct Call {
    const char* name;
    Run run;
  } calls[] = {
      {"DIB in",
       [&](std::vector<uint8_t>* out) {
         TiledImagePtr made(
             RIPCreateImageFromDIB_New(reinterpret_cast<const BITMAPINFOHEADER*>(dib.data())));
         *out = Bytes(made.get());
         return made != nullptr;
       }},
      {"DIB out",
       [&](std::vector<uint8_t>* out) { return RIPCopyImagetoDIB(nullptr, *out, image.get()) == 1; }},
      {"GDI+ in",
       [&](std::vector<uint8_t>* out) {
         TiledImagePtr made(CreateRimageFromBitmap(&argb));
         *out = Bytes(made.get());
         return made != nullptr;
       }},
      {"GDI+ out",
       [&](std::vector<uint8_t>* out) {
         std::unique_ptr<Gdiplus::Bitmap> b = CreateBitmapFromRimage(withAlpha.get(), true);
         // GDI+ reports a failed construction through the object's status, so a non-null pointer
         // alone doesn't mean success.
         if (!b || b->GetLastStatus() != Gdiplus::Ok) return false;
         *out = Locked(*b);
         return true;
       }},
      {"stream in",
       [&](std::vector<uint8_t>* out) {
         TiledImagePtr made(RIPReadImageFromStream(ZndUtils::Stream::Memory(pngBytes)));
         *out = Bytes(made.get());
         return made != nullptr;
       }},
      {"stream out",
       [&](std::vector<uint8_t>* out) {
         ZndUtils::Stream s = ZndUtils::Stream::Memory();
         const bool ok = RIPWriteImageToStream(image.get(), L"bmp", s);
         *out = *s.MemoryBytes();
         return ok;
       }},
      {"OpenCV out",
       [&](std::vector<uint8_t>* out) {
         cv::Mat m;
         if (!RIMAGE2OpenCV(image.get(), m)) return false;
         // One block copy is right only for a continuous matrix, with no gaps between rows; here
         // it takes 150 x 120 x 3 = 54000 bytes.
         out->assign(m.data, m.data + m.total() * m.elemSize());
         return true;
       }},
      {"OpenCV mask in",
       [&](std::vector<uint8_t>* out) {
         _RIMAGE* mask = nullptr;
         if (!OpenCV2RIMAGEMask(grey, mask)) return false;
         // Takes ownership only after success, so that the mask is freed when the lambda returns.
         TiledImagePtr owner(mask);
         *out = Bytes(mask);
         return true;
       }},
      {"Skia surface",
       [&](std::vector<uint8_t>* out) {
         sk_sp<SkSurface> s = RImageSkia::RimgToSkSurfaceViaPDXDC(image.get());
         if (!s) return false;
         const auto* p = static_cast<const uint8_t*>(s->bitmap().getPixels());
         out->assign(p, p + s->bitmap().rowBytes() * s->bitmap().height());
         return true;
       }},
  };
  for (const Call& call : calls) {
    std::vector<uint8_t> reference, got;
    ASSERT_TRUE(call.run(&reference)) << call.name;
    // k is the number of allocations let through before the one that fails. A call that makes five
    // is failed at k = 0 to 4; at k = 5 the failure stays pending and the loop ends.
    for (int k = 0;; ++k) {
      FailAllocations(1, k);
      got.clear();
      const bool ok = call.run(&got);
      // Must be read before the next line, which disarms the failure and with it the pending
      // count.
      const bool reached = PendingAllocationFailures() == 0;
      // Disarmed before anything else runs, so that the comparison and its messages can't hit the
      // armed failure.
      FailAllocations(0);
      if (!reached) break;
      // A false result is accepted as it is; only a call that claims success has to match the
      // reference.
      if (ok) {
        EXPECT_EQ(got, reference) << call.name << " allocation " << k;
      }
    }
  }
}

// A TEST_P suite runs only once it is instantiated with parameters.
QMKRIP_INSTANTIATE_TILED_SHARED(ExchangeAllocationTest);

}  // namespace

// Reads a test card from a PNG (written first from a picture drawn here),
// hands it through every exchange (a packed DIB, an OpenCV matrix, a Skia
// bitmap, a BMP stream) and back, and writes the result as
// <outdir>/exchange.png (argv[1], default "out").
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <qmkrip/opencv_bridge.h>
#include <qmkrip/qmkrip.h>

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  if (RIPInitialize() != 1) return 1;
  std::filesystem::create_directories(outDir);
  constexpr int kW = 320, kH = 200;
  // The test card: colour bars over a grey ramp.
  _RIMAGE* card = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 0, 0, 1, nullptr, nullptr);
  if (!card) return 1;
  const uint8_t bars[7][3] = {{255, 255, 255}, {255, 255, 0}, {0, 255, 255}, {0, 255, 0},
                              {255, 0, 255}, {255, 0, 0},     {0, 0, 255}};
  for (int i = 0; i < 7; ++i) {
    const CLR_COLORSPEC c = CLR_COLORSPEC::MakeRGB(bars[i][0], bars[i][1], bars[i][2]);
    RIPScanlineROP(nullptr, card, i * kW / 7, kH / 3, kW / 7 + 1, kH - kH / 3, nullptr, nullptr,
                   nullptr, nullptr, &c, 0);
  }
  for (int x = 0; x < kW; ++x) {
    const uint8_t v = static_cast<uint8_t>(x * 255 / (kW - 1));
    const CLR_COLORSPEC c = CLR_COLORSPEC::MakeRGB(v, v, v);
    RIPScanlineROP(nullptr, card, x, 0, 1, kH / 3, nullptr, nullptr, nullptr, nullptr, &c, 0);
  }
  const std::wstring cardPath =
      std::filesystem::path(outDir + "/exchange_card.png").wstring();
  bool ok = RIPWriteImageToFile(card, L"png", cardPath);
  RIPDestroyImage(card);

  // Read it back and pass it around.
  _RIMAGE* image = RIPReadImageFromFile(cardPath);
  ok = ok && image;
  std::vector<uint8_t> packed;
  ok = ok && RIPCopyImagetoDIB(nullptr, packed, image) == 1;
  _RIMAGE* fromDib =
      ok ? RIPCreateImageFromDIB_New(reinterpret_cast<const BITMAPINFOHEADER*>(packed.data()))
         : nullptr;
  cv::Mat matrix;
  ok = ok && fromDib && RIMAGE2OpenCV(fromDib, matrix);
  _RIMAGE* fromMatrix = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 0, 0, 1, nullptr, nullptr);
  ok = ok && fromMatrix && OpenCV2RIMAGE(matrix, fromMatrix);
  std::unique_ptr<SkBitmap> bitmap = ok ? RImageSkia::RimgToSkBitmapViaPDXDC(fromMatrix) : nullptr;
  ok = ok && bitmap;
  // The bitmap's rows (top-down B, G, R, A) into an image again, via BMP.
  ZndUtils::NativeBitmap native(kW, kH, 32, false);
  if (ok) {
    auto rows = native.getPixelsWritable();
    for (int y = 0; y < kH; ++y) std::memcpy(rows->row(y), bitmap->getAddr(0, y), kW * 4);
  }
  ZndUtils::Stream bmp = ZndUtils::Stream::Memory();
  ok = ok && native.saveImage(L"bmp", bmp);
  _RIMAGE* last = ok ? RIPReadImageFromStream(bmp) : nullptr;
  const std::wstring outPath = std::filesystem::path(outDir + "/exchange.png").wstring();
  ok = ok && last && RIPWriteImageToFile(last, L"png", outPath);
  std::printf("exchanges %s, wrote %s/exchange.png\n", ok ? "succeeded" : "failed", outDir.c_str());
  RIPDestroyImage(last);
  RIPDestroyImage(fromMatrix);
  RIPDestroyImage(fromDib);
  RIPDestroyImage(image);
  RIPShutdown();
  return ok ? 0 : 1;
}

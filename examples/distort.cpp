// Distortions of one picture: mapped onto a quadrilateral by nearest splats
// and by bilinear cells, bent along an S-shaped path and swirled by a
// delegate, two by two in <outdir>/distort.png (argv[1], default "out").
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <qmkrip/qmkrip.h>

namespace {

constexpr int kW = 320, kH = 240;

// A checkerboard over a colour gradient, with its own mask.
bool Picture(_RIMAGE* image, _RIMAGE* mask) {
  const int w = image->width, h = image->height;
  std::vector<unsigned char> px(size_t(RIPGetBytesPerLine(image)) * h);
  std::vector<unsigned char> m(size_t(RIPGetBytesPerLine(mask)) * h, 255);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      unsigned char* p = &px[size_t(y) * RIPGetBytesPerLine(image) + size_t(x) * 3];
      const bool dark = ((x / 16) + (y / 16)) % 2 == 0;
      p[0] = static_cast<unsigned char>(dark ? 60 : 230);
      p[1] = static_cast<unsigned char>(255 * y / h);
      p[2] = static_cast<unsigned char>(255 * x / w);
    }
  }
  return RIPSetImageData(image, 0, 0, w, h, RIPGetBytesPerLine(image), px.data(), 0) == 1 &&
         RIPSetImageData(mask, 0, 0, w, h, RIPGetBytesPerLine(mask), m.data(), 0) == 1;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  std::filesystem::create_directories(outDir);
  if (RIPInitialize() != 1) return 1;
  if (RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr) != 1) return 1;
  _RIMAGE* src = RIPCreateImageEx2(R_IMG_RGB24, 200, 48, 3780, 3780, 1, nullptr, nullptr);
  _RIMAGE* srcMask = RIPCreateImageEx2(R_IMG_SOFTMASK, 200, 48, 3780, 3780, 1, nullptr, nullptr);
  _RIMAGE* bent = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 3780, 3780, 1, nullptr, nullptr);
  _RIMAGE* bentMask = RIPCreateImageEx2(R_IMG_SOFTMASK, kW, kH, 3780, 3780, 1, nullptr, nullptr);
  _RIMAGE* square = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 3780, 3780, 1, nullptr, nullptr);
  _RIMAGE* swirled = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 3780, 3780, 1, nullptr, nullptr);
  _RIMAGE* squareMask = RIPCreateImageEx2(R_IMG_SOFTMASK, kW, kH, 3780, 3780, 1, nullptr, nullptr);
  if (!src || !srcMask || !bent || !bentMask || !square || !swirled || !squareMask) return 1;
  bool ok = Picture(src, srcMask) && Picture(square, squareMask);
  // Along an S-shaped path of two cubic segments.
  POINT path[7] = {{20, 60}, {90, 230}, {130, -40}, {170, 120}, {210, 280}, {260, 40}, {300, 170}};
  ok = ok && RIPDrawImageToPath(nullptr, src, bent, srcMask, bentMask, path, nullptr, 7, 48,
                                nullptr, nullptr) == RIP_OK;
  // A swirl: each pixel looks up the source turned about the centre by an
  // angle that fades with the distance.
  auto swirl = [](const POINT& at, ZndMath::vector2dT<double, 0>& d, bool&) {
    const double dx = at.x - kW / 2.0, dy = at.y - kH / 2.0;
    const double a = 2.5 * std::exp(-(dx * dx + dy * dy) / 6000.0);
    d = {dx * std::cos(a) - dy * std::sin(a) - dx, dx * std::sin(a) + dy * std::cos(a) - dy};
    return true;
  };
  ok = ok && RIPDistortImage(swirled, RECT{0, kH - 1, kW - 1, 0}, square,
                             RIPDistortDelegate(swirl)) == RIP_OK;
  // Four corners: the picture seen at an angle, its far edge shorter, in
  // both samplings over a pale background.
  _RS* rs = RIPCreateRS();
  _RIMAGE* splat = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 3780, 3780, 1, nullptr, nullptr);
  _RIMAGE* cells = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 3780, 3780, 1, nullptr, nullptr);
  ok = ok && rs && splat && cells;
  const POINT quad[4] = {{40, 225}, {290, 175}, {300, 70}, {15, 20}};
  const RECT whole{0, kH - 1, kW - 1, 0};
  if (ok) {
    const CLR_COLORSPEC pale = CLR_COLORSPEC::MakeRGB(235, 235, 220);
    RIPSetBackgroundClr(nullptr, rs, &pale);
    RIPSetStretchMode(rs, R_STRETCH_POINT);
    ok = RIPLinearDistort(rs, splat, square, &whole, quad) == splat;
    RIPSetStretchMode(rs, R_STRETCH_LINEAR);
    ok = ok && RIPLinearDistort(rs, cells, square, &whole, quad) == cells;
  }
  cv::Mat picture(2 * kH, 2 * kW, CV_8UC3);
  const size_t rowBytes = size_t(RIPGetBytesPerLine(bent));
  std::vector<unsigned char> a(rowBytes * kH);
  const _RIMAGE* panels[4] = {splat, cells, bent, swirled};
  for (int k = 0; k < 4 && ok; ++k) {
    ok = RIPGetImageData(const_cast<_RIMAGE*>(panels[k]), 0, 0, kW, kH, a.data()) == 1;
    for (int y = 0; y < kH; ++y) {
      unsigned char* row = picture.ptr<unsigned char>((k / 2) * kH + y) + (k % 2) * kW * 3;
      for (int x = 0; x < kW * 3; ++x) row[x] = a[size_t(kH - 1 - y) * rowBytes + size_t(x)];
    }
  }
  const bool written = ok && cv::imwrite(outDir + "/distort.png", picture);
  std::printf("distort: %s\n", ok && written ? "drawn" : "FAILED");
  for (_RIMAGE* image : {src, srcMask, bent, bentMask, square, swirled, squareMask, splat, cells}) {
    RIPDestroyImage(image);
  }
  RIPDestroyRS(rs);
  RIPShutdownTileManager();
  RIPShutdown();
  return ok && written ? 0 : 1;
}

// Line fans in the three anti-alias modes (aliased, anti-aliased, 1/256
// pixel) and a filled and stroked node-typed star, drawn into an untiled RGB
// and a tiled BGRA image; checks that both show the same colours and writes
// the RGB one as <outdir>/lines.png (argv[1], default "out").
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <qmkrip/qmkrip.h>

namespace {

constexpr int kW = 900, kH = 420;

bool Draw(_RIMAGE* image, _RS* rs) {
  // A dark panel under the 1/256-pixel fan, whose gray adds up.
  const CLR_COLORSPEC dark = CLR_COLORSPEC::MakeRGB(30, 30, 40);
  bool ok = RIPScanlineROP(rs, image, 610, 170, 280, 240, nullptr, nullptr, nullptr, nullptr, &dark,
                           0) == 1;
  // Three fans, one per mode; mode 2 adds the pen's gray to the image.
  for (int mode = 0; mode < 3; ++mode) {
    rs->aaMode = mode;
    const POINT centre{150 + 300 * mode, 290};
    for (int i = 0; i < 24; ++i) {
      const double a = i * 3.14159265358979 / 12;
      const POINT end{centre.x + int(std::lround(115 * std::cos(a))),
                      centre.y + int(std::lround(115 * std::sin(a)))};
      const CLR_COLORSPEC pen = CLR_COLORSPEC::MakeRGB(uint8_t(20 + 9 * i), 40, uint8_t(220 - 8 * i));
      RIPSetForegroundClr(nullptr, rs, &pen);
      ok = RIPLine(rs, image, &centre, &end) == 1 && ok;
    }
  }
  // A five-pointed star, filled even-odd in the fill mode's first stop and
  // stroked in a second one.
  POINT star[5];
  for (int i = 0; i < 5; ++i) {
    const double a = 3.14159265358979 / 2 + i * 4 * 3.14159265358979 / 5;
    star[i] = {450 + int(std::lround(85 * std::cos(a))), 90 + int(std::lround(85 * std::sin(a)))};
  }
  const NODETYPE move = QmkCrv::MakeNodeType(QmkCrv::kNodeMoveTo, true);
  const NODETYPE line = QmkCrv::MakeNodeType(QmkCrv::kNodeLineTo, true);
  const NODETYPE types[5] = {move, line, line, line, line};
  const CLR_COLORSPEC fill = CLR_COLORSPEC::MakeRGB(250, 190, 40);
  const CLR_COLORSPEC edge = CLR_COLORSPEC::MakeRGB(120, 40, 10);
  _RFILLMODE* mode = RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &fill, nullptr, nullptr, nullptr, 0, 0,
                                       0, 0, nullptr, nullptr, 0);
  _RFILLMODE* stroke = RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &edge, nullptr, nullptr, nullptr, 0,
                                         0, 0, 0, nullptr, nullptr, 0);
  if (mode == nullptr || stroke == nullptr) return false;
  _RFILLMODE* old = RIPSetFillMode(rs, mode);
  rs->aaMode = 1;
  ok = RIPQmkCurve(rs, image, star, types, 5, false) == 1 && ok;
  RIPSetFillMode(rs, stroke);
  ok = RIPQmkCurveOutline(rs, image, star, types, 5) == 1 && ok;
  RIPDestroyFillMode(RIPSetFillMode(rs, old));
  RIPDestroyFillMode(mode);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  std::filesystem::create_directories(outDir);
  if (RIPInitialize() != 1) return 1;
  if (RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr) != 1) return 1;
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(250, 250, 245);
  _RIMAGE* rgb = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 3780, 3780, 2, &white, nullptr);
  CLR_COLORSPEC whiteA = CLR_COLORSPEC::MakeBGRA(250, 250, 245, 255);
  _RIMAGE* bgra = RIPCreateImageEx2(R_IMG_BGRA32, kW, kH, 3780, 3780, 1, &whiteA, nullptr);
  _RS* rs = RIPCreateRS();
  if (rgb == nullptr || bgra == nullptr || rs == nullptr) return 1;
  const bool drawn = Draw(rgb, rs) && Draw(bgra, rs);

  std::vector<unsigned char> a(size_t(RIPGetBytesPerLine(rgb)) * kH);
  std::vector<unsigned char> b(size_t(RIPGetBytesPerLine(bgra)) * kH);
  const bool read = RIPGetImageData(rgb, 0, 0, kW, kH, a.data()) == 1 &&
                    RIPGetImageData(bgra, 0, 0, kW, kH, b.data()) == 1;
  // Both hold blue, green, red first.
  bool same = read;
  for (int y = 0; same && y < kH; ++y)
    for (int x = 0; same && x < kW; ++x)
      for (int c = 0; c < 3; ++c)
        same = same && a[size_t(y) * RIPGetBytesPerLine(rgb) + size_t(x) * 3 + c] ==
                           b[size_t(y) * RIPGetBytesPerLine(bgra) + size_t(x) * 4 + c];
  std::printf("lines: %s, RGB and tiled BGRA %s\n", drawn ? "drawn" : "FAILED",
              same ? "identical" : "DIFFER");
  cv::Mat picture(kH, kW, CV_8UC3);
  for (int y = 0; y < kH; ++y) {
    std::copy_n(&a[size_t(kH - 1 - y) * RIPGetBytesPerLine(rgb)], size_t(kW) * 3,
                picture.ptr<unsigned char>(y));
  }
  const bool written = cv::imwrite(outDir + "/lines.png", picture);
  RIPDestroyRS(rs);
  RIPDestroyImage(bgra);
  RIPDestroyImage(rgb);
  RIPShutdownTileManager();
  RIPShutdown();
  return drawn && same && written ? 0 : 1;
}

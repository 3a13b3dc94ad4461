// A 4 by 4 gradient mesh of Coons patches with wavy sides: painted into an
// untiled and a tiled RGB image (which must match byte for byte) and drawn as
// coloured triangles onto a canvas, side by side in
// <outdir>/coons_mesh.png (argv[1], default "out").
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>

#include <qmkrip/qmkrip.h>

namespace {

constexpr int kW = 360, kH = 300, kPatches = 4;

struct Mesh {
  std::vector<POINT> points;  // tenths of a pixel
  std::vector<PatchProperties> props;
  std::vector<CLR_COLORSPEC> colours;
};

// Lattice point (i, j) of the 13 by 13 control points, in tenths.
POINT Lattice(int i, int j) {
  const double x = 30 + i * 25.0 + 7 * std::sin(j * 0.9 + i * 0.4);
  const double y = 30 + j * 20.0 + 6 * std::cos(i * 0.7 - j * 0.5);
  return {int32_t(std::lround(10 * x)), int32_t(std::lround(10 * y))};
}

CLR_COLORSPEC LatticeColour(int i, int j) {
  return CLR_COLORSPEC::MakeRGB(uint8_t(20 * i), uint8_t(240 - 15 * j), uint8_t(120 + 9 * (i - j)));
}

Mesh MakeMesh() {
  Mesh m;
  for (int r = 0; r < kPatches; ++r) {
    for (int c = 0; c < kPatches; ++c) {
      const int i0 = 3 * c, j0 = 3 * r;
      int lattice[12][2];
      for (int k = 0; k < 3; ++k) {
        lattice[k][0] = i0, lattice[k][1] = j0 + k;                  // left, upward
        lattice[3 + k][0] = i0 + k, lattice[3 + k][1] = j0 + 3;      // top, rightward
        lattice[6 + k][0] = i0 + 3, lattice[6 + k][1] = j0 + 3 - k;  // right, downward
        lattice[9 + k][0] = i0 + 3 - k, lattice[9 + k][1] = j0;      // bottom, leftward
      }
      for (const auto& l : lattice) {
        m.points.push_back(Lattice(l[0], l[1]));
        m.colours.push_back(LatticeColour(l[0], l[1]));
      }
      PatchProperties p;
      p = kEdgeNone;
      p.SetOuterTopPatch(r == kPatches - 1);
      p.SetOuterLeftPatch(c == 0);
      m.props.push_back(p);
    }
  }
  PatchProperties end;
  end = kEdgeEnd;
  m.props.push_back(end);
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  std::filesystem::create_directories(outDir);
  if (RIPInitialize() != 1) return 1;
  if (RIPInitializeTileManager(0, 0, 65536, 4, 0, nullptr, nullptr, nullptr) != 1) return 1;
  const Mesh mesh = MakeMesh();
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(250, 250, 245);
  _RIMAGE* plain = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 3780, 3780, 2, &white, nullptr);
  _RIMAGE* tiled = RIPCreateImageEx2(R_IMG_RGB24, kW, kH, 3780, 3780, 1, &white, nullptr);
  _RS* rs = RIPCreateRS();
  if (plain == nullptr || tiled == nullptr || rs == nullptr) return 1;
  RIPSetMapMode(rs, 10, 10, 1, 1);
  const WClrColorSpaceDeviceN noPlates;
  bool drawn = true;
  for (_RIMAGE* image : {plain, tiled}) {
    drawn &= RIPDrawCoonsPatchFill(rs, image, nullptr, mesh.points.data(), mesh.props.data(),
                                   mesh.colours.data(), -1, kDeviceNPlateColor, &noPlates);
  }
  const size_t rowBytes = size_t(RIPGetBytesPerLine(plain));
  std::vector<unsigned char> a(rowBytes * kH), b(rowBytes * kH);
  const bool same = RIPGetImageData(plain, 0, 0, kW, kH, a.data()) == 1 &&
                    RIPGetImageData(tiled, 0, 0, kW, kH, b.data()) == 1 && a == b;

  // The canvas: points in tenths with the scale that makes the same steps,
  // flipped so that y grows upward as in the image.
  SkBitmap bitmap;
  if (!bitmap.tryAllocN32Pixels(kW, kH)) return 1;
  for (int y = 0; y < kH; ++y) {
    for (int x = 0; x < kW; ++x) bitmap.setColor32(x, y, 0xFFFAFAF5u);
  }
  SkCanvas canvas(bitmap);
  canvas.translate(0, float(kH));
  canvas.scale(0.1f, -0.1f);
  const RECT all{-100000, 100000, 100000, -100000};
  RIPDrawVertices(&canvas, all, 10.0, mesh.points.data(), mesh.props.data(), mesh.colours.data(),
                  ColorSystem::ColorContext::GetActiveColorContext());

  cv::Mat picture(kH, 2 * kW, CV_8UC3);
  for (int y = 0; y < kH; ++y) {
    unsigned char* row = picture.ptr<unsigned char>(y);
    const unsigned char* src = &a[size_t(kH - 1 - y) * rowBytes];
    for (int x = 0; x < kW; ++x) {
      for (int k = 0; k < 3; ++k) row[3 * x + k] = src[3 * x + k];
      const uint32_t p = bitmap.getColor32(x, y);
      row[3 * (kW + x)] = uint8_t(p), row[3 * (kW + x) + 1] = uint8_t(p >> 8);
      row[3 * (kW + x) + 2] = uint8_t(p >> 16);
    }
  }
  const bool written = cv::imwrite(outDir + "/coons_mesh.png", picture);
  std::printf("coons_mesh: %s, untiled and tiled %s, %d canvas draws\n", drawn ? "drawn" : "FAILED",
              same ? "identical" : "DIFFER", canvas.drawVerticesCalls());
  RIPDestroyRS(rs);
  RIPDestroyImage(tiled);
  RIPDestroyImage(plain);
  RIPShutdownTileManager();
  RIPShutdown();
  return drawn && same && written ? 0 : 1;
}

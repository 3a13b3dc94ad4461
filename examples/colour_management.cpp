// Converts a synthetic RGB picture into the CMYK of a press through ICC
// profiles (the built-in sRGB profile and the press profile of Debian's
// libgs-common package) and back, with the blit engine's converting copy
// under a colour context that carries them. Writes the original, the four
// separations (ink shown dark) and the round trip as
// <outdir>/colour_management.png (argv[1], default "out").
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "qmkrip/qmkrip.h"

namespace {

constexpr int kWidth = 480, kHeight = 320;
constexpr const char* kPressProfile = "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// Hue sweep across, lightness down, and a band of grays at the bottom.
std::vector<unsigned char> SyntheticPicture(int bytesPerLine) {
  std::vector<unsigned char> bgr(size_t(bytesPerLine) * kHeight, 0);
  for (int y = 0; y < kHeight; ++y) {
    // Row 0 of an image is its bottom row.
    unsigned char* row = &bgr[size_t(kHeight - 1 - y) * bytesPerLine];
    for (int x = 0; x < kWidth; ++x) {
      double r, g, b;
      if (y >= kHeight - 40) {
        r = g = b = double(x) / (kWidth - 1);
      } else {
        const double h = 6.0 * x / kWidth, light = 1.0 - double(y) / (kHeight - 40);
        const double f = h - std::floor(h);
        const double v[6][3] = {{1, f, 0},     {1 - f, 1, 0}, {0, 1, f},
                                {0, 1 - f, 1}, {f, 0, 1},     {1, 0, 1 - f}};
        const double* c = v[int(h) % 6];
        r = c[0] * light + (1 - light) * 0.5 * light;
        g = c[1] * light + (1 - light) * 0.5 * light;
        b = c[2] * light + (1 - light) * 0.5 * light;
      }
      row[3 * x + 0] = static_cast<unsigned char>(std::lround(255 * b));
      row[3 * x + 1] = static_cast<unsigned char>(std::lround(255 * g));
      row[3 * x + 2] = static_cast<unsigned char>(std::lround(255 * r));
    }
  }
  return bgr;
}

// The image's rows top-down as an OpenCV picture of `channels` bytes a pixel.
cv::Mat ReadTopDown(_RIMAGE* image, int channels) {
  const int bytesPerLine = kWidth * channels;
  std::vector<unsigned char> data(size_t(bytesPerLine) * kHeight);
  if (RIPGetImageDataEx(image, 0, 0, kWidth, kHeight, bytesPerLine, data.data()) != 1) return {};
  cv::Mat m(kHeight, kWidth, CV_8UC(channels));
  for (int y = 0; y < kHeight; ++y)
    std::memcpy(m.ptr(y), &data[size_t(kHeight - 1 - y) * bytesPerLine], size_t(bytesPerLine));
  return m;
}

void Label(cv::Mat& panel, const std::string& text) {
  cv::putText(panel, text, {8, 22}, cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(0, 0, 0), 3);
  cv::putText(panel, text, {8, 22}, cv::FONT_HERSHEY_SIMPLEX, 0.6, cv::Scalar(255, 255, 255), 1);
}

}  // namespace

int main(int argc, char** argv) {
  const std::string outDir = argc > 1 ? argv[1] : "out";
  if (RIPInitialize() != 1) return 1;

  ColorSystem::ColorContextSettings settings;
  settings.SetBuiltinProfile(ColorSystem::kColorModelRGB, ColorSystem::BuiltinProfile::kSRGB);
  if (!settings.SetProfileFromFile(ColorSystem::kColorModelCMYK, kPressProfile)) {
    std::fprintf(stderr, "%s cannot be read: install Debian's libgs-common package\n",
                 kPressProfile);
    return 1;
  }
  settings.renderingIntent = ColorSystem::kIntentRelativeColorimetric;
  settings.blackPointCompensation = true;
  _RS* rs = RIPCreateRS(ColorSystem::ColorContext(settings));

  _RIMAGE* rgb =
      RIPCreateImageEx2(R_IMG_RGB24, kWidth, kHeight, 3780000, 3780000, 1, nullptr, nullptr);
  _RIMAGE* cmyk =
      RIPCreateImageEx2(R_IMG_CMYK32, kWidth, kHeight, 3780000, 3780000, 1, nullptr, nullptr);
  _RIMAGE* back =
      RIPCreateImageEx2(R_IMG_RGB24, kWidth, kHeight, 3780000, 3780000, 1, nullptr, nullptr);
  if (!rs || !rgb || !cmyk || !back) return 1;
  std::vector<unsigned char> picture = SyntheticPicture(kWidth * 3);
  bool ok = RIPSetImageData(rgb, 0, 0, kWidth, kHeight, kWidth * 3, picture.data(), 0) == 1;
  ok = ok && RIPStretchBlitInContext(rs, cmyk, 0, 0, kWidth, kHeight, nullptr, rgb, 0, 0, kWidth,
                                     kHeight, nullptr, RIPROP_COPY) == 1;
  ok = ok && RIPStretchBlitInContext(rs, back, 0, 0, kWidth, kHeight, nullptr, cmyk, 0, 0, kWidth,
                                     kHeight, nullptr, RIPROP_COPY) == 1;
  cv::Mat original = ReadTopDown(rgb, 3), inks = ReadTopDown(cmyk, 4), trip = ReadTopDown(back, 3);
  if (!ok || original.empty() || inks.empty() || trip.empty()) {
    std::fprintf(stderr, "conversion failed\n");
    return 1;
  }

  // Original, cyan and magenta on the first row; yellow, black and the round
  // trip on the second.
  std::vector<cv::Mat> planes;
  cv::split(inks, planes);
  const char* names[4] = {"cyan", "magenta", "yellow", "black"};
  std::vector<cv::Mat> panels = {original.clone()};
  Label(panels[0], "sRGB original");
  for (int i = 0; i < 4; ++i) {
    cv::Mat shown;
    cv::cvtColor(255 - planes[size_t(i)], shown, cv::COLOR_GRAY2BGR);
    Label(shown, names[i]);
    panels.push_back(shown);
  }
  panels.push_back(trip.clone());
  Label(panels.back(), "press CMYK -> sRGB");
  cv::Mat top, bottom, sheet;
  cv::hconcat(std::vector<cv::Mat>(panels.begin(), panels.begin() + 3), top);
  cv::hconcat(std::vector<cv::Mat>(panels.begin() + 3, panels.end()), bottom);
  cv::vconcat(top, bottom, sheet);

  std::filesystem::create_directories(outDir);
  const std::string path = outDir + "/colour_management.png";
  const bool written = cv::imwrite(path, sheet);
  std::printf("%s %s\n", written ? "wrote" : "could not write", path.c_str());

  RIPDestroyImage(back);
  RIPDestroyImage(cmyk);
  RIPDestroyImage(rgb);
  RIPDestroyRS(rs);
  RIPShutdown();
  return written ? 0 : 1;
}

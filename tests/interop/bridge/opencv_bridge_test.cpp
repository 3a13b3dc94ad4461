// Images and soft masks exchanged with OpenCV matrices, and images written
// through OpenCV's image writer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "common/tiled_fixture.h"
#include "qmkrip/image.h"
#include "qmkrip/opencv_bridge.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// Passes images and soft masks to OpenCV matrices and back, and writes images to files that OpenCV
// reads again. Image rows count from the bottom and matrix rows from the top, so the tests compare
// image row y with matrix row height - 1 - y. Picture supplies repeatable noise, in which a
// swapped row or a shifted byte shows. Refused conversions are checked for their return value and,
// where there is a target, for leaving it unchanged.
class OpenCVBridgeTest : public qmkrip_test::TiledTest {
 protected:
  TiledImagePtr Picture(uint32_t type, int w, int h, uint32_t seed) {
    TiledImagePtr image = NewImage(type, w, h);
    std::vector<uint8_t> p = ReadImagePixels(image.get());
    for (size_t i = 0; i < p.size(); ++i) {
      // A linear congruential step modulo 2^32. The top byte is used because the low bits of such
      // a sequence repeat quickly; the lowest one merely alternates. Seed 3 gives 1018897798, so
      // the first byte is 60.
      seed = seed * 1664525u + 1013904223u;
      p[i] = uint8_t(seed >> 24);
    }
    // EXPECT rather than ASSERT, since GoogleTest's ASSERT macros can't be used in a function that
    // returns a value.
    EXPECT_TRUE(WriteImagePixels(image.get(), p));
    return image;
  }
};

TEST_P(OpenCVBridgeTest, ImagesOutAndBackInWithRowsReversed) {
  TiledImagePtr tiny = NewImage(R_IMG_RGB24, 1, 2);
  ASSERT_TRUE(WriteImagePixels(tiny.get(), {0, 0, 255, 9, 9, 9}));  // red at the bottom
  cv::Mat m;
  ASSERT_TRUE(RIMAGE2OpenCV(tiny.get(), m));
  ASSERT_EQ(m.type(), CV_8UC3);
  // Image row 0 lands in matrix row 2 - 1 - 0 = 1. The bytes keep their order, blue first, so red
  // is (0, 0, 255).
  EXPECT_EQ(m.at<cv::Vec3b>(1, 0), cv::Vec3b(0, 0, 255));
  EXPECT_EQ(m.at<cv::Vec3b>(0, 0), cv::Vec3b(9, 9, 9));

  // Large enough for tiles: rows reversed, bytes as stored.
  TiledImagePtr image = Picture(R_IMG_RGB24, 300, 170, 3);
  const std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  ASSERT_TRUE(RIMAGE2OpenCV(image.get(), m));
  for (int y = 0; y < 170; ++y) {
    // 900 is 300 x 3 bytes: ReadImagePixels packs its rows without padding, while ptr() follows
    // the matrix's own row step.
    ASSERT_EQ(std::memcmp(m.ptr(169 - y), &pixels[size_t(y) * 900], 900), 0) << y;
  }
  TiledImagePtr back = NewImage(R_IMG_RGB24, 300, 170);
  // Only an alias for the call's pointer argument; back still owns the image.
  _RIMAGE* target = back.get();
  ASSERT_TRUE(OpenCV2RIMAGE(m, target));
  EXPECT_EQ(ReadImagePixels(back.get()), pixels);

  // Matrices that do not fit the image are refused; it stays as it was.
  const cv::Mat wrongSize(169, 300, CV_8UC3, cv::Scalar::all(1));
  const cv::Mat wrongType(170, 300, CV_8UC4, cv::Scalar::all(1));
  EXPECT_FALSE(OpenCV2RIMAGE(wrongSize, target));
  EXPECT_FALSE(OpenCV2RIMAGE(wrongType, target));
  EXPECT_EQ(ReadImagePixels(back.get()), pixels);
  TiledImagePtr grey = NewImage(R_IMG_GRAY8, 4, 4);
  _RIMAGE* greyImage = grey.get();
  _RIMAGE* none = nullptr;
  EXPECT_FALSE(RIMAGE2OpenCV(grey.get(), m));
  EXPECT_FALSE(RIMAGE2OpenCV(none, m));
  EXPECT_FALSE(OpenCV2RIMAGE(cv::Mat(4, 4, CV_8UC3), greyImage));
}

TEST_P(OpenCVBridgeTest, SoftMasksThresholdOutAndKeepTheirValuesIn) {
  TiledImagePtr mask = NewImage(R_IMG_SOFTMASK, 3, 1);
  ASSERT_TRUE(WriteImagePixels(mask.get(), {126, 127, 0}));
  cv::Mat m;
  ASSERT_TRUE(RIMAGE2OpenCVMask(mask.get(), m));
  ASSERT_EQ(m.type(), CV_8UC1);
  // 126 and 127 lie on either side of the threshold: 126 becomes 0 and 127 becomes 255.
  EXPECT_EQ(m.at<uint8_t>(0, 0), 0);
  EXPECT_EQ(m.at<uint8_t>(0, 1), 255);
  EXPECT_EQ(ReadImagePixels(mask.get()), (std::vector<uint8_t>{126, 127, 0}));  // untouched

  cv::Mat grey(2, 3, CV_8UC1);
  // Flat indexing works because a newly allocated matrix is continuous: the top row is 0, 50, 100
  // and the bottom row 150, 200, 250.
  for (int i = 0; i < 6; ++i) grey.data[i] = uint8_t(i * 50);
  _RIMAGE* made = nullptr;
  ASSERT_TRUE(OpenCV2RIMAGEMask(grey, made));
  TiledImagePtr owner(made);
  ASSERT_EQ(made->type, uint32_t{R_IMG_SOFTMASK});
  // The bottom matrix row comes first, and the values come in unthresholded, unlike on the way
  // out.
  EXPECT_EQ(ReadImagePixels(made), (std::vector<uint8_t>{150, 200, 250, 0, 50, 100}));
  _RIMAGE* untouched = nullptr;
  EXPECT_FALSE(OpenCV2RIMAGEMask(cv::Mat(2, 2, CV_16UC1, cv::Scalar::all(3)), untouched));
  EXPECT_FALSE(OpenCV2RIMAGEMask(cv::Mat(2, 2, CV_8UC4, cv::Scalar::all(3)), untouched));
  EXPECT_EQ(untouched, nullptr);
}

TEST_P(OpenCVBridgeTest, ImagesWrittenThroughTheImageWriter) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qmkrip_bridge";
  std::filesystem::create_directories(dir);
  TiledImagePtr image = Picture(R_IMG_RGB24, 40, 30, 8);
  const std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  // The name has characters outside ASCII, to test the path from the wide string to the file. The
  // narrow and wide spellings must stay the same.
  const std::filesystem::path file = dir / "bild-\u00e4\u6f22.png";
  const std::wstring wide = L"bild-\u00e4\u6f22.png";
  OutputRimgeToFile(image.get(), (dir.wstring() + L"/" + wide));
  const cv::Mat read = cv::imread(file.string(), cv::IMREAD_UNCHANGED);
  ASSERT_FALSE(read.empty());
  for (int y = 0; y < 30; ++y) {
    // 120 is 40 x 3 bytes. PNG is lossless, so the bytes must match exactly.
    ASSERT_EQ(std::memcmp(read.ptr(29 - y), &pixels[size_t(y) * 120], 120), 0) << y;
  }
  TiledImagePtr floats = NewImage(R_IMG_FLOAT32, 4, 4);
  const std::filesystem::path nothing = dir / "float.png";
  // Removes a leftover from an earlier run, which would make the check below fail. The missing
  // file is the only sign of refusal the test looks at.
  std::filesystem::remove(nothing);
  OutputRimgeToFile(floats.get(), nothing.wstring());
  EXPECT_FALSE(std::filesystem::exists(nothing));
  // Checks only that a null image is survived.
  OutputRimgeToFile(nullptr, nothing.wstring());
  std::filesystem::remove_all(dir);
}

QMKRIP_INSTANTIATE_TILED_SHARED(OpenCVBridgeTest);

}  // namespace

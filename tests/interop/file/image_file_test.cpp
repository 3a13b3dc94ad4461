// Images read from and written to files and streams.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <vector>

#include <opencv2/imgcodecs.hpp>

#include "common/tiled_fixture.h"
#include "qmkrip/image.h"
#include "qmkrip/image_file.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;
using ZndUtils::NativeBitmap;
using ZndUtils::Stream;

// Checks that pixels survive the way between native bitmaps, encoded streams, files and images.
// Images hold their bottom row first while bitmaps and decoded pictures start at the top, so the
// tests use contents that reveal a missed flip. Inputs that cannot be handled must give null or
// false.
class ImageFileTest : public qmkrip_test::TiledTest {};

TEST_P(ImageFileTest, BitmapsBecomeImagesTheRightWayUp) {
  for (unsigned bits : {24u, 32u}) {
    NativeBitmap bitmap(2, 2, bits, false);
    std::unique_ptr<NativeBitmap::Pixels> rows = bitmap.getPixelsWritable();
    // Bytes run blue, green, red. The 77 is copied only for 32 bits, and the expected three-byte
    // pixels show that it is dropped.
    const uint8_t red[4] = {0, 0, 255, 77};
    std::memcpy(rows->row(0), red, bits / 8);  // top left
    rows->row(1)[bits / 8] = 9;                 // bottom right, blue
    auto image = CreateRImageFromNativeBitmap(&bitmap);
    ASSERT_NE(image, nullptr);
    // The bottom row comes first, so the blue 9 is at byte 3 and the red 255 of the top left pixel
    // at byte 8. The zeros rely on a new bitmap starting out cleared.
    EXPECT_EQ(ReadImagePixels(image.get()),
              (std::vector<uint8_t>{0, 0, 0, 9, 0, 0, 0, 0, 255, 0, 0, 0}));
  }
  NativeBitmap odd(2, 2, 16, false);
  EXPECT_EQ(CreateRImageFromNativeBitmap(&odd), nullptr);
  EXPECT_EQ(CreateRImageFromNativeBitmap(nullptr), nullptr);
}

TEST_P(ImageFileTest, ImagesRoundTripThroughLosslessFormats) {
  TiledImagePtr image = NewImage(R_IMG_RGB24, 130, 90);
  std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  // A row is 130 * 3 = 390 bytes, and i / 390 adds the row number. Row 0 starts with 0 and row 1
  // with 5071 mod 256 = 207, so swapped rows are noticed.
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 13 + i / 390);
  ASSERT_TRUE(WriteImagePixels(image.get(), pixels));
  for (const wchar_t* format : {L"png", L"bmp"}) {
    Stream stream = Stream::Memory();
    ASSERT_TRUE(RIPWriteImageToStream(image.get(), format, stream));
    TiledImagePtr back(RIPReadImageFromStream(stream));
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(ReadImagePixels(back.get()), pixels);
    // The encoded rows run top-down.
    const cv::Mat decoded = cv::imdecode(*stream.MemoryBytes(), cv::IMREAD_UNCHANGED);
    // Decoded row 0 is the top of the picture, which is the image's last row, number 89.
    EXPECT_EQ(std::memcmp(decoded.ptr(0), &pixels[size_t(89) * 390], 390), 0);
  }
  // A gray image is encoded as three equal bytes a pixel.
  TiledImagePtr grey = NewImage(R_IMG_GRAY8, 4, 3);
  ASSERT_TRUE(WriteImagePixels(grey.get(), std::vector<uint8_t>{0, 50, 100, 150, 200, 250, 1, 2, 3,
                                                                4, 5, 6}));
  Stream out = Stream::Memory();
  ASSERT_TRUE(RIPWriteImageToStream(grey.get(), L"png", out));
  const cv::Mat decoded = cv::imdecode(*out.MemoryBytes(), cv::IMREAD_UNCHANGED);
  // Must hold before at<cv::Vec3b> is used, which reads three bytes a pixel.
  ASSERT_EQ(decoded.type(), CV_8UC3);
  // Decoded row 2 is the bottom one, stored first in the image as 0, 50, 100, 150, so column 1 is
  // 50.
  EXPECT_EQ(decoded.at<cv::Vec3b>(2, 1), cv::Vec3b(50, 50, 50));

  // Files, also under a path of non-ASCII characters.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qmkrip_files";
  // Succeeds as well when the directory already exists.
  std::filesystem::create_directories(dir);
  const ZndStringT path = dir.wstring() + L"/\u00e5\u6f22.png";
  ASSERT_TRUE(RIPWriteImageToFile(image.get(), L"png", path));
  TiledImagePtr read(RIPReadImageFromFile(path));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(ReadImagePixels(read.get()), pixels);
  EXPECT_EQ(RIPReadImageFromFile(dir.wstring() + L"/missing.png"), nullptr);
  EXPECT_FALSE(RIPWriteImageToFile(image.get(), L"png", L"/nonexistent-dir/x.png"));
  EXPECT_FALSE(RIPWriteImageToFile(nullptr, L"png", path));
  EXPECT_FALSE(RIPWriteImageToStream(image.get(), L"gif", Stream::Memory()));
  // Four bytes of a PNG signature are not a decodable picture, so reading gives null.
  EXPECT_EQ(RIPReadImageFromStream(Stream::Memory({0x89, 'P', 'N', 'G'})), nullptr);
  EXPECT_EQ(RIPReadImageFromStream(Stream()), nullptr);
  std::filesystem::remove_all(dir);
}

QMKRIP_INSTANTIATE_TILED_SHARED(ImageFileTest);

}  // namespace

// Streams, UTF-8 encoding and the bitmap codec layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/zndutils/native_bitmap.h"

namespace {

using ZndUtils::NativeBitmap;
using ZndUtils::Stream;

cv::Mat Picture(int channels) {
  cv::Mat m(7, 11, CV_8UC(channels));
  for (size_t i = 0; i < m.total() * m.elemSize(); ++i) m.data[i] = uint8_t(i * 37 + 3);
  return m;
}

TEST(NativeBitmapLayer, StreamsRoundTripBytes) {
  Stream memory = Stream::Memory();
  ASSERT_TRUE(memory);
  ASSERT_TRUE(memory.Write("abc", 3));
  Stream copy = memory;  // the same bytes
  ASSERT_TRUE(copy.Write("de", 2));
  std::vector<uint8_t> read;
  ASSERT_TRUE(memory.ReadAll(read));
  EXPECT_EQ(std::string(read.begin(), read.end()), "abcde");

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qmkrip_streams";
  std::filesystem::create_directories(dir);
  const std::wstring path = dir.wstring() + L"/\u00fc\u00df-\U0001F600.bin";
  {
    Stream out = ZndUtils::FileStream::Create(path.c_str());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out.Write("\x01\x02\x03", 3));
    std::vector<uint8_t> none;
    EXPECT_FALSE(out.ReadAll(none));
  }
  Stream in = ZndUtils::FileStream::OpenForRead(path.c_str());
  ASSERT_TRUE(in);
  ASSERT_TRUE(in.ReadAll(read));
  EXPECT_EQ(read, (std::vector<uint8_t>{1, 2, 3}));
  EXPECT_FALSE(in.Write("x", 1));
  EXPECT_FALSE(ZndUtils::FileStream::OpenForRead((dir.wstring() + L"/missing").c_str()));
  EXPECT_FALSE(ZndUtils::FileStream::Create(L"/nonexistent-dir/x.png"));
  std::filesystem::remove_all(dir);
  EXPECT_EQ(ZndUtils::DataEncoding::Utf8Encode(L"a\u00e9\u6f22\U0001F600"),
            "a\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80");
}

TEST(NativeBitmapLayer, LoadGivesTheDecodersPixels) {
  for (const char* ext : {".png", ".bmp", ".jpg", ".tiff"}) {
    for (int channels : {1, 3, 4}) {
      if (channels == 4 && (std::strcmp(ext, ".jpg") == 0)) continue;
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(cv::imencode(ext, Picture(channels), bytes));
      cv::Mat expected = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
      if (expected.channels() == 1) cv::cvtColor(expected, expected, cv::COLOR_GRAY2BGR);
      std::unique_ptr<NativeBitmap> bitmap = NativeBitmap::loadImage(Stream::Memory(bytes));
      ASSERT_NE(bitmap, nullptr) << ext << channels;
      EXPECT_EQ(bitmap->getBitsPerPixel(), expected.channels() == 4 ? 32u : 24u);
      ASSERT_EQ(bitmap->getWidth(), 11u);
      std::unique_ptr<NativeBitmap::Pixels> rows = bitmap->getPixelsReadonly();
      for (int y = 0; y < 7; ++y) {
        ASSERT_EQ(std::memcmp(rows->row(unsigned(y)), expected.ptr(y), 11 * expected.elemSize()), 0)
            << ext << " " << channels << " row " << y;
      }
    }
  }
  EXPECT_EQ(NativeBitmap::loadImage(Stream::Memory({1, 2, 3, 4})), nullptr);
  // Other kinds of file are refused before any decoder sees them, even where
  // a decoder would recognise them (a medical image's marker at byte 128).
  std::vector<uint8_t> other(132, 0);
  std::memcpy(other.data() + 128, "DICM", 4);
  EXPECT_EQ(NativeBitmap::loadImage(Stream::Memory(other)), nullptr);
  std::vector<uint8_t> png;
  ASSERT_TRUE(cv::imencode(".png", Picture(3), png));
  png[5] = '?';  // a damaged signature
  EXPECT_EQ(NativeBitmap::loadImage(Stream::Memory(png)), nullptr);
  EXPECT_EQ(NativeBitmap::loadImage(Stream::Memory()), nullptr);
  EXPECT_EQ(NativeBitmap::loadImage(Stream()), nullptr);
}

TEST(NativeBitmapLayer, SaveEncodesUnderKnownNamesOnly) {
  NativeBitmap bitmap(5, 4, 24, false);
  std::unique_ptr<NativeBitmap::Pixels> rows = bitmap.getPixelsWritable();
  for (unsigned y = 0; y < 4; ++y) {
    for (unsigned i = 0; i < 15; ++i) rows->row(y)[i] = uint8_t(y * 40 + i * 7);
  }
  for (const wchar_t* name : {L"png", L".BMP", L"Tiff", L"tif"}) {
    Stream out = Stream::Memory();
    ASSERT_TRUE(bitmap.saveImage(name, out));
    const cv::Mat back = cv::imdecode(*out.MemoryBytes(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), CV_8UC3);
    for (unsigned y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(back.ptr(int(y)), rows->row(y), 15), 0);
  }
  Stream jpeg = Stream::Memory();
  EXPECT_TRUE(bitmap.saveImage(L"jpeg", jpeg));
  EXPECT_FALSE(bitmap.saveImage(L"gif", Stream::Memory()));
  EXPECT_FALSE(bitmap.saveImage(L"png", Stream()));
  NativeBitmap odd(5, 4, 16, false);
  EXPECT_FALSE(odd.hasPixels());
  EXPECT_EQ(odd.getPixelsReadonly(), nullptr);
}

}  // namespace

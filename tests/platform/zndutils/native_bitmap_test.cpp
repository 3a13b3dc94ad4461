// Streams, UTF-8 encoding and the bitmap codec layer.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>

#include "platform/zndutils/native_bitmap.h"
#include "platform/zndutils/picture_header.h"

namespace {

using ZndUtils::NativeBitmap;
using ZndUtils::PictureSize;
using ZndUtils::ReadPictureSize;
using ZndUtils::Stream;

// A picture 11 wide and 7 high, so that swapped sizes show. The bytes step by 37 modulo 256, which
// repeats only after 256 bytes and reveals shifted or swapped channels. At three channels a row
// has 33 bytes, no multiple of 4, so formats that pad their rows are covered.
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
  // Written through the copy but read back through the first stream: both append to one buffer.
  ASSERT_TRUE(copy.Write("de", 2));
  std::vector<uint8_t> read;
  ASSERT_TRUE(memory.ReadAll(read));
  EXPECT_EQ(std::string(read.begin(), read.end()), "abcde");

  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "qmkrip_streams";
  std::filesystem::create_directories(dir);
  // The name has characters that take two and four bytes in UTF-8, so the wide path must be
  // encoded properly to reach the file.
  const std::wstring path = dir.wstring() + L"/\u00fc\u00df-\U0001F600.bin";
  {
    // The inner block ends this stream before the file is opened for reading, so the three bytes
    // are written out by then.
    Stream out = ZndUtils::FileStream::Create(path.c_str());
    ASSERT_TRUE(out);
    ASSERT_TRUE(out.Write("\x01\x02\x03", 3));
    std::vector<uint8_t> none;
    // A stream made by Create does not read, and one made by OpenForRead does not write, as the
    // check further down shows.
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
  // One character for each UTF-8 length from one to four bytes. U+00E9, for example, splits into
  // 0xC0 + 3 and 0x80 + 0x29, that is C3 A9.
  EXPECT_EQ(ZndUtils::DataEncoding::Utf8Encode(L"a\u00e9\u6f22\U0001F600"),
            "a\xC3\xA9\xE6\xBC\xA2\xF0\x9F\x98\x80");
}

TEST(NativeBitmapLayer, LoadGivesTheDecodersPixels) {
  for (const char* ext : {".png", ".bmp", ".jpg", ".tiff"}) {
    for (int channels : {1, 3, 4}) {
      // JPEG has no alpha channel.
      if (channels == 4 && (std::strcmp(ext, ".jpg") == 0)) continue;
      std::vector<uint8_t> bytes;
      ASSERT_TRUE(cv::imencode(ext, Picture(channels), bytes));
      // The reference is what OpenCV decodes from the same bytes, not the source picture, because
      // JPEG does not keep pixels exactly.
      cv::Mat expected = cv::imdecode(bytes, cv::IMREAD_UNCHANGED);
      // A gray picture is expected as three equal channels, hence 24 bits per pixel below.
      if (expected.channels() == 1) cv::cvtColor(expected, expected, cv::COLOR_GRAY2BGR);
      std::unique_ptr<NativeBitmap> bitmap = NativeBitmap::loadImage(Stream::Memory(bytes));
      ASSERT_NE(bitmap, nullptr) << ext << channels;
      EXPECT_EQ(bitmap->getBitsPerPixel(), expected.channels() == 4 ? 32u : 24u);
      ASSERT_EQ(bitmap->getWidth(), 11u);
      std::unique_ptr<NativeBitmap::Pixels> rows = bitmap->getPixelsReadonly();
      for (int y = 0; y < 7; ++y) {
        // Compared row by row over the pixel bytes alone, so that padding at the end of a row
        // plays no part.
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
  // Replaces the 0x0A at index 5 of the eight signature bytes; the rest of the file stays valid.
  png[5] = '?';  // a damaged signature
  EXPECT_EQ(NativeBitmap::loadImage(Stream::Memory(png)), nullptr);
  // An empty stream and, below, a Stream without anything behind it are separate cases; both give
  // null.
  EXPECT_EQ(NativeBitmap::loadImage(Stream::Memory()), nullptr);
  EXPECT_EQ(NativeBitmap::loadImage(Stream()), nullptr);
}

std::optional<PictureSize> SizeOf(const std::vector<uint8_t>& bytes) {
  return ReadPictureSize(bytes.data(), bytes.size());
}

// Every shorter prefix of a header gives no size or the same size.
void ExpectPrefixesAgree(const std::vector<uint8_t>& bytes, const std::string& what) {
  const std::optional<PictureSize> full = SizeOf(bytes);
  for (size_t n = 0; n < bytes.size(); ++n) {
    const std::optional<PictureSize> part = ReadPictureSize(bytes.data(), n);
    // A cut header may well be unreadable, but it must not produce a different size, such as one
    // put together from half a field.
    if (part) {
      ASSERT_TRUE(full) << what;
      EXPECT_EQ(part->width, full->width) << what << " prefix " << n;
      EXPECT_EQ(part->height, full->height) << what << " prefix " << n;
    }
  }
}

std::vector<uint8_t> Le(uint64_t v, int count) {
  std::vector<uint8_t> out;
  // Low byte first: Le(300, 2) gives 2C 01. Bytes of v beyond count are dropped, and once v has
  // run out zeros follow, which is how Le(0, 24) serves as filler.
  for (int i = 0; i < count; ++i, v >>= 8) out.push_back(uint8_t(v));
  return out;
}
std::vector<uint8_t> Be(uint32_t v, int count) {
  std::vector<uint8_t> out = Le(v, count);
  // Reversing the bytes puts the high one first: Be(300, 4) gives 00 00 01 2C.
  return {out.rbegin(), out.rend()};
}
std::vector<uint8_t> Join(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Headers alone, of the given size, in each form the readers know.
std::vector<std::pair<std::string, std::vector<uint8_t>>> Headers(uint32_t w, uint32_t h) {
  // The signature, then the length 13 and the name of the first chunk, 16 bytes in all; the width
  // follows at byte 16 and the height at byte 20.
  const std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0, 13,
                                    'I',  'H', 'D', 'R'};
  // The forms differ where a reader could slip. The top-down bitmap stores its height negated, 200
  // as 0xFFFFFF38. JPEG puts the height before the width, after a segment to skip, stray bytes and
  // fill. The TIFF forms mix 2-byte (type 3) and 4-byte (type 4) values, and the second lists the
  // height entry first. WebP stores each size minus one in three bytes. A size too large for its
  // field is cut to the low bytes.
  return {
      {"png", Join({png, Be(w, 4), Be(h, 4), {8, 2, 0, 0, 0}, Be(0, 4)})},
      {"bmp", Join({{'B', 'M'}, Le(0, 8), Le(54, 4), Le(40, 4), Le(w, 4), Le(h, 4), Le(1, 2),
                    Le(24, 2), Le(0, 24)})},
      {"bmp top-down", Join({{'B', 'M'}, Le(0, 8), Le(54, 4), Le(40, 4), Le(w, 4),
                             Le(uint32_t(-int64_t(h)), 4), Le(1, 2), Le(24, 2), Le(0, 24)})},
      {"jpeg", Join({{0xFF, 0xD8, 0xFF, 0xE0}, Be(16, 2), Le(0, 14),  // an application segment
                     {0x13, 0x37, 0xFF, 0xFF},                       // stray bytes, fill
                     {0xC2}, Be(11, 2), {8}, Be(h, 2), Be(w, 2), {1, 1, 0x11, 0}})},
      {"tiff le", Join({{'I', 'I', 42, 0}, Le(8, 4), Le(3, 2),  // three entries
                        Le(254, 2), Le(4, 2), Le(1, 4), Le(0, 4),
                        Le(256, 2), Le(4, 2), Le(1, 4), Le(w, 4),
                        Le(257, 2), Le(3, 2), Le(1, 4), Le(h, 2), Le(0, 2)})},
      {"tiff be", Join({{'M', 'M', 0, 42}, Be(8, 4), Be(2, 2),
                        Be(257, 2), Be(4, 2), Be(1, 4), Be(h, 4),
                        Be(256, 2), Be(3, 2), Be(1, 4), Be(w, 2), Be(0, 2)})},
      {"webp extended", Join({{'R', 'I', 'F', 'F'}, Le(30, 4), {'W', 'E', 'B', 'P'},
                              {'V', 'P', '8', 'X'}, Le(10, 4), Le(0, 4), Le(w - 1, 3),
                              Le(h - 1, 3)})},
  };
}

TEST(NativeBitmapLayer, HeadersGiveTheDecodersSize) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  // A failed ASSERT leaves just this lambda, so the file is not added and the remaining formats
  // are still tried.
  auto encode = [&](const std::string& what, const char* ext, int channels,
                    std::vector<int> params = {}) {
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(cv::imencode(ext, Picture(channels), bytes, params)) << what;
    files.emplace_back(what, bytes);
  };
  for (int channels : {1, 3, 4}) {
    const std::string n = std::to_string(channels);
    encode("png " + n, ".png", channels);
    encode("bmp " + n, ".bmp", channels);
    encode("tiff " + n, ".tiff", channels);
    if (channels != 4) encode("jpg " + n, ".jpg", channels);
  }
  encode("progressive jpg", ".jpg", 3, {cv::IMWRITE_JPEG_PROGRESSIVE, 1});
  // Whether WebP can be written depends on how OpenCV was built.
  if (cv::haveImageWriter(".webp")) {
    encode("webp lossy", ".webp", 3);
    // A quality above 100 selects lossless coding, which is stored in another kind of chunk with
    // its own size fields.
    encode("webp lossless", ".webp", 3, {cv::IMWRITE_WEBP_QUALITY, 101});
    encode("webp alpha", ".webp", 4);
  }
  for (const auto& [what, bytes] : files) {
    const std::optional<PictureSize> size = SizeOf(bytes);
    ASSERT_TRUE(size) << what;
    EXPECT_EQ(size->width, 11u) << what;
    EXPECT_EQ(size->height, 7u) << what;
    ExpectPrefixesAgree(bytes, what);
  }
  // 300 is 0x012C and needs two bytes, so a reader with the wrong byte order would see 0x2C01,
  // that is 11265.
  for (const auto& [what, bytes] : Headers(300, 200)) {
    const std::optional<PictureSize> size = SizeOf(bytes);
    ASSERT_TRUE(size) << what;
    EXPECT_EQ(size->width, 300u) << what;
    EXPECT_EQ(size->height, 200u) << what;
    ExpectPrefixesAgree(bytes, what);
  }
  // The oldest bitmap header holds 16-bit sizes.
  const std::vector<uint8_t> core = Join({{'B', 'M'}, Le(0, 8), Le(26, 4), Le(12, 4), Le(300, 2),
                                          Le(200, 2), Le(1, 2), Le(24, 2)});
  // The length field of 12, where the other bitmaps have 40, marks the short form; its pixels
  // start at 14 + 12 = 26.
  ASSERT_TRUE(SizeOf(core));
  EXPECT_EQ(SizeOf(core)->width, 300u);
  EXPECT_EQ(SizeOf(core)->height, 200u);
  // A null pointer gives no size, whatever the length says.
  EXPECT_FALSE(ReadPictureSize(nullptr, 100));
  // The start of a GIF that declares 1 x 1 pixels: a real picture format, but not one the reader
  // takes.
  EXPECT_FALSE(SizeOf({'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0}));
}

TEST(NativeBitmapLayer, LoadRefusesPicturesLargerThanABitmap) {
  // Headers that declare a picture one row or column over the largest
  // bitmap, or far over it, are refused before decoding (the decoder would
  // otherwise reserve its whole buffer first).
  for (const auto& [w, h] : {std::pair<uint32_t, uint32_t>{16384, 16385}, {16385, 16384},
                             {1u << 19, 1536}, {1u << 30, 1u << 30}}) {
    // The largest pair makes 2^60 pixels, a product that becomes 0 in 32-bit arithmetic, so the
    // size check needs wider numbers.
    for (const auto& [what, bytes] : Headers(w, h)) {
      if (what.rfind("tiff be", 0) == 0 && w > 0xFFFF) continue;  // a short width
      EXPECT_EQ(NativeBitmap::loadImage(Stream::Memory(bytes)), nullptr)
          << what << " " << w << "x" << h;
    }
  }
  // A bitmap header followed by other bytes, whose fields declare 524288 x
  // 1536 pixels.
  const std::vector<uint8_t> mixed = {
      'B',  'M',  0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0,    0,    0x0D, 'I',  'H',  'D',
      'R',  0,    0,    8,   0,   0,   6,    0,    0,    0,    0, 0x20, 0,    0,    0,    0,    0,
      0x27, 0,    0,    0,   0x23, 0x1D, 0x41, 0,  0,    0,    0, 0x44, 0xAE, 0x42, 0x60, 0x82};
  // The first two bytes make it a bitmap in spite of the PNG signature behind them. Bytes 18 to 21
  // are 00 00 08 00, low byte first 0x80000 = 524288; bytes 22 to 25 are 00 06 00 00, that is
  // 1536.
  ASSERT_TRUE(SizeOf(mixed));
  EXPECT_EQ(SizeOf(mixed)->width, 524288u);
  EXPECT_EQ(NativeBitmap::loadImage(Stream::Memory(mixed)), nullptr);
  // Sizes of zero are refused, too.
  for (const auto& [what, bytes] : Headers(0, 10)) {
    // The WebP form cannot express zero: w - 1 wraps, and its three bytes FF FF FF declare
    // 16777216 columns instead.
    EXPECT_EQ(NativeBitmap::loadImage(Stream::Memory(bytes)), nullptr) << what;
  }
}

TEST(NativeBitmapLayer, SaveEncodesUnderKnownNamesOnly) {
  NativeBitmap bitmap(5, 4, 24, false);
  std::unique_ptr<NativeBitmap::Pixels> rows = bitmap.getPixelsWritable();
  for (unsigned y = 0; y < 4; ++y) {
    // The largest value is 3*40 + 14*7 = 218, so nothing wraps within a byte.
    for (unsigned i = 0; i < 15; ++i) rows->row(y)[i] = uint8_t(y * 40 + i * 7);
  }
  // Case does not matter, a leading dot is accepted, and "tif" works as well as "tiff".
  for (const wchar_t* name : {L"png", L".BMP", L"Tiff", L"tif"}) {
    Stream out = Stream::Memory();
    ASSERT_TRUE(bitmap.saveImage(name, out));
    const cv::Mat back = cv::imdecode(*out.MemoryBytes(), cv::IMREAD_UNCHANGED);
    ASSERT_EQ(back.type(), CV_8UC3);
    // These formats are lossless, so the 15 bytes of each row must come back unchanged. For JPEG
    // below, success alone is checked.
    for (unsigned y = 0; y < 4; ++y) EXPECT_EQ(std::memcmp(back.ptr(int(y)), rows->row(y), 15), 0);
  }
  Stream jpeg = Stream::Memory();
  EXPECT_TRUE(bitmap.saveImage(L"jpeg", jpeg));
  EXPECT_FALSE(bitmap.saveImage(L"gif", Stream::Memory()));
  EXPECT_FALSE(bitmap.saveImage(L"png", Stream()));
  // A depth of 16 bits does not make the constructor throw; the object exists without pixels, so
  // callers have to check hasPixels or the returned pointer.
  NativeBitmap odd(5, 4, 16, false);
  EXPECT_FALSE(odd.hasPixels());
  EXPECT_EQ(odd.getPixelsReadonly(), nullptr);
}

}  // namespace

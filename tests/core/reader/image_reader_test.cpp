// ImageReader and ImageWriter: sampling values, out-of-bounds handling, rows
// and columns across tiles, attach refusals and the lock accounting of copied
// and moved readers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "common/library_session.h"
#include "common/tiled_fixture.h"
#include "core/reader/reader_test_images.h"
#include "qmkrip/image.h"
#include "qmkrip/image_reader.h"
#include "qmkrip/tiles.h"

namespace {

using reader_test::GridImage;
using reader_test::Pattern;
using Point = ZndMath::vector2dT<double, 1>;

class ImageReaderTest : public qmkrip_test::LibraryTest {};

struct ImageDeleter {
  void operator()(_RIMAGE* image) const { RIPDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<_RIMAGE, ImageDeleter>;

ImagePtr MakeImage(uint32_t type, int width, int height, uint32_t tiling = 1) {
  return ImagePtr(RIPCreateImageEx2(type, width, height, 0, 0, tiling, nullptr, nullptr));
}

// A small untiled 8- or 16-bit gray image whose pixel (x, y) is value(x, y).
template <class T, class Value>
ImagePtr MakeGray(int width, int height, Value value) {
  ImagePtr image = MakeImage(sizeof(T) == 1 ? R_IMG_GRAY8 : R_IMG_GRAY16, width, height, 2);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const T v = static_cast<T>(value(x, y));
      std::memcpy(image->tiles[0][0].data + y * image->bytesPerLine + x * sizeof(T), &v, sizeof(T));
    }
  }
  return image;
}

template <class T>
T Sample(const ImageReader& reader, double x, double y) {
  T out{};
  reader.CopyPixel(reinterpret_cast<uint8_t*>(&out), x, y);
  return out;
}

TEST_F(ImageReaderTest, BilinearRoundsEachStepOn8And16BitChannels) {
  // Row 2 holds 10 at x = 1 and 21 at x = 2; row 3 holds 40 and 60.
  auto value = [](int x, int y) {
    if (y == 2) return x <= 1 ? 10 : 21;
    return x <= 1 ? 40 : 60;
  };
  const struct Case {
    double x, y;
    int expected;
  } cases[] = {
      {1.5, 2.0, 16},  // rnd(10 + 11 * 0.5) = rnd(15.5)
      {1.0, 2.0, 10},  // exactly on a pixel
      {1.5, 2.5, 33},  // rows 16 and 50, then rnd(33)
      // Rows rnd(10 + 11 * 0.25) = 13 and rnd(40 + 20 * 0.25) = 45, then
      // rnd(13 + 32 * 0.75) = 37 (without the row rounding it would be 36).
      {1.25, 2.75, 37},
  };
  ImagePtr gray8 = MakeGray<uint8_t>(4, 4, value);
  ImagePtr gray16 = MakeGray<uint16_t>(4, 4, value);
  ImageReader r8(gray8.get(), true, std::nullopt);
  ImageReader r16(gray16.get(), true, std::nullopt);
  ASSERT_EQ(r8.GetSampler(), ImageReader::kBilinear8);
  ASSERT_EQ(r16.GetSampler(), ImageReader::kBilinear16);
  for (const Case& c : cases) {
    EXPECT_EQ(Sample<uint8_t>(r8, c.x, c.y), c.expected) << c.x << "," << c.y;
    EXPECT_EQ(Sample<uint16_t>(r16, c.x, c.y), c.expected) << c.x << "," << c.y;
  }
  // Sixteen-bit values keep their full range.
  ImagePtr wide = MakeGray<uint16_t>(2, 1, [](int x, int) { return x == 0 ? 1000 : 60001; });
  ImageReader rw(wide.get(), true, std::nullopt);
  EXPECT_EQ(Sample<uint16_t>(rw, 0.5, 0.0), 30501);
  // Decreasing values interpolate from the larger side.
  ImagePtr down = MakeGray<uint8_t>(2, 1, [](int x, int) { return x == 0 ? 21 : 10; });
  ImageReader rd(down.get(), true, std::nullopt);
  EXPECT_EQ(Sample<uint8_t>(rd, 0.5, 0.0), 16);  // rnd(21 - 11 * 0.5)
}

TEST_F(ImageReaderTest, OutOfBoundsNeighboursUseTheOutOfBoundsPixel) {
  ImagePtr image = MakeGray<uint8_t>(4, 4, [](int, int) { return 100; });
  ImageReader plain(image.get(), true, std::nullopt);
  ImageReader withPixel(image.get(), true, std::vector<uint8_t>{0});
  // Half a pixel left of the image: the edge pixel and the out-of-bounds pixel.
  EXPECT_EQ(Sample<uint8_t>(withPixel, -0.5, 1.0), 50);
  EXPECT_EQ(Sample<uint8_t>(plain, -0.5, 1.0), 100);
  // Half a pixel above the top row.
  EXPECT_EQ(Sample<uint8_t>(withPixel, 1.0, 3.5), 50);
  // At x = -1.0 both neighbours (-2 and -1) lie outside.
  EXPECT_EQ(Sample<uint8_t>(withPixel, -1.0, 1.0), 0);
  EXPECT_EQ(Sample<uint8_t>(plain, -1.0, 1.0), 100);
  // Positions far away and not-a-number stay defined.
  EXPECT_EQ(Sample<uint8_t>(plain, 1e300, -1e300), 100);
  EXPECT_EQ(Sample<uint8_t>(withPixel, std::nan(""), 1.0), 0);
  // An out-of-bounds pixel shorter than a pixel is not used.
  ImagePtr rgb = MakeImage(R_IMG_RGB24, 4, 4, 2);
  ImageReader shortPixel(rgb.get(), true, std::vector<uint8_t>{1, 2});
  EXPECT_EQ(shortPixel.GetPixel(-1, 0), shortPixel.GetPixel(0, 0));
}

TEST_F(ImageReaderTest, GetPixelClampsToTheClipRectangle) {
  GridImage grid(R_IMG_RGB24, 3, 40, 30, 16, 8);
  grid.get()->clipRect = RECT{5, 20, 30, 10};
  ImageReader reader(grid.get(), true, std::nullopt);
  ASSERT_TRUE(reader.IsAttached());
  // Left of and above the clip: its top-left pixel.
  const uint8_t* p = reader.GetPixel(POINT{-3, 25});
  EXPECT_EQ(p, reader.GetPixel(5, 20));
  EXPECT_EQ(p[0], Pattern(5, 20, 0));
  EXPECT_EQ(reader.GetPixel(35, 2)[2], Pattern(30, 10, 2));
  EXPECT_EQ(reader.GetPixel(17, 11)[1], Pattern(17, 11, 1));
  // Nearest sampling clamps too, and ignores the out-of-bounds pixel.
  ImageReader nearest(grid.get(), false, std::vector<uint8_t>{9, 9, 9});
  uint8_t out[3];
  nearest.CopyPixel(out, POINT{0, 0});
  EXPECT_EQ(out[0], Pattern(5, 10, 0));
  nearest.CopyPixel(out, 16.5, 12.4);  // rounds to (17, 12)
  EXPECT_EQ(out[1], Pattern(17, 12, 1));
  EXPECT_EQ(nearest.GetPixel(0, 0)[0], 9);
  // Rows and columns still run across the whole image.
  std::vector<uint8_t> row(40 * 3);
  reader.CopyRow(row.data(), 2);
  EXPECT_EQ(row[0], Pattern(0, 2, 0));
  EXPECT_EQ(row[39 * 3 + 2], Pattern(39, 2, 2));
}

TEST_F(ImageReaderTest, RowsAndColumnsCrossTiles) {
  // 600 pixels wide with 256-pixel tiles: rows copy 256, 256 and 88 pixels.
  GridImage grid(R_IMG_RGB24, 3, 600, 300, 256, 128);
  ImageWriter writer(grid.get(), true, std::nullopt);
  ASSERT_EQ(writer.GetRowsOfTiles().size(), 3u);
  ASSERT_EQ(writer.GetColumnsOfTiles().size(), 3u);
  EXPECT_EQ(writer.GetRowsOfTiles()[1][2], grid.tile(2, 1));
  EXPECT_EQ(writer.GetColumnsOfTiles()[2][1], grid.tile(2, 1));

  for (int y : {0, 127, 128, 299}) {
    std::vector<uint8_t> row(600 * 3 + 1, 0x5A);
    writer.CopyRow(row.data(), static_cast<size_t>(y));
    for (int x = 0; x < 600; ++x) { ASSERT_EQ(row[x * 3 + 1], Pattern(x, y, 1)) << x << "," << y; }
    EXPECT_EQ(row[600 * 3], 0x5A);  // nothing beyond the width
  }
  for (int x : {0, 255, 256, 599}) {
    std::vector<uint8_t> column(300 * 3);
    writer.CopyColumn(column.data(), static_cast<size_t>(x));
    for (int y = 0; y < 300; ++y) ASSERT_EQ(column[y * 3 + 2], Pattern(x, y, 2)) << x << "," << y;
  }

  // Writing a row and a column, then reading them back.
  std::vector<uint8_t> row(600 * 3);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<uint8_t>(i * 5);
  writer.WriteRow(row.data(), 130);
  std::vector<uint8_t> back(row.size());
  writer.CopyRow(back.data(), 130);
  EXPECT_EQ(back, row);
  std::vector<uint8_t> column(300 * 3);
  for (size_t i = 0; i < column.size(); ++i) column[i] = static_cast<uint8_t>(i * 3 + 1);
  writer.WriteColumn(column.data(), 257);
  back.assign(column.size(), 0);
  writer.CopyColumn(back.data(), 257);
  EXPECT_EQ(back, column);
  EXPECT_EQ(writer.GetPixel(257, 0)[0], column[0]);

  // Rows and columns outside the image are not touched.
  std::vector<uint8_t> untouched(600 * 3, 0x11);
  writer.CopyRow(untouched.data(), 300);
  writer.CopyColumn(untouched.data(), 600);
  writer.WriteRow(untouched.data(), 300);
  EXPECT_EQ(untouched, std::vector<uint8_t>(600 * 3, 0x11));
}

TEST_F(ImageReaderTest, SamplesAcrossTileEdgesAndWithPaddedRows) {
  GridImage grid(R_IMG_GRAY8, 1, 64, 64, 16, 8, 3);
  ImageReader reader(grid.get(), true, std::nullopt);
  // (15.5, 7.5) takes its four neighbours from four tiles.
  const double r0 = Pattern(15, 7, 0) + (Pattern(16, 7, 0) - Pattern(15, 7, 0)) * 0.5;
  const double r1 = Pattern(15, 8, 0) + (Pattern(16, 8, 0) - Pattern(15, 8, 0)) * 0.5;
  auto rnd = [](double v) { return static_cast<int>(v < 0 ? v - 0.5 : v + 0.5); };
  EXPECT_EQ(Sample<uint8_t>(reader, 15.5, 7.5), rnd(rnd(r0) + (rnd(r1) - rnd(r0)) * 0.5));
  EXPECT_EQ(Sample<uint8_t>(reader, 20.0, 9.0), Pattern(20, 9, 0));
}

TEST_F(ImageReaderTest, SamplerChoiceAndRefusedImages) {
  // Paletted images always sample nearest.
  ImagePtr paletted = MakeImage(R_IMG_SYSPAL8, 8, 8, 2);
  ASSERT_NE(paletted, nullptr);
  paletted->tiles[0][0].data[1 * paletted->bytesPerLine + 2] = 77;
  ImageReader pr(paletted.get(), true, std::nullopt);
  EXPECT_EQ(pr.GetSampler(), ImageReader::kNearest8);
  EXPECT_EQ(Sample<uint8_t>(pr, 1.5, 0.5), 77);  // rounds to (2, 1)
  // Float images are one float channel, blended as floats.
  ImagePtr floats = MakeImage(R_IMG_FLOAT32, 2, 1, 2);
  const float values[2] = {1.0f, 2.0f};
  std::memcpy(floats->tiles[0][0].data, values, sizeof(values));
  ImageReader fr(floats.get(), true, std::nullopt);
  EXPECT_EQ(fr.GetBytesPerPixel(), 4);
  EXPECT_EQ(fr.GetSampler(), ImageReader::kBilinearFloat);
  EXPECT_EQ(Sample<float>(fr, 0.25, 0.0), 1.25f);
  // Images below 8 bits per pixel, and no image at all, are not attached.
  ImagePtr bw = MakeImage(R_IMG_BW1, 64, 8, 2);
  ImageReader br(bw.get(), true, std::nullopt);
  EXPECT_FALSE(br.IsAttached());
  EXPECT_EQ(br.GetWidth(), 0);
  EXPECT_EQ(br.GetPixel(0, 0), nullptr);
  ImageReader empty;
  EXPECT_EQ(empty.GetPixel(3, 3), nullptr);
  empty.SetOutOfBoundsPixel(std::vector<uint8_t>{4});
  EXPECT_EQ(empty.GetPixel(3, 3)[0], 4);
  uint8_t out = 0x33;
  empty.CopyPixel(&out, 1.5, 1.5);
  empty.CopyRow(&out, 0);
  EXPECT_EQ(out, 0x33);
  // A header without pixels.
  ImagePtr header(RIPCreateImageHeader(R_IMG_GRAY8, 8, 8, 0, 0, nullptr));
  EXPECT_FALSE(ImageReader(header.get(), true, std::nullopt).IsAttached());
}

TEST_F(ImageReaderTest, BlendingAndBlendedSamples) {
  ImagePtr image = MakeGray<uint8_t>(4, 1, [](int x, int) { return x * 20; });
  ImageReader bilinear(image.get(), true, std::nullopt);
  const uint8_t a = 10;
  const uint8_t b = 21;
  uint8_t out = 0;
  bilinear.BlendPixelData(&out, 0.5, &a, &b);
  EXPECT_EQ(out, 16);
  bilinear.BlendPixelData(&out, 0.5, nullptr, &b);  // nothing happens
  EXPECT_EQ(out, 16);
  // Samples at (0.5, 0) = 10 and (2.5, 0) = 50, blended at 0.25: 20.
  bilinear.CopyBlendedPixels(&out, 0.25, Point{0.5, 0.0}, Point{2.5, 0.0});
  EXPECT_EQ(out, 20);
  // Nearest readers blend nearest samples: (1, 0) = 20 and (3, 0) = 60.
  ImageReader nearest(image.get(), false, std::nullopt);
  nearest.CopyBlendedPixels(&out, 0.5, Point{0.6, 0.0}, Point{2.6, 0.0});
  EXPECT_EQ(out, 40);
}

// Lock accounting needs tiles that count their locks: tiled images.
class ImageReaderLocks : public qmkrip_test::TiledTest {};

TEST_P(ImageReaderLocks, CopiesTakeTheirOwnLocksAndMovesHandThemOver) {
  ImagePtr image = MakeImage(R_IMG_RGB24, 400, 300);
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(reader_test::FillImage(image.get(), Pattern));
  WVMTileRef* last = &image->tiles[image->numYTiles - 1][image->numXTiles - 1];
  auto locks = [&] { return tiled() ? last->lockCount : -1; };
  const int none = tiled() ? 0 : -1;
  const int one = tiled() ? 1 : -1;
  const int two = tiled() ? 2 : -1;
  if (tiled()) { ASSERT_GT(image->numXTiles * image->numYTiles, 1); }
  {
    ImageReader reader(image.get(), true, std::nullopt);
    ASSERT_TRUE(reader.IsAttached());
    EXPECT_EQ(locks(), one);
    {
      ImageReader copy(reader);
      EXPECT_EQ(locks(), two);
      EXPECT_EQ(copy.GetPixel(399, 299)[1], Pattern(399, 299, 1));
    }
    EXPECT_EQ(locks(), one);
    EXPECT_EQ(RIPIsTileLocked(last), 1);
    ImageReader assigned;
    assigned = reader;
    EXPECT_EQ(locks(), two);
    assigned = ImageReader();  // move-assigning an empty reader releases
    EXPECT_EQ(locks(), one);
    reader.Disconnect();
    EXPECT_EQ(locks(), none);
  }
  {
    ImageWriter writer(image.get(), true, std::nullopt);
    ImageWriter moved(std::move(writer));
    EXPECT_FALSE(writer.IsAttached());  // NOLINT(bugprone-use-after-move): documented state
    EXPECT_EQ(locks(), one);
    ImageWriter target;
    target = std::move(moved);
    EXPECT_FALSE(moved.IsAttached());  // NOLINT(bugprone-use-after-move)
    EXPECT_EQ(locks(), one);
    std::vector<uint8_t> row(400 * 3, 0x42);
    target.WriteRow(row.data(), 299);
  }
  EXPECT_EQ(locks(), none);
  // The row written through the writer is in the image.
  EXPECT_EQ(reader_test::ReadRow(image.get(), 299), std::vector<uint8_t>(400 * 3, 0x42));
  EXPECT_EQ(reader_test::ReadRow(image.get(), 298)[5], Pattern(1, 298, 2));
}

TEST_P(ImageReaderLocks, RowsAndColumnsMatchTheImage) {
  ImagePtr image = MakeImage(R_IMG_RGB48, 300, 250);
  ASSERT_NE(image, nullptr);
  ASSERT_TRUE(reader_test::FillImage(image.get(), Pattern));
  ImageReader reader(image.get(), true, std::nullopt);
  ASSERT_EQ(reader.GetBytesPerPixel(), 6);
  std::vector<uint8_t> row(300 * 6);
  for (int y : {0, 104, 105, 249}) {
    reader.CopyRow(row.data(), static_cast<size_t>(y));
    EXPECT_EQ(row, reader_test::ReadRow(image.get(), y)) << y;
  }
  std::vector<uint8_t> column(250 * 6);
  reader.CopyColumn(column.data(), 104);
  for (int y = 0; y < 250; ++y) { ASSERT_EQ(column[y * 6 + 5], Pattern(104, y, 5)) << y; }
}

QMKRIP_INSTANTIATE_TILED(ImageReaderLocks);

}  // namespace

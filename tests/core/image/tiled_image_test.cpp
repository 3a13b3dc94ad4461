// Creation with an initial colour and duplication on images large enough to
// be cut into many tiles: the same bytes untiled, tiled, and tiled with blocks
// shared with kept originals.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "common/tiled_fixture.h"
#include "image_test_util.h"

namespace qmkrip_test {
namespace {

// A suite name of its own lets the instantiation at the end of the file supply the storage modes
// to these tests alone.
class TiledImageTest : public TiledTest {};

// The image's pixel bytes (as ReadImagePixels lays them out) where every byte
// depends on its place, so misplaced tiles show.
std::vector<uint8_t> Pattern(const _RIMAGE* image, uint32_t seed) {
  // Rounds a row up to whole bytes without stride padding: 1203 one-bit pixels give (1203 + 7) / 8
  // = 151 bytes.
  const size_t rowBytes = (size_t(image->width) * size_t(image->bitsPerPlane) + 7) / 8;
  std::vector<uint8_t> bytes(rowBytes * size_t(image->height));
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Multiplying by a large odd constant and taking bits 13 to 20 scatters neighbouring indices,
    // so the bytes do not simply count up along a row.
    bytes[i] = static_cast<uint8_t>((i * 2654435761u + seed) >> 13);
  }
  // 151 bytes hold 1208 bits, 5 more than a 1203-pixel row uses. Those spare bits must be
  // normalised or a comparison with pixels read back could fail on bits that belong to no pixel.
  ClearRowTails(image, bytes);
  return bytes;
}

// The pixel bytes are an independent expectation beside the one-buffer reference, which could
// share a mistake with the tiled path.
struct ColourCase {
  const char* name;
  uint32_t type;
  int32_t width, height;
  CLR_COLORSPEC colour;
  std::vector<uint8_t> pixel;  // bytes repeated over each row; empty: only as one buffer
};

// Where bytes are listed they fix the storage order: RGB is held blue first, RGBA as given, and
// 0x1234 low byte first. Gray 64 on CMYK becomes 255 - 64 = 191 in all four channels, and a set
// 1-bit colour fills eight pixels with 0xFF.
const ColourCase kColourCases[] = {
    {"rgb", R_IMG_RGB24, 300, 300, CLR_COLORSPEC::MakeRGB(10, 20, 30), {30, 20, 10}},
    {"grayOnRGB", R_IMG_RGB24, 300, 300, CLR_COLORSPEC::MakeGRAY(64), {64, 64, 64}},
    {"gray", R_IMG_GRAY8, 600, 400, CLR_COLORSPEC::MakeGRAY(77), {77}},
    {"cmyk", R_IMG_CMYK32, 250, 230, CLR_COLORSPEC::MakeCMYK255(1, 2, 3, 4), {}},
    {"grayOnCMYK", R_IMG_CMYK32, 250, 230, CLR_COLORSPEC::MakeGRAY(64), {191, 191, 191, 191}},
    {"cmyk64", R_IMG_CMYK64, 150, 120, CLR_COLORSPEC::MakeCMYK64(1, 0x200, 3, 0xFFFF), {}},
    {"bw", R_IMG_BW1, 1203, 300, CLR_COLORSPEC::MakeBW(1), {0xFF}},
    {"gray16", R_IMG_GRAY16, 300, 200, CLR_COLORSPEC::MakeGRAY16(0x1234), {0x34, 0x12}},
    {"rgb48", R_IMG_RGB48, 200, 170, CLR_COLORSPEC::MakeRGB48(1000, 2000, 65535), {}},
    {"rgba", R_IMG_RGBA32, 300, 200, CLR_COLORSPEC::MakeRGBA(9, 8, 7, 6), {9, 8, 7, 6}},
    {"bgra", R_IMG_BGRA32, 300, 200, CLR_COLORSPEC::MakeBGRA(10, 20, 30, 40), {30, 20, 10, 40}},
    {"softmask", R_IMG_SOFTMASK, 600, 400, CLR_COLORSPEC::MakeGRAY(128), {128}},
    {"float", R_IMG_FLOAT32, 200, 150, CLR_COLORSPEC::MakeGRAY(128), {}},
    {"systemPalette", R_IMG_SYSPAL8, 300, 300, CLR_COLORSPEC::MakeRGB(255, 0, 0), {}},
    {"palette16", R_IMG_PAL16_4, 700, 400, CLR_COLORSPEC::MakeRGB(0, 0, 255), {}},
};

TEST_P(TiledImageTest, InitialColourGivesTheSameBytesAsOneBuffer) {
  for (const ColourCase& c : kColourCases) {
    SCOPED_TRACE(c.name);
    // Creation takes a non-const colour pointer, so each image gets its own copy and neither call
    // can influence the other through it.
    CLR_COLORSPEC referenceColour = c.colour, colour = c.colour;
    ImagePtr reference(
        RIPCreateImageEx2(c.type, c.width, c.height, 3780, 3780, 2, &referenceColour, nullptr));
    ASSERT_NE(reference, nullptr);
    const std::vector<uint8_t> want = ReadImagePixels(reference.get());
    // Two failed reads would both be empty and compare equal, so the reference has to hold data.
    ASSERT_FALSE(want.empty());

    ImagePtr image = NewImage(c.type, c.width, c.height, &colour);
    ASSERT_NE(image, nullptr);
    // Confirms that the size really led to several tiles; otherwise the tiled mode would quietly
    // repeat the one-buffer check.
    if (tiled()) {
      EXPECT_EQ(image->memType, R_MEM_TILED);
      EXPECT_GT(image->numXTiles * image->numYTiles, 1);
    }
    EXPECT_EQ(ReadImagePixels(image.get()), want);
    if (!c.pixel.empty()) {
      std::vector<uint8_t> filled(want.size());
      // The index may run on across rows because a row is a whole number of patterns, for example
      // 900 bytes at 3 bytes per pixel.
      for (size_t i = 0; i < filled.size(); ++i) filled[i] = c.pixel[i % c.pixel.size()];
      ClearRowTails(image.get(), filled);
      // Checks the reference itself; the image under test already equals it.
      EXPECT_EQ(want, filled);
    }

    // Writing every pixel (copying shared blocks first) reads back unchanged.
    const std::vector<uint8_t> pattern = Pattern(image.get(), c.type);
    ASSERT_TRUE(WriteImagePixels(image.get(), pattern));
    EXPECT_EQ(ReadImagePixels(image.get()), pattern);
  }
}

// States the channel order in literal values, so it holds without a reference image: 300 * 300 * 3
// = 270000 bytes, each triple 30, 20, 10.
TEST_P(TiledImageTest, RGBColourBytesAreBlueGreenRed) {
  CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(10, 20, 30);
  ImagePtr image = NewImage(R_IMG_RGB24, 300, 300, &colour);
  ASSERT_NE(image, nullptr);
  const std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  ASSERT_EQ(pixels.size(), 300u * 300u * 3u);
  for (size_t i = 0; i < pixels.size(); i += 3) {
    ASSERT_EQ(pixels[i], 30) << i;
    ASSERT_EQ(pixels[i + 1], 20) << i;
    ASSERT_EQ(pixels[i + 2], 10) << i;
  }
}

struct SizeCase {
  uint32_t type;
  int32_t width, height;
};

const SizeCase kDuplicateCases[] = {{R_IMG_RGB24, 300, 300},
                                    {R_IMG_GRAY8, 600, 400},
                                    {R_IMG_BW1, 1203, 300},
                                    {R_IMG_CMYK64, 150, 120}};

TEST_P(TiledImageTest, DuplicatesAreIndependentAcrossEveryTile) {
  for (const SizeCase& c : kDuplicateCases) {
    SCOPED_TRACE(c.type);
    ImagePtr image = NewImage(c.type, c.width, c.height);
    ASSERT_NE(image, nullptr);
    // Makes sure the shared mode starts from blocks with a second holder, so the write below has
    // to separate them first.
    if (sharedBlocks()) {
      ASSERT_NE(image->tiles[0][0].block, nullptr);
      EXPECT_GE(image->tiles[0][0].block->shareCount, 1);  // shared with the kept original
    }
    const std::vector<uint8_t> first = Pattern(image.get(), 1);
    ASSERT_TRUE(WriteImagePixels(image.get(), first));

    // False lets the copy share blocks until one side writes, true asks for separate blocks at
    // once. Callers must see no difference, so both go through the same checks.
    for (bool copyBlocks : {false, true}) {
      ImagePtr copy(RIPDuplicateImage(image.get(), copyBlocks));
      ASSERT_NE(copy, nullptr);
      // Duplication keeps the kind of storage and does not flatten tiles into one buffer.
      EXPECT_EQ(copy->memType, image->memType);
      EXPECT_EQ(ReadImagePixels(copy.get()), first);

      // A write to the copy leaves the image alone, and the reverse.
      const std::vector<uint8_t> second = Pattern(image.get(), 2);
      ASSERT_TRUE(WriteImagePixels(copy.get(), second));
      EXPECT_EQ(ReadImagePixels(image.get()), first);
      EXPECT_EQ(ReadImagePixels(copy.get()), second);
      const std::vector<uint8_t> third = Pattern(image.get(), 3);
      ASSERT_TRUE(WriteImagePixels(image.get(), third));
      EXPECT_EQ(ReadImagePixels(copy.get()), second);
      // Puts the first pattern back so that the next round, and the survivor below, start from
      // known bytes.
      ASSERT_TRUE(WriteImagePixels(image.get(), first));
    }
    // Destroying the image leaves a shared copy whole.
    ImagePtr survivor(RIPDuplicateImage(image.get(), false));
    ASSERT_NE(survivor, nullptr);
    // Released while the copy may still share its blocks; the pixels must last as long as their
    // remaining holder.
    image.reset();
    EXPECT_EQ(ReadImagePixels(survivor.get()), first);
  }
}

TEST_P(TiledImageTest, DuplicateHeaderSharesPixels) {
  ImagePtr image = NewImage(R_IMG_RGB24, 300, 300);
  ASSERT_NE(image, nullptr);
  const std::vector<uint8_t> first = Pattern(image.get(), 4);
  ASSERT_TRUE(WriteImagePixels(image.get(), first));
  {
    // The inner scope ends the header's life before the final read, which is what shows that the
    // pixels outlive it.
    ImagePtr header(RIPDuplicateImageHeader(image.get()));
    ASSERT_NE(header, nullptr);
    // The shared memory types record that the pixels belong to another image, for tiles and for a
    // single buffer alike.
    EXPECT_EQ(header->memType, tiled() ? R_MEM_SHARED_TILES : R_MEM_SHARED_BUFFER);
    EXPECT_EQ(ReadImagePixels(header.get()), first);
    const std::vector<uint8_t> second = Pattern(image.get(), 5);
    // The opposite of a full duplicate: a write through the header must appear in the source
    // image, even where blocks were shared before.
    ASSERT_TRUE(WriteImagePixels(header.get(), second));
    EXPECT_EQ(ReadImagePixels(image.get()), second);
    // Written through the image while the header still exists, so the last check has a known
    // pattern to find.
    ASSERT_TRUE(WriteImagePixels(image.get(), first));
  }
  EXPECT_EQ(ReadImagePixels(image.get()), first);  // the header's end frees no pixels
}

// A TEST_P suite runs only once it is instantiated; this supplies the storage modes that tiled()
// and sharedBlocks() report.
QMKRIP_INSTANTIATE_TILED_SHARED(TiledImageTest);

}  // namespace
}  // namespace qmkrip_test

// Images over, from and into DIBs built byte by byte.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/tiled_fixture.h"
#include "qmkrip/dib.h"
#include "qmkrip/image.h"
#include "qmkrip/palette.h"
#include "qmkrip/pixeldata.h"

namespace {

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// A DIB block: header (40 or 12 bytes), table entries, masks and rows.
struct Dib {
  // Header, table, masks and rows share this buffer, so pointers from header() and Rows() hold
  // only until it is resized or destroyed.
  std::vector<uint8_t> bytes;
  BITMAPINFOHEADER* header() { return reinterpret_cast<BITMAPINFOHEADER*>(bytes.data()); }
};

// Builds a 40-byte header followed by table, masks and zeroed rows. A negative h stays in the
// header, marking a top-down DIB, while its absolute value sizes the rows. A negative stride asks
// for the usual row length, padded to 4 bytes: 3 pixels of 24 bits give (72 + 31) / 32 x 4 = 12.
// Another stride changes only the buffer; the header can hint at it through sizeImage.
Dib MakeDib(int32_t w, int32_t h, int bits, const std::vector<RGBQUAD>& table, DWORD compression = BI_RGB,
            const std::vector<uint32_t>& masks = {}, int64_t stride = -1, DWORD sizeImage = 0) {
  const int rows = h < 0 ? -h : h;
  if (stride < 0) stride = ((int64_t{w} * bits + 31) / 32) * 4;
  Dib d;
  d.bytes.resize(40 + table.size() * 4 + masks.size() * 4 + size_t(stride) * rows);
  const BITMAPINFOHEADER header{40, w, h, 1, static_cast<WORD>(bits), compression, sizeImage,
                                2000, 3000, static_cast<DWORD>(table.size()), 0};
  std::memcpy(d.bytes.data(), &header, 40);
  if (!table.empty()) std::memcpy(d.bytes.data() + 40, table.data(), table.size() * 4);
  if (!masks.empty()) {
    std::memcpy(d.bytes.data() + 40 + table.size() * 4, masks.data(), masks.size() * 4);
  }
  return d;
}
// The counts must be those given to MakeDib, as nothing is read from the header. With 256 entries
// the rows start at 40 + 1024 = 1064.
uint8_t* Rows(Dib& d, size_t tableEntries, size_t masks = 0) {
  return d.bytes.data() + 40 + tableEntries * 4 + masks * 4;
}

// Entry i is the grey of value i, so an index equals its brightness. A new image made from such an
// 8-bit DIB becomes R_IMG_GRAY8.
std::vector<RGBQUAD> GreyRamp() {
  std::vector<RGBQUAD> t;
  for (int i = 0; i < 256; ++i) t.push_back(RGBQUAD{uint8_t(i), uint8_t(i), uint8_t(i), 0});
  return t;
}

// Pixel (x, y) of a 24-bit image as B, G, R.
std::vector<uint8_t> Pixel24(_RIMAGE* image, int x, int y) {
  const std::vector<uint8_t> p = ReadImagePixels(image);
  const size_t at = (size_t(y) * image->width + x) * 3;
  return {p[at], p[at + 1], p[at + 2]};
}

class DibTest : public qmkrip_test::TiledTest {};

TEST_P(DibTest, PalettedDibsChooseTheirImageType) {
  Dib grey = MakeDib(5, 3, 8, GreyRamp());
  // Three rows of 5 pixels, each padded to 8 bytes: 15 pixels and 9 padding bytes, 24 in all. The
  // padding is filled too, so that reading it as pixels would show.
  for (int i = 0; i < 5 * 3 + 3 * 3; ++i) Rows(grey, 256)[i] = uint8_t(i * 11);
  TiledImagePtr fresh(RIPCreateImageFromDIB_New(grey.header()));
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(fresh->type, uint32_t{R_IMG_GRAY8});
  // 2000 pixels per metre in the header are 2000000 per kilometre.
  EXPECT_EQ(fresh->xPelsPerKM, 2000000u);
  // Row 1 starts at byte 5 in the packed copy but at byte 8 in the DIB; both places hold 9 x 11 =
  // 99.
  EXPECT_EQ(ReadImagePixels(fresh.get())[5 + 1], Rows(grey, 256)[8 + 1]);  // row 1, column 1
  TiledImagePtr over(RIPCreateImagePtrToDIB(grey.header()));
  ASSERT_NE(over, nullptr);
  // An image laid over the DIB stays paletted even with a grey table, unlike the fresh one above.
  EXPECT_EQ(over->type, uint32_t{R_IMG_PALETTED});
  // The image uses the DIB's own rows, so the DIB must outlive it; grey is declared first and
  // therefore destroyed last.
  EXPECT_EQ(over->tiles[0][0].data, Rows(grey, 256));

  // One bit, white then black: a one-bit image showing the same colours.
  Dib bw = MakeDib(9, 2, 1, {RGBQUAD{255, 255, 255, 0}, RGBQUAD{0, 0, 0, 0}});
  Rows(bw, 2)[0] = 0xA5, Rows(bw, 2)[1] = 0x80;  // bottom row
  Rows(bw, 2)[4] = 0x0F, Rows(bw, 2)[5] = 0x00;
  TiledImagePtr bits(RIPCreateImageFromDIB_New(bw.header()));
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(bits->type, uint32_t{R_IMG_BW1});
  const std::vector<uint8_t> p = ReadImagePixels(bits.get());  // 1 is white in the image
  // In this table bit 0 means white, so the bits are inverted on the way in: 0xA5 becomes 0x5A.
  EXPECT_EQ(p[0], uint8_t(~0xA5));
  // Only the ninth pixel's bit is checked; the other seven bits of the byte are padding.
  EXPECT_EQ(p[1] & 0x80, 0);
  // Row 1 starts at byte 2, as 9 pixels take 2 packed bytes, against 4 in the DIB.
  EXPECT_EQ(p[2], uint8_t(~0x0F));

  // A 12-byte core header: three-byte entries, black then white.
  std::vector<uint8_t> core(12 + 6 + 4);
  const BITMAPCOREHEADER ch{12, 3, 1, 1, 1};
  std::memcpy(core.data(), &ch, 12);
  const uint8_t table[6] = {0, 0, 0, 255, 255, 255};
  std::memcpy(core.data() + 12, table, 6);
  core[18] = 0x40;  // pixel 1 white
  TiledImagePtr coreImage(RIPCreateImageFromDIB_New(reinterpret_cast<BITMAPINFOHEADER*>(core.data())));
  ASSERT_NE(coreImage, nullptr);
  EXPECT_EQ(coreImage->type, uint32_t{R_IMG_BW1});
  // Black then white already matches the image's meaning of the bits, so nothing is inverted. 0xE0
  // keeps the three real pixels.
  EXPECT_EQ(ReadImagePixels(coreImage.get())[0] & 0xE0, 0x40);

  // Other tables give paletted images with the entries.
  Dib colour = MakeDib(4, 1, 4, {RGBQUAD{1, 2, 3, 0}, RGBQUAD{40, 50, 60, 0}, RGBQUAD{7, 8, 9, 0}});
  // The high half of the byte is the left pixel: pixel 0 has index 2 and pixel 1 has index 1.
  Rows(colour, 3)[0] = 0x21;
  TiledImagePtr pal(RIPCreateImageFromDIB_New(colour.header()));
  ASSERT_NE(pal, nullptr);
  EXPECT_EQ(pal->type, uint32_t{R_IMG_PALETTED});
  // The palette takes its size from the header's three used colours, not from the 16 that 4 bits
  // could index.
  EXPECT_EQ(RIPGetPaletteSize(pal->palette), 3);
  EXPECT_EQ(ReadImagePixels(pal.get())[0], 0x21);
}

TEST_P(DibTest, BitFieldDibsExpandTheirFields) {
  Dib d555 = MakeDib(2, 1, 16, {});
  // Without masks a 16-bit pixel has five bits per channel, red highest: the first pixel is red
  // 31, green 16, blue 0.
  const uint16_t px[2] = {uint16_t(31 << 10 | 16 << 5 | 0), uint16_t(1 << 10 | 31)};
  std::memcpy(Rows(d555, 0), px, 4);
  TiledImagePtr a(RIPCreateImageFromDIB_New(d555.header()));
  ASSERT_NE(a, nullptr);
  // Fields are stretched to the range 0 to 255 and rounded down: 16 x 255 / 31 gives 131, and the
  // 1 in the next pixel gives 8.
  EXPECT_EQ(Pixel24(a.get(), 0, 0), (std::vector<uint8_t>{0, 131, 255}));
  EXPECT_EQ(Pixel24(a.get(), 1, 0), (std::vector<uint8_t>{255, 0, 8}));

  const uint8_t bgrx[4] = {10, 20, 30, 40};
  Dib plain = MakeDib(1, 1, 32, {});
  std::memcpy(Rows(plain, 0), bgrx, 4);
  // Masks come in the order red, green, blue. This one puts red in the lowest byte, so the same
  // four bytes read with red and blue exchanged.
  Dib fields = MakeDib(1, 1, 32, {}, BI_BITFIELDS, {0xFF, 0xFF00, 0xFF0000});
  std::memcpy(Rows(fields, 0, 3), bgrx, 4);
  TiledImagePtr p(RIPCreateImageFromDIB_New(plain.header()));
  TiledImagePtr f(RIPCreateImageFromDIB_New(fields.header()));
  ASSERT_NE(p, nullptr);
  ASSERT_NE(f, nullptr);
  EXPECT_EQ(Pixel24(p.get(), 0, 0), (std::vector<uint8_t>{10, 20, 30}));
  EXPECT_EQ(Pixel24(f.get(), 0, 0), (std::vector<uint8_t>{30, 20, 10}));
  // A zero mask gives the channel 0; a 10-bit field keeps its high bits.
  Dib odd = MakeDib(1, 1, 32, {}, BI_BITFIELDS, {0, 0x3FF << 10, 0x3});
  const uint32_t v = (0x2AB << 10) | 2;
  std::memcpy(Rows(odd, 0, 3), &v, 4);
  TiledImagePtr o(RIPCreateImageFromDIB_New(odd.header()));
  ASSERT_NE(o, nullptr);
  // Blue is 2 in a two-bit field, 2 x 255 / 3 = 170. Green is 0x2AB, whose top eight bits are also
  // 170.
  EXPECT_EQ(Pixel24(o.get(), 0, 0), (std::vector<uint8_t>{170, 0x2AB >> 2, 0}));
}

TEST_P(DibTest, RowLayoutsAndTopDownDibs) {
  // 3 pixels of 24 bits: 9 bytes a row, 12 padded to 4, 10 padded to 2.
  Dib two = MakeDib(3, 2, 24, {}, BI_RGB, {}, 10, 20);
  for (int i = 0; i < 20; ++i) Rows(two, 0)[i] = uint8_t(i);
  TiledImagePtr a(RIPCreateImageFromDIB_New(two.header()));
  ASSERT_NE(a, nullptr);
  // Had rows of 12 bytes been assumed, row 1 would start at 12 instead of 10.
  EXPECT_EQ(Pixel24(a.get(), 0, 1), (std::vector<uint8_t>{10, 11, 12}));

  // Without take the image lies over the test's own block; with it, the image becomes the block's
  // owner.
  for (bool take : {false, true}) {
    Dib top = MakeDib(2, -3, 24, {});
    // 2 pixels of 24 bits are 6 bytes, padded to 8, so r * 8 is the start of a row.
    for (int r = 0; r < 3; ++r) Rows(top, 0)[r * 8] = uint8_t(100 + r);  // r from the top
    BITMAPINFOHEADER* block = top.header();
    if (take) {
      // A block to be taken over has to come from malloc, because it is freed with the image; the
      // vector's memory would not do.
      block = static_cast<BITMAPINFOHEADER*>(std::malloc(top.bytes.size()));
      std::memcpy(block, top.bytes.data(), top.bytes.size());
    }
    TiledImagePtr image(take ? RIPCreateImageFromDIB(block) : RIPCreateImagePtrToDIB(block));
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(Pixel24(image.get(), 0, 2)[0], 100);  // the top row is row 2
    EXPECT_EQ(Pixel24(image.get(), 0, 0)[0], 102);
    TiledImagePtr fresh(RIPCreateImageFromDIB_New(top.header()));
    ASSERT_NE(fresh, nullptr);
    EXPECT_EQ(Pixel24(fresh.get(), 0, 2)[0], 100);
  }
  // Taken over: the block goes with the image (AddressSanitizer sees a leak
  // or a double free otherwise).
  Dib bottom = MakeDib(4, 4, 8, GreyRamp());
  auto* block = static_cast<BITMAPINFOHEADER*>(std::malloc(bottom.bytes.size()));
  std::memcpy(block, bottom.bytes.data(), bottom.bytes.size());
  _RIMAGE* owner = RIPCreateImageFromDIB(block);
  ASSERT_NE(owner, nullptr);
  // This memory type marks the buffer as the image's own, for RIPDestroyImage to free along with
  // it.
  EXPECT_EQ(owner->memType, R_MEM_OWNED_BUFFER);
  RIPDestroyImage(owner);
}

TEST_P(DibTest, ImagesIntoDibsAndPackedDibs) {
  TiledImagePtr image = NewImage(R_IMG_RGB24, 70, 90);
  std::vector<uint8_t> pixels = ReadImagePixels(image.get());
  for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7 + i / 211);
  ASSERT_TRUE(WriteImagePixels(image.get(), pixels));
  // 70 x 3 = 210 bytes, padded to a multiple of 4.
  const size_t stride = 212;
  for (bool topDown : {false, true}) {
    Dib dib = MakeDib(70, topDown ? -90 : 90, 24, {});
    // The header already in the block decides the row order: with height -90, image row 0 is
    // written to memory row 89.
    ASSERT_EQ(RIPCopyImagetoDIB(nullptr, dib.header(), image.get()), 1);
    for (int y = 0; y < 90; ++y) {
      const int memoryRow = topDown ? 89 - y : y;
      ASSERT_EQ(std::memcmp(Rows(dib, 0) + memoryRow * stride, &pixels[size_t(y) * 210], 210), 0)
          << topDown << " row " << y;
    }
  }
  std::vector<uint8_t> packed;
  // This overload sizes the vector and writes the header itself, so packed can be reused from call
  // to call.
  ASSERT_EQ(RIPCopyImagetoDIB(nullptr, packed, image.get()), 1);
  ASSERT_EQ(packed.size(), 40 + stride * 90);
  for (int y = 0; y < 90; ++y) {
    ASSERT_EQ(std::memcmp(&packed[40 + y * stride], &pixels[size_t(y) * 210], 210), 0);
  }

  // 236 system colours: the table and the pixels where the header says.
  TiledImagePtr sys = NewImage(R_IMG_SYSPAL8, 33, 20);
  std::vector<uint8_t> indices = ReadImagePixels(sys.get());
  // Keeps the indices within the 236 entries of the table.
  for (size_t i = 0; i < indices.size(); ++i) indices[i] = uint8_t(i % 236);
  ASSERT_TRUE(WriteImagePixels(sys.get(), indices));
  ASSERT_EQ(RIPCopyImagetoDIB(nullptr, packed, sys.get()), 1);
  BITMAPINFOHEADER h;
  std::memcpy(&h, packed.data(), 40);
  EXPECT_EQ(h.biSize, 40u);
  EXPECT_EQ(h.biWidth, 33);
  EXPECT_EQ(h.biHeight, 20);
  EXPECT_EQ(h.biBitCount, 8);
  EXPECT_EQ(h.biClrUsed, 236u);
  EXPECT_EQ(h.biXPelsPerMeter, 100);
  // The pixels start at 40 + 236 x 4 = 984, and rows of 33 bytes are padded to 36.
  EXPECT_EQ(packed.size(), 984u + 36 * 20);
  // The entries follow directly after the palette's header structure, hence the step of one.
  const RGBDATA* entries = reinterpret_cast<const RGBDATA*>(sys->palette + 1);
  // Table entries are four bytes with blue first and red third, so entry 7 has its blue at byte 68
  // and its red at 70.
  EXPECT_EQ(packed[40 + 4 * 7], entries[7].blue);
  EXPECT_EQ(packed[40 + 4 * 7 + 2], entries[7].red);
  for (int y = 0; y < 20; ++y) {
    ASSERT_EQ(std::memcmp(&packed[984 + y * 36], &indices[size_t(y) * 33], 33), 0);
  }
  // A gray image carries a grey table, so that it reads back as it was.
  TiledImagePtr grey = NewImage(R_IMG_GRAY8, 20, 10);
  std::vector<uint8_t> g = ReadImagePixels(grey.get());
  // 20 x 10 = 200 pixels, so no value occurs twice and a misplaced pixel shows.
  for (size_t i = 0; i < g.size(); ++i) g[i] = uint8_t(i);
  ASSERT_TRUE(WriteImagePixels(grey.get(), g));
  ASSERT_EQ(RIPCopyImagetoDIB(nullptr, packed, grey.get()), 1);
  std::memcpy(&h, packed.data(), 40);
  EXPECT_EQ(h.biClrUsed, 256u);
  TiledImagePtr back(RIPCreateImageFromDIB_New(reinterpret_cast<BITMAPINFOHEADER*>(packed.data())));
  ASSERT_NE(back, nullptr);
  // The grey table is what brings the type back; other tables give a paletted image.
  EXPECT_EQ(back->type, uint32_t{R_IMG_GRAY8});
  EXPECT_EQ(ReadImagePixels(back.get()), g);
}

TEST_P(DibTest, RefusedHeadersTouchNothing) {
  // Each case spoils one thing in the header. 17 used colours are more than 4 bits can index,
  // INT32_MIN has no positive counterpart in 32 bits, and 0x7FFFFFF pixels each way need far more
  // bytes than 32 bits can count.
  struct Case {
    const char* what;
    DWORD size;
    LONG width, height;
    WORD planes, bits;
    DWORD compression, used;
  } cases[] = {
      {"header size", 24, 4, 4, 1, 24, BI_RGB, 0},  {"planes", 40, 4, 4, 2, 24, BI_RGB, 0},
      {"width 0", 40, 0, 4, 1, 24, BI_RGB, 0},     {"negative width", 40, -4, 4, 1, 24, BI_RGB, 0},
      {"height 0", 40, 4, 0, 1, 24, BI_RGB, 0},    {"INT32_MIN", 40, 4, INT32_MIN, 1, 24, BI_RGB, 0},
      {"bits", 40, 4, 4, 1, 12, BI_RGB, 0},        {"compression", 40, 4, 4, 1, 8, 1, 0},
      {"fields at 24", 40, 4, 4, 1, 24, BI_BITFIELDS, 0}, {"colours used", 40, 4, 4, 1, 4, BI_RGB, 17},
      {"overflow", 40, 0x7FFFFFF, 0x7FFFFFF, 1, 24, BI_RGB, 0},
  };
  // Filled with a known value, so that a write anywhere in the block shows against the copy.
  std::vector<uint8_t> block(40 + 64 * 4 + 256, 0x5A);
  TiledImagePtr image = NewImage(R_IMG_RGB24, 4, 4);
  const std::vector<uint8_t> before = ReadImagePixels(image.get());
  for (const Case& c : cases) {
    const BITMAPINFOHEADER h{c.size, c.width, c.height, c.planes, c.bits, c.compression, 0, 0, 0,
                             c.used, 0};
    std::memcpy(block.data(), &h, 40);
    // Taken after the header is in place, so that only changes made by the calls count.
    const std::vector<uint8_t> copy = block;
    auto* dib = reinterpret_cast<BITMAPINFOHEADER*>(block.data());
    EXPECT_EQ(RIPCreateImageFromDIB_New(dib), nullptr) << c.what;
    EXPECT_EQ(RIPCreateImagePtrToDIB(dib), nullptr) << c.what;
    // On success this call would own the block. Here the memory belongs to a vector, so a refusal
    // must also leave it unfreed.
    EXPECT_EQ(RIPCreateImageFromDIB(dib), nullptr) << c.what;
    EXPECT_EQ(RIPCopyDIBtoImage(nullptr, image.get(), dib), 0) << c.what;
    EXPECT_EQ(RIPCopyImagetoDIB(nullptr, dib, image.get()), 0) << c.what;
    EXPECT_EQ(block, copy) << c.what;
  }
  // Covers the copies into the image, which were refused in each case above.
  EXPECT_EQ(ReadImagePixels(image.get()), before);
  EXPECT_EQ(RIPCreateImageFromDIB_New(nullptr), nullptr);
  EXPECT_EQ(RIPCopyDIBtoImage(nullptr, nullptr, nullptr), 0);
  std::vector<uint8_t> packed;
  EXPECT_EQ(RIPCopyImagetoDIB(nullptr, packed, nullptr), 0);
  // A bit-field DIB into an image of another size.
  Dib d = MakeDib(3, 3, 32, {});
  // The header itself is valid; 3 x 3 pixels simply don't fit the 4 x 4 image, and the copy
  // doesn't scale or crop.
  EXPECT_EQ(RIPCopyDIBtoImage(nullptr, image.get(), d.header()), 0);
}

QMKRIP_INSTANTIATE_TILED_SHARED(DibTest);

}  // namespace

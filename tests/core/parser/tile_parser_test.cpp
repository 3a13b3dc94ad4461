// The tile parser: the COM surface, the split into halves, nested tile order
// over images with different tilings, records without image and solid tiles,
// prepared records, error propagation and parallel parses.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

#include "common/library_session.h"
#include "common/tiled_fixture.h"
#include "core/mt/cpu_count.h"
#include "core/reader/reader_test_images.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tile_parser.h"
#include "qmkrip/tiles.h"

namespace {

using reader_test::GridImage;
using reader_test::Pattern;

// A unique_ptr does not call its deleter for a null pointer, so a creation that returned null
// needs no special case here.
struct ImageDeleter {
  void operator()(_RIMAGE* image) const { RIPDestroyImage(image); }
};
using ImagePtr = std::unique_ptr<_RIMAGE, ImageDeleter>;

// Tests that need the whole image in a single tile pass 2 as the tiling. With the default of 1,
// the TileParserImages fixture decides whether the image comes out tiled. Ownership passes to the
// returned pointer, while the parser is given the bare pointer, so the image has to stay alive
// during the parse.
ImagePtr MakeImage(uint32_t type, int width, int height, uint32_t tiling = 1,
                   CLR_COLORSPEC* colour = nullptr) {
  return ImagePtr(RIPCreateImageEx2(type, width, height, 0, 0, tiling, colour, nullptr));
}

struct ParserRelease {
  void operator()(IRIPTileParser* parser) const { parser->Release(); }
};
using ParserPtr = std::unique_ptr<IRIPTileParser, ParserRelease>;

// EXPECT is used because the fatal ASSERT macros need a function that returns void. The returned
// pointer takes over the reference that creation gave and drops it with Release instead of delete.
// Threading and the record flags keep their defaults until a test changes them.
ParserPtr MakeParser(unsigned count, int width, int height) {
  IRIPTileParser* parser = nullptr;
  EXPECT_EQ(RIPCreateTileParser2(&parser, count), RIP_OK);
  parser->SetWidth(width);
  parser->SetHeight(height);
  return ParserPtr(parser);
}

// The four fields are compared one by one, as RECT is a plain C struct without an equality
// operator.
bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// Rectangles here have their origin at the lower left: bottom is the smallest row, top the
// largest, and both edges belong to the area. RECT{0, 149, 299, 0} is thus 300 pixels wide and 150
// high, and containment asks for inner.top <= outer.top.
bool Inside(const RECT& outer, const RECT& inner) {
  return inner.left >= outer.left && inner.right <= outer.right && inner.bottom >= outer.bottom &&
         inner.top <= outer.top;
}

// What the callback saw of one image for one piece.
struct Seen {
  uint8_t* data;
  uint32_t bytesPerLine;
  uint32_t bits;
  int32_t x;
  int32_t y;
  WVMTileRef* tile;
  RECT rect;
};

// The first bytes are copied while the callback runs, because the tiles are unlocked again
// afterwards. The tests can then still compare pixel values once Parse has returned.
struct Piece {
  uint32_t width;
  uint32_t height;
  uint32_t parallel;
  std::thread::id thread;
  std::vector<Seen> images;
  std::vector<uint8_t> firstBytes;  // the first byte of each image's piece data (0 when null)
};

// Records every piece; fails with `failWith` on pieces `failIf` picks.
struct Recorder {
  // The halves of a parallel parse call back from different threads, so appending to the shared
  // vector needs a lock.
  std::mutex mutex;
  std::vector<Piece> pieces;
  int failWith = 0;
  // As a plain function pointer this accepts lambdas without captures, so a condition can depend
  // on nothing but the piece itself and static data.
  bool (*failIf)(const Piece&) = nullptr;

  // Being static, it fits the parser's C-style callback type. The recorder is found again through
  // the callback data that Attach stored.
  static int Callback(IRIPTileParser* parser, IRIPTileParserCallbackInfo* info) {
    void* data = nullptr;
    parser->GetCallbackData(&data);
    auto* self = static_cast<Recorder*>(data);
    // Value initialisation sets the numbers to 0, so a getter that writes nothing leaves a defined
    // value to compare.
    Piece piece{};
    uint32_t count = 0;
    info->GetWidth(&piece.width);
    info->GetHeight(&piece.height);
    info->IsParallelPart(&piece.parallel);
    info->GetImageCount(&count);
    piece.thread = std::this_thread::get_id();
    for (uint32_t i = 0; i < count; ++i) {
      Seen s{};
      info->GetData(i, &s.data);
      info->GetBytesPerLine(i, &s.bytesPerLine);
      info->GetPixelSize(i, &s.bits, nullptr);
      info->GetX(i, &s.x);
      info->GetY(i, &s.y);
      info->GetTile(i, &s.tile);
      info->GetRect(i, &s.rect);
      piece.images.push_back(s);
      piece.firstBytes.push_back(s.data != nullptr ? s.data[0] : 0);
    }
    // The condition works on the local piece, so it can run before the lock is taken. A failing
    // piece is recorded like the others, which means the tests count it in pieces.size().
    const bool fail = self->failIf != nullptr && self->failIf(piece);
    std::lock_guard<std::mutex> lock(self->mutex);
    self->pieces.push_back(piece);
    return fail ? self->failWith : 0;
  }

  // The parser gets the bare address of this recorder, so the recorder must stay alive and in
  // place until Parse has returned.
  void Attach(IRIPTileParser* parser) {
    parser->SetCallback(&Recorder::Callback);
    parser->SetCallbackData(this);
  }
};

// Forces the processor count used for threading for the lifetime of the object.
class ForcedCPUs {
 public:
  // The previous setting is read in the initialiser list, before the body overwrites it.
  explicit ForcedCPUs(int count) : previous_(GetForcedCPUCount()) { SetForcedCPUCount(count); }
  // The destructor also runs when an ASSERT leaves a test early, so the forced count does not
  // carry over into the next test.
  ~ForcedCPUs() { SetForcedCPUCount(previous_); }

 private:
  int previous_;
};

class TileParserTest : public qmkrip_test::LibraryTest {};

TEST_F(TileParserTest, CreationInitAndAccessors) {
  // A non-null start value makes the null check below meaningful: it can succeed only if the
  // failed creation has cleared the pointer.
  IRIPTileParser* parser = reinterpret_cast<IRIPTileParser*>(0x1);
  EXPECT_EQ(RIPCreateTileParser2(nullptr, 1), RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(RIPCreateTileParser2(&parser, 0), RIP_ERR_INVALID_ARGUMENT);
  EXPECT_EQ(parser, nullptr);
  ParserPtr p = MakeParser(2, 10, 20);
  RIPErrorCodeType err = RIP_OK;
  // RIPCreateTileParser2 has already initialised the records, so a second Init is refused and the
  // count stays at 2, as the next query shows.
  EXPECT_EQ(p->Init(3, &err), E_FAIL);  // only once
  EXPECT_EQ(err, RIP_ERR_INVALID_ARGUMENT);
  // Starting from 99 shows that the getter really wrote its answer. The queries that follow pin
  // the defaults: threading on, prepared rectangles clipped, records not read-only.
  uint32_t value = 99;
  EXPECT_EQ(p->GetImageCount(&value), S_OK);
  EXPECT_EQ(value, 2u);
  EXPECT_EQ(p->GetThreading(&value), S_OK);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(p->GetClipPrepared(1, &value), S_OK);
  EXPECT_EQ(value, 1u);
  EXPECT_EQ(p->GetReadOnly(1, &value), S_OK);
  EXPECT_EQ(value, 0u);
  // Indices beyond the records fail and write nothing.
  _RIMAGE* image = reinterpret_cast<_RIMAGE*>(0x2);
  // These start values, like the odd image pointer above, are recognisable markers. They must come
  // through the failing getters unchanged.
  int32_t x = 77;
  value = 55;
  EXPECT_EQ(p->GetImage(2, &image), E_FAIL);
  EXPECT_EQ(image, reinterpret_cast<_RIMAGE*>(0x2));
  EXPECT_EQ(p->GetImage(0, nullptr), E_FAIL);
  // With two records the valid indices are 0 and 1, so 2 is the first one refused; 7 checks an
  // index further out.
  EXPECT_EQ(p->SetImageX(2, 5), E_FAIL);
  EXPECT_EQ(p->GetImageX(7, &x), E_FAIL);
  EXPECT_EQ(p->SetReadOnly(2, 1), E_FAIL);
  EXPECT_EQ(p->GetAcceptSolid(2, &value), E_FAIL);
  EXPECT_EQ(x, 77);
  EXPECT_EQ(value, 55u);
  // Offsets are signed, so a negative one has to come back unchanged.
  EXPECT_EQ(p->SetImageY(1, -4), S_OK);
  EXPECT_EQ(p->GetImageY(1, &x), S_OK);
  EXPECT_EQ(x, -4);
  // A parse without a callback is refused.
  EXPECT_EQ(p->Parse(nullptr, &err), E_FAIL);
  EXPECT_EQ(err, RIP_ERR_INVALID_ARGUMENT);
}

TEST_F(TileParserTest, QueryInterfaceOnParserAndCallbackInfo) {
  ParserPtr p = MakeParser(1, 4, 4);
  void* out = reinterpret_cast<void*>(0x1);
  // The pointer starts out non-null, so the check after this shows that a refused interface clears
  // it.
  EXPECT_EQ(p->QueryInterface(IID_IRIPTileParserCallbackInfo, &out), E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(p->QueryInterface(IID_IRIPTileParser, &out), S_OK);
  EXPECT_EQ(out, p.get());
  EXPECT_EQ(p->QueryInterface(IID_IUnknown, &out), S_OK);
  // Creation gave one reference and the two successful queries added one each, so three exist. The
  // two releases return 2 and 1, and the last reference is left for ParserPtr to drop.
  EXPECT_EQ(p->Release(), 2u);  // the two references QueryInterface added
  EXPECT_EQ(p->Release(), 1u);

  // Static storage lets the lambda below write here without a capture, which it could not have and
  // still convert to a function pointer.
  static HRESULT infoAnswers[3];
  p->SetCallback([](IRIPTileParser*, IRIPTileParserCallbackInfo* info) {
    void* o = nullptr;
    infoAnswers[0] = info->QueryInterface(IID_IRIPTileParserCallbackInfo, &o);
    // The successful query added a reference to the info object, and it is given back before the
    // callback ends.
    if (o != nullptr) info->Release();
    infoAnswers[1] = info->QueryInterface(IID_IRIPTileParser, &o);
    // After the first query o is non-null, so finding null here proves that the refused query
    // cleared it.
    infoAnswers[2] = o == nullptr ? S_OK : E_FAIL;
    return 0;
  });
  RIPErrorCodeType err;
  EXPECT_EQ(p->Parse(nullptr, &err), S_OK);
  EXPECT_EQ(infoAnswers[0], S_OK);
  // This is the answer that shows the callback ran: the static array starts as zeros, and zero is
  // also S_OK.
  EXPECT_EQ(infoAnswers[1], E_NOINTERFACE);
  EXPECT_EQ(infoAnswers[2], S_OK);
}

TEST_F(TileParserTest, LargeAreasRunAsTwoHalvesAlongTheLongerSide) {
  // Two processors are forced so that the split does not depend on the machine running the test.
  ForcedCPUs cpus(2);
  // The threshold lies at 90000 pixels: 300 x 301 gives 90300 and is split, while 300 x 300 is
  // not. An odd length gives the extra line to the second half, as 301 rows become 0 to 149 (150
  // rows) and 150 to 300 (151 rows).
  const struct Case {
    int width, height;
    uint32_t threading;
    std::vector<RECT> halves;  // empty: one piece on the calling thread
  } cases[] = {
      {300, 301, 1, {RECT{0, 149, 299, 0}, RECT{0, 300, 299, 150}}},
      {301, 300, 1, {RECT{0, 299, 149, 0}, RECT{150, 299, 300, 0}}},
      {300, 300, 1, {}},  // 90000 pixels: below the threshold
      {301, 300, 0, {}},  // threading off
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " threading " << c.threading);
    // A single-tile image adds no cuts of its own, so the pieces recorded come from the split into
    // halves alone.
    ImagePtr image = MakeImage(R_IMG_GRAY8, c.width, c.height, 2);
    ParserPtr p = MakeParser(1, c.width, c.height);
    p->SetImage(0, image.get());
    p->SetReadOnly(0, 1);
    p->SetThreading(c.threading);
    Recorder recorder;
    recorder.Attach(p.get());
    // Starting from an error code proves that a successful parse writes RIP_OK itself.
    RIPErrorCodeType err = RIP_ERR_GENERAL;
    ASSERT_EQ(p->Parse(nullptr, &err), S_OK);
    EXPECT_EQ(err, RIP_OK);
    if (c.halves.empty()) {
      ASSERT_EQ(recorder.pieces.size(), 1u);
      EXPECT_EQ(recorder.pieces[0].parallel, 0u);
      // Without a split the callback has to run on the thread that called Parse, not on a helper
      // thread.
      EXPECT_EQ(recorder.pieces[0].thread, std::this_thread::get_id());
      EXPECT_TRUE(
          SameRect(recorder.pieces[0].images[0].rect, RECT{0, c.height - 1, c.width - 1, 0}));
      continue;
    }
    ASSERT_EQ(recorder.pieces.size(), 2u);
    // The halves may finish in either order. One starts at (0, 0) and the other at 150 on the
    // split axis, so the sum of x and y sorts them for both directions.
    std::sort(recorder.pieces.begin(), recorder.pieces.end(), [](const Piece& a, const Piece& b) {
      return a.images[0].x + a.images[0].y < b.images[0].x + b.images[0].y;
    });
    for (size_t h = 0; h < 2; ++h) {
      EXPECT_EQ(recorder.pieces[h].parallel, 1u);
      EXPECT_TRUE(SameRect(recorder.pieces[h].images[0].rect, c.halves[h])) << h;
    }
  }
}

TEST_F(TileParserTest, PiecesComeInNestedTileOrder) {
  // 256- and 128-pixel tiles over one 256 x 256 area: four pieces of 128 x 128.
  GridImage coarse(R_IMG_GRAY8, 1, 256, 256, 256, 256);
  GridImage fine(R_IMG_GRAY8, 1, 256, 256, 128, 128);
  ParserPtr p = MakeParser(2, 256, 256);
  p->SetImage(0, coarse.get());
  p->SetImage(1, fine.get());
  Recorder recorder;
  recorder.Attach(p.get());
  RIPErrorCodeType err;
  ASSERT_EQ(p->Parse(nullptr, &err), S_OK);
  ASSERT_EQ(recorder.pieces.size(), 4u);
  // Pieces run left to right first and then upward. Image 0 has just one tile here, so this is
  // simply the order of image 1's tiles inside it.
  const POINT order[] = {{0, 0}, {128, 0}, {0, 128}, {128, 128}};
  for (size_t n = 0; n < 4; ++n) {
    const Piece& piece = recorder.pieces[n];
    EXPECT_EQ(piece.width, 128u);
    EXPECT_EQ(piece.height, 128u);
    EXPECT_EQ(piece.images[1].x, order[n].x);
    EXPECT_EQ(piece.images[1].y, order[n].y);
    EXPECT_EQ(piece.images[0].tile, coarse.tile(0, 0));
    // Dividing the position by the tile size gives the column and the row, so (128, 0) belongs to
    // tile(1, 0).
    EXPECT_EQ(piece.images[1].tile, fine.tile(order[n].x / 128, order[n].y / 128));
  }
}

// Tile edges of both images cut the area. Along the bottom, image 0's edge at x = 100 lies at area
// column 60 and image 1's edge at x = 128 at column 118, so the first pieces cover columns 0 to 59
// and 60 to 117.
TEST_F(TileParserTest, OffsetImagesWithDifferentTilesAreCutIntoCommonPieces) {
  GridImage first(R_IMG_RGB24, 3, 300, 200, 100, 64);
  GridImage second(R_IMG_GRAY8, 1, 300, 200, 128, 50, 1);
  ParserPtr p = MakeParser(2, 250, 150);
  p->SetImage(0, first.get());
  p->SetImageX(0, 40);
  p->SetImageY(0, 30);
  p->SetImage(1, second.get());
  p->SetImageX(1, 10);
  p->SetImageY(1, 5);
  Recorder recorder;
  recorder.Attach(p.get());
  RIPErrorCodeType err;
  ASSERT_EQ(p->Parse(nullptr, &err), S_OK);
  // The area is clipped to the first image (260 x 170 left of its offset)
  // and stays at 250 x 150.
  std::vector<int> covered(250 * 150, 0);
  // Starting at -1 lets the first tile, whose index is 0, pass the comparison.
  int previousTile = -1;
  for (const Piece& piece : recorder.pieces) {
    const Seen& a = piece.images[0];
    const Seen& b = piece.images[1];
    // The same area position in both images.
    EXPECT_EQ(a.x - 40, b.x - 10);
    // Taking off each record's offset turns image coordinates into area coordinates: row 64 of
    // image 0 is area row 34, which is row 39 of image 1.
    EXPECT_EQ(a.y - 30, b.y - 5);
    ASSERT_TRUE(Inside(a.tile->rect, a.rect));
    ASSERT_TRUE(Inside(b.tile->rect, b.rect));
    // Image 0's tiles in single-tile order: left to right, rows upward.
    const int tileIndex = (a.tile->rect.bottom / 64) * 3 + a.tile->rect.left / 100;
    // Equal indices are allowed because image 1 may cut one tile of image 0 into several pieces.
    EXPECT_GE(tileIndex, previousTile);
    previousTile = tileIndex;
    EXPECT_EQ(a.bits, 24u);
    EXPECT_EQ(b.bits, 8u);
    for (uint32_t r = 0; r < piece.height; ++r) {
      for (uint32_t c = 0; c < piece.width; ++c) {
        // Each image is addressed with its own line step and pixel size: three bytes per pixel
        // here, of which the last is compared, and one byte in the gray image below.
        ASSERT_EQ(a.data[r * a.bytesPerLine + c * 3 + 2], Pattern(a.x + c, a.y + r, 2));
        ASSERT_EQ(b.data[r * b.bytesPerLine + c], Pattern(b.x + c, b.y + r, 0));
        // The position is taken back to area coordinates, so pieces from different tiles count
        // into the same 250-wide grid.
        ++covered[(a.y - 30 + r) * 250 + (a.x - 40 + c)];
      }
    }
  }
  // Counting the cells that hold exactly 1 catches gaps and overlaps alike, since a cell visited
  // twice would be missing from the total.
  EXPECT_EQ(std::count(covered.begin(), covered.end(), 1), 250 * 150);
}

TEST_F(TileParserTest, ClippingAndRebasing) {
  GridImage image(R_IMG_GRAY8, 1, 100, 80, 64, 64);
  // Both edges are inclusive, so this clip is 90 - 10 + 1 = 81 columns wide and 70 - 20 + 1 = 51
  // rows high, the size the parser reports after the parse.
  image.get()->clipRect = RECT{10, 70, 90, 20};
  ParserPtr p = MakeParser(2, 200, 200);
  p->SetImage(0, image.get());
  p->SetImageX(0, -5);  // area (u, v) is image (u - 5, v)
  p->SetImageX(1, 3);   // a record without image moves along
  Recorder recorder;
  recorder.Attach(p.get());
  RIPErrorCodeType err;
  ASSERT_EQ(p->Parse(nullptr, &err), S_OK);
  // Parse writes the clipped area back into the parser. The clip's left edge, x = 10, is area
  // column 15 under the offset of -5, so 15 is added to both x offsets: -5 becomes 10 and 3
  // becomes 18.
  int32_t width = 0, height = 0, x0 = 0, x1 = 0, y0 = 0;
  p->GetWidth(&width);
  p->GetHeight(&height);
  p->GetImageX(0, &x0);
  p->GetImageX(1, &x1);
  p->GetImageY(0, &y0);
  EXPECT_EQ(width, 81);
  EXPECT_EQ(height, 51);
  EXPECT_EQ(x0, 10);  // the area now starts at the clip's left
  EXPECT_EQ(x1, 18);
  EXPECT_EQ(y0, 20);
  ASSERT_FALSE(recorder.pieces.empty());
  EXPECT_EQ(recorder.pieces[0].images[0].x, 10);
  EXPECT_EQ(recorder.pieces[0].images[1].x, 18);

  // An image that misses the area: success without a callback.
  recorder.pieces.clear();
  ParserPtr miss = MakeParser(1, 50, 50);
  miss->SetImage(0, image.get());
  // An offset of 1000 lies far to the right of the 100-pixel image, so nothing is left of the
  // area.
  miss->SetImageX(0, 1000);
  recorder.Attach(miss.get());
  err = RIP_ERR_GENERAL;
  EXPECT_EQ(miss->Parse(nullptr, &err), S_OK);
  EXPECT_EQ(err, RIP_OK);
  EXPECT_TRUE(recorder.pieces.empty());
  miss->GetWidth(&width);
  EXPECT_EQ(width, 0);
  // Offsets near the ends of the 32-bit range miss it as well.
  miss->SetWidth(50);
  miss->SetHeight(50);
  // Adding the area size to INT32_MAX does not fit in 32 bits, so a wrapped sum could seem to hit
  // the image.
  miss->SetImageX(0, INT32_MAX);
  miss->SetImageY(0, INT32_MIN);
  EXPECT_EQ(miss->Parse(nullptr, &err), S_OK);
  EXPECT_TRUE(recorder.pieces.empty());
}

// Such sizes count as an empty area: the parse succeeds without a callback. INT32_MIN is among the
// cases because subtracting 1 from it, as one does for an inclusive edge, does not fit in 32 bits.
TEST_F(TileParserTest, SizesBelowOneAreNothingToDo) {
  GridImage image(R_IMG_GRAY8, 1, 100, 80, 64, 64);
  struct Case {
    int32_t width, height;
  };
  for (const Case& c : {Case{INT32_MIN, 10}, Case{10, INT32_MIN}, Case{0, 10}, Case{-1, -1},
                        Case{INT32_MIN, INT32_MIN}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    ParserPtr p = MakeParser(1, c.width, c.height);
    p->SetImage(0, image.get());
    Recorder recorder;
    recorder.Attach(p.get());
    RIPErrorCodeType err = RIP_ERR_GENERAL;
    EXPECT_EQ(p->Parse(nullptr, &err), S_OK);
    EXPECT_EQ(err, RIP_OK);
    EXPECT_TRUE(recorder.pieces.empty());
  }
}

TEST_F(TileParserTest, RecordsWithoutImage) {
  GridImage image(R_IMG_GRAY8, 1, 32, 32, 32, 32);
  ParserPtr p = MakeParser(3, 32, 32);
  p->SetImage(0, image.get());
  p->SetOpaqueIfMissing(1, 1);
  Recorder recorder;
  recorder.Attach(p.get());
  RIPErrorCodeType err;
  ASSERT_EQ(p->Parse(nullptr, &err), S_OK);
  ASSERT_EQ(recorder.pieces.size(), 1u);
  const Seen& opaque = recorder.pieces[0].images[1];
  ASSERT_NE(opaque.data, nullptr);
  EXPECT_EQ(recorder.pieces[0].firstBytes[1], 255);
  // With a line step and a pixel size of 0, a loop that advances by these values reads the same
  // 255 for the whole piece.
  EXPECT_EQ(opaque.bytesPerLine, 0u);
  EXPECT_EQ(opaque.bits, 0u);
  EXPECT_EQ(recorder.pieces[0].images[2].data, nullptr);
  EXPECT_EQ(recorder.pieces[0].images[2].tile, nullptr);
  // A record without image still gets a rectangle, worked out from its offset; with no offset that
  // is the area itself.
  EXPECT_TRUE(SameRect(recorder.pieces[0].images[2].rect, RECT{0, 31, 31, 0}));

  // An image without pixel memory cannot be parsed.
  ImagePtr header(RIPCreateImageHeader(R_IMG_GRAY8, 32, 32, 0, 0, nullptr));
  p->SetImage(2, header.get());
  EXPECT_EQ(p->Parse(nullptr, &err), E_FAIL);
  EXPECT_EQ(err, RIP_ERR_INVALID_ARGUMENT);
}

TEST_F(TileParserTest, ErrorsOfCallbacksAndPrepareProceduresStopTheParse) {
  GridImage image(R_IMG_GRAY8, 1, 64, 64, 16, 16);
  ParserPtr p = MakeParser(2, 64, 64);
  p->SetImage(0, image.get());
  Recorder recorder;
  recorder.Attach(p.get());
  recorder.failWith = 7;
  // The tiles are 16 pixels wide, so the first piece with x = 16 is the second one of the bottom
  // row. The parse has to stop there with the callback's own code, 7, and two pieces recorded.
  recorder.failIf = [](const Piece& piece) { return piece.images[0].x == 16; };
  RIPErrorCodeType err;
  EXPECT_EQ(p->Parse(nullptr, &err), E_FAIL);
  EXPECT_EQ(err, 7);
  EXPECT_EQ(recorder.pieces.size(), 2u);  // the second piece failed; nothing after it

  // A prepare procedure's error.
  ImagePtr source = MakeImage(R_IMG_GRAY8, 64, 64, 2);
  p->SetImage(1, source.get());
  p->SetPrepareProc(1, [](const RECT*, void*, RECT*) { return 8; });
  // With the recorder's condition removed, the prepare procedure is the one remaining source of an
  // error. Its code 8 arrives unchanged, and no callback runs before it.
  recorder.failIf = nullptr;
  recorder.pieces.clear();
  EXPECT_EQ(p->Parse(nullptr, &err), E_FAIL);
  EXPECT_EQ(err, 8);
  EXPECT_TRUE(recorder.pieces.empty());
}

TEST_F(TileParserTest, FailingHalfGivesNine) {
  ForcedCPUs cpus(2);
  ImagePtr image = MakeImage(R_IMG_GRAY8, 300, 301, 2);
  ParserPtr p = MakeParser(1, 300, 301);
  p->SetImage(0, image.get());
  Recorder recorder;
  recorder.Attach(p.get());
  recorder.failWith = 7;
  // The 301 rows split at row 150, so this picks the upper half; the lower one starts at row 0 and
  // succeeds.
  recorder.failIf = [](const Piece& piece) { return piece.images[0].y == 150; };
  RIPErrorCodeType err;
  EXPECT_EQ(p->Parse(nullptr, &err), E_FAIL);
  // In a parallel parse the callback's 7 is not passed on. The caller gets this fixed code, unlike
  // in the sequential parse tested above.
  EXPECT_EQ(err, RIP_ERR_OUT_OF_RANGE);
}

TEST_F(TileParserTest, EachTileOfALevelGetsAnEqualShareOfTheProgress) {
  // Four tiles of image 0, each cut into two pieces by image 1: each piece
  // reports half of its tile done.
  GridImage coarse(R_IMG_GRAY8, 1, 64, 64, 32, 32);
  GridImage fine(R_IMG_GRAY8, 1, 64, 64, 16, 32);
  ParserPtr p = MakeParser(2, 64, 64);
  p->SetImage(0, coarse.get());
  p->SetImage(1, fine.get());
  p->SetCallback([](IRIPTileParser*, IRIPTileParserCallbackInfo* info) {
    _RS* rs = nullptr;
    info->GetRenderState(&rs);
    // Reporting 1 of 1 says that this piece is finished. The parser's temporary procedure scales
    // the report to the whole parse before it reaches the host, and a 0 from the host would end
    // the parse with error 1.
    return rs->progressProc(1, 1, rs->progressData) != 0 ? 0 : 1;
  });
  // Static because the host procedure cannot capture. It is cleared at the start so that a
  // repeated run of the test begins with an empty list.
  static std::vector<std::pair<unsigned, unsigned>> reports;
  reports.clear();
  _RS* rs = RIPCreateRS();
  const RIPPROGRESSPROC host = [](unsigned position, unsigned total, unsigned long long) {
    reports.emplace_back(position, total);
    // A non-zero answer tells the callback to go on.
    return 1;
  };
  rs->progressProc = host;
  rs->progressData = 42;
  RIPErrorCodeType err;
  ASSERT_EQ(p->Parse(rs, &err), S_OK);
  EXPECT_EQ(rs->progressProc, host);  // put back after the parse
  EXPECT_EQ(rs->progressData, 42u);
  RIPDestroyRS(rs);
  ASSERT_EQ(reports.size(), 8u);
  for (size_t n = 0; n < 8; ++n) {
    // Tile n / 2 of four, its second half of two when n is odd.
    const unsigned tile = static_cast<unsigned>(n / 2);
    const unsigned half = static_cast<unsigned>(n % 2);
    EXPECT_EQ(reports[n].second, 4u * 128u) << n;
    // A tile is worth 128 units and half of one 64. The first report is therefore 64 of 512, the
    // second 128, and the eighth 3 * 128 + 2 * 64 = 512, the full total.
    EXPECT_EQ(reports[n].first, tile * 128u + (half + 1) * 64u) << n;
  }
}

TEST_F(TileParserTest, PreparedRecordsSeeACopyOfTheirSourceRectangle) {
  // Image 0 has two tiles side by side; image 1's piece comes from a source
  // rectangle 16 pixels further right, which leaves the 40-pixel source for
  // the second piece (after the first piece filled the temporary).
  GridImage target(R_IMG_GRAY8, 1, 32, 16, 16, 16);
  ImagePtr source = MakeImage(R_IMG_GRAY8, 40, 64, 2);
  ASSERT_TRUE(reader_test::FillImage(source.get(), Pattern));
  // Both settings see the same two source rectangles, columns 16 to 31 and 32 to 47. The second
  // one runs past the 40-pixel source, and that is where the results differ.
  for (uint32_t clip : {0u, 1u}) {
    SCOPED_TRACE(clip);
    ParserPtr p = MakeParser(2, 32, 16);
    p->SetImage(0, target.get());
    p->SetImage(1, source.get());
    p->SetClipPrepared(1, clip);
    p->SetPrepareProc(1, [](const RECT* piece, void*, RECT* rect) {
      *rect = RECT{piece->left + 16, piece->top, piece->right + 16, piece->bottom};
      return 0;
    });
    // The bytes are copied inside the callback because the temporary behind the data pointer is
    // filled again for the next piece.
    struct Copy {
      RECT rect;
      std::vector<uint8_t> bytes;
    };
    std::vector<Copy> copies;
    p->SetCallbackData(&copies);
    p->SetCallback([](IRIPTileParser* parser, IRIPTileParserCallbackInfo* info) {
      void* data = nullptr;
      parser->GetCallbackData(&data);
      Copy copy{};
      uint8_t* bytes = nullptr;
      uint32_t bytesPerLine = 0;
      info->GetRect(1, &copy.rect);
      info->GetData(1, &bytes);
      info->GetBytesPerLine(1, &bytesPerLine);
      // Width and height come from the rectangle of record 1, not from the piece, as clipping can
      // make the source narrower. The + 1 and the <= below are there because the edges are
      // inclusive.
      const int width = copy.rect.right - copy.rect.left + 1;
      for (int y = 0; y <= copy.rect.top - copy.rect.bottom; ++y) {
        copy.bytes.insert(copy.bytes.end(), bytes + y * bytesPerLine,
                          bytes + y * bytesPerLine + width);
      }
      static_cast<std::vector<Copy>*>(data)->push_back(copy);
      return 0;
    });
    RIPErrorCodeType err;
    ASSERT_EQ(p->Parse(nullptr, &err), S_OK);
    ASSERT_EQ(copies.size(), 2u);
    // The rectangle reported for a prepared record is the source rectangle the procedure returned,
    // in the source image's coordinates.
    EXPECT_TRUE(SameRect(copies[0].rect, RECT{16, 15, 31, 0}));
    for (int y = 0; y < 16; ++y) {
      for (int x = 0; x < 16; ++x) ASSERT_EQ(copies[0].bytes[y * 16 + x], Pattern(16 + x, y, 0));
    }
    if (clip) {
      // Clipped to the image: 8 pixels from x = 32.
      EXPECT_TRUE(SameRect(copies[1].rect, RECT{32, 15, 39, 0}));
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 8; ++x) ASSERT_EQ(copies[1].bytes[y * 8 + x], Pattern(32 + x, y, 0));
      }
    } else {
      // The part outside the image reads as 0, not as the earlier piece.
      EXPECT_TRUE(SameRect(copies[1].rect, RECT{32, 15, 47, 0}));
      for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 16; ++x) {
          ASSERT_EQ(copies[1].bytes[y * 16 + x], x < 8 ? Pattern(32 + x, y, 0) : 0)
              << x << "," << y;
        }
      }
    }
  }
  // An empty source rectangle skips the piece.
  ParserPtr p = MakeParser(2, 32, 16);
  p->SetImage(0, target.get());
  p->SetImage(1, source.get());
  // Right lies left of left and top lies below bottom, which marks the rectangle as empty. The
  // procedure still returns 0, so the parse goes on and succeeds.
  p->SetPrepareProc(1, [](const RECT*, void*, RECT* rect) {
    *rect = RECT{0, -1, -1, 0};
    return 0;
  });
  Recorder recorder;
  recorder.Attach(p.get());
  RIPErrorCodeType err;
  EXPECT_EQ(p->Parse(nullptr, &err), S_OK);
  EXPECT_TRUE(recorder.pieces.empty());
}

// Tests on library images, untiled and tiled.
class TileParserImages : public qmkrip_test::TiledTest {};

// Rows are copied one at a time because source and destination may have different line steps. The
// pixel size is taken from record 0 alone, so both images must have the same type.
int CopyPiece(IRIPTileParser*, IRIPTileParserCallbackInfo* info) {
  uint32_t width = 0, height = 0, bytes = 0, srcLine = 0, dstLine = 0;
  uint8_t* src = nullptr;
  uint8_t* dst = nullptr;
  info->GetWidth(&width);
  info->GetHeight(&height);
  info->GetPixelSize(0, nullptr, &bytes);
  info->GetData(0, &src);
  info->GetData(1, &dst);
  info->GetBytesPerLine(0, &srcLine);
  info->GetBytesPerLine(1, &dstLine);
  for (uint32_t y = 0; y < height; ++y) {
    std::memcpy(dst + y * dstLine, src + y * srcLine, static_cast<size_t>(width) * bytes);
  }
  return 0;
}

TEST_P(TileParserImages, ParallelParseEqualsSequentialParse) {
  // The 600 x 400 area is above the split threshold, so with two processors the threaded run
  // really works in halves.
  ForcedCPUs cpus(2);
  ImagePtr source = MakeImage(R_IMG_RGB24, 600, 400);
  ASSERT_TRUE(reader_test::FillImage(source.get(), Pattern));
  std::vector<uint8_t> results[2];
  for (uint32_t threading : {0u, 1u}) {
    ImagePtr destination = MakeImage(R_IMG_RGB24, 600, 400);
    ParserPtr p = MakeParser(2, 600, 400);
    p->SetImage(0, source.get());
    p->SetReadOnly(0, 1);
    p->SetImage(1, destination.get());
    p->SetThreading(threading);
    p->SetCallback(CopyPiece);
    _RS* rs = RIPCreateRS();
    RIPErrorCodeType err;
    ASSERT_EQ(p->Parse(rs, &err), S_OK);
    RIPDestroyRS(rs);
    // The loop value doubles as the index: results[0] holds the sequential copy, results[1] the
    // parallel one.
    results[threading] = reader_test::ReadAll(destination.get());
  }
  EXPECT_EQ(results[0], results[1]);
  // Two copies that agree could still be wrong in the same way, so one of them is also compared
  // with the source.
  EXPECT_EQ(results[1], reader_test::ReadAll(source.get()));
}

TEST_P(TileParserImages, ImagesOfDifferentTypesAndTilings) {
  // RGB tiles of 144 x 151 against gray tiles of 256 x 256: the green channel
  // of the source, placed 20 pixels right and 10 up, into the destination.
  ImagePtr source = MakeImage(R_IMG_RGB24, 420, 330);
  ImagePtr destination = MakeImage(R_IMG_GRAY8, 400, 320);
  ASSERT_TRUE(reader_test::FillImage(source.get(), Pattern));
  ParserPtr p = MakeParser(2, 400, 320);
  p->SetImage(0, source.get());
  // With these offsets, destination pixel (0, 0) comes from source pixel (20, 10). The source is
  // exactly 20 columns and 10 rows larger than the area, so nothing is clipped.
  p->SetImageX(0, 20);
  p->SetImageY(0, 10);
  p->SetReadOnly(0, 1);
  p->SetImage(1, destination.get());
  p->SetThreading(0);
  p->SetCallback([](IRIPTileParser*, IRIPTileParserCallbackInfo* info) {
    uint32_t width = 0, height = 0, srcLine = 0, dstLine = 0;
    uint8_t* src = nullptr;
    uint8_t* dst = nullptr;
    info->GetWidth(&width);
    info->GetHeight(&height);
    info->GetData(0, &src);
    info->GetData(1, &dst);
    info->GetBytesPerLine(0, &srcLine);
    info->GetBytesPerLine(1, &dstLine);
    for (uint32_t y = 0; y < height; ++y) {
      // The second of the three bytes of a source pixel is taken, which the check below compares
      // with Pattern's channel 1.
      for (uint32_t x = 0; x < width; ++x) dst[y * dstLine + x] = src[y * srcLine + x * 3 + 1];
    }
    return 0;
  });
  RIPErrorCodeType err;
  ASSERT_EQ(p->Parse(nullptr, &err), S_OK);
  for (int y = 0; y < 320; ++y) {
    const std::vector<uint8_t> row = reader_test::ReadRow(destination.get(), y);
    for (int x = 0; x < 400; ++x) ASSERT_EQ(row[x], Pattern(x + 20, y + 10, 1)) << x << "," << y;
  }
}

TEST_P(TileParserImages, SolidTilesAreHandedOverAsOnePixel) {
  CLR_COLORSPEC colour = CLR_COLORSPEC::MakeRGB(10, 20, 30);
  ImagePtr image = MakeImage(R_IMG_RGB24, 300, 200, 1, &colour);
  ASSERT_NE(image, nullptr);
  ParserPtr p = MakeParser(2, 300, 200);
  p->SetImage(0, image.get());
  p->SetReadOnly(0, 1);
  p->SetAcceptSolid(0, 1);
  // The twin has the same colour but does not accept solid tiles, so it shows what the same pixels
  // look like when written out in full.
  ImagePtr twin = MakeImage(R_IMG_RGB24, 300, 200, 1, &colour);  // read expanded
  p->SetImage(1, twin.get());
  p->SetReadOnly(1, 1);
  Recorder recorder;
  recorder.Attach(p.get());
  RIPErrorCodeType err;
  ASSERT_EQ(p->Parse(nullptr, &err), S_OK);
  ASSERT_FALSE(recorder.pieces.empty());
  for (const Piece& piece : recorder.pieces) {
    const Seen& solid = piece.images[0];
    const Seen& expanded = piece.images[1];
    EXPECT_EQ(expanded.bits, 24u);
    EXPECT_NE(expanded.bytesPerLine, 0u);
    // A line step and a pixel size of 0 mean that the single pixel stands for the whole piece, so
    // the same loop can read both forms.
    if (tiled()) {
      EXPECT_EQ(solid.bits, 0u);
      EXPECT_EQ(solid.bytesPerLine, 0u);
    } else {
      EXPECT_EQ(solid.bits, 24u);  // an untiled image has no solid tiles
    }
    // Whichever form is handed over, the first byte has to be the same.
    EXPECT_EQ(piece.firstBytes[0], piece.firstBytes[1]);
  }
  // Every lock was released.
  for (int ty = 0; ty < image->numYTiles; ++ty) {
    for (int tx = 0; tx < image->numXTiles; ++tx) EXPECT_EQ(image->tiles[ty][tx].lockCount, 0);
  }
}

TEST_P(TileParserImages, LocksAreReleasedWhenACallbackFails) {
  ImagePtr image = MakeImage(R_IMG_GRAY8, 600, 300);
  ParserPtr p = MakeParser(1, 600, 300);
  p->SetImage(0, image.get());
  // The area is large enough to be split. In halves, two pieces could be recorded and the
  // callback's own code 3 would not come back.
  p->SetThreading(0);
  Recorder recorder;
  recorder.Attach(p.get());
  recorder.failWith = 3;
  recorder.failIf = [](const Piece&) { return true; };
  RIPErrorCodeType err;
  EXPECT_EQ(p->Parse(nullptr, &err), E_FAIL);
  EXPECT_EQ(err, 3);
  // A parse that stops early must still undo its locks, so the counts are checked after the
  // failure.
  for (int ty = 0; ty < image->numYTiles; ++ty) {
    for (int tx = 0; tx < image->numXTiles; ++tx) EXPECT_EQ(image->tiles[ty][tx].lockCount, 0);
  }
  EXPECT_EQ(recorder.pieces.size(), 1u);
}

// The halves of a parallel parse ask whether tiles are locked while the
// other half locks and unlocks its own: a piece's own tile always is.
TEST_P(TileParserImages, CallbacksAskWhetherTilesAreLockedDuringAParallelParse) {
  ForcedCPUs cpus(2);
  ImagePtr image = MakeImage(R_IMG_GRAY8, 700, 500);
  ASSERT_NE(image, nullptr);
  ParserPtr p = MakeParser(1, 700, 500);
  p->SetImage(0, image.get());
  p->SetThreading(1);
  struct Asked {
    _RIMAGE* image;
    // Both halves update these counters from their own threads, hence the atomics.
    std::atomic<int> pieces{0};
    std::atomic<int> ownTileUnlocked{0};
  } asked{image.get()};
  p->SetCallbackData(&asked);
  p->SetCallback([](IRIPTileParser* parser, IRIPTileParserCallbackInfo* info) {
    void* data = nullptr;
    parser->GetCallbackData(&data);
    auto* a = static_cast<Asked*>(data);
    WVMTileRef* own = nullptr;
    info->GetTile(0, &own);
    // The piece's tile must be locked for as long as the callback runs, whatever the other half is
    // doing.
    if (RIPIsTileLocked(own) != 1) ++a->ownTileUnlocked;
    for (int ty = 0; ty < a->image->numYTiles; ++ty) {
      for (int tx = 0; tx < a->image->numXTiles; ++tx) {
        const int locked = RIPIsTileLocked(&a->image->tiles[ty][tx]);
        // A failing callback makes Parse fail, so the ASSERT after the parse reports an unexpected
        // answer from either thread.
        if (locked != 0 && locked != 1) return 1;
      }
    }
    ++a->pieces;
    return 0;
  });
  RIPErrorCodeType err = RIP_ERR_GENERAL;
  ASSERT_EQ(p->Parse(nullptr, &err), S_OK);
  EXPECT_EQ(err, RIP_OK);
  // More than one piece shows that the area really was divided.
  EXPECT_GT(asked.pieces.load(), 1);
  EXPECT_EQ(asked.ownTileUnlocked.load(), 0);
  for (int ty = 0; ty < image->numYTiles; ++ty) {
    for (int tx = 0; tx < image->numXTiles; ++tx) {
      // An untiled image reports its single tile as locked even outside a parse, while a tiled
      // image must have returned to unlocked.
      EXPECT_EQ(RIPIsTileLocked(&image->tiles[ty][tx]), tiled() ? 0 : 1);
    }
  }
}

QMKRIP_INSTANTIATE_TILED(TileParserImages);

}  // namespace

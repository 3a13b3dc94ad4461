// The context's image blits and display: which service each path calls with
// which arguments (through a recording layer over the service table), the
// pixels the paths write on one-buffer and tiled images, the source's masks
// as coverage, failures and clean-up, and the display's mapping and state.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/tiled_fixture.h"
#include "core/alloc/alloc.h"
#include "masks/softmask.h"
#include "platform/znd2d/znd2d.h"
#include "platform/zndclr/zndclr.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/display.h"
#include "qmkrip/image.h"
#include "qmkrip/mask.h"
#include "qmkrip/paint.h"
#include "qmkrip/rasterizer.h"
#include "qmkrip/render_state.h"
#include "rasterizer/bmprc/rc_helpers.h"
#include "rasterizer/context/context_services.h"

// Reaches the context's protected helpers.
class CRasterizerContextAccess : public CRasterizerContext {
 public:
  using CRasterizerContext::CombineMasks;
  using CRasterizerContext::GetMaskRect;
};

namespace {

// The settings of a new display object, without reading a device.
_RDISPLAY DisplayDefaults() {
  // Value-initialised, so the settings not assigned below are zero.
  _RDISPLAY d{};
  d.bleedBlue = d.bleedGreen = d.bleedRed = 255;
  d.checkerColor1 = CLR_COLORSPEC::MakeRGB(192, 192, 192);
  d.checkerColor2 = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  d.displayChannels = 15;
  return d;
}

using qmkrip_test::ReadImagePixels;
using qmkrip_test::TiledImagePtr;
using qmkrip_test::WriteImagePixels;

// ---- Recording layer ----------------------------------------------------------

struct Call {
  std::string service;
  int32_t x = 0, y = 0, w = 0, h = 0;
  bool hasRect = false;
  RECT rect{};  // destination, clip or display rectangle
  bool hasSourceRect = false;
  RECT sourceRect{};
  // The position comes from x' = a x + b y + c and y' = d x + e y + f. The stretch recorder has no
  // matrix and stores the source x, y, width and height in a, b, c and d instead.
  MATRIX matrix{};
  RIPROP rop = 0;
  uint8_t opacity = 0;
  uint32_t stretchMode = 0;
  // Copied from the render state at the call, as the context changes the background for one step
  // and puts it back afterwards.
  CLR_COLORSPEC background;
  _RIMAGE* source = nullptr;
  uint32_t sourceType = 0;  // read at the call: temporaries are gone later
  _RIMAGE* destination = nullptr;
  // Filled by the display recorder only.
  PdxMappingState mapping;
};

// The recording functions capture nothing, so the log and the failure settings are shared at file
// level. Only one Recording should be alive at a time.
std::vector<Call> g_calls;
std::string g_failing;  // the service to fail
int g_failAt = 0;       // which of its calls (0 the first)
int g_seen = 0;

bool Fails(const std::string& service) {
  // Calls of other services do not advance the counter. With g_failAt 1 the first matching call
  // compares 0 and runs, the second compares 1 and fails, and the third compares 2 and runs again.
  if (service != g_failing) return false;
  return g_seen++ == g_failAt;
}

// Takes the record by value and adds the render state's settings as they are during this call.
// Without a render state those fields keep their defaults.
void Note(Call c, _RS* rs) {
  if (rs != nullptr) {
    c.opacity = rs->opacity;
    c.stretchMode = rs->stretchMode;
    c.background = rs->bkColor;
  }
  g_calls.push_back(c);
}

RECT Or(const RECT* r, bool& has) {
  // The flag tells a null rectangle from one that was passed with zeros, since both are stored as
  // zeros.
  has = r != nullptr;
  return r ? *r : RECT{};
}

class Recording {
 public:
  Recording() {
    // Clears what an earlier Recording left, so each test or loop round starts with an empty log
    // and no failure armed.
    g_calls.clear();
    g_failing.clear();
    g_seen = 0;
    // A reference to the table in use, so the assignments below take effect at once. The recorders
    // forward to DefaultContextServices() instead, because going through this table would call
    // them again.
    ContextBlitServices& s = ContextServices();
    s.stretchBlit = [](_RS* rs, _RIMAGE* d, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                       const RECT* dr, _RIMAGE* src, RIPLong sx, RIPLong sy, RIPLong sw,
                       RIPLong sh, const RECT* sr, RIPROP rop) {
      Call c;
      c.service = "stretch";
      c.x = x, c.y = y, c.w = w, c.h = h, c.rop = rop, c.source = src, c.destination = d;
      c.rect = Or(dr, c.hasRect);
      c.sourceRect = Or(sr, c.hasSourceRect);
      // Packs the source box into the matrix fields: a test reads the source width from c and the
      // height from d.
      c.matrix = MATRIX{double(sx), double(sy), double(sw), double(sh), 0, 0};
      Note(c, rs);
      // The call is noted before the failure is decided, so a failing call also shows in the log.
      // The real service does not run then, and its 0 is what the context sees.
      if (Fails("stretch")) return 0;
      return DefaultContextServices().stretchBlit(rs, d, x, y, w, h, dr, src, sx, sy, sw, sh, sr,
                                                  rop);
    };
    s.blitImage = [](_RS* rs, _RIMAGE* d, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                     _RIMAGE* src, RIPLong sx, RIPLong sy, RIPROP rop) {
      Call c;
      c.service = "blit";
      c.x = x, c.y = y, c.w = w, c.h = h, c.rop = rop, c.source = src, c.destination = d;
      Note(c, rs);
      if (Fails("blit")) return 0;
      return DefaultContextServices().blitImage(rs, d, x, y, w, h, src, sx, sy, rop);
    };
    s.affineDistort = [](_RS* rs, _RIMAGE* src, _RIMAGE* d, const RECT* dr, const RECT* sr,
                         const MATRIX& m) {
      Call c;
      c.service = "distort";
      c.source = src, c.destination = d, c.matrix = m;
      // The source may be a temporary image that is destroyed before the test looks at the log, so
      // its type has to be read here.
      c.sourceType = src ? src->type : 0;
      c.rect = Or(dr, c.hasRect);
      c.sourceRect = Or(sr, c.hasSourceRect);
      Note(c, rs);
      if (Fails("distort")) return 0;
      return DefaultContextServices().affineDistort(rs, src, d, dr, sr, m);
    };
    s.displayToImage = [](_RS* rs, _RDISPLAY* display, _RIMAGE* d, RIPLong x, RIPLong y,
                          RIPLong w, RIPLong h, const RECT* dr, _RIMAGE* src, const RECT* sr,
                          RIPROP rop) {
      Call c;
      c.service = "displayToImage";
      c.x = x, c.y = y, c.w = w, c.h = h, c.rop = rop, c.source = src, c.destination = d;
      c.rect = Or(dr, c.hasRect);
      c.sourceRect = Or(sr, c.hasSourceRect);
      Note(c, rs);
      if (Fails("displayToImage")) return 0;
      return DefaultContextServices().displayToImage(rs, display, d, x, y, w, h, dr, src, sr,
                                                     rop);
    };
    s.display = [](_RS* rs, _RDISPLAY* display, const Framework::PDXCDC& dc, _RIMAGE* image,
                   _RIMAGE* mask, const RECT* paint, const RECT* dr, const RECT* sr) {
      Call c;
      c.service = "display";
      c.source = image;
      c.rect = Or(dr, c.hasRect);
      c.sourceRect = Or(sr, c.hasSourceRect);
      // Must be read before forwarding and not by the test afterwards, since the context puts the
      // old mapping back before it returns.
      c.mapping = PdxGetMapping(dc);
      // These four hold the image's clip rectangle during the call, as left, bottom, right and
      // top, not a box with width and height.
      c.x = image ? image->clipRect.left : 0;
      c.y = image ? image->clipRect.bottom : 0;
      c.w = image ? image->clipRect.right : 0;
      c.h = image ? image->clipRect.top : 0;
      Note(c, rs);
      if (Fails("display")) return 0;
      return DefaultContextServices().display(rs, display, dc, image, mask, paint, dr, sr);
    };
    s.scanlineROP = [](_RS* rs, _RIMAGE* image, RIPLong x, RIPLong y, RIPLong w, RIPLong h,
                       _RMASK* mask, RECT* mr, _RIMAGE* soft, RECT* sr, const CLR_COLORSPEC* clr,
                       RIPROP rop) {
      Call c;
      c.service = "rop";
      c.x = x, c.y = y, c.w = w, c.h = h, c.rop = rop, c.destination = image;
      Note(c, rs);
      if (Fails("rop")) return 0;
      return DefaultContextServices().scanlineROP(rs, image, x, y, w, h, mask, mr, soft, sr, clr,
                                                  rop);
    };
  }
  // Puts the whole table back, even when an ASSERT leaves the test early. Copying is deleted
  // because the copy's destructor would end the recording for the original.
  ~Recording() { ContextServices() = DefaultContextServices(); }
  Recording(const Recording&) = delete;
  Recording& operator=(const Recording&) = delete;

  // Arms one failure: call number `at` of the service, counted from 0 and from this moment. Calls
  // made before do not count, because g_seen starts again.
  void FailNext(const std::string& service, int at = 0) {
    g_failing = service;
    g_failAt = at;
    g_seen = 0;
  }
  // Service names in call order, so one comparison checks which services ran, how often and in
  // what sequence.
  std::vector<std::string> Services() const {
    std::vector<std::string> names;
    for (const Call& c : g_calls) names.push_back(c.service);
    return names;
  }
};

bool SameRect(const RECT& a, const RECT& b) {
  return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

// ---- Images -------------------------------------------------------------------

using ImagePtr = std::unique_ptr<_RIMAGE, CleanupRImage>;

// Pixels that differ from their neighbours in every channel, so that a
// misplaced pixel shows.
void FillPattern(_RIMAGE* image, uint32_t seed) {
  // Read only to get a buffer of the right size; every byte is overwritten.
  std::vector<uint8_t> pixels = ReadImagePixels(image);
  for (size_t i = 0; i < pixels.size(); ++i) {
    // A linear congruential step that wraps modulo 2^32. The top byte is used because the low bits
    // of such a generator repeat after short periods. The same seed gives the same pattern each
    // time.
    seed = seed * 1664525u + 1013904223u;
    pixels[i] = static_cast<uint8_t>(seed >> 24);
  }
  // A failed ASSERT leaves only this helper, and the calling test goes on.
  ASSERT_TRUE(WriteImagePixels(image, pixels));
}

// Declared ahead because the image overload below calls it before its definition.
uint32_t RgbAt(int32_t width, const std::vector<uint8_t>& pixels, int32_t x, int32_t y);
uint32_t RgbAt(const _RIMAGE* image, const std::vector<uint8_t>& pixels, int32_t x, int32_t y) {
  return RgbAt(image->width, pixels, x, y);
}

uint32_t RgbAt(int32_t width, const std::vector<uint8_t>& pixels, int32_t x, int32_t y) {
  // Rows are packed at 3 bytes a pixel without padding, in the order blue, green, red. The result
  // is 0xRRGGBB, so bytes 0, 0, 255 read as 0xFF0000. The cast widens the product before it can
  // overflow.
  const size_t at = (static_cast<size_t>(y) * width + x) * 3;
  return (uint32_t{pixels[at + 2]} << 16) | (uint32_t{pixels[at + 1]} << 8) | pixels[at];
}

MATRIX Rotation(double degrees, double cx, double cy) {
  const double r = degrees * std::acos(-1.0) / 180.0;
  // The product applies its right factor first: move (cx, cy) to the origin, rotate, move back.
  // The centre therefore maps to itself, which the pixel tests use to pick a point that stays
  // inside.
  MATRIX m = ZndMath::ConstructTranslationMatrix(-cx, -cy);
  m = ZndMath::ConstructRotationMatrix(r) * m;
  return ZndMath::ConstructTranslationMatrix(cx, cy) * m;
}

class ContextBlitTest : public qmkrip_test::TiledTest {
 protected:
  // tiled: an image of tiling mode 1 (tiles while the manager runs), else
  // one buffer.
  TiledImagePtr Make(uint32_t type, int32_t w, int32_t h, bool tiledImage, uint8_t gray = 255) {
    // Single-channel images get a gray colour and the others an RGB colour of three equal parts,
    // so `gray` means the same brightness for each type.
    CLR_COLORSPEC c = type == R_IMG_SOFTMASK || type == R_IMG_GRAY8
                          ? CLR_COLORSPEC::MakeGRAY(gray)
                          : CLR_COLORSPEC::MakeRGB(gray, gray, gray);
    if (tiledImage) return NewImage(type, w, h, &c);
    return TiledImagePtr(RIPCreateImageEx2(type, w, h, 3780, 3780, 2, &c, nullptr));
  }
  CRasterizerContext* Context(_RIMAGE* image) {
    // The new context is created before the old one is deleted. A pointer returned by an earlier
    // call is invalid from here on.
    rc_.reset(CreateRC(image, nullptr));
    return rc_.get();
  }
  struct DeleteContext {
    void operator()(CRasterizerContext* rc) const { DeleteRC(rc); }
  };
  std::unique_ptr<CRasterizerContext, DeleteContext> rc_;
  ColorSystem::ColorContext colours_;
  _RDISPLAY display_ = DisplayDefaults();
};

// ---- Paths and their arguments -------------------------------------------------

TEST_P(ContextBlitTest, IdentityTakesTheAxisAlignedPath) {
  TiledImagePtr src = Make(R_IMG_RGB24, 90, 70, true);
  FillPattern(src.get(), 3);
  TiledImagePtr dst = Make(R_IMG_RGB24, 90, 70, true, 0);
  CRasterizerContext* rc = Context(dst.get());
  // RECT lists left, top, right, bottom, with top the larger y. On the axis-aligned path both
  // edges are included, so 0 to 89 is 90 columns and 0 to 69 is 70 rows.
  RECT whole{0, 69, 89, 0};
  const MATRIX identity;
  Recording rec;
  ASSERT_EQ(rc->BitBlt(&display_, src.get(), &whole, &whole, &identity, 0, 255, colours_), 1);
  ASSERT_EQ(rec.Services(), std::vector<std::string>{"displayToImage"});
  const Call& c = g_calls[0];
  EXPECT_EQ(c.x, 0);
  EXPECT_EQ(c.y, 0);
  EXPECT_EQ(c.w, 90);
  EXPECT_EQ(c.h, 70);
  EXPECT_TRUE(SameRect(c.rect, whole));
  EXPECT_TRUE(SameRect(c.sourceRect, whole));
  EXPECT_EQ(c.rop, 0x30000u);
  EXPECT_EQ(c.opacity, 255);
  EXPECT_EQ(c.stretchMode, uint32_t{R_STRETCH_LINEAR});  // the anti-aliased blit is on

  // Without a display the stretch blit of the whole source does it, and the
  // pixels arrive unchanged.
  g_calls.clear();
  rc->EnableAABlit(0);
  ASSERT_EQ(rc->BitBlt(nullptr, src.get(), &whole, &whole, &identity, 0x00470005, 77, colours_), 1);
  ASSERT_EQ(rec.Services(), std::vector<std::string>{"stretch"});
  // Both rectangles are the same here, so the destination box alone describes the blit and no
  // limiting rectangle is passed. The stretch test below has two different ones and gets it.
  EXPECT_FALSE(g_calls[0].hasRect);
  EXPECT_EQ(g_calls[0].matrix.c, 90);  // source width and height
  EXPECT_EQ(g_calls[0].matrix.d, 70);
  // Of 0x00470005 the high word 0x47 is dropped, 5 stays, and 0x30000 is added.
  EXPECT_EQ(g_calls[0].rop, 0x30005u);  // low 16 bits and the source's coverage
  EXPECT_EQ(g_calls[0].opacity, 77);
  EXPECT_EQ(g_calls[0].stretchMode, uint32_t{R_STRETCH_POINT});

  TiledImagePtr copy = Make(R_IMG_RGB24, 90, 70, true, 0);
  // The static form takes the destination as an argument, so the context made for dst draws into
  // copy, still with the anti-aliased blit off. Equal bytes show that a one-to-one point stretch
  // loses nothing.
  ASSERT_EQ(CRasterizerContext::BitBlt(nullptr, rc, copy.get(), src.get(), &whole, &whole,
                                       &identity, 0, 255, colours_),
            1);
  EXPECT_EQ(ReadImagePixels(copy.get()), ReadImagePixels(src.get()));
}

TEST_P(ContextBlitTest, AxisAlignedStretchAndLimit) {
  TiledImagePtr src = Make(R_IMG_RGB24, 40, 30, false);
  TiledImagePtr dst = Make(R_IMG_RGB24, 200, 150, true, 0);
  CRasterizerContext* rc = Context(dst.get());
  rc->EnableAABlit(0);
  // Two device pixels a unit: the context's mapping is applied after the
  // caller's matrix.
  rc->SetMappingMode(POINT{0, 0}, POINT{0, 0}, SIZE{1, 1}, SIZE{2, 2});
  RECT first{10, 40, 50, 5};
  RECT second{0, 60, 70, 0};
  const MATRIX shift{1, 0, 5, 0, 1, 3};
  Recording rec;
  ASSERT_EQ(rc->BitBlt(nullptr, src.get(), &first, &second, &shift, 0, 255, colours_), 1);
  ASSERT_EQ(rec.Services(), std::vector<std::string>{"stretch"});
  const Call& c = g_calls[0];
  // The box from the second rectangle, the rectangle argument from the first.
  EXPECT_EQ(c.x, 10);
  EXPECT_EQ(c.y, 6);
  EXPECT_EQ(c.w, 141);
  EXPECT_EQ(c.h, 121);
  ASSERT_TRUE(c.hasRect);
  // From the first rectangle: (10 + 5) * 2 = 30, (40 + 3) * 2 = 86, (50 + 5) * 2 = 110 and (5 + 3)
  // * 2 = 16.
  EXPECT_TRUE(SameRect(c.rect, RECT{30, 86, 110, 16}));
  EXPECT_TRUE(SameRect(c.sourceRect, RECT{0, 29, 39, 0}));

  // A box beside the clip rectangle: nothing visible, nothing called.
  g_calls.clear();
  // The clip ends at column 5 and the box starts at column 10. Having nothing to draw counts as
  // success, so the result is 1 and not 0.
  dst->clipRect = RECT{0, 149, 5, 0};
  EXPECT_EQ(rc->BitBlt(nullptr, src.get(), &first, &second, &shift, 0, 255, colours_), 1);
  EXPECT_TRUE(g_calls.empty());
}

TEST_P(ContextBlitTest, QuarterTurnIsOneDistortionIntoTheDestination) {
  const int32_t w = 120, h = 90;
  TiledImagePtr src = Make(R_IMG_RGB24, w, h, true);
  FillPattern(src.get(), 11);
  // Width and height are exchanged, because a quarter turn of 120 by 90 pixels fills exactly 90 by
  // 120.
  TiledImagePtr dst = Make(R_IMG_RGB24, h, w, true, 0);
  CRasterizerContext* rc = Context(dst.get());
  rc->EnableAABlit(0);
  // On this path the edges are coordinates between pixels, so the far ones are w and h, while the
  // recorded source rectangle names the last pixels, w - 1 and h - 1.
  RECT area{0, h, w, 0};
  const MATRIX turn{0, -1, double(h), 1, 0, 0};  // (x, y) -> (h - y, x)
  Recording rec;
  ASSERT_EQ(rc->BitBlt(nullptr, src.get(), &area, &area, &turn, 0, 255, colours_), 1);
  ASSERT_EQ(rec.Services(), std::vector<std::string>{"distort"});
  EXPECT_EQ(g_calls[0].destination, dst.get());
  EXPECT_TRUE(SameRect(g_calls[0].sourceRect, RECT{0, h - 1, w - 1, 0}));
  const std::vector<uint8_t> s = ReadImagePixels(src.get()), d = ReadImagePixels(dst.get());
  for (int32_t y = 0; y < h; y += 7) {
    for (int32_t x = 0; x < w; x += 5) {
      // Source row y spans y to y + 1 and lands between h - y - 1 and h - y, which is column h - 1
      // - y. Pixel (0, 0) therefore arrives at (89, 0).
      ASSERT_EQ(RgbAt(dst.get(), d, h - 1 - y, x), RgbAt(src.get(), s, x, y)) << x << "," << y;
    }
  }
}

TEST_P(ContextBlitTest, DistortedPathRolesAndRenderStateValues) {
  TiledImagePtr src = Make(R_IMG_RGB24, 40, 20, false);
  TiledImagePtr dst = Make(R_IMG_RGB24, 200, 200, true, 0);
  CRasterizerContext* rc = Context(dst.get());
  // The source is mapped onto the first rectangle (twice its size), limited
  // by the second, which covers its left half.
  RECT first{20, 60, 100, 20};
  RECT second{20, 60, 60, 20};
  // x becomes 150 - x, so the second rectangle's columns 20 to 60 land on 90 to 130.
  const MATRIX mirror{-1, 0, 150, 0, 1, 0};
  Recording rec;
  ASSERT_EQ(rc->BitBlt(nullptr, src.get(), &first, &second, &mirror, 7, 128, colours_), 1);
  // The coverage is distorted first, then the image, and the blit joins both in the destination.
  // The records below are read by these positions.
  ASSERT_EQ(rec.Services(), (std::vector<std::string>{"distort", "distort", "blit"}));
  // The temporary full alpha image is distorted into the coverage with
  // interpolation and a background of gray 0.
  const Call& mask = g_calls[0];
  EXPECT_EQ(mask.sourceType, uint32_t{R_IMG_SOFTMASK});
  EXPECT_EQ(mask.stretchMode, uint32_t{R_STRETCH_LINEAR});
  EXPECT_EQ(mask.background.GetType(), CLR_COLORSPEC::MakeGRAY(0).GetType());
  EXPECT_EQ(mask.background.GetGray(), 0);
  // The source rectangle is the left half of the source.
  const Call& image = g_calls[1];
  EXPECT_EQ(image.source, src.get());
  // The first rectangle is 80 wide for 40 source columns, two units a column. The second covers 40
  // of those units, which is source columns 0 to 19.
  EXPECT_TRUE(SameRect(image.sourceRect, RECT{0, 19, 19, 0}));
  // Source corner (0, 0) lands on the first rectangle's corner, mirrored.
  const MATRIX& m = image.matrix;
  // The scale of 2 is combined with the mirror, so x gets -2 and y keeps 2.
  EXPECT_DOUBLE_EQ(m.a, -2.0);
  EXPECT_DOUBLE_EQ(m.e, 2.0);
  const Call& blit = g_calls[2];
  EXPECT_EQ(blit.x, 150 - 61);  // the mirrored second rectangle, grown by half a pixel
  // The box runs from 90 - 0.5 to 130 + 0.5, rounded outwards to 89 and 131, which is 42 columns.
  EXPECT_EQ(blit.w, 42);
  EXPECT_EQ(blit.rop, 0x30007u);
  EXPECT_EQ(blit.opacity, 128);
  EXPECT_EQ(blit.background.GetBlue(), 200);  // restored after the coverage
  // The full alpha image was only lent to the source for the blit and must be detached again.
  EXPECT_EQ(src->alpha, nullptr);
}

// ---- Pixels ---------------------------------------------------------------------

// A rotated red square on white: the anti-aliased blit grades the edges
// through the temporary full alpha image, which the source does not keep;
// without it every pixel is red or white. One-buffer and tiled images give
// the same bytes.
TEST_P(ContextBlitTest, RotatedOpaqueSourceGetsGradedEdges) {
  // The first round has the anti-aliased blit on, the second off. Each draws the same scene on
  // one-buffer images and then on tiled ones.
  for (const int aa : {1, 0}) {
    std::vector<uint8_t> results[2];
    for (const bool tiledImages : {false, true}) {
      TiledImagePtr src = Make(R_IMG_RGB24, 100, 80, tiledImages);
      const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
      ASSERT_EQ(RIPScanlineROP(nullptr, src.get(), 0, 0, 100, 80, nullptr, nullptr, nullptr,
                               nullptr, &red, RIPROP_COPY),
                1);
      TiledImagePtr dst = Make(R_IMG_RGB24, 200, 180, tiledImages);
      CRasterizerContext* rc = Context(dst.get());
      rc->EnableAABlit(aa);
      RECT area{50, 130, 150, 50};
      const MATRIX turn = Rotation(30, 100, 90);
      ASSERT_EQ(rc->BitBlt(nullptr, src.get(), &area, &area, &turn, 0, 255, colours_), 1);
      EXPECT_EQ(src->alpha, nullptr);
      // The flag serves as the index: 0 for one buffer, 1 for tiles. Nothing of the images is
      // needed once the bytes are copied.
      results[tiledImages] = ReadImagePixels(dst.get());
    }
    EXPECT_EQ(results[0], results[1]) << "aa " << aa;
    int graded = 0, red = 0;
    const std::vector<uint8_t>& p = results[0];
    for (size_t i = 0; i < p.size(); i += 3) {
      const bool white = p[i] == 255 && p[i + 1] == 255 && p[i + 2] == 255;
      const bool isRed = p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 255;
      // A pixel neither pure white nor pure red is a mix of both, which only partial coverage can
      // produce here.
      graded += !white && !isRed;
      red += isRed;
    }
    // The source covers 100 * 80 = 8000 pixels. The bound leaves room for the edges, yet fails if
    // a tile goes missing.
    EXPECT_GT(red, 6000) << "aa " << aa;
    if (aa) {
      // The outline is 360 pixels long and lies oblique to the pixel grid, so well over 200 edge
      // pixels must be mixed.
      EXPECT_GT(graded, 200);
    } else {
      EXPECT_EQ(graded, 0);
    }
    // The centre of the square is red.
    EXPECT_EQ(RgbAt(200, p, 100, 90), 0xFF0000u);
  }
}

// An alpha image lying off the source's origin weighs the pixels it lies on.
TEST_P(ContextBlitTest, AlphaImageAtAnOffsetCoversItsOwnPixels) {
  std::vector<uint8_t> results[2];
  for (const bool tiledImages : {false, true}) {
    // Black source on a white destination, so a covered pixel reads 0 and an uncovered one
    // 0xFFFFFF.
    TiledImagePtr src = Make(R_IMG_RGB24, 60, 40, tiledImages, 0);
    // Alpha 255 over the source's columns 20 .. 39, rows 10 .. 29.
    _RIMAGE* alpha = CreateSoftMaskImage(20, 20);
    ASSERT_NE(alpha, nullptr);
    ASSERT_EQ(RIPSetValueToSoftMask(alpha, 255), 1);
    src->alpha = alpha;
    // The alpha image has its own coordinates from 0 to 19; this rectangle places it in the
    // source, with inclusive edges and top the larger y.
    src->alphaRect = RECT{20, 29, 39, 10};
    TiledImagePtr dst = Make(R_IMG_RGB24, 100, 100, tiledImages);
    CRasterizerContext* rc = Context(dst.get());
    rc->EnableAABlit(0);
    RECT area{0, 40, 60, 0};
    const MATRIX mirror{-1, 0, 80, 0, 1, 20};  // x -> 80 - x
    ASSERT_EQ(rc->BitBlt(nullptr, src.get(), &area, &area, &mirror, 0, 255, colours_), 1);
    // An alpha image that the source already had must still be attached, unlike the temporary one
    // of the test above.
    EXPECT_EQ(src->alpha, alpha);
    results[tiledImages] = ReadImagePixels(dst.get());
    // Black exactly where the alpha image lies: source x 20 .. 39 -> 59 .. 40,
    // y 10 .. 29 -> 30 .. 49.
    int black = 0;
    for (int32_t y = 0; y < 100; ++y) {
      for (int32_t x = 0; x < 100; ++x) {
        const bool inside = x >= 40 && x <= 59 && y >= 30 && y <= 49;
        const uint32_t v = RgbAt(dst.get(), results[tiledImages], x, y);
        ASSERT_EQ(v, inside ? 0u : 0xFFFFFFu) << x << "," << y;
        black += inside;
      }
    }
    EXPECT_EQ(black, 400);
  }
  EXPECT_EQ(results[0], results[1]);
}

// A run-length mask limits the distorted blit; one empty over the second
// rectangle leaves nothing to do.
TEST_P(ContextBlitTest, RunLengthMaskLimitsTheDistortedBlit) {
  TiledImagePtr src = Make(R_IMG_RGB24, 60, 40, true, 0);
  // Set over the left 10 columns only.
  ImagePtr soft(CreateSoftMaskImage(60, 40));
  ASSERT_EQ(RIPSetValueToSoftMask(soft.get(), 0), 1);
  const CLR_COLORSPEC on = CLR_COLORSPEC::MakeGRAY(255);
  // Columns 0 to 9 over the full height of 40 rows; the rest keeps the 0 set above.
  ASSERT_EQ(RIPScanlineROP(nullptr, soft.get(), 0, 0, 10, 40, nullptr, nullptr, nullptr, nullptr,
                           &on, 0),
            1);
  _RMASK* mask = RIPCreateMaskFromSoftMask(soft.get(), nullptr, 128);
  ASSERT_NE(mask, nullptr);
  src->mask = mask;
  src->maskRect = RECT{0, 39, 59, 0};
  TiledImagePtr dst = Make(R_IMG_RGB24, 100, 100, true);
  CRasterizerContext* rc = Context(dst.get());
  rc->EnableAABlit(0);
  RECT area{0, 40, 60, 0};
  // Starts at column 20, while the mask is set in columns 0 to 9 only. The blit then succeeds
  // without calling a service.
  RECT right{20, 40, 60, 0};
  const MATRIX mirror{-1, 0, 80, 0, 1, 20};
  Recording rec;
  EXPECT_EQ(rc->BitBlt(nullptr, src.get(), &area, &right, &mirror, 0, 255, colours_), 1);
  EXPECT_TRUE(g_calls.empty());
  ASSERT_EQ(rc->BitBlt(nullptr, src.get(), &area, &area, &mirror, 0, 255, colours_), 1);
  // Compared with a source without a mask there is one more call, the leading rop, before the
  // coverage and the image are distorted.
  EXPECT_EQ(rec.Services(), (std::vector<std::string>{"rop", "distort", "distort", "blit"}));
  const std::vector<uint8_t> d = ReadImagePixels(dst.get());
  for (int32_t x = 15; x < 85; ++x) {
    // Source columns 0 to 9 land on 80 - x, so on 79 down to 70. Row 40 shows source row 20, since
    // the matrix adds 20 to y.
    const bool inside = x >= 70 && x <= 79;
    EXPECT_EQ(RgbAt(dst.get(), d, x, 40), inside ? 0u : 0xFFFFFFu) << x;
  }
}

QMKRIP_INSTANTIATE_TILED_SHARED(ContextBlitTest);

// ---- Masks ----------------------------------------------------------------------

class ContextMasksTest : public qmkrip_test::LibraryTest {};

TEST_F(ContextMasksTest, MaskRectFromAlphaImageRunsAndClip) {
  ImagePtr image(RIPCreateImageEx2(R_IMG_RGB24, 50, 40, 0, 0, 2, nullptr, nullptr));
  ASSERT_NE(image, nullptr);
  _RIMAGE* alpha = CreateSoftMaskImage(20, 10);
  ASSERT_EQ(RIPSetValueToSoftMask(alpha, 0), 1);
  image->alpha = alpha;
  image->alphaRect = RECT{5, 19, 24, 10};
  // An alpha image of zeros: its whole rectangle.
  DRECT r{0, 40, 50, 0};
  ASSERT_EQ(CRasterizerContextAccess::GetMaskRect(image.get(), r), 1);
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.bottom, 10);
  // The result has exclusive far edges: the alpha image's last column 24 gives 25 and its last row
  // 19 gives 20.
  EXPECT_EQ(r.right, 25);
  EXPECT_EQ(r.top, 20);
  // Its non-zero box once there is one.
  const CLR_COLORSPEC g = CLR_COLORSPEC::MakeGRAY(9);
  ASSERT_EQ(RIPScanlineROP(nullptr, alpha, 3, 2, 4, 5, nullptr, nullptr, nullptr, nullptr, &g, 0),
            1);
  r = DRECT{0, 40, 50, 0};
  ASSERT_EQ(CRasterizerContextAccess::GetMaskRect(image.get(), r), 1);
  // The patch covers columns 3 to 6 and rows 2 to 6 of the alpha image. Moved by its offset (5,
  // 10), that is 8 to 12 and 12 to 17 with exclusive far edges.
  EXPECT_EQ(r.left, 8);
  EXPECT_EQ(r.bottom, 12);
  EXPECT_EQ(r.right, 12);
  EXPECT_EQ(r.top, 17);
  // The clip rectangle, and nothing left.
  image->clipRect = RECT{0, 39, 9, 0};
  r = DRECT{0, 40, 50, 0};
  ASSERT_EQ(CRasterizerContextAccess::GetMaskRect(image.get(), r), 1);
  // The clip's last column 9 becomes the exclusive edge 10, cutting the box that ended at 12.
  EXPECT_EQ(r.right, 10);
  // The clip starts at column 30, beyond the box's end at 12. The empty result is reported as 0,
  // as for a null image.
  image->clipRect = RECT{30, 39, 49, 0};
  r = DRECT{0, 40, 50, 0};
  EXPECT_EQ(CRasterizerContextAccess::GetMaskRect(image.get(), r), 0);
  r = DRECT{0, 40, 50, 0};
  EXPECT_EQ(CRasterizerContextAccess::GetMaskRect(nullptr, r), 0);
}

TEST_F(ContextMasksTest, CombineMasksKeepsUncoveredAtZeroAndRestoresBackground) {
  ImagePtr image(RIPCreateImageEx2(R_IMG_RGB24, 10, 10, 0, 0, 2, nullptr, nullptr));
  _RS* rs = RIPCreateRS();
  // Kept to compare after the call, because CombineMasks works with a background of its own to
  // leave uncovered pixels at 0.
  const CLR_COLORSPEC before = rs->bkColor;
  // The whole source moved by (3, 2) into a 16 x 14 mask.
  const MATRIX move{1, 0, 3, 0, 1, 2};
  // The first rectangle selects the part of the source, the second the area of the new mask, whose
  // size it sets: 16 by 14. The caller owns the returned image and destroys it below.
  _RIMAGE* m = CRasterizerContextAccess::CombineMasks(rs, image.get(), move, DRECT{0, 10, 10, 0},
                                                      DRECT{0, 14, 16, 0});
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->type, uint32_t{R_IMG_SOFTMASK});
  EXPECT_EQ(m->width, 16);
  EXPECT_EQ(m->height, 14);
  const std::vector<uint8_t> p = ReadImagePixels(m);
  for (int32_t y = 0; y < 14; ++y) {
    for (int32_t x = 0; x < 16; ++x) {
      // The 10 by 10 source has neither an alpha image nor a mask, so it counts as fully covered
      // and lands on columns 3 to 12 and rows 2 to 11.
      const bool inside = x >= 3 && x < 13 && y >= 2 && y < 12;
      ASSERT_EQ(p[y * 16 + x], inside ? 255 : 0) << x << "," << y;
    }
  }
  EXPECT_EQ(rs->bkColor.GetBlue(), before.GetBlue());
  EXPECT_EQ(rs->bkColor.GetType(), before.GetType());
  RIPDestroyImage(m);
  RIPDestroyRS(rs);
}

// ---- Failures -------------------------------------------------------------------

class ContextBlitFailureTest : public qmkrip_test::LibraryTest {
 protected:
  void SetUp() override {
    // The base class goes first, because the images and the context below need the running
    // library.
    qmkrip_test::LibraryTest::SetUp();
    src_.reset(RIPCreateImageEx2(R_IMG_RGB24, 40, 30, 0, 0, 2, nullptr, nullptr));
    dst_.reset(RIPCreateImageEx2(R_IMG_RGB24, 100, 100, 0, 0, 2, nullptr, nullptr));
    rc_ = CreateRC(dst_.get(), nullptr);
    ASSERT_NE(rc_, nullptr);
  }
  // Runs before the fixture's members are destroyed, so the context goes while the image it draws
  // on still exists.
  void TearDown() override { DeleteRC(rc_); }
  int Blit(_RDISPLAY* display, const MATRIX& m, int opacity = 255) {
    // The area is 40 by 30, the size of the source, so only the matrix moves or turns the picture.
    // Its centre is (30, 25), the point the rotations below turn about.
    RECT area{10, 40, 50, 10};
    return rc_->BitBlt(display, src_.get(), &area, &area, &m, 0, opacity, colours_);
  }
  ImagePtr src_, dst_;
  CRasterizerContext* rc_ = nullptr;
  ColorSystem::ColorContext colours_;
  _RDISPLAY display_ = DisplayDefaults();
};

TEST_F(ContextBlitFailureTest, NullArgumentsGiveZero) {
  RECT area{0, 10, 10, 0};
  const MATRIX m;
  const auto call = [&](CRasterizerContext* rc, _RIMAGE* d, _RIMAGE* s, RECT* a, RECT* b,
                        const MATRIX* mm) {
    return CRasterizerContext::BitBlt(nullptr, rc, d, s, a, b, mm, 0, 255, colours_);
  };
  EXPECT_EQ(call(nullptr, dst_.get(), src_.get(), &area, &area, &m), 0);
  EXPECT_EQ(call(rc_, nullptr, src_.get(), &area, &area, &m), 0);
  EXPECT_EQ(call(rc_, dst_.get(), nullptr, &area, &area, &m), 0);
  EXPECT_EQ(call(rc_, dst_.get(), src_.get(), nullptr, &area, &m), 0);
  EXPECT_EQ(call(rc_, dst_.get(), src_.get(), &area, nullptr, &m), 0);
  EXPECT_EQ(call(rc_, dst_.get(), src_.get(), &area, &area, nullptr), 0);
  // The same arguments without a null succeed, so each 0 above comes from its null alone.
  EXPECT_EQ(call(rc_, dst_.get(), src_.get(), &area, &area, &m), 1);
}

// Each service failing in turn gives 0 and leaves the source without the
// temporary alpha image (AddressSanitizer checks that nothing leaks).
TEST_F(ContextBlitFailureTest, EveryServiceFailureGivesZero) {
  struct Case {
    const char* service;
    int at;
    bool aa;
    bool display;
    bool withMask;
  };
  // Each row holds the service, which of its calls fails, the anti-aliased blit, whether a display
  // is passed and whether the source has a mask. "distort" at 1 is the second distortion, by which
  // time the coverage exists and has to be released. With a display, displayToImage takes the
  // place of the final blit.
  const Case cases[] = {
      {"distort", 0, true, false, false},  {"distort", 1, true, false, false},
      {"blit", 0, true, false, false},     {"displayToImage", 0, true, true, false},
      {"rop", 0, false, false, true},      {"distort", 0, false, false, false},
      {"stretch", 0, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.service) + " " + std::to_string(c.at));
    rc_->EnableAABlit(c.aa ? 1 : 0);
    if (c.withMask) {
      src_->mask = RIPCreateMask(40, 30);
      src_->maskRect = RECT{0, 29, 39, 0};
    }
    // Made anew for each case, so the failure armed for one cannot reach into the next.
    Recording rec;
    rec.FailNext(c.service, c.at);
    const bool axis = std::string(c.service) == "stretch";
    // The identity matrix takes the axis-aligned path, which is where stretch is called. The
    // rotation by 20 degrees forces the distorted path that uses the other services.
    const MATRIX m = axis ? MATRIX{} : Rotation(20, 30, 25);
    EXPECT_EQ(Blit(c.display ? &display_ : nullptr, m, axis ? 255 : 200), 0);
    EXPECT_EQ(src_->alpha, nullptr);
    if (c.withMask) {
      // The mask is released and detached in each round. The next round may set a new one, and a
      // source without a mask must not carry the old pointer.
      RIPDestroyMask(src_->mask);
      src_->mask = nullptr;
    }
  }
}

TEST_F(ContextBlitFailureTest, AllocationFailuresGiveZeroAndLeaveTheSource) {
  for (const bool aa : {true, false}) {
    rc_->EnableAABlit(aa ? 1 : 0);
    // The mask is attached in both rounds, so its extra allocations are among those that fail in
    // turn.
    src_->mask = RIPCreateMask(40, 30);
    src_->maskRect = RECT{0, 29, 39, 0};
    int result = 0;
    // Lets k allocations pass and fails the next, with k growing until a blit succeeds. This
    // reaches every allocation of the call in turn.
    for (int k = 0; k < 400 && result == 0; ++k) {
      FailAllocations(1, k);
      result = Blit(nullptr, Rotation(20, 30, 25), 200);
      // True when the armed failure was used up. If it was not, the blit made at most k
      // allocations, none of them failed, and the result has to be 1.
      const bool reached = PendingAllocationFailures() == 0;
      // Disarmed before the checks, so a left-over failure cannot hit the test's own allocations.
      FailAllocations(0);
      EXPECT_EQ(src_->alpha, nullptr);
      if (!reached) {
        EXPECT_EQ(result, 1);
        break;
      }
    }
    // Also fails when 400 rounds were not enough to get past the last allocation.
    EXPECT_EQ(result, 1);
    RIPDestroyMask(src_->mask);
    src_->mask = nullptr;
  }
}

// ---- Display --------------------------------------------------------------------

TEST_F(ContextBlitFailureTest, DisplayMapsOneToOneAndRestoresState) {
  FillPattern(dst_.get(), 5);
  // The left edge lies outside the image on purpose: it comes back as 0 after the display, while
  // the other edges return unchanged.
  dst_->clipRect = RECT{-20, 60, 70, 4};
  Framework::PDXCDC dc = PdxCreateMemoryPDXDC(64, 48);
  ASSERT_TRUE(dc);
  ASSERT_EQ(PdxSetMapMode(dc, PDX_MM_TEXT), PDX_MM_TEXT);
  // A viewport origin other than 0 shows two things below: that the display works with an origin
  // of 0 and that the old one is put back.
  ASSERT_EQ(PdxSetViewportOrg(dc, 7, 9), 1);
  // Columns 2 to 41 and rows 1 to 40 are 40 by 40 pixels, as many as the source rectangle has, so
  // nothing is scaled.
  RECT device{2, 40, 41, 1};  // top the larger y, as image rectangles
  RECT source{10, 49, 49, 10};
  Recording rec;
  // What the display reports for its last band: not 0.
  ASSERT_NE(rc_->Display(dc, &display_, &device, &source, nullptr), 0);
  ASSERT_EQ(rec.Services(), std::vector<std::string>{"display"});
  const Call& c = g_calls[0];
  // Device rows count downwards, so the smaller y becomes top. The exchange is made on a copy, as
  // the check of `device` below shows.
  EXPECT_TRUE(SameRect(c.rect, RECT{2, 1, 41, 40}));  // top and bottom exchanged
  EXPECT_TRUE(SameRect(c.sourceRect, source));
  EXPECT_EQ(c.mapping.mapMode, PDX_MM_ANISOTROPIC);
  EXPECT_EQ(c.mapping.viewportOrg.x, 0);
  EXPECT_EQ(c.mapping.windowExt.cx, 1);
  // The right edge of the clip during the call, the last column of the 100-pixel image, although
  // the clip was set to 70.
  EXPECT_EQ(c.w, 99);  // the whole image while displayed
  EXPECT_TRUE(SameRect(device, RECT{2, 40, 41, 1}));
  EXPECT_TRUE(SameRect(dst_->clipRect, RECT{0, 60, 70, 4}));
  // No saved state is left on the device context, so each save has its restore. The last check of
  // this test asks the same after a failed display.
  EXPECT_EQ(PdxGetSaveDepth(dc), 0);
  EXPECT_EQ(PdxGetMapping(dc).viewportOrg.x, 7);
  EXPECT_EQ(PdxGetMapping(dc).mapMode, PDX_MM_TEXT);
  // Image pixel (x, y) appears on device pixel (2 + x - 10, 40 - (y - 10)).
  const std::vector<uint8_t> p = ReadImagePixels(dst_.get());
  for (int32_t y = 10; y < 50; y += 3) {
    for (int32_t x = 10; x < 50; x += 3) {
      // The vertical direction is reversed: image pixel (10, 10) appears at (2, 40) and (49, 49)
      // at (41, 1).
      ASSERT_EQ(PdxGetPixel(dc, 2 + x - 10, 40 - (y - 10)), RgbAt(dst_.get(), p, x, y));
    }
  }
  EXPECT_EQ(rc_->Display(dc, &display_, nullptr, &source, nullptr), 0);
  rec.FailNext("display");
  EXPECT_EQ(rc_->Display(dc, &display_, &device, &source, nullptr), 0);
  EXPECT_EQ(PdxGetSaveDepth(dc), 0);
}

}  // namespace

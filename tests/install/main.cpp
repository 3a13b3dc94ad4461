// Builds against the installed package with -I<prefix>/include only and calls
// one function of every public header, so a header that is missing from the
// package, needs another include path or declares a function the library
// does not export fails to build or to link here.
#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

#include <qmkrip/qmkrip.h>
#include <qmkrip/opencv_bridge.h>
#include <qmkrip/platform/zndpref/zndpref.h>

namespace {

// Runs one straight sequence of library calls, most of them judged by Check, which counts failures
// here for the exit code. One 640 x 480 RGB image is painted early and then serves as source for
// most later steps, so steps that change it must leave the pixel at (150, 150) alone. The gray
// plate is a second shared target. Preferences come before RIPInitialize, and RIPShutdown comes
// after the shared images are destroyed.
int failures = 0;

// A failure is printed and counted but does not stop the run, so one run can report several. Code
// after a check must therefore still expect the failed result, such as a null pointer.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::printf("installed package: %s FAILED\n", what);
    ++failures;
  }
}

}  // namespace

int main() {
  // platform/zndpref/zndpref.h: a preference the host sets before start-up,
  // and a preference object of the host's own.
  CAppPrefManager::GetInstance().SetStoredText(L"Optimization/AllowAVX2AntialiasDownsample", L"0");
  {
    // Nothing here stores a value under this key, so reading it must give the false passed at
    // construction.
    CAppPrefObject<bool> flag(L"InstallCheck", L"Flag", false);
    Check(!static_cast<bool>(flag.GetValue()), "preference object");
  }
  // startup.h
  if (RIPInitialize() != 1) return 1;

  // image.h, platform/zndclr/zndclr.h
  CLR_COLORSPEC white = CLR_COLORSPEC::MakeRGB(255, 255, 255);
  // White everywhere at first; the orange rectangle painted below is the only feature that the
  // later pixel checks look for.
  _RIMAGE* image = RIPCreateImageEx2(R_IMG_RGB24, 640, 480, 3780000, 3780000, 1, &white, nullptr);
  _RIMAGE* plate = RIPCreateImageEx2(R_IMG_GRAY8, 640, 480, 3780000, 3780000, 1, &white, nullptr);
  Check(image != nullptr && plate != nullptr, "RIPCreateImageEx2");
  // render_state.h
  _RS* rs = RIPCreateRS();
  Check(RIPSetStretchMode(rs, R_STRETCH_POINT) == R_STRETCH_POINT, "RIPSetStretchMode");
  // paint.h, rop.h
  CLR_COLORSPEC orange = CLR_COLORSPEC::MakeRGB(255, 128, 0);
  // Covers columns 100 to 299 and rows 100 to 219. The checks of the painted pixel, the composite
  // and the ImageReader all look at (150, 150), which lies inside.
  Check(RIPScanlineROP(rs, image, 100, 100, 200, 120, nullptr, nullptr, nullptr, nullptr, &orange,
                       RIPROP_COPY) == 1,
        "RIPScanlineROP");
  // pixeldata.h: bottom row first, blue, green, red.
  std::vector<unsigned char> pixels(static_cast<size_t>(RIPGetBytesPerLine(image)) * 480);
  Check(RIPGetImageData(image, 0, 0, 640, 480, pixels.data()) == 1, "RIPGetImageData");
  // Row 150 times the line size, plus 150 pixels of three bytes: with 1920-byte lines that is
  // 288000 + 450 = 288450.
  const unsigned char* p = &pixels[150 * RIPGetBytesPerLine(image) + 150 * 3];
  // Orange 255, 128, 0 is stored in reverse as 0, 128, 255.
  Check(p[0] == 0 && p[1] == 128 && p[2] == 255, "painted pixel");
  // blit.h
  _RIMAGE* copy = RIPDuplicateImage(image, true);
  // Success is RIP_OK here but 1 for RIPGetImageData, so each check has to use its own function's
  // convention. The blit goes into a duplicate, which leaves the shared image unchanged.
  Check(RIPFastBlit(rs, copy, 0, 0, 10, 10, image, 20, 20) == RIP_OK, "RIPFastBlit");
  RIPDestroyImage(copy);
  // convert.h: the painted RGB image into gray.
  _RIMAGE* levels = RIPCreateImageEx2(R_IMG_GRAY8, 640, 480, 3780000, 3780000, 1, nullptr, nullptr);
  // The levels image gets no fill colour when created because the conversion covers all 640 x 480
  // pixels.
  Check(levels != nullptr &&
            RIPConvertImageToImage(nullptr, levels, 0, 0, image, 0, 0, 640, 480) == 1,
        "RIPConvertImageToImage");
  RIPDestroyImage(levels);
  // transform.h: flip and mirror
  const RECT corner{0, 9, 9, 0};
  // The corner lies outside the orange rectangle, so the pixel at (150, 150) stays where it is.
  Check(RIPFlipImage(rs, image, &corner) == 1, "RIPFlipImage");
  // transform.h: the size of a quarter turn
  {
    int w = 0, h = 0;
    // A quarter turn swaps the sides, 640 x 480 becoming 480 x 640. Both outputs start at 0, so a
    // call that writes nothing fails the check.
    RIPCalcRotationImageSize(&w, &h, 640, 480, 90000000, 0);
    Check(w == 480 && h == 640, "RIPCalcRotationImageSize");
  }
  // affine_distorter.h: the identity map copies the image.
  {
    const CRipAffineDistorter distorter;
    _RIMAGE* copied = nullptr;
    // The factors 1, 0, 0, 1 are the identity. The operator stores a new image in copied, which
    // the caller destroys; the null test comes before the width is read.
    Check(distorter(rs, image, 1, 0, 0, 1, &copied, 0, 1, nullptr) == RIP_OK && copied &&
              copied->width == 640,
          "CRipAffineDistorter");
    RIPDestroyImage(copied);
  }
  // A host builds the affine matrix from the installed geometry header.
  MATRIX shift;
  UTLTranslateMatrix(shift, 2.0, 0.0);
  // Unlike the distorter above, this function draws into an image that the caller has created.
  _RIMAGE* shifted = RIPCreateImageEx2(R_IMG_RGB24, 64, 64, 0, 0, 2, nullptr, nullptr);
  Check(shifted != nullptr && RIPAffineDistort(rs, image, shifted, nullptr, shift) == 1,
        "RIPAffineDistort");
  RIPDestroyImage(shifted);
  // transparency.h
  Check(RIPBlitTrans(rs, image, 0, 0, 0, 4, nullptr, nullptr, image, 8, 8, RIPROP_COPY, 0) == 1,
        "RIPBlitTrans");
  // effects.h: byte fill for hosts.
  {
    unsigned char bytes[4] = {0, 0, 0, 0};
    RIPMemset(bytes, 7, 3);
    // Three bytes are filled out of four. The third must be 7 and the fourth still 0, which pins
    // down both the value and the count.
    Check(bytes[2] == 7 && bytes[3] == 0, "RIPMemset");
  }
  // effects.h: a Poisson fill of the two middle pixels of a 4 x 1 image.
  {
    _RIMAGE* line = RIPCreateImageEx2(R_IMG_GRAY8, 4, 1, 0, 0, 2, nullptr, nullptr);
    _RIMAGE* holes = RIPCreateImageEx2(R_IMG_SOFTMASK, 4, 1, 0, 0, 2, nullptr, nullptr);
    // The ends are unmarked and keep 0 and 90 as the known pixels; the two marked 255 are the ones
    // to fill. Four gray pixels make a line of exactly 4 bytes, so no padding is needed.
    unsigned char values[4] = {0, 0, 0, 90}, marks[4] = {0, 255, 255, 0};
    Check(line && holes && RIPSetImageData(line, 0, 0, 4, 1, 4, values, RIPROP_COPY) == 1 &&
              RIPSetImageData(holes, 0, 0, 4, 1, 4, marks, RIPROP_COPY) == 1,
          "Poisson images");
    _RIMAGE* filled = RIPPoissonBlend(line, holes, line, 0, true);
    unsigned char out[4] = {};
    // A straight ramp from 0 to 90 would give 30 and 60. The expected result is 6 and 24, so a
    // change in how the function solves or guides the fill shows up here.
    Check(filled && RIPGetImageData(filled, 0, 0, 4, 1, out) == 1 && out[1] == 6 && out[2] == 24,
          "RIPPoissonBlend");
    RIPDestroyImage(filled);
    RIPDestroyImage(holes);
    RIPDestroyImage(line);
  }
  // effects.h: the red plate of the orange rectangle.
  Check(RIPSplitImage(rs, plate, 0, 0, 640, 480, image, 0, 0, 2, 0) == 1, "RIPSplitImage");
  // effects.h: a blank CMYK image carries no ink.
  {
    CLR_COLORSPEC paper = CLR_COLORSPEC::MakeCMYK255(0, 0, 0, 0);
    _RIMAGE* cmyk = RIPCreateImageEx2(R_IMG_CMYK32, 64, 64, 0, 0, 2, &paper, nullptr, nullptr);
    unsigned char empty = 0;
    // Each empty channel sets one bit, and all four together give 1 + 2 + 4 + 8 = 15. The variable
    // starts at 0, so an untouched output fails.
    Check(cmyk != nullptr && RIPFindEmptyCMYKChannels(cmyk, nullptr, &empty) == 1 && empty == 15,
          "RIPFindEmptyCMYKChannels");
    RIPDestroyImage(cmyk);
  }
  // effects.h: white over the orange through a half-covering alpha; the
  // blur of a flat image keeps it flat inside.
  {
    CLR_COLORSPEC half = CLR_COLORSPEC::MakeGRAY(128);
    CLR_COLORSPEC opaque = CLR_COLORSPEC::MakeGRAY(255);
    _RIMAGE* layer = RIPCreateImageEx2(R_IMG_RGB24, 640, 480, 0, 0, 1, &white, nullptr);
    _RIMAGE* layerAlpha = RIPCreateImageEx2(R_IMG_SOFTMASK, 640, 480, 0, 0, 1, &half, nullptr);
    _RIMAGE* imageAlpha = RIPCreateImageEx2(R_IMG_SOFTMASK, 640, 480, 0, 0, 1, &opaque, nullptr);
    // Compositing changes its target, so it works on a duplicate and the shared image stays
    // orange.
    _RIMAGE* target = RIPDuplicateImage(image, true);
    Check(RIPCompositeImages(rs, target, 0, 0, imageAlpha, 0, 0, layer, 0, 0, layerAlpha, 0, 0, 640,
                             480, RIPCOMPOSITE_SOURCE_OVER) == RIP_OK,
          "RIPCompositeImages");
    std::vector<unsigned char> after(pixels.size());
    RIPGetImageData(target, 0, 0, 640, 480, after.data());
    const unsigned char* q = &after[150 * RIPGetBytesPerLine(image) + 150 * 3];
    // White at 128/255 over orange: blue 0 + 255 * 128/255 = 128, green 128 + 127 * 128/255 =
    // 191.7, rounded to 192, and red stays 255.
    Check(q[0] == 128 && q[1] == 192 && q[2] == 255, "composited pixel");
    RIPPerfectGaussianBlur(layer, 2.0f, 6, true);
    RIPGetImageData(layer, 0, 0, 640, 480, after.data());
    // The centre pixel is far from every edge, so the way a blur treats the border cannot affect
    // it. The second blur runs on the result of the first.
    Check(after[240 * RIPGetBytesPerLine(image) + 320 * 3] == 255, "RIPPerfectGaussianBlur");
    RIPGaussianBlur(layer, 3.5);
    RIPGetImageData(layer, 0, 0, 640, 480, after.data());
    Check(after[240 * RIPGetBytesPerLine(image) + 320 * 3] == 255, "RIPGaussianBlur");
    // mask.h: an outward feather of a half-covered soft mask reaches past
    // the covered half.
    RIPSetSoftMaskRect(layerAlpha, 0, 0, 320, 480, 0);
    Check(RIPFeatherSoftMask(rs, layerAlpha, 8, 2, 0, 0, nullptr) == 1, "RIPFeatherSoftMask");
    std::vector<unsigned char> alpha(640 * 480);
    RIPGetImageData(layerAlpha, 0, 0, 640, 480, alpha.data());
    // Column 316 was just cleared to 0 and lies four columns from the part still covered, so a
    // value above 0 has to come from the feather. Gray lines of 640 bytes need no padding, hence
    // the plain index.
    Check(alpha[240 * 640 + 316] > 0, "feathered pixel");
    // chroma_key.h: the white layer keyed out in RGB leaves a mask of 0.
    CLR_COLORSPEC key = CLR_COLORSPEC::MakeRGB(255, 255, 255);
    // Passed on both sides of the key, as lower and upper tolerance.
    CLR_COLORSPEC tolerance = CLR_COLORSPEC::MakeRGB(10, 10, 10);
    Check(RIPSetChromaSoftMask(rs, layerAlpha, layer, &tolerance, &key, &tolerance, 1, 0, 0,
                               R_CHROMA_RGB, 0) == 1,
          "RIPSetChromaSoftMask");
    RIPGetImageData(layerAlpha, 0, 0, 640, 480, alpha.data());
    // Depends on the blurs above having left the centre of the layer white, so that it matches the
    // key.
    Check(alpha[240 * 640 + 320] == 0, "keyed pixel");
    RIPDestroyImage(target);
    RIPDestroyImage(layer);
    RIPDestroyImage(layerAlpha);
    RIPDestroyImage(imageAlpha);
  }
  // effects.h, transform.h: a quarter of the image, cut out and enlarged back
  // with the cubic filter.
  _RIMAGE* quarter = RIPCreateSubImage(image, RECT{0, 240, 320, 0});
  Check(quarter != nullptr, "RIPCreateSubImage");
  _RIMAGE* enlarged = RIPCreateImageEx2(R_IMG_RGB24, 640, 480, 0, 0, 2, nullptr, nullptr);
  // These rectangles include their last row and column: 320 x 240 pixels are stretched to 640 x
  // 480, twice the size each way.
  const RECT from{0, 239, 319, 0}, to{0, 479, 639, 0};
  Check(RIPResample(nullptr, enlarged, &to, &to, nullptr, nullptr, quarter, &from, nullptr, nullptr,
                    R_STRETCH_CUBIC, 0) == RIP_OK,
        "RIPResample");
  RIPDestroyImage(enlarged);
  RIPDestroyImage(quarter);
  // perspective.h
  Check(static_cast<bool>(RIPPerspectiveCorrectionDistortSelfTest()),
        "RIPPerspectiveCorrectionDistortSelfTest");
  // fill_mode.h, effect_brush.h
  Check(RIPGetFillMode(rs) != nullptr, "RIPGetFillMode");
  // Destroying a null fill mode counts as success and returns 1, whereas the effect brush function
  // below returns 0 for null.
  Check(RIPDestroyFillMode(nullptr) == 1, "RIPDestroyFillMode");
  {
    _RFILLMODE* fill = RIPCreateFillMode(R_FILL_UNIFORM, 1, 1, &orange, nullptr, nullptr, nullptr,
                                         0, 0, 0, 0, nullptr, nullptr, 0);
    // The fill is not given to the render state, so it is destroyed here.
    Check(fill != nullptr && RIPGetFillColorPos(fill, 0) == 0, "RIPCreateFillMode");
    RIPDestroyFillMode(fill);
  }
  // With every argument null the call has to refuse with 0, which exercises the export without
  // setting up a drawing.
  Check(RIPDrawFill(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr) == 0,
        "RIPDrawFill");
  // pattern_fill.h
  Check(RIPDrawBitmapFill(nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, 0) == 0,
        "RIPDrawBitmapFill");
  // mask.h: a colour-range selection of the whole gray plate.
  {
    CLR_COLORSPEC low = CLR_COLORSPEC::MakeGRAY(0), high = CLR_COLORSPEC::MakeGRAY(255);
    _RIMAGE* selected = RIPCreateColorMask(rs, plate, &low, &high, 1, 1);
    Check(selected != nullptr, "RIPCreateColorMask");
    RIPDestroyImage(selected);
  }
  // flood.h: the render state's default fill mode over a one-colour image.
  {
    const POINT seed{5, 5};
    // White and orange both have red 255, so the red plate separated above is flat and the fill
    // can spread from (5, 5) over all of it.
    Check(RIPFloodFill(rs, plate, &seed) == 1, "RIPFloodFill");
  }
  // No brush has been set on this render state, so the getter has to return null. Code that
  // installs one belongs after this check.
  Check(RIPGetEffectBrush(rs) == nullptr, "RIPGetEffectBrush");
  Check(RIPSetEffectBrush(rs, nullptr) == nullptr, "RIPSetEffectBrush");
  Check(RIPDestroyEffectBrush(nullptr) == 0, "RIPDestroyEffectBrush");
  // coords.h
  RECT a{0, 10, 10, 0};
  RECT b{5, 20, 20, 5};
  RECT both{};
  // The overlap runs from the larger left edge, 5, to the smaller right edge, 10.
  Check(RIPIntersectRRect(&both, &a, &b) == 1 && both.left == 5 && both.right == 10,
        "RIPIntersectRRect");
  // colormap.h
  Check(RIPGetColorTypeForImageType(R_IMG_RGB24) != 0, "RIPGetColorTypeForImageType");
  // mask.h
  _RMASK* mask = RIPCreateMask(64, 64);
  Check(mask != nullptr && RIPClearMask(mask) == 1, "RIPCreateMask");
  RIPDestroyMask(mask);
  {
    unsigned char bitsIn = 0xF0, bitsOut = 0;
    // Bits count from the high end: the four set bits of 11110000 move to offset 2 and give
    // 00111100, which is 0x3C.
    Check(RIPCopyBWScanToBWScan(&bitsOut, 2, &bitsIn, 0, 4) == 1 && bitsOut == 0x3C,
          "RIPCopyBWScanToBWScan");
  }
  // draw.h
  {
    _RS* lineRs = RIPCreateRS();
    const POINT from{1, 1}, to{40, 17};
    // The line ends at (40, 17), well clear of the orange rectangle that the ImageReader check
    // still needs.
    Check(lineRs != nullptr && RIPLine(lineRs, image, &from, &to) == 1, "RIPLine");
    RIPDestroyRS(lineRs);
  }
  // palette.h
  __RPALETTE* palette = RIPCreatePalette(1, 16);
  Check(palette != nullptr, "RIPCreatePalette");
  RIPDestroyPalette(palette);
  // tiles.h
  Check(RIPGetNumXTiles(image) >= 1, "RIPGetNumXTiles");
  // regions.h, platform/zndutils/delegate.h
  uint64_t visited = 0;
  auto count = [&visited](const POINT&, uint8_t*, size_t n) { visited += n; };
  RIPForEachPixelRun(image, RECT{0, 9, 9, 0}, count);
  // The rectangle includes both edges, so it holds 10 x 10 pixels. The callback gets its length in
  // pixels; counting bytes would give 300 for this RGB image.
  Check(visited == 100, "RIPForEachPixelRun");
  // image_reader.h, platform/zndmath/zndmath.h
  ImageReader reader(image, false, std::nullopt);
  // Index 1 is the green byte, 128 in orange.
  Check(reader.GetPixel(150, 150) != nullptr && reader.GetPixel(150, 150)[1] == 128, "ImageReader");
  // The reader stays in scope until main returns, after the image is destroyed and the library
  // shut down, so it lets go of the image here.
  reader.Disconnect();
  // reducible.h
  _RRESIMAGE* reducible = RIPCreateResImage(RIPDuplicateImage(image, true));
  Check(reducible != nullptr, "RIPCreateResImage");
  // The reducible image was built on its own duplicate, so destroying it leaves the shared image
  // usable below.
  RIPDestroyResImage(reducible);
  // tile_parser.h, platform/com/com.h
  IRIPTileParser* parser = nullptr;
  Check(RIPCreateTileParser2(&parser, 1) == RIP_OK && parser != nullptr, "RIPCreateTileParser2");
  // The object is given up through Release, not delete. The test is needed because a failed Check
  // does not stop the run.
  if (parser) parser->Release();
  // threads.h, progress_types.h
  Check(MTGetCPUCount() >= 1, "MTGetCPUCount");
  // compress.h
  RCOMPRESSINFO* compression = RIPCompressionInit();
  Check(compression != nullptr, "RIPCompressionInit");
  RIPCompressionTerm(compression);
  // premultiply.h
  uint32_t argb[4] = {0x80FF8040u, 0xFF000000u, 0u, 0x01020304u};
  // The end pointer is one past the last pixel. The four pixels have alpha 0x80, 0xFF, 0 and 1; no
  // result is compared, only that the call links and runs.
  Vectorized_SIMD::PremultiplyAlpha(argb, argb + 4);
  // display.h
  _RIMAGE* board =
      RIPCreateTransparencyCheckerboard(16, 16, ColorSystem::ColorContext::GetActiveColorContext());
  Check(board != nullptr, "RIPCreateTransparencyCheckerboard");
  RIPDestroyImage(board);
  // display.h, platform/gdi/gdi.h, platform/znd2d/znd2d.h: a display object on
  // an information context of the GDI layer.
  {
    Framework::PDXCDC information(new __PDXDC(CreateICW(L"DISPLAY", nullptr, nullptr, nullptr), true));
    _RDISPLAY* display = RIPInitializeDisplayEx(information);
    // 1 << 24 is 16777216 colours, the count of a 24-bit display.
    Check(display != nullptr && display->colorCount == 1u << 24, "RIPInitializeDisplayEx");
    Check(RIPShutdownDisplay(display) == 1, "RIPShutdownDisplay");
  }
  // platform/skia/skia.h, skia_bridge.h
  Check(SkSurface::MakeRaster(SkImageInfo::MakeN32Premul(4, 4)) != nullptr, "SkSurface::MakeRaster");
  Check(RImageSkia::RimgToSkBitmapViaPDXDC(image) != nullptr, "RimgToSkBitmapViaPDXDC");
  // dib.h
  {
    std::vector<unsigned char> packed;
    // The vector starts empty and is sized by the call. Its data has to begin with the bitmap
    // header, because the next step reads it as one.
    Check(RIPCopyImagetoDIB(nullptr, packed, image) == 1, "RIPCopyImagetoDIB");
    _RIMAGE* fromDib =
        RIPCreateImageFromDIB_New(reinterpret_cast<const BITMAPINFOHEADER*>(packed.data()));
    Check(fromDib != nullptr, "RIPCreateImageFromDIB_New");
    RIPDestroyImage(fromDib);
  }
  // image_file.h, platform/zndutils/native_bitmap.h
  {
    ZndUtils::Stream stream = ZndUtils::Stream::Memory();
    Check(RIPWriteImageToStream(image, L"png", stream), "RIPWriteImageToStream");
    // Reads from the stream that was just written, with no rewind in between. Getting a width of
    // 640 back shows that the PNG survived the round trip.
    _RIMAGE* read = RIPReadImageFromStream(stream);
    Check(read != nullptr && read->width == 640, "RIPReadImageFromStream");
    RIPDestroyImage(read);
  }
  // gdiplus_bitmap.h, platform/gdiplus/gdiplus.h
  {
    std::unique_ptr<Gdiplus::Bitmap> bitmap = CreateBitmapFromRimage(image, false);
    // GDI+ objects report failed construction through their status, so a non-null pointer alone
    // proves nothing.
    Check(bitmap != nullptr && bitmap->GetLastStatus() == Gdiplus::Ok, "CreateBitmapFromRimage");
  }
  // opencv_bridge.h
  {
    cv::Mat matrix;
    Check(RIMAGE2OpenCV(image, matrix) && matrix.rows == 480, "RIMAGE2OpenCV");
  }
  // fountain.h
  CLR_FOUNTCOLOR_ARRAY stops;
  // The two stops at 0.0 and 1.0 span the whole gradient, from black to white.
  stops.stops.push_back({CLR_COLORSPEC::MakeRGB(0, 0, 0), 0.0});
  stops.stops.push_back({CLR_COLORSPEC::MakeRGB(255, 255, 255), 1.0});
  const RECT fountainRect{0, 9, 9, 0};
  Check(RIPVectorFountainFill(nullptr, CLR_FOUNTAIN_LINEAR, stops, 0, image, &fountainRect, {5, 5},
                              {9, 5}, {}, 0) == 1,
        "RIPVectorFountainFill");
  Check(RIPFountainFillDrawChunk(nullptr, &fountainRect) == 0, "RIPFountainFillDrawChunk");
  // rasterizer.h, platform/qmkcrv/qmkcrv.h: an anti-aliased triangle.
  {
    CRasterizerContext* rc = CreateRC(plate, rs);
    Check(rc != nullptr, "CreateRC");
    if (rc != nullptr) {
      rc->SetMappingMode(rs);
      rc->SetColor(CLR_COLORSPEC::MakeGRAY(0));
      const POINT tri[3] = {{300, 300}, {400, 300}, {350, 400}};
      // One move and two lines describe the triangle; the last node carries the true flag and the
      // first point is not repeated.
      const NODETYPE types[3] = {QmkCrv::MakeNodeType(QmkCrv::kNodeMoveTo, false),
                                 QmkCrv::MakeNodeType(QmkCrv::kNodeLineTo, false),
                                 QmkCrv::MakeNodeType(QmkCrv::kNodeLineTo, true)};
      Check(rc->PolyFill(tri, types, 3) == 1, "CRasterizerContext::PolyFill");
      // Deleted while the plate and the render state it was created with still exist.
      DeleteRC(rc);
    }
  }

  {
    const POINT quad[4] = {{0, 9}, {19, 9}, {19, 0}, {0, 0}};
    const RECT srcRect{0, 9, 9, 0};
    POINT out[4] = {};
    // The corner (9, 9) of the source rectangle has to land on the second corner of the quad, (19,
    // 9): the width doubles while the height stays the same.
    Check(RIPLinearDistortPoints(out, &srcRect, quad, &srcRect) == 1 && out[1].x == 19 &&
              out[1].y == 9,
          "RIPLinearDistortPoints");
  }

  RIPDestroyRS(rs);
  RIPDestroyImage(plate);
  RIPDestroyImage(image);
  // Comes last because the destroy calls above still use the library.
  RIPShutdown();
  std::printf("installed package: %s\n", failures == 0 ? "works" : "FAILED");
  // The test runner sees only this code: a single failed check makes it 1.
  return failures == 0 ? 0 : 1;
}

// The sink classes: CRIPBitmapT for images held in one buffer and
// CRIPTiledBitmapT with its named classes for images held in tiles. Every
// operation is one walk of sink_walks.h with the pixel rule of the image
// type (pixel_rules.h) and the colour source in its place; the classes are
// instantiated explicitly in sinks_*.cpp.
#pragma once

#include <algorithm>
#include <cstdint>

#include "rasterizer/sinks/pixel_rules.h"
#include "rasterizer/sinks/rip_bitmap.h"
#include "rasterizer/sinks/sink_walks.h"

namespace sinks {

// Where the colour of each pixel comes from, by the sink's source type:
// void* is the sink's stored colour.
template <class Source>
struct ColourOf;
template <>
struct ColourOf<void*> {
  using type = StoredColour;
  // The result points into the sink's own colour array, so it must not outlive the sink, and a
  // later SetColor shows through it.
  static type Make(const CRIPBitmap& sink, void*) { return StoredColour{sink.colour}; }
};

// An image whose pixels lie in the one buffer of its single tile.
inline bool IsOneBuffer(const _RIMAGE* image) {
  // The order matters: the tile counts are checked before tiles[0][0] is read. A single tile that
  // has a block set does not count as one buffer, so its pixels are reached through tile locks.
  return image != nullptr && image->tiles != nullptr && image->numXTiles == 1 &&
         image->numYTiles == 1 && image->tiles[0] != nullptr &&
         image->tiles[0][0].block == nullptr && image->tiles[0][0].data != nullptr;
}

// The colour's pixel bytes for an image type (the first copy of SetColor's).
void StoreColour(uint32_t imageType, const CLR_COLORSPEC& colour, uint8_t* out, int bytes);
// FillRect of every sink: the colour's bytes back into a colour, painted with
// the copy code over the rectangle (null: the whole image).
int FillRectWithBytes(_RIMAGE* image, uint32_t imageType, const uint8_t* bytes, const RECT* rect);
// The dotted line's clipping: calls run(x, y, n, horizontal) for the part
// inside `box`; 1 when nothing is left.
template <class Run>
int ClipDottedLine(const RECT& box, const POINT& from, const POINT& to, Run&& run) {
  // Edges are inclusive and y grows upward, so a box is empty once right < left or bottom > top.
  // Otherwise the answer is whatever run returns.
  if (box.right < box.left || box.bottom > box.top) return 1;
  if (from.y == to.y) {
    if (from.y < box.bottom || from.y > box.top) return 1;
    // Sorting the ends makes the direction of the line irrelevant. From x = 50 to x = -5 in a box
    // of 0 to 30 gives x0 = 0, x1 = 30 and n = 31; a line from 40 to 50 gives n = 30 - 40 + 1 = -9
    // and nothing is drawn.
    const int32_t x0 = std::max(std::min(from.x, to.x), box.left);
    const int32_t x1 = std::min(std::max(from.x, to.x), box.right);
    const int64_t n = int64_t{x1} - x0 + 1;
    if (n > 0) return run(x0, from.y, static_cast<int32_t>(n), 1);
    return 1;
  }
  // Anything not horizontal is treated as vertical at from.x, and to.x is not read: (3, 0) to (9,
  // 5) runs up column 3.
  if (from.x < box.left || from.x > box.right) return 1;
  const int32_t y0 = std::max(std::min(from.y, to.y), box.bottom);
  const int32_t y1 = std::min(std::max(from.y, to.y), box.top);
  const int64_t n = int64_t{y1} - y0 + 1;
  if (n > 0) return run(from.x, y0, static_cast<int32_t>(n), 0);
  return 1;
}

}  // namespace sinks

template <class Source, uint32_t ImageType, int Overprint, int Bytes>
class CRIPBitmapT : public CRIPBitmap {
 public:
  using Rule = typename sinks::RuleOf<ImageType, Overprint>::type;
  using Colour = typename sinks::ColourOf<Source>::type;
  using Writer = sinks::PixelWriter<Rule, Colour>;
  // The helpers pass Bytes to the walks as the pixel size while the rule writes kBytes, so a
  // mismatch would shift every pixel after the first.
  static_assert(Rule::kBytes == Bytes, "bytes per pixel of the image type");

  // With void* this is not read for colours, as ColourOf<void*> ignores it.
  Source source{};

  ~CRIPBitmapT() override = default;

  // Most records carry no colour of their own and are painted with the colour current at the
  // flush. Pending records must therefore be flushed before the colour changes, as nothing here
  // does it.
  void SetColor(const CLR_COLORSPEC& c) override {
    uint8_t pixel[4] = {};
    sinks::StoreColour(ImageType, c, pixel, Bytes);
    // Pixel sizes 1, 3 and 4 all divide 12, so the array holds 12, 4 or 3 whole pixels. For three
    // bytes the index runs 0, 1, 2, 0, 1, 2 and so on.
    for (int i = 0; i < 12; ++i) colour[i] = pixel[i % Bytes];
  }
  void FlushCoveragePixels() override {
    // The alpha image is looked up at each flush, so records are written according to the image's
    // state at that time, not at the time they were pushed.
    if (HasAlpha())
      FlushCoveragePixelsAlpha();
    else
      FlushCoveragePixelsDirect();
  }
  void FlushPixels() override {
    if (HasAlpha())
      FlushPixelsAlpha();
    else
      FlushPixelsDirect();
  }
  void FlushSpans() override {
    if (HasAlpha())
      FlushSpansAlpha();
    else
      FlushSpansDirect();
  }
  void FlushCoverageSpans() override {
    if (HasAlpha())
      FlushCoverageSpansAlpha();
    else
      FlushCoverageSpansDirect();
  }
  void FlushVerticalSpans() override {
    if (HasAlpha())
      FlushVerticalSpansAlpha();
    else
      FlushVerticalSpansDirect();
  }
  void FlushHatchSpans() override {
    if (HasAlpha())
      FlushHatchSpansAlpha();
    else
      FlushHatchSpansDirect();
  }
  // There is no Direct and Alpha pair for this kind, which is why the tiled class overrides the
  // method itself.
  void FlushColorPixels() override { Pixels<B>(sinks::PixelKind::kOwnBytes); }
  int FillRect(const tagRECT* rect) override {
    // The colour is rebuilt from the stored pixel bytes, so the fill has the precision of the
    // image type. Pending records are neither written nor dropped.
    return sinks::FillRectWithBytes(image, ImageType, colour, rect);
  }
  int DrawDottedLine(const tagPOINT& from, const tagPOINT& to) override {
    const bool masked = HasAlpha();
    // The line is painted at once, without using the record buffer. SinkClipBox already includes
    // the alpha rectangle, so the masked run stays inside the alpha image's extent.
    return sinks::ClipDottedLine(
        SinkClipBox(image), from, to, [&](int32_t x, int32_t y, int32_t n, int horizontal) {
          return masked ? DottedRunAlpha(x, y, n, horizontal) : DottedRun(x, y, n, horizontal);
        });
  }

  virtual void FlushCoveragePixelsDirect() { Pixels<B>(sinks::PixelKind::kCoverage); }
  virtual void FlushPixelsDirect() { Pixels<B>(sinks::PixelKind::kSolid); }
  // The two flags are horizontal and masked; vertical spans pass false for the first.
  virtual void FlushSpansDirect() { Spans<B, B>(true, false); }
  virtual void FlushCoverageSpansDirect() { CoverageSpans<B, B>(false); }
  virtual void FlushVerticalSpansDirect() { Spans<B, B>(false, false); }
  virtual void FlushHatchSpansDirect() { Hatch<B, B>(false); }
  // An alpha image held in tiles is read through tile locks.
  virtual void FlushCoveragePixelsAlpha() {
    // The first cursor type is for the image and the second for its alpha image, so B, T pairs a
    // buffered image with a tiled alpha.
    if (AlphaInBuffer())
      PixelsMasked<B, B>(true);
    else
      PixelsMasked<B, T>(true);
  }
  virtual void FlushPixelsAlpha() {
    if (AlphaInBuffer())
      PixelsMasked<B, B>(false);
    else
      PixelsMasked<B, T>(false);
  }
  virtual void FlushSpansAlpha() {
    if (AlphaInBuffer())
      Spans<B, B>(true, true);
    else
      Spans<B, T>(true, true);
  }
  virtual void FlushCoverageSpansAlpha() {
    if (AlphaInBuffer())
      CoverageSpans<B, B>(true);
    else
      CoverageSpans<B, T>(true);
  }
  virtual void FlushVerticalSpansAlpha() {
    if (AlphaInBuffer())
      Spans<B, B>(false, true);
    else
      Spans<B, T>(false, true);
  }
  virtual void FlushHatchSpansAlpha() {
    if (AlphaInBuffer())
      Hatch<B, B>(true);
    else
      Hatch<B, T>(true);
  }
  // Runs from a pixel address; they never leave the count pixels given.
  virtual void FillRun(uint8_t* p, int x, int y, int count) {
    // The writer holds only a reference to the colour source, so the source is kept in a local
    // that lives through the whole run.
    const Colour c = ColourSource();
    Writer{c}.SolidRun(p, x, y, count, true, Bytes);
  }
  virtual void HatchRun(uint8_t* p, int x, int y, int count) {
    const sinks::StoredColour c = StoredSource();
    sinks::HatchPixels(StoredWriter{c}, hatchRef, p, x, y, count);
  }
  virtual void DotRun(uint8_t* p, int phase, int count, int step) {
    const sinks::StoredColour c = StoredSource();
    // The caller gives the phase, so dottedRef plays no part here. The position can be 0, 0
    // because a stored colour is the same at every point.
    sinks::DotPixels(StoredWriter{c}, p, 0, 0, phase, count, step, true);
  }
  virtual int DottedRun(int x, int y, int count, int horizontal) {
    return Dotted<B>(x, y, count, horizontal != 0);
  }
  virtual int DottedRunAlpha(int x, int y, int count, int horizontal) {
    return AlphaInBuffer() ? DottedMasked<B, B>(x, y, count, horizontal != 0)
                           : DottedMasked<B, T>(x, y, count, horizontal != 0);
  }

 protected:
  using B = sinks::BufferCursor;
  using T = sinks::TileCursor;

  bool HasAlpha() const { return image != nullptr && image->alpha != nullptr; }
  bool AlphaInBuffer() const { return HasAlpha() && sinks::IsOneBuffer(image->alpha); }
  Colour ColourSource() const { return sinks::ColourOf<Source>::Make(*this, source); }
  // Hatches, dots and dotted lines paint the stored colour whatever the
  // source of the filled pixels.
  using StoredWriter = sinks::PixelWriter<Rule, sinks::StoredColour>;
  sinks::StoredColour StoredSource() const { return sinks::StoredColour{colour}; }

  // Every record is dropped when the image is missing.
  // A count beyond the buffer (a writer's fault) never reads past it.
  void LimitCount(int capacity) {
    // Records past the capacity are dropped, and the helpers do this before any walk reads the
    // buffer.
    if (count > capacity) count = capacity;
  }
  bool Usable() {
    // Besides answering, this empties the queue on failure, so records for a missing image do not
    // linger until the next flush.
    if (image != nullptr && image->tiles != nullptr) return true;
    count = 0;
    return false;
  }
  bool UsableMasked() {
    // Usable comes first because it proves image is non-null before image->alpha is read.
    if (Usable() && image->alpha != nullptr && image->alpha->tiles != nullptr) return true;
    count = 0;
    return false;
  }

  template <class C>
  void Pixels(sinks::PixelKind kind) {
    LimitCount(kPixelCapacity);
    // A negative count also ends here and is set back to 0, so the next Push* writes at index 0.
    if (count <= 0 || !Usable()) return void(count = 0);
    const Colour c = ColourSource();
    sinks::WalkPixels<C>(*this, Writer{c}, kind);
  }
  template <class C, class A>
  void PixelsMasked(bool coverage) {
    LimitCount(kPixelCapacity);
    if (count <= 0 || !UsableMasked()) return void(count = 0);
    const Colour c = ColourSource();
    sinks::WalkPixelsMasked<C, A>(*this, Writer{c}, coverage);
  }
  template <class C, class A>
  void Spans(bool horizontal, bool masked) {
    LimitCount(kPixelCapacity);
    // The alpha image is required only when masked, so the same helper serves images without one.
    if (count <= 0 || !(masked ? UsableMasked() : Usable())) return void(count = 0);
    const Colour c = ColourSource();
    const Writer w{c};
    sinks::WalkSpanRecords<C, A>(*this, Bytes, sinks::SpanHandler<Writer>{w}, horizontal, masked);
  }
  template <class C, class A>
  void CoverageSpans(bool masked) {
    // Coverage spans take 16 bytes each, so 512 bytes hold 32. The pixel limit of 42 would let the
    // walk read 42 * 16 = 672 bytes, past the buffer.
    LimitCount(kCoverageSpanCapacity);
    if (count <= 0 || !(masked ? UsableMasked() : Usable())) return void(count = 0);
    const Colour c = ColourSource();
    sinks::WalkCoverageSpans<C, A>(*this, Writer{c}, masked);
  }
  template <class C, class A>
  void Hatch(bool masked) {
    LimitCount(kPixelCapacity);
    if (count <= 0 || !(masked ? UsableMasked() : Usable())) return void(count = 0);
    const sinks::StoredColour c = StoredSource();
    const StoredWriter w{c};
    // Hatch records are always horizontal, hence the fixed true; hatchRef goes along so the
    // pattern stays tied to the image and not to the start of each span.
    sinks::WalkSpanRecords<C, A>(*this, Bytes, sinks::HatchHandler<StoredWriter>{w, hatchRef}, true,
                                 masked);
  }
  template <class C>
  int Dotted(int32_t x, int32_t y, int32_t n, bool h) {
    // Failure is reported as 0 and the count is left alone, since a dotted line has no records of
    // its own in the queue.
    if (image == nullptr || image->tiles == nullptr) return 0;
    const sinks::StoredColour c = StoredSource();
    return sinks::WalkDotted<C>(*this, StoredWriter{c}, x, y, n, h);
  }
  template <class C, class A>
  int DottedMasked(int32_t x, int32_t y, int32_t n, bool h) {
    if (image == nullptr || image->tiles == nullptr || image->alpha == nullptr ||
        image->alpha->tiles == nullptr) {
      return 0;
    }
    const sinks::StoredColour c = StoredSource();
    const StoredWriter w{c};
    // The dots share the general run walk with a handler that takes dottedRef; any result other
    // than kDone becomes 0.
    return sinks::WalkRun<C, A>(*this, Bytes, sinks::DotHandler<StoredWriter>{w, dottedRef}, x, y,
                                n, h, true) == sinks::RunResult::kDone
               ? 1
               : 0;
  }
};

// Images held in tiles (and one-buffer images whose alpha image is held in
// tiles): every walk through tile locks.
template <uint32_t ImageType, int Overprint, int Bytes>
class CRIPTiledBitmapT : public CRIPBitmapT<void*, ImageType, Overprint, Bytes> {
  using Base = CRIPBitmapT<void*, ImageType, Overprint, Bytes>;
  using T = typename Base::T;

 public:
  // Only the methods that choose cursors are replaced here. The choice between Direct and Alpha,
  // SetColor, FillRect and the clipping of dotted lines come from the base, as do FillRun,
  // HatchRun and DotRun, which work from a pixel address and need no cursor.
  void FlushColorPixels() override { this->template Pixels<T>(sinks::PixelKind::kOwnBytes); }
  void FlushCoveragePixelsDirect() override { FlushTilePixels(true); }
  void FlushPixelsDirect() override { FlushTilePixels(false); }
  void FlushSpansDirect() override { this->template Spans<T, T>(true, false); }
  void FlushCoverageSpansDirect() override { this->template CoverageSpans<T, T>(false); }
  void FlushVerticalSpansDirect() override { this->template Spans<T, T>(false, false); }
  void FlushHatchSpansDirect() override { this->template Hatch<T, T>(false); }
  void FlushCoveragePixelsAlpha() override { FlushTilePixelsAlpha(true); }
  void FlushPixelsAlpha() override { FlushTilePixelsAlpha(false); }
  void FlushSpansAlpha() override { this->template Spans<T, T>(true, true); }
  void FlushCoverageSpansAlpha() override { this->template CoverageSpans<T, T>(true); }
  void FlushVerticalSpansAlpha() override { this->template Spans<T, T>(false, true); }
  void FlushHatchSpansAlpha() override { this->template Hatch<T, T>(true); }
  int DottedRun(int x, int y, int count, int horizontal) override {
    // DrawDottedLine in the base reaches this through the virtual call, after clipping.
    return this->template Dotted<T>(x, y, count, horizontal != 0);
  }
  int DottedRunAlpha(int x, int y, int count, int horizontal) override {
    return this->template DottedMasked<T, T>(x, y, count, horizontal != 0);
  }
  // Pixel records: the third field is a coverage (true) or not read.
  virtual void FlushTilePixels(bool coverage) {
    this->template Pixels<T>(coverage ? sinks::PixelKind::kCoverage : sinks::PixelKind::kSolid);
  }
  virtual void FlushTilePixelsAlpha(bool coverage) { this->template PixelsMasked<T, T>(coverage); }
};

class CRIPTiledRGBBitmap final : public CRIPTiledBitmapT<1, 0, 3> {};
class CRIPTiledCMYKBitmap final : public CRIPTiledBitmapT<3, 0, 4> {};
class CRIPTiledCMYKBitmapOP final : public CRIPTiledBitmapT<3, 37, 4> {};
class CRIPTiledRGBABitmap final : public CRIPTiledBitmapT<17, 0, 4> {};
// RGBA and BGRA share AlphaRule. They differ in the type number handed to StoreColour and
// FillRectWithBytes, so the two must not be merged into one class.
class CRIPTiledBGRABitmap final : public CRIPTiledBitmapT<20, 0, 4> {};
class CRIPTiledGrayBitmap final : public CRIPTiledBitmapT<5, 0, 1> {};
// This uses the same ByteRule as gray and stays apart for the same reason: its type number selects
// another pixel format.
class CRIPTiledSoftMaskBitmap final : public CRIPTiledBitmapT<99, 0, 1> {};
class CRIPTiledSpotBitmap final : public CRIPTiledBitmapT<19, 0, 1> {};

// Each entry is image type, overprint code and bytes per pixel. A new entry also needs a RuleOf
// specialization, and a named tiled class and a case in CreateRIPBitmap before the factory can
// make it.
#define QMKRIP_SINK_CLASSES(X) \
  X(1, 0, 3)                   \
  X(3, 0, 4)                   \
  X(3, 37, 4)                  \
  X(17, 0, 4)                  \
  X(20, 0, 4)                  \
  X(5, 0, 1)                   \
  X(99, 0, 1)                  \
  X(19, 0, 1)

#define QMKRIP_SINK_EXTERN(type, op, bytes)                  \
  extern template class CRIPBitmapT<void*, type, op, bytes>; \
  extern template class CRIPTiledBitmapT<type, op, bytes>;
// These declarations stop each including file from instantiating the classes implicitly. Every
// entry then needs an explicit instantiation in one source file, or linking fails.
QMKRIP_SINK_CLASSES(QMKRIP_SINK_EXTERN)
#undef QMKRIP_SINK_EXTERN

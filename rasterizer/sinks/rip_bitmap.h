// Pixel sinks: the objects through which the rasterizers write into one
// image. A sink holds the current colour as pixel bytes of the image type and
// a 512-byte buffer of pending records; writers append records with the
// Push* / Queue* helpers below and ask the sink to flush them. Each flush
// writes every pending record (solid, weighted by coverage and, when the
// image has an alpha image, by its bytes) and leaves the count at 0.
//
// Records of one kind at a time: every drawing step flushes its records with
// the flush of their kind before it ends. Records lie inside the image (and
// the alpha rectangle when there is an alpha image); debug builds check that.
//
// Sinks are made by CreateRIPBitmap and owned by the caller, which deletes
// them through the virtual destructor. A sink serves one thread at a time.
#pragma once

#include <cstdint>

#include "platform/zndclr/zndclr.h"
#include "qmkrip/image.h"
#include "qmkrip/types.h"

struct _RS;
using tagRECT = RECT;
using tagPOINT = POINT;

// Record formats. Every field is a 32-bit integer; a span runs rightward
// over `length` pixels, a vertical span upward over rows y .. y + length - 1.
// The third field of a pixel record is the coverage (coverage pixels), not
// read (pixels), a span length (spans, vertical and hatch spans), or the
// image type's 1, 3 or 4 pixel bytes from its first byte (colour pixels).
struct RIPPixelRecord {
  int32_t x;
  int32_t y;
  int32_t value;
};
struct RIPCoverageSpanRecord {
  int32_t x;
  int32_t y;
  int32_t coverage;  // 255 and above: full
  int32_t length;
};

class CRIPBitmap {
 public:
  static constexpr int kRecordBytes = 512;
  static constexpr int kPixelCapacity = kRecordBytes / sizeof(RIPPixelRecord);                // 42
  static constexpr int kCoverageSpanCapacity = kRecordBytes / sizeof(RIPCoverageSpanRecord);  // 32

  CRIPBitmap() = default;
  CRIPBitmap(const CRIPBitmap&) = delete;
  CRIPBitmap& operator=(const CRIPBitmap&) = delete;

  // Virtual operations, in this order.
  virtual ~CRIPBitmap();
  virtual void SetColor(const CLR_COLORSPEC& colour) = 0;
  virtual void FlushCoveragePixels() = 0;
  virtual void FlushPixels() = 0;
  virtual void FlushSpans() = 0;
  virtual void FlushCoverageSpans() = 0;
  virtual void FlushVerticalSpans() = 0;
  virtual void FlushHatchSpans() = 0;
  virtual void FlushColorPixels() = 0;
  // Paints the current colour over an inclusive rectangle, or the whole
  // image for null, with the copy code ignoring the image's mask and alpha
  // image (the clip rectangle still holds). 1 on success.
  virtual int FillRect(const tagRECT* rect) = 0;
  // A horizontal (from.y == to.y) or else vertical dotted line, clipped to
  // the clip rectangle and the alpha image's extent. Always 1.
  virtual int DrawDottedLine(const tagPOINT& from, const tagPOINT& to) = 0;

  // ---- State shared with writers -------------------------------------
  _RIMAGE* image = nullptr;
  // The current colour as pixel bytes, repeated over the 12 bytes.
  alignas(4) uint8_t colour[12] = {};
  POINT hatchRef{};   // origin of the 8 x 8 cross hatch
  POINT dottedRef{};  // origin of the two-on, two-off dots
  union {
    alignas(8) uint8_t bytes[kRecordBytes];
    RIPPixelRecord pixels[kPixelCapacity];
    RIPCoverageSpanRecord coverageSpans[kCoverageSpanCapacity];
  } records{};
  int32_t count = 0;
  // Sticky: set when a tile could not be looked up or locked and records
  // were dropped. Drawing operations clear it when they start and report
  // failure when it is set at their end.
  bool writeFailed = false;

  // The records still pending, for writers that take records back (the
  // last `count` entries of the matching array).
  RIPPixelRecord* PendingPixels() { return records.pixels; }
  RIPCoverageSpanRecord* PendingCoverageSpans() { return records.coverageSpans; }
  // Drops what is pending, unwritten.
  void DiscardPending() { count = 0; }
  void ClearWriteFailed() { writeFailed = false; }
  bool WriteFailed() const { return writeFailed; }
};

// A new sink for the image (types 1, 3, 5, 17, 19, 20 and 99), one-buffer or
// tiled by its memory, its colour the type's initial colour; a CMYK image
// whose render state has raster operation 37 gets the overprinting sink.
// Null for a null image, another type, an untiled image without pixel
// memory, or when memory runs out. The render state may be null.
CRIPBitmap* CreateRIPBitmap(_RIMAGE* image, _RS* rs);

// ---- Record appenders -------------------------------------------------

inline void PushCoveragePixel(CRIPBitmap* sink, int32_t x, int32_t y, int32_t coverage) {
  if (sink->count >= CRIPBitmap::kPixelCapacity) sink->FlushCoveragePixels();
  sink->records.pixels[sink->count++] = RIPPixelRecord{x, y, coverage & 255};
}
inline void PushCoveragePixelPair(CRIPBitmap* sink, int32_t x0, int32_t y0, int32_t c0, int32_t x1,
                                  int32_t y1, int32_t c1) {
  if (sink->count >= CRIPBitmap::kPixelCapacity - 1) sink->FlushCoveragePixels();
  sink->records.pixels[sink->count++] = RIPPixelRecord{x0, y0, c0 & 255};
  sink->records.pixels[sink->count++] = RIPPixelRecord{x1, y1, c1 & 255};
}
inline void PushPixel(CRIPBitmap* sink, int32_t x, int32_t y) {
  if (sink->count >= CRIPBitmap::kPixelCapacity) sink->FlushPixels();
  RIPPixelRecord& r = sink->records.pixels[sink->count++];
  r.x = x;
  r.y = y;
}
inline void PushSpan(CRIPBitmap* sink, int32_t x, int32_t y, int32_t length) {
  if (sink->count >= CRIPBitmap::kPixelCapacity) sink->FlushSpans();
  sink->records.pixels[sink->count++] = RIPPixelRecord{x, y, length};
}
inline void PushVerticalSpan(CRIPBitmap* sink, int32_t x, int32_t y, int32_t length) {
  if (sink->count >= CRIPBitmap::kPixelCapacity) sink->FlushVerticalSpans();
  sink->records.pixels[sink->count++] = RIPPixelRecord{x, y, length};
}
inline void PushHatchSpan(CRIPBitmap* sink, int32_t x, int32_t y, int32_t length) {
  if (sink->count >= CRIPBitmap::kPixelCapacity) sink->FlushHatchSpans();
  sink->records.pixels[sink->count++] = RIPPixelRecord{x, y, length};
}
// `pixel` holds the image type's pixel bytes from its first byte.
inline void PushColorPixel(CRIPBitmap* sink, int32_t x, int32_t y, uint32_t pixel) {
  if (sink->count >= CRIPBitmap::kPixelCapacity) sink->FlushColorPixels();
  sink->records.pixels[sink->count++] = RIPPixelRecord{x, y, static_cast<int32_t>(pixel)};
}
inline void QueueCoverageSpan(CRIPBitmap* sink, int32_t x, int32_t y, int32_t coverage,
                              int32_t length) {
  if (sink->count >= CRIPBitmap::kCoverageSpanCapacity) sink->FlushCoverageSpans();
  sink->records.coverageSpans[sink->count++] = RIPCoverageSpanRecord{x, y, coverage, length};
}

// ---- Pixel functions shared by the sinks ------------------------------

// The number of leading bytes equal to the first, 1 .. n (1 for n <= 1).
int CountEqualBytes(const uint8_t* bytes, unsigned n);
// Each destination byte takes the colour's byte where that is nonzero.
void OverprintPixel4(uint8_t* dst, const uint8_t* colour);
// Each destination byte blended toward the colour's byte by weight a.
void BlendPixel4(unsigned a, uint8_t* dst, const uint8_t* colour);
// As BlendPixel4; bytes whose colour byte is 0 stay.
void OverprintBlendPixel4(unsigned a, uint8_t* dst, const uint8_t* colour);

// The box a writer clips to: the image's clip rectangle, intersected with
// the alpha rectangle limited to the alpha image's extent when the image
// has an alpha image; {0, -1, -1, 0} (empty) for a null image.
RECT SinkClipBox(const _RIMAGE* image);

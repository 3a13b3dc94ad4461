// The tile parser: one callback over the area that several images share.
//
// Each image is placed at its own offset: pixel (u, v) of the area is pixel
// (u + x, v + y) of image i. The parser cuts the area into pieces that each
// lie inside one tile of every image, locks those tiles and hands the
// callback, for each piece, the address, row length and pixel size of the
// piece in every image. Pieces come in nested tile order: image 0's tiles left
// to right and upward, within each of them image 1's tiles, and so on. With
// threading on, areas of 90001 pixels and more are parsed as two halves on
// two threads (the callback can tell through IsParallelPart).
//
//   IRIPTileParser* parser = nullptr;
//   RIPCreateTileParser2(&parser, 2);
//   parser->SetWidth(w); parser->SetHeight(h);
//   parser->SetImage(0, source); parser->SetReadOnly(0, 1);
//   parser->SetImage(1, destination);
//   parser->SetCallback(CopyPiece); parser->SetCallbackData(&state);
//   RIPErrorCodeType err;
//   HRESULT hr = parser->Parse(rs, &err);
//   parser->Release();
//
// The callback and the prepare procedures return 0 to go on; any other value
// stops the parse and becomes its error. Results are S_OK, E_FAIL (the detail
// in the optional err) and E_NOINTERFACE. The records must not change during a
// parse; each parse clips the area to every image and its clip rectangle and
// re-bases the size and offsets stored in the parser.
#pragma once

#include <cstdint>

#include <qmkrip/export.h>
#include <qmkrip/image.h>
#include <qmkrip/types.h>

#include "platform/com/com.h"

struct _RS;
class WVMTileRef;
class IRIPTileParser;
class IRIPTileParserCallbackInfo;

// {00000002-0000-0000-0000-000000000000}
inline constexpr IID IID_IRIPTileParser = {0x00000002, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};
// {00000003-0000-0000-0000-000000000000}
inline constexpr IID IID_IRIPTileParserCallbackInfo = {
    0x00000003, 0x0000, 0x0000, {0, 0, 0, 0, 0, 0, 0, 0}};

// Called once per piece.
using RIPTileParserCallback = int (*)(IRIPTileParser* parser, IRIPTileParserCallbackInfo* info);
// Names the source rectangle of an image for a piece, both in the image's
// coordinates (`source` starts as the piece); that rectangle is copied into a
// temporary image of the same type, which the callback sees instead. Pixels
// of the rectangle outside the image or its clip rectangle read as 0. An
// empty rectangle skips the piece.
using RIPTileParserPrepareProc = int (*)(const RECT* piece, void* callbackData, RECT* source);

class IRIPTileParser : public IUnknown {
 public:
  virtual HRESULT GetImageCount(uint32_t* count) = 0;
  // Only once and only with n > 0 (err 6), else err 5 when out of memory.
  virtual HRESULT Init(unsigned n, RIPErrorCodeType* err) = 0;
  virtual HRESULT GetWidth(int32_t* width) = 0;
  virtual HRESULT SetWidth(int32_t width) = 0;
  virtual HRESULT GetHeight(int32_t* height) = 0;
  virtual HRESULT SetHeight(int32_t height) = 0;
  virtual HRESULT GetCallback(RIPTileParserCallback* callback) = 0;
  virtual HRESULT SetCallback(RIPTileParserCallback callback) = 0;
  virtual HRESULT GetCallbackData(void** data) = 0;
  virtual HRESULT SetCallbackData(void* data) = 0;
  // Nonzero (the default) lets large areas run as two halves in parallel.
  virtual HRESULT GetThreading(uint32_t* threading) = 0;
  virtual HRESULT SetThreading(uint32_t threading) = 0;

  // Per image i (E_FAIL with nothing written when i is not below the count or
  // an out pointer is null).
  virtual HRESULT GetImage(uint32_t i, _RIMAGE** image) = 0;
  // Null: no image at this place.
  virtual HRESULT SetImage(uint32_t i, _RIMAGE* image) = 0;
  virtual HRESULT GetImageX(uint32_t i, int32_t* x) = 0;
  virtual HRESULT SetImageX(uint32_t i, int32_t x) = 0;
  virtual HRESULT GetImageY(uint32_t i, int32_t* y) = 0;
  virtual HRESULT SetImageY(uint32_t i, int32_t y) = 0;
  // Lock the image's tiles for reading only.
  virtual HRESULT GetReadOnly(uint32_t i, uint32_t* readOnly) = 0;
  virtual HRESULT SetReadOnly(uint32_t i, uint32_t readOnly) = 0;
  // With read-only: a solid-colour tile is handed over as one pixel of its
  // colour, with row length and pixel size 0.
  virtual HRESULT GetAcceptSolid(uint32_t i, uint32_t* acceptSolid) = 0;
  virtual HRESULT SetAcceptSolid(uint32_t i, uint32_t acceptSolid) = 0;
  // Without image: the piece data is one byte 255 (an absent alpha image).
  virtual HRESULT GetOpaqueIfMissing(uint32_t i, uint32_t* opaque) = 0;
  virtual HRESULT SetOpaqueIfMissing(uint32_t i, uint32_t opaque) = 0;
  virtual HRESULT GetPrepareProc(uint32_t i, RIPTileParserPrepareProc* proc) = 0;
  virtual HRESULT SetPrepareProc(uint32_t i, RIPTileParserPrepareProc proc) = 0;
  // Clip the prepared source rectangle to the image and its clip rectangle
  // (1 after Init).
  virtual HRESULT GetClipPrepared(uint32_t i, uint32_t* clip) = 0;
  virtual HRESULT SetClipPrepared(uint32_t i, uint32_t clip) = 0;

  // Runs the callback over the area; rs (may be null) gives progress, colour
  // context and the settings of the halves.
  virtual HRESULT Parse(_RS* rs, RIPErrorCodeType* err) = 0;

 protected:
  ~IRIPTileParser() = default;
};

// What the callback learns about the current piece. Valid only during the
// callback, as are the data pointers.
class IRIPTileParserCallbackInfo : public IUnknown {
 public:
  virtual HRESULT GetRenderState(_RS** rs) = 0;
  virtual HRESULT GetWidth(uint32_t* width) = 0;
  virtual HRESULT GetHeight(uint32_t* height) = 0;
  virtual HRESULT GetImageCount(uint32_t* count) = 0;
  // 1 inside a half run in parallel, else 0.
  virtual HRESULT IsParallelPart(uint32_t* parallel) = 0;

  // Per image i (E_FAIL with nothing written for i not below the count or a
  // null out pointer). The piece's bottom-left pixel; row r is at
  // data + r * bytes per line.
  virtual HRESULT GetData(uint32_t i, uint8_t** data) = 0;
  // Bit position of the first pixel in its byte (pixels narrower than a byte).
  virtual HRESULT GetBitOffset(uint32_t i, uint32_t* offset) = 0;
  // 0 for a solid tile or a missing image.
  virtual HRESULT GetBytesPerLine(uint32_t i, uint32_t* bytesPerLine) = 0;
  // Either pointer may be null; bytes = bits / 8. 0 for a solid tile or a
  // missing image.
  virtual HRESULT GetPixelSize(uint32_t i, uint32_t* bits, uint32_t* bytes) = 0;
  // The piece's left and bottom in the image's coordinates.
  virtual HRESULT GetX(uint32_t i, int32_t* x) = 0;
  virtual HRESULT GetY(uint32_t i, int32_t* y) = 0;
  // The tile holding the piece (a prepared image's temporary's tile).
  virtual HRESULT GetTile(uint32_t i, WVMTileRef** tile) = 0;
  // The piece in the image's coordinates, or the prepared source rectangle.
  virtual HRESULT GetRect(uint32_t i, RECT* rect) = 0;

 protected:
  ~IRIPTileParserCallbackInfo() = default;
};

// A parser for `imageCount` images: 6 when out is null or the count is 0,
// 5 (and null stored) when out of memory, else 0.
QMKRIP_API RIPErrorCodeType RIPCreateTileParser2(IRIPTileParser** out, unsigned imageCount);

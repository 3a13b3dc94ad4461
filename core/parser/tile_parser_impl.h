// The tile parser object, its callback information and the internal steps of
// a parse.
#pragma once

#include <cstdint>
#include <memory>

#include "platform/zndutils/zndutils.h"
#include "qmkrip/tile_parser.h"

// One image of the parse, as the caller set it up.
struct RTILEPARSERIMAGE {
  _RIMAGE* image = nullptr;
  int32_t x = 0;  // pixel (u, v) of the area is pixel (u + x, v + y) of the image
  int32_t y = 0;
  uint32_t readOnly = 0;
  uint32_t opaqueIfMissing = 0;
  uint32_t acceptSolid = 0;
  RIPTileParserPrepareProc prepare = nullptr;
  uint32_t clipPrepared = 1;
};

class WRIPTileParser final : public ZndUtils::refcount_helper<WRIPTileParser, IRIPTileParser> {
 public:
  WRIPTileParser() = default;

  HRESULT QueryInterface(REFIID iid, void** object) override;
  HRESULT GetImageCount(uint32_t* count) override;
  HRESULT Init(unsigned n, RIPErrorCodeType* err) override;
  HRESULT GetWidth(int32_t* width) override;
  HRESULT SetWidth(int32_t width) override;
  HRESULT GetHeight(int32_t* height) override;
  HRESULT SetHeight(int32_t height) override;
  HRESULT GetCallback(RIPTileParserCallback* callback) override;
  HRESULT SetCallback(RIPTileParserCallback callback) override;
  HRESULT GetCallbackData(void** data) override;
  HRESULT SetCallbackData(void* data) override;
  HRESULT GetThreading(uint32_t* threading) override;
  HRESULT SetThreading(uint32_t threading) override;
  HRESULT GetImage(uint32_t i, _RIMAGE** image) override;
  HRESULT SetImage(uint32_t i, _RIMAGE* image) override;
  HRESULT GetImageX(uint32_t i, int32_t* x) override;
  HRESULT SetImageX(uint32_t i, int32_t x) override;
  HRESULT GetImageY(uint32_t i, int32_t* y) override;
  HRESULT SetImageY(uint32_t i, int32_t y) override;
  HRESULT GetReadOnly(uint32_t i, uint32_t* readOnly) override;
  HRESULT SetReadOnly(uint32_t i, uint32_t readOnly) override;
  HRESULT GetAcceptSolid(uint32_t i, uint32_t* acceptSolid) override;
  HRESULT SetAcceptSolid(uint32_t i, uint32_t acceptSolid) override;
  HRESULT GetOpaqueIfMissing(uint32_t i, uint32_t* opaque) override;
  HRESULT SetOpaqueIfMissing(uint32_t i, uint32_t opaque) override;
  HRESULT GetPrepareProc(uint32_t i, RIPTileParserPrepareProc* proc) override;
  HRESULT SetPrepareProc(uint32_t i, RIPTileParserPrepareProc proc) override;
  HRESULT GetClipPrepared(uint32_t i, uint32_t* clip) override;
  HRESULT SetClipPrepared(uint32_t i, uint32_t clip) override;
  HRESULT Parse(_RS* rs, RIPErrorCodeType* err) override;

  uint32_t imageCount() const { return imageCount_; }
  const RTILEPARSERIMAGE& record(uint32_t i) const { return records_[i]; }
  RIPTileParserCallback callback() const { return callback_; }
  void* callbackData() const { return callbackData_; }

 private:
  // The record of a valid index, else null.
  RTILEPARSERIMAGE* Record(uint32_t i) const;
  // Clips the area to every present image and its clip rectangle and re-bases
  // size and offsets so that the area starts at (0, 0). False when nothing is
  // left.
  bool ClipParseArea();

  uint32_t imageCount_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  RIPTileParserCallback callback_ = nullptr;
  void* callbackData_ = nullptr;
  uint32_t threading_ = 1;
  std::unique_ptr<RTILEPARSERIMAGE[]> records_;
};

// What the callback sees of one image for the current piece.
struct RTILEPARSERENTRY {
  uint8_t* data = nullptr;
  uint32_t bitOffset = 0;
  uint32_t bytesPerLine = 0;
  uint32_t bitsPerPixel = 0;
  int32_t x = 0;
  int32_t y = 0;
  WVMTileRef* tile = nullptr;
  _RIMAGE* temporary = nullptr;  // of a prepared image; owned
  RECT rect{0, -1, -1, 0};
  uint8_t opaque = 255;         // the data of an opaque missing image
  uint8_t solidPixel[16] = {};  // the data of a solid tile
  bool fromTile = false;        // data comes from `tile` at the piece position

  RTILEPARSERENTRY() = default;
  RTILEPARSERENTRY(const RTILEPARSERENTRY&) = delete;
  RTILEPARSERENTRY& operator=(const RTILEPARSERENTRY&) = delete;
  ~RTILEPARSERENTRY();
  // Back to empty; the temporary image is kept for reuse.
  void Clear();
};

class WRIPTileParserCallbackInfo final
    : public ZndUtils::refcount_helper<WRIPTileParserCallbackInfo, IRIPTileParserCallbackInfo> {
 public:
  WRIPTileParserCallbackInfo(_RS* rs, uint32_t imageCount, uint32_t parallelPart,
                             std::unique_ptr<RTILEPARSERENTRY[]> entries)
      : rs_(rs),
        imageCount_(imageCount),
        parallelPart_(parallelPart),
        entries_(std::move(entries)) {}

  HRESULT QueryInterface(REFIID iid, void** object) override;
  HRESULT GetRenderState(_RS** rs) override;
  HRESULT GetWidth(uint32_t* width) override;
  HRESULT GetHeight(uint32_t* height) override;
  HRESULT GetImageCount(uint32_t* count) override;
  HRESULT IsParallelPart(uint32_t* parallel) override;
  HRESULT GetData(uint32_t i, uint8_t** data) override;
  HRESULT GetBitOffset(uint32_t i, uint32_t* offset) override;
  HRESULT GetBytesPerLine(uint32_t i, uint32_t* bytesPerLine) override;
  HRESULT GetPixelSize(uint32_t i, uint32_t* bits, uint32_t* bytes) override;
  HRESULT GetX(uint32_t i, int32_t* x) override;
  HRESULT GetY(uint32_t i, int32_t* y) override;
  HRESULT GetTile(uint32_t i, WVMTileRef** tile) override;
  HRESULT GetRect(uint32_t i, RECT* rect) override;

  _RS* rs() const { return rs_; }
  RTILEPARSERENTRY& entry(uint32_t i) { return entries_[i]; }
  void SetPieceSize(uint32_t width, uint32_t height) {
    width_ = width;
    height_ = height;
  }

 private:
  const RTILEPARSERENTRY* Entry(uint32_t i) const {
    return i < imageCount_ ? &entries_[i] : nullptr;
  }

  _RS* rs_;
  uint32_t imageCount_;
  uint32_t width_ = 0;
  uint32_t height_ = 0;
  uint32_t parallelPart_;
  std::unique_ptr<RTILEPARSERENTRY[]> entries_;
};

// Runs the parse over `area` (in area coordinates) with its own callback
// information: 0, or the first error (5 when out of memory).
int ParseArea(WRIPTileParser* parser, _RS* rs, const RECT& area, uint32_t parallelPart);

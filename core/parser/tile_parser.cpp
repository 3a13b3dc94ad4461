// The tile parser: clipping the area, the nested walk over the tiles of every
// image, prepared records, and the split into two halves run in parallel.
#include <algorithm>
#include <cstring>
#include <new>

#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "core/parser/tile_parser_impl.h"
#include "core/progress/progress.h"
#include "core/region/tile_region.h"
#include "platform/zndmath/zndmath.h"
#include "qmkrip/blit.h"
#include "qmkrip/colormap.h"
#include "qmkrip/coords.h"
#include "qmkrip/render_state.h"
#include "qmkrip/threads.h"
#include "qmkrip/tiles.h"

namespace {

// Areas of at least this many pixels are parsed as two halves in parallel.
constexpr int64_t kParallelThreshold = 90001;
// Tiling mode of the temporaries of prepared records: one buffer.
constexpr uint32_t kOneBuffer = 2;

template <class T>
HRESULT Store(T* out, const T& value) {
  if (out == nullptr) return E_FAIL;
  *out = value;
  return S_OK;
}

HRESULT Answer(REFIID iid, REFIID own, IUnknown* self, void** object) {
  if (object == nullptr) return E_FAIL;
  if (IsEqualIID(iid, own) || IsEqualIID(iid, IID_IUnknown)) {
    self->AddRef();
    *object = self;
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

// The nested walk of one parse (or half).
class TileWalk {
 public:
  TileWalk(WRIPTileParser* parser, WRIPTileParserCallbackInfo* info)
      : parser_(parser), info_(info), count_(parser->imageCount()) {}

  // Walks image i's tiles over `area` (area coordinates) and, within each,
  // the images after it; at the end of the images `area` is a piece.
  int ParseTiles(uint32_t i, const RECT& area) {
    if (i == count_) return ParsePiece(area);
    const RTILEPARSERIMAGE& record = parser_->record(i);
    RTILEPARSERENTRY& entry = info_->entry(i);
    if (record.image == nullptr || record.prepare != nullptr) {
      entry.Clear();
      if (record.image == nullptr && record.opaqueIfMissing) entry.data = &entry.opaque;
      return ParseTiles(i + 1, area);
    }

    _RIMAGE* image = record.image;
    const int mode = !record.readOnly     ? R_TILELOCK_READWRITE
                     : record.acceptSolid ? R_TILELOCK_READ_SOLID
                                          : R_TILELOCK_READ;
    const RECT inImage = OffsetRect(area, record.x, record.y);
    RTILEREGION region;
    WVMTileRef* tile = InitTileRegionWithMode(&region, image, &inImage, mode);

    _RS* rs = info_->rs();
    RPROGRESSRANGE range{};
    PushProgressSubRange(&range, rs, 1, static_cast<uint32_t>(RIPGetNumTilesInRegion(&region)));
    const uint32_t share = range.part;

    int result = 0;
    for (uint32_t n = 0; tile != nullptr; ++n) {
      range.base = n * share;
      entry.Clear();
      entry.tile = tile;
      const CLR_COLORSPEC* colour = mode == R_TILELOCK_READ_SOLID ? RIPGetTileColor(tile) : nullptr;
      if (colour != nullptr) {
        if (!RIPGetPixelFromColorSpec(entry.solidPixel, colour)) {
          result = RIP_ERR_GENERAL;
          break;
        }
        entry.data = entry.solidPixel;
      } else {
        entry.fromTile = true;
        entry.bytesPerLine = tile->bytesPerLine;
        entry.bitsPerPixel = static_cast<uint32_t>(BitsPerPixel(image));
      }
      RECT part = tile->rect;
      IntersectRect(part, inImage);
      result = ParseTiles(i + 1, OffsetRect(part, -int64_t{record.x}, -int64_t{record.y}));
      if (result != 0) break;
      tile = GetNextTileInRegion(&region);
    }
    PopProgressSubRange(&range, rs);

    const int released = UninitTileRegionSingle(&region);
    if (result != 0) return result;
    switch (region.status) {
      case RTILEREGION_LOCK_FAILED: return RIP_ERR_TILE_LOCK;
      case RTILEREGION_NO_GRID:  // an image without pixel memory
        return RIP_ERR_INVALID_ARGUMENT;
      default: return released ? 0 : RIP_ERR_TILE_UNLOCK;
    }
  }

 private:
  int ParsePiece(const RECT& piece) {
    const auto width = static_cast<uint32_t>(RectWidth(piece));
    const auto height = static_cast<uint32_t>(RectHeight(piece));
    info_->SetPieceSize(width, height);
    for (uint32_t j = 0; j < count_; ++j) {
      const RTILEPARSERIMAGE& record = parser_->record(j);
      RTILEPARSERENTRY& entry = info_->entry(j);
      entry.x = static_cast<int32_t>(int64_t{record.x} + piece.left);
      entry.y = static_cast<int32_t>(int64_t{record.y} + piece.bottom);
      entry.rect = RECT{entry.x, static_cast<int32_t>(int64_t{entry.y} + height - 1),
                        static_cast<int32_t>(int64_t{entry.x} + width - 1), entry.y};
      if (record.image == nullptr) continue;
      if (record.prepare != nullptr) {
        bool skip = false;
        if (const int result = Prepare(record, entry, &skip); result != 0 || skip) return result;
      } else if (entry.fromTile) {
        const WVMTileRef* tile = entry.tile;
        if (tile->data == nullptr || !RectContains(tile->rect, entry.rect)) return RIP_ERR_GENERAL;
        const int64_t bit = (int64_t{entry.x} - tile->rect.left) * entry.bitsPerPixel;
        entry.data =
            tile->data + (int64_t{entry.y} - tile->rect.bottom) * tile->bytesPerLine + bit / 8;
        entry.bitOffset = static_cast<uint32_t>(bit % 8);
      }
    }
    return parser_->callback()(parser_, info_);
  }

  // Lets the prepare procedure name the source rectangle of the piece and
  // copies it into the entry's temporary image.
  int Prepare(const RTILEPARSERIMAGE& record, RTILEPARSERENTRY& entry, bool* skip) {
    _RIMAGE* image = record.image;
    const RECT piece = entry.rect;
    if (const int result = record.prepare(&piece, parser_->callbackData(), &entry.rect)) {
      return result;
    }
    RECT& source = entry.rect;
    if (IsEmptyRect(source)) {
      *skip = true;
      return 0;
    }
    RECT inside = source;
    IntersectRect(inside, ImageBounds(image));
    IntersectRect(inside, image->clipRect);
    bool clear = false;
    if (record.clipPrepared) {
      if (IsEmptyRect(inside)) {
        *skip = true;
        return 0;
      }
      source = inside;
    } else {
      // Pixels the copy does not reach read as 0, not as an earlier piece.
      clear = IsEmptyRect(inside) || !RectContains(inside, source);
    }
    const int64_t width = RectWidth(source);
    const int64_t height = RectHeight(source);
    if (width > INT32_MAX || height > INT32_MAX) return RIP_ERR_INVALID_ARGUMENT;
    if (entry.temporary == nullptr || entry.temporary->width < width ||
        entry.temporary->height < height) {
      RIPDestroyImage(entry.temporary);
      entry.temporary = RIPCreateCompatibleImageEx(
          image, static_cast<int32_t>(width), static_cast<int32_t>(height), kOneBuffer, nullptr,
          nullptr, &RIPGetColorContext(info_->rs()));
      if (entry.temporary == nullptr) return RIP_ERR_OUT_OF_MEMORY;
    }
    _RIMAGE* temporary = entry.temporary;
    entry.tile = &temporary->tiles[0][0];
    entry.data = entry.tile->data;
    if (clear) {
      std::memset(entry.data, 0, static_cast<size_t>(temporary->bytesPerLine) * temporary->height);
    }
    if (const RIPErrorCodeType result =
            RIPFastBlit(info_->rs(), temporary, 0, 0, static_cast<RIPLong>(width),
                        static_cast<RIPLong>(height), image, source.left, source.bottom)) {
      return result;
    }
    entry.bitOffset = 0;
    entry.bytesPerLine = static_cast<uint32_t>(temporary->bytesPerLine);
    entry.bitsPerPixel = static_cast<uint32_t>(BitsPerPixel(temporary));
    return 0;
  }

  WRIPTileParser* parser_;
  WRIPTileParserCallbackInfo* info_;
  uint32_t count_;
};

// One half of a parallel parse.
struct RPARSEHALF {
  _RS* rs;
  WRIPTileParser* parser;
  RECT area;
};

int ParseHalfTask(const MTTASKFNDATA* task) {
  const auto* half = static_cast<const RPARSEHALF*>(task->data);
  _RS* own = RIPCreateRS(RIPGetColorContext(half->rs));
  int result = RIP_ERR_OUT_OF_MEMORY;
  if (own != nullptr) {
    if (const _RS* rs = half->rs) {
      RIPSetProofColorSettings(own, rs->proofSettings);
      RIPSetOpacity(own, rs->opacity);
      RIPSetStretchMode(own, rs->stretchMode);
      RIPSetRenderType(own, rs->renderType);
      RIPSetDitherIntensity(own, rs->ditherIntensity);
    }
    own->progressProc = task->progress;
    own->progressData = task->progressData;
    result = ParseArea(half->parser, own, half->area, 1);
    RIPDestroyRS(own);
  }
  if (result == 0) return MT_RESULT_OK;
  MTAbortTasks(task);
  return MT_RESULT_FAILED;
}

}  // namespace

// ---------------------------------------------------------------------------
// Callback information

RTILEPARSERENTRY::~RTILEPARSERENTRY() { RIPDestroyImage(temporary); }

void RTILEPARSERENTRY::Clear() {
  data = nullptr;
  bitOffset = 0;
  bytesPerLine = 0;
  bitsPerPixel = 0;
  x = y = 0;
  tile = nullptr;
  rect = RECT{0, -1, -1, 0};
  fromTile = false;
}

HRESULT WRIPTileParserCallbackInfo::QueryInterface(REFIID iid, void** object) {
  return Answer(iid, IID_IRIPTileParserCallbackInfo, this, object);
}
HRESULT WRIPTileParserCallbackInfo::GetRenderState(_RS** rs) { return Store(rs, rs_); }
HRESULT WRIPTileParserCallbackInfo::GetWidth(uint32_t* width) { return Store(width, width_); }
HRESULT WRIPTileParserCallbackInfo::GetHeight(uint32_t* height) { return Store(height, height_); }
HRESULT WRIPTileParserCallbackInfo::GetImageCount(uint32_t* count) {
  return Store(count, imageCount_);
}
HRESULT WRIPTileParserCallbackInfo::IsParallelPart(uint32_t* parallel) {
  return Store(parallel, parallelPart_);
}
HRESULT WRIPTileParserCallbackInfo::GetData(uint32_t i, uint8_t** data) {
  const RTILEPARSERENTRY* e = Entry(i);
  return e != nullptr ? Store(data, e->data) : E_FAIL;
}
HRESULT WRIPTileParserCallbackInfo::GetBitOffset(uint32_t i, uint32_t* offset) {
  const RTILEPARSERENTRY* e = Entry(i);
  return e != nullptr ? Store(offset, e->bitOffset) : E_FAIL;
}
HRESULT WRIPTileParserCallbackInfo::GetBytesPerLine(uint32_t i, uint32_t* bytesPerLine) {
  const RTILEPARSERENTRY* e = Entry(i);
  return e != nullptr ? Store(bytesPerLine, e->bytesPerLine) : E_FAIL;
}
HRESULT WRIPTileParserCallbackInfo::GetPixelSize(uint32_t i, uint32_t* bits, uint32_t* bytes) {
  const RTILEPARSERENTRY* e = Entry(i);
  if (e == nullptr) return E_FAIL;
  if (bits != nullptr) *bits = e->bitsPerPixel;
  if (bytes != nullptr) *bytes = e->bitsPerPixel / 8;
  return S_OK;
}
HRESULT WRIPTileParserCallbackInfo::GetX(uint32_t i, int32_t* x) {
  const RTILEPARSERENTRY* e = Entry(i);
  return e != nullptr ? Store(x, e->x) : E_FAIL;
}
HRESULT WRIPTileParserCallbackInfo::GetY(uint32_t i, int32_t* y) {
  const RTILEPARSERENTRY* e = Entry(i);
  return e != nullptr ? Store(y, e->y) : E_FAIL;
}
HRESULT WRIPTileParserCallbackInfo::GetTile(uint32_t i, WVMTileRef** tile) {
  const RTILEPARSERENTRY* e = Entry(i);
  return e != nullptr ? Store(tile, e->tile) : E_FAIL;
}
HRESULT WRIPTileParserCallbackInfo::GetRect(uint32_t i, RECT* rect) {
  const RTILEPARSERENTRY* e = Entry(i);
  return e != nullptr ? Store(rect, e->rect) : E_FAIL;
}

// ---------------------------------------------------------------------------
// The parser object

HRESULT WRIPTileParser::QueryInterface(REFIID iid, void** object) {
  return Answer(iid, IID_IRIPTileParser, this, object);
}

HRESULT WRIPTileParser::GetImageCount(uint32_t* count) { return Store(count, imageCount_); }

HRESULT WRIPTileParser::Init(unsigned n, RIPErrorCodeType* err) {
  RIPErrorCodeType code = RIP_OK;
  if (records_ != nullptr || n == 0) {
    code = RIP_ERR_INVALID_ARGUMENT;
  } else {
    records_.reset(new (std::nothrow) RTILEPARSERIMAGE[n]);
    if (records_ == nullptr) {
      code = RIP_ERR_OUT_OF_MEMORY;
    } else {
      imageCount_ = n;
    }
  }
  if (err != nullptr) *err = code;
  return code == RIP_OK ? S_OK : E_FAIL;
}

HRESULT WRIPTileParser::GetWidth(int32_t* width) { return Store(width, width_); }
HRESULT WRIPTileParser::SetWidth(int32_t width) {
  width_ = width;
  return S_OK;
}
HRESULT WRIPTileParser::GetHeight(int32_t* height) { return Store(height, height_); }
HRESULT WRIPTileParser::SetHeight(int32_t height) {
  height_ = height;
  return S_OK;
}
HRESULT WRIPTileParser::GetCallback(RIPTileParserCallback* callback) {
  return Store(callback, callback_);
}
HRESULT WRIPTileParser::SetCallback(RIPTileParserCallback callback) {
  callback_ = callback;
  return S_OK;
}
HRESULT WRIPTileParser::GetCallbackData(void** data) { return Store(data, callbackData_); }
HRESULT WRIPTileParser::SetCallbackData(void* data) {
  callbackData_ = data;
  return S_OK;
}
HRESULT WRIPTileParser::GetThreading(uint32_t* threading) { return Store(threading, threading_); }
HRESULT WRIPTileParser::SetThreading(uint32_t threading) {
  threading_ = threading;
  return S_OK;
}

RTILEPARSERIMAGE* WRIPTileParser::Record(uint32_t i) const {
  return records_ != nullptr && i < imageCount_ ? &records_[i] : nullptr;
}

// Per-image accessors: E_FAIL for an index outside the records.
#define QMKRIP_PARSER_FIELD(Get, Set, Type, field)         \
  HRESULT WRIPTileParser::Get(uint32_t i, Type* value) {   \
    const RTILEPARSERIMAGE* r = Record(i);                 \
    return r != nullptr ? Store(value, r->field) : E_FAIL; \
  }                                                        \
  HRESULT WRIPTileParser::Set(uint32_t i, Type value) {    \
    RTILEPARSERIMAGE* r = Record(i);                       \
    if (r == nullptr) return E_FAIL;                       \
    r->field = value;                                      \
    return S_OK;                                           \
  }

QMKRIP_PARSER_FIELD(GetImage, SetImage, _RIMAGE*, image)
QMKRIP_PARSER_FIELD(GetImageX, SetImageX, int32_t, x)
QMKRIP_PARSER_FIELD(GetImageY, SetImageY, int32_t, y)
QMKRIP_PARSER_FIELD(GetReadOnly, SetReadOnly, uint32_t, readOnly)
QMKRIP_PARSER_FIELD(GetAcceptSolid, SetAcceptSolid, uint32_t, acceptSolid)
QMKRIP_PARSER_FIELD(GetOpaqueIfMissing, SetOpaqueIfMissing, uint32_t, opaqueIfMissing)
QMKRIP_PARSER_FIELD(GetPrepareProc, SetPrepareProc, RIPTileParserPrepareProc, prepare)
QMKRIP_PARSER_FIELD(GetClipPrepared, SetClipPrepared, uint32_t, clipPrepared)

#undef QMKRIP_PARSER_FIELD

bool WRIPTileParser::ClipParseArea() {
  // A width or height below 1 is an empty area; test it before any arithmetic.
  if (width_ <= 0 || height_ <= 0) {
    width_ = height_ = 0;
    return false;
  }
  RECT area{0, height_ - 1, width_ - 1, 0};
  bool empty = false;
  for (uint32_t i = 0; i < imageCount_ && !empty; ++i) {
    const RTILEPARSERIMAGE& r = records_[i];
    if (r.image == nullptr) continue;
    // In 64 bits: an offset may move the area beyond the 32-bit range, and
    // then it simply misses the image.
    const int64_t left = std::max<int64_t>(int64_t{area.left} + r.x, 0);
    const int64_t right = std::min<int64_t>(int64_t{area.right} + r.x, r.image->width - 1);
    const int64_t bottom = std::max<int64_t>(int64_t{area.bottom} + r.y, 0);
    const int64_t top = std::min<int64_t>(int64_t{area.top} + r.y, r.image->height - 1);
    if (left > right || bottom > top) {
      empty = true;
      break;
    }
    RECT inImage{static_cast<int32_t>(left), static_cast<int32_t>(top), static_cast<int32_t>(right),
                 static_cast<int32_t>(bottom)};
    empty = !IntersectRect(inImage, r.image->clipRect);
    area = OffsetRect(inImage, -int64_t{r.x}, -int64_t{r.y});
  }
  if (empty) {
    width_ = height_ = 0;
    return false;
  }
  for (uint32_t i = 0; i < imageCount_; ++i) {
    records_[i].x = static_cast<int32_t>(int64_t{records_[i].x} + area.left);
    records_[i].y = static_cast<int32_t>(int64_t{records_[i].y} + area.bottom);
  }
  width_ = static_cast<int32_t>(RectWidth(area));
  height_ = static_cast<int32_t>(RectHeight(area));
  return true;
}

HRESULT WRIPTileParser::Parse(_RS* rs, RIPErrorCodeType* err) {
  auto finish = [err](int code) {
    if (err != nullptr) *err = static_cast<RIPErrorCodeType>(code);
    return code == 0 ? S_OK : E_FAIL;
  };
  if (records_ == nullptr || imageCount_ == 0 || callback_ == nullptr) {
    return finish(RIP_ERR_INVALID_ARGUMENT);
  }
  if (!ClipParseArea()) return finish(RIP_OK);

  const RECT whole{0, height_ - 1, width_ - 1, 0};
  if (threading_ && int64_t{width_} * height_ >= kParallelThreshold && MTGetCPUCount() > 1) {
    RPARSEHALF halves[2] = {{rs, this, whole}, {rs, this, whole}};
    if (width_ <= height_) {
      halves[0].area.top = height_ / 2 - 1;
      halves[1].area.bottom = height_ / 2;
    } else {
      halves[0].area.right = width_ / 2 - 1;
      halves[1].area.left = width_ / 2;
    }
    const MTTASKINFO tasks[2] = {{ParseHalfTask, &halves[0], 1}, {ParseHalfTask, &halves[1], 1}};
    const int result = MTRunTasksEx(2, tasks, rs != nullptr ? rs->progressProc : nullptr,
                                    rs != nullptr ? rs->progressData : 0, MT_FLAG_INTERLEAVED);
    return finish(result == MT_RESULT_OK ? RIP_OK : RIP_ERR_OUT_OF_RANGE);
  }
  const int result = ParseArea(this, rs, whole, 0);
  return finish(result);
}

int ParseArea(WRIPTileParser* parser, _RS* rs, const RECT& area, uint32_t parallelPart) {
  const uint32_t count = parser->imageCount();
  if (count == 0) return RIP_ERR_INVALID_ARGUMENT;
  std::unique_ptr<RTILEPARSERENTRY[]> entries(new (std::nothrow) RTILEPARSERENTRY[count]);
  if (entries == nullptr) return RIP_ERR_OUT_OF_MEMORY;
  auto* info =
      new (std::nothrow) WRIPTileParserCallbackInfo(rs, count, parallelPart, std::move(entries));
  if (info == nullptr) return RIP_ERR_OUT_OF_MEMORY;
  const int result = TileWalk(parser, info).ParseTiles(0, area);
  info->Release();
  return result;
}

RIPErrorCodeType RIPCreateTileParser2(IRIPTileParser** out, unsigned imageCount) {
  if (out == nullptr) return RIP_ERR_INVALID_ARGUMENT;
  *out = nullptr;
  if (imageCount == 0) return RIP_ERR_INVALID_ARGUMENT;
  auto* parser = new (std::nothrow) WRIPTileParser();
  if (parser == nullptr) return RIP_ERR_OUT_OF_MEMORY;
  RIPErrorCodeType err = RIP_OK;
  if (parser->Init(imageCount, &err) != S_OK) {
    parser->Release();
    return err;
  }
  *out = parser;
  return RIP_OK;
}

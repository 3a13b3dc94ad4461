// The image conversion entry: equal formats through the fast blit, the
// dithering render types through their whole-image converters, whole images
// at the origin through OpenCL, everything else tile piece by tile piece.
#include <algorithm>
#include <cstdint>
#include <memory>

#include "convert/convert_internal.h"
#include "core/coord/rect.h"
#include "core/format/pixel_format.h"
#include "qmkrip/blit.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"
#include "qmkrip/render_state.h"
#include "qmkrip/tile_parser.h"


int GetConvertTypeIndex(int imageType, int bitsPerPlane) {
  switch (imageType) {
    case R_IMG_RGB24: return 0;
    case R_IMG_CMYK32: return 1;
    case R_IMG_GRAY8:
    case R_IMG_SPOT8:
    case R_IMG_SOFTMASK: return 2;
    case R_IMG_BW1: return 3;
    case R_IMG_PALETTED:
    case R_IMG_GRAYPAL8: return bitsPerPlane == 8 ? 4 : 6;
    case R_IMG_LAB24: return 5;
    case R_IMG_RGB48: return 7;
    case R_IMG_GRAY16: return 8;
    case R_IMG_FLOAT32: return 9;
    case R_IMG_CMYK64: return 10;
    case R_IMG_RGBA32: return 11;
    case R_IMG_BGRA32: return 12;
    default: return -1;
  }
}

namespace {

// Puts a field back on every path; written only when the value changes.
template <class T>
class FieldOverride {
 public:
  FieldOverride() = default;
  FieldOverride(const FieldOverride&) = delete;
  FieldOverride& operator=(const FieldOverride&) = delete;
  ~FieldOverride() { Restore(); }
  void Set(T* field, T value) {
    if (*field == value) return;
    Restore();
    field_ = field;
    saved_ = *field;
    *field = value;
  }
  void Restore() {
    if (field_) *field_ = saved_;
    field_ = nullptr;
  }

 private:
  T* field_ = nullptr;
  T saved_{};
};

struct ParserRelease {
  void operator()(IRIPTileParser* p) const {
    if (p) p->Release();
  }
};

struct CreatedRS {
  _RS* rs = nullptr;
  CreatedRS() = default;
  CreatedRS(const CreatedRS&) = delete;
  CreatedRS& operator=(const CreatedRS&) = delete;
  ~CreatedRS() {
    if (rs) RIPDestroyRS(rs);
  }
};

bool SameFormat(_RS* rs, _RIMAGE* dst, _RIMAGE* src) {
  return RIPAreImageTypesComparable(dst, src) && dst->bitsPerPlane == src->bitsPerPlane &&
         dst->planes == src->planes && dst->bitsPerPlane % 8 == 0 &&
         // With a render state, RGB into RGB goes the tile road, which reports progress.
         !(dst->type == R_IMG_RGB24 && src->type == R_IMG_RGB24 && rs != nullptr);
}

// The destination rectangle at (dx, dy), w x h, clipped to the destination
// and its clip rectangle and to the source's (shifted by the offset) and its
// clip rectangle; empty when nothing is left or the sizes are not positive.
RECT ClipArea(_RIMAGE* dst, int64_t dx, int64_t dy, _RIMAGE* src, int64_t offsetX, int64_t offsetY,
              int64_t w, int64_t h) {
  if (w < 1 || h < 1) return kEmptyRect;
  const RECT wanted = SaturatedRectFromSize(dx, dy, w, h);
  RECT area = IntersectRects(IntersectRects(wanted, ImageBounds(dst)), dst->clipRect);
  if (IsEmptyRect(area)) return kEmptyRect;
  const RECT window = IntersectRects(ImageBounds(src), src->clipRect);
  if (IsEmptyRect(window)) return kEmptyRect;
  // The source window in destination coordinates, saturated.
  const RECT shifted{SaturateInt32(window.left - offsetX), SaturateInt32(window.top - offsetY),
                     SaturateInt32(window.right - offsetX), SaturateInt32(window.bottom - offsetY)};
  area = IntersectRects(area, shifted);
  return IsEmptyRect(area) ? kEmptyRect : area;
}

int ConvertOnTileRoad(_RS* rs, _RIMAGE* dst, const RECT& area, _RIMAGE* src, int32_t offsetX,
                      int32_t offsetY) {
  IRIPTileParser* raw = nullptr;
  if (RIPCreateTileParser2(&raw, 2) != RIP_OK || !raw) return 0;
  std::unique_ptr<IRIPTileParser, ParserRelease> parser(raw);
  parser->SetWidth(static_cast<int32_t>(RectWidth(area)));
  parser->SetHeight(static_cast<int32_t>(RectHeight(area)));
  parser->SetCallback(ConvertTileCallback);
  parser->SetImage(0, dst);
  parser->SetImageX(0, area.left);
  parser->SetImageY(0, area.bottom);
  parser->SetImage(1, src);
  parser->SetImageX(1, area.left + offsetX);
  parser->SetImageY(1, area.bottom + offsetY);
  parser->SetReadOnly(1, 1);
  // Halves split at any column would both read, change and write the byte
  // holding the seam of a destination narrower than a byte per pixel; and
  // paletted destinations are filled by one thread.
  if (dst->type == R_IMG_PALETTED || BitsPerPixel(dst) < 8) parser->SetThreading(0);
  RIPErrorCodeType err = RIP_OK;
  const HRESULT hr = parser->Parse(rs, &err);
  return hr == S_OK && err == RIP_OK ? 1 : 0;
}

int Convert(_RS* callerRS, _RIMAGE* dst, int64_t dx, int64_t dy, _RIMAGE* src, int64_t sx,
            int64_t sy, int64_t w, int64_t h) {
  if (SameFormat(callerRS, dst, src)) {
    return RIPFastBlit(callerRS, dst, dx, dy, w, h, src, sx, sy) == RIP_OK ? 1 : 0;
  }
  const int srcClass = GetConvertTypeIndex(static_cast<int>(src->type), src->bitsPerPlane);
  const int dstClass = GetConvertTypeIndex(static_cast<int>(dst->type), dst->bitsPerPlane);
  if (srcClass < 0 || dstClass < 0) return 0;

  // A gray image that carries a palette converts as a paletted image.
  FieldOverride<uint32_t> srcType, dstType, renderType;
  if (src->type == R_IMG_GRAY8 && src->palette) srcType.Set(&src->type, uint32_t{R_IMG_PALETTED});
  if (dst->type == R_IMG_GRAY8 && dst->palette) dstType.Set(&dst->type, uint32_t{R_IMG_PALETTED});

  CreatedRS created;
  _RS* rs = callerRS;
  if (!rs) {
    const ColorSystem::ViewProofSettings& view =
        ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr);
    created.rs = RIPCreateRS(ColorSystem::ColorContext::GetActiveColorContext(),
                             view.GetSafeActiveProofSettings());
    if (!created.rs) return 0;
    rs = created.rs;
  }

  const int64_t offsetX = sx - dx, offsetY = sy - dy;
  const ConverterTable* table = nullptr;
  switch (rs->renderType) {
    case R_RENDER_FLOYD_STEINBERG: table = &ConvertTableFloydSteinberg; break;
    case R_RENDER_STUCKI: table = &ConvertTableStucki; break;
    case R_RENDER_JARVIS: table = &ConvertTableJarvis; break;
    case R_RENDER_LOCAL_MEAN: table = &ConvertTableLocalThreshold; break;
    default: break;
  }
  if (table) {
    if (WholeImageConverter converter = (*table)[srcClass][dstClass]) {
      const RECT area = ClipArea(dst, dx, dy, src, offsetX, offsetY, w, h);
      if (IsEmptyRect(area)) return 0;
      return converter(rs, dst, area.left, area.bottom, RectWidth(area), RectHeight(area), src,
                       area.left + offsetX, area.bottom + offsetY);
    }
    renderType.Set(&rs->renderType, uint32_t{R_RENDER_NONE});
  } else if (dx == 0 && dy == 0 && sx == 0 && sy == 0 && w == src->width && h == src->height &&
             OpenCLConvertImage(src, dst)) {
    return 1;
  }

  const RECT area = ClipArea(dst, dx, dy, src, offsetX, offsetY, w, h);
  if (IsEmptyRect(area)) return 1;
  // The clipped area lies inside both images, so the offset fits in 32 bits.
  const auto ox = static_cast<int32_t>(offsetX), oy = static_cast<int32_t>(offsetY);
  return ConvertOnTileRoad(rs, dst, area, src, ox, oy);
}

}  // namespace

int RIPConvertImageToImage(_RS* rs, _RIMAGE* dst, RIPLong dx, RIPLong dy, _RIMAGE* src, RIPLong sx,
                           RIPLong sy, RIPLong w, RIPLong h) {
  // The same image would be locked for reading and writing at once and its
  // rows copied over themselves.
  if (!dst || !src || dst == src) return 0;
  try {
    return Convert(rs, dst, dx, dy, src, sx, sy, w, h);
  } catch (...) { return 0; }
}

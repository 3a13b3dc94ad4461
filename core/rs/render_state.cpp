// Render states: creation from the pool of recycled states, destruction back
// into it, and the accessors.
#include "qmkrip/render_state.h"

#include <new>

#include "core/alloc/alloc.h"
#include "core/coord/axis_map.h"
#include "core/rs/rs_pool.h"
#include "core/services/fill_mode.h"
#include "core/startup/globals.h"
#include "qmkrip/coords.h"
#include "qmkrip/effect_brush.h"
#include "qmkrip/image.h"

using ColorSystem::ColorContext;
using ColorSystem::ProofColorSettings;

namespace {

// Hands out render states with default values, reusing destroyed ones from a fixed set of slots
// before allocating. Creation resets the fields, provides a fill mode and then stores the colour
// context and proof settings. Destruction puts the state into a free slot with its fill mode still
// attached, or frees it when the slots are full. The pool lock guards the slots, not the fields of
// a state in use. The accessors check for a null state first, and the mapping setters keep
// extents, kinds and scale factors in step.
constexpr int kPoolSlots = 10;

// Destroyed render states waiting to be reused, lowest slot first, guarded
// by the render-state pool lock.
struct RenderStatePool {
  // Not owned by the pool, so the lock has to outlive it.
  WCriticalSection& lock;
  _RS* slots[kPoolSlots] = {};
};

RenderStatePool& Pool() {
  // Constructed on the first call, which is also when the lock is fetched.
  static RenderStatePool pool{RenderStatePoolLock()};
  return pool;
}

// Emptying the slot under the lock passes the state to one caller alone. Null means that the pool
// is empty and the caller has to allocate.
_RS* TakePooled() {
  RenderStatePool& pool = Pool();
  WCriticalSectionGuard guard(pool.lock);
  for (_RS*& slot : pool.slots) {
    if (slot != nullptr) {
      _RS* rs = slot;
      slot = nullptr;
      return rs;
    }
  }
  return nullptr;
}

// The pointer is cleared because a pooled state comes through here twice: when it enters the pool
// and again when the pool is destroyed.
void DropEffectBrush(_RS* rs) {
  if (rs->effectBrush != nullptr) {
    RIPDestroyEffectBrush(rs->effectBrush);
    rs->effectBrush = nullptr;
  }
}

void FreeRenderState(_RS* rs) {
  DropEffectBrush(rs);
  RIPDestroyFillMode(rs->fillMode);
  delete rs;
}

// The fill mode of a new render state: no fill, one colour stop at 0. A fill
// mode kept from a pooled render state is reinitialised in place with empty
// start and end colours and a red stop; a new one gets black start and end
// colours and a green stop.
void ProvideFillMode(_RS* rs, bool pooled) {
  // A pooled state can still lack a fill mode, since RIPSetFillMode accepts null; it then gets a
  // new one below.
  if (pooled && rs->fillMode != nullptr) {
    const CLR_COLORSPEC empty;
    const CLR_COLORSPEC red = CLR_COLORSPEC::MakeRGB(255, 0, 0);
    InitFillMode(rs->fillMode, R_FILL_NONE, 1, 1, &red, nullptr, &empty, &empty, 0, 0, 0, 0,
                 nullptr, nullptr, 0);
    return;
  }
  rs->fillMode = AllocateFillMode();
  if (rs->fillMode != nullptr) {
    const CLR_COLORSPEC green = CLR_COLORSPEC::MakeRGB(0, 255, 0);
    InitFillMode(rs->fillMode, R_FILL_NONE, 1, 1, &green, nullptr, nullptr, nullptr, 0, 0, 0, 0,
                 nullptr, nullptr, 0);
  }
}

// Leaves fillMode, colorContext and proofSettings alone; RIPCreateRS deals with those afterwards.
// Overwriting effectBrush loses nothing on a pooled state, whose brush was destroyed when it
// entered the pool.
void SetDefaults(_RS* rs) {
  rs->effectBrush = nullptr;
  rs->bkColor = CLR_COLORSPEC::MakeRGB(0, 0, 200);
  rs->fgColor = CLR_COLORSPEC::MakeRGB(255, 255, 0);
  rs->renderType = 3;
  rs->stretchMode = 1;
  rs->rop = 0;
  rs->aaMode = 0;
  rs->opacity = 255;
  rs->curPos = POINT{0, 0};
  // Extents, kinds and factors describe one mapping and must change together. Here one logical
  // unit equals one device unit on both axes.
  rs->logExtX = rs->logExtY = rs->devExtX = rs->devExtY = 1;
  rs->mapKindX = rs->mapKindY = R_MAPKIND_EQUAL;
  rs->logPerDevX = rs->logPerDevY = rs->devPerLogX = rs->devPerLogY = 1.0;
  rs->logOrigin = POINT{0, 0};
  rs->devOrigin = POINT{0, 0};
  rs->progressProc = nullptr;
  rs->progressData = 0;
  rs->softMaskScan = 1;
  rs->ditherIntensity = 100;
}

const ProofColorSettings* ActiveProofSettings() {
  return ColorSystem::ViewProofSettings::GetActiveViewSettings(nullptr)
      .GetSafeActiveProofSettings();
}

}  // namespace

// ---- Creation and destruction --------------------------------------------------

_RS* RIPCreateRS(const ColorContext& context, const ProofColorSettings* proof) {
  _RS* rs = TakePooled();
  // Tells ProvideFillMode whether the fillMode field may hold a mode from earlier use, as
  // SetDefaults does not write that field.
  const bool pooled = rs != nullptr;
  if (!pooled) {
    rs = RipNew<_RS>();
    if (rs == nullptr) return nullptr;
  }
  SetDefaults(rs);
  ProvideFillMode(rs, pooled);
  // Every fill reads the render state's fill mode: without one there is no
  // render state.
  if (rs->fillMode == nullptr) {
    FreeRenderState(rs);
    return nullptr;
  }
  rs->colorContext = context;
  // Only the pointer is kept, so the settings must stay alive for as long as the state refers to
  // them.
  rs->proofSettings = proof;
  return rs;
}

// The active proof settings are looked up once, at creation; the state keeps that pointer until
// RIPSetProofColorSettings replaces it.
_RS* RIPCreateRS(const ColorContext& context) {
  return RIPCreateRS(context, ActiveProofSettings());
}

_RS* RIPCreateRS() { return RIPCreateRS(ColorContext(), ActiveProofSettings()); }

int RIPDestroyRS(_RS* rs) {
  if (rs == nullptr) return 1;
  RenderStatePool& pool = Pool();
  WCriticalSectionGuard guard(pool.lock);
  // A render state already in the pool stays in its slot: pooling it twice
  // would hand it out twice.
  _RS** slot = nullptr;
  // The whole array is searched before a free slot is chosen. With slot 0 empty and rs in slot 3,
  // a single pass that took the first slot of either kind would store rs a second time.
  for (_RS*& s : pool.slots) {
    if (s == rs) {
      slot = &s;
      break;
    }
  }
  if (slot == nullptr) {
    for (_RS*& s : pool.slots) {
      if (s == nullptr) {
        slot = &s;
        break;
      }
    }
  }
  if (slot != nullptr) {
    *slot = rs;
    // Done while the lock is held, so that TakePooled cannot hand the state out before its brush
    // is gone. The fill mode stays for ProvideFillMode to reuse.
    DropEffectBrush(rs);
    return 1;
  }
  // Every slot holds another state, so this one is freed together with its fill mode.
  FreeRenderState(rs);
  return 1;
}

// Frees only the states waiting in the pool, not those in callers' hands. The slots are left null,
// so a state destroyed later can be pooled again.
void DestroyRenderStatePool() {
  RenderStatePool& pool = Pool();
  WCriticalSectionGuard guard(pool.lock);
  for (_RS*& slot : pool.slots) {
    if (slot != nullptr) {
      FreeRenderState(slot);
      slot = nullptr;
    }
  }
}

// ---- Values --------------------------------------------------------------------

uint32_t RIPGetROP(_RS* rs) { return rs != nullptr ? rs->rop : 42; }

uint32_t RIPSetROP(_RS* rs, uint32_t rop) {
  if (rs == nullptr) return 42;
  const uint32_t old = rs->rop;
  // Only the low 16 bits are kept: 0x12345678 is stored as 0x5678, which is also what the next
  // call returns as the old value.
  rs->rop = rop & 0xFFFFu;
  return old;
}

uint8_t RIPGetOpacity(_RS* rs) { return rs != nullptr ? rs->opacity : 255; }

uint8_t RIPSetOpacity(_RS* rs, uint8_t opacity) {
  if (rs == nullptr) return 255;
  const uint8_t old = rs->opacity;
  rs->opacity = opacity;
  return old;
}

uint8_t RIPGetTransparency(_RS* rs) {
  return rs != nullptr ? static_cast<uint8_t>(255 - rs->opacity) : 0;
}

uint8_t RIPSetTransparency(_RS* rs, uint8_t transparency) {
  if (rs == nullptr) return 0;
  const uint8_t old = static_cast<uint8_t>(255 - rs->opacity);
  // Transparency is stored as its complement: 55 becomes opacity 200, and RIPGetTransparency gives
  // back 255 - 200 = 55.
  rs->opacity = static_cast<uint8_t>(255 - transparency);
  return old;
}

uint32_t RIPGetStretchMode(_RS* rs) { return rs != nullptr ? rs->stretchMode : 0; }

uint32_t RIPSetStretchMode(_RS* rs, uint32_t mode) {
  if (rs == nullptr) return 0;
  const uint32_t old = rs->stretchMode;
  rs->stretchMode = mode;
  return old;
}

uint32_t RIPSetRenderType(_RS* rs, uint32_t renderType) {
  if (rs == nullptr) return 0xFFFFFFFFu;
  const uint32_t old = rs->renderType;
  rs->renderType = renderType;
  return old;
}

int RIPGetDitherIntensity(_RS* rs) { return rs != nullptr ? rs->ditherIntensity : 100; }

int RIPSetDitherIntensity(_RS* rs, int intensity) {
  if (rs == nullptr) return 100;
  const int old = rs->ditherIntensity;
  rs->ditherIntensity = intensity;
  return old;
}

_RFILLMODE* RIPGetFillMode(_RS* rs) { return rs != nullptr ? rs->fillMode : nullptr; }

// The state takes over the new fill mode, which FreeRenderState later destroys or ProvideFillMode
// reinitialises. The old one is not destroyed here and passes to the caller.
_RFILLMODE* RIPSetFillMode(_RS* rs, _RFILLMODE* fillMode) {
  if (rs == nullptr) return nullptr;
  _RFILLMODE* old = rs->fillMode;
  rs->fillMode = fillMode;
  return old;
}

const ColorContext& RIPGetColorContext(_RS* rs) {
  return rs != nullptr ? rs->colorContext.Resolve() : ColorContext::GetActiveColorContext();
}

void RIPSetColorContext(_RS* rs, const ColorContext& context) {
  if (rs != nullptr) rs->colorContext = context;
}

const ProofColorSettings* RIPGetProofColorSettings(_RS* rs) {
  return rs != nullptr ? rs->proofSettings : nullptr;
}

void RIPSetProofColorSettings(_RS* rs, const ProofColorSettings* proof) {
  if (rs != nullptr) rs->proofSettings = proof;
}

// ---- Colours and points --------------------------------------------------------

namespace {

// Swaps in the new value and hands back the old one; `old` and `value` may
// be the same object, and either may be missing.
template <typename T>
void Exchange(T* old, T& field, const T* value) {
  // The copy and the order of the writes make aliasing work. With the field at 1 and both pointers
  // on an object holding 2, the field becomes 2 before the object is overwritten with 1.
  const T previous = field;
  if (value != nullptr) field = *value;
  if (old != nullptr) *old = previous;
}

// A null color with a valid state only reads the current colour. Without a state, the given colour
// is echoed into `old`.
void SetColor(CLR_COLORSPEC* old, _RS* rs, CLR_COLORSPEC _RS::*field, const CLR_COLORSPEC* color) {
  if (rs != nullptr) {
    Exchange(old, rs->*field, color);
  } else if (old != nullptr && color != nullptr) {
    *old = *color;
  }
}

// Unlike SetColor, a null origin makes this do nothing at all, so `old` is not written either.
void SetOrigin(POINT* old, _RS* rs, POINT _RS::*field, const POINT* origin) {
  if (rs != nullptr && origin != nullptr) Exchange(old, rs->*field, origin);
}

}  // namespace

void RIPSetBackgroundClr(CLR_COLORSPEC* old, _RS* rs, const CLR_COLORSPEC* color) {
  SetColor(old, rs, &_RS::bkColor, color);
}

void RIPSetForegroundClr(CLR_COLORSPEC* old, _RS* rs, const CLR_COLORSPEC* color) {
  SetColor(old, rs, &_RS::fgColor, color);
}

void RIPGetBackgroundClr(CLR_COLORSPEC* out, _RS* rs) {
  if (out != nullptr && rs != nullptr) *out = rs->bkColor;
}

void RIPGetForegroundClr(CLR_COLORSPEC* out, _RS* rs) {
  if (out != nullptr && rs != nullptr) *out = rs->fgColor;
}

void RIPSetLogOriginPoint(POINT* old, _RS* rs, const POINT* origin) {
  SetOrigin(old, rs, &_RS::logOrigin, origin);
}

void RIPSetDevOriginPoint(POINT* old, _RS* rs, const POINT* origin) {
  SetOrigin(old, rs, &_RS::devOrigin, origin);
}

void RIPGetLogOriginPoint(POINT* out, _RS* rs) {
  if (out != nullptr && rs != nullptr) *out = rs->logOrigin;
}

void RIPGetDevOriginPoint(POINT* out, _RS* rs) {
  if (out != nullptr && rs != nullptr) *out = rs->devOrigin;
}

int RIPSetCurrentPosition(_RS* rs, const POINT* position) {
  if (rs == nullptr || position == nullptr) return 0;
  // The position is converted on the way in here and converted back in RIPGetCurrentPosition, each
  // time with the mapping then in force. A change of mapping in between can therefore change the
  // point that is read back.
  RIPLogPtToDevPt(&rs->curPos, rs, position);
  return 1;
}

void RIPGetCurrentPosition(POINT* out, _RS* rs) {
  if (out != nullptr && rs != nullptr) RIPDevPtToLogPt(out, rs, &rs->curPos);
}

// ---- Map mode ------------------------------------------------------------------

int RIPSetMapMode(_RS* rs, RIPLong logX, RIPLong logY, RIPLong devX, RIPLong devY) {
  if (rs == nullptr) return 0;
  rs->logExtX = logX;
  rs->logExtY = logY;
  rs->devExtX = devX;
  rs->devExtY = devY;
  const AxisMapping x = MapKindForExtents(logX, devX);
  const AxisMapping y = MapKindForExtents(logY, devY);
  rs->mapKindX = x.kind;
  rs->logPerDevX = x.logPerDev;
  rs->devPerLogX = x.devPerLog;
  rs->mapKindY = y.kind;
  rs->logPerDevY = y.logPerDev;
  rs->devPerLogY = y.devPerLog;
  // The new mapping has been stored even when an axis is degenerate; the 0 reports that but does
  // not restore the previous mapping.
  return x.kind != R_MAPKIND_DEGENERATE && y.kind != R_MAPKIND_DEGENERATE ? 1 : 0;
}

void RIPGetMapMode(_RS* rs, RIPLong* logX, RIPLong* logY, RIPLong* devX, RIPLong* devY) {
  if (rs == nullptr) return;
  if (logX != nullptr) *logX = rs->logExtX;
  if (logY != nullptr) *logY = rs->logExtY;
  if (devX != nullptr) *devX = rs->devExtX;
  if (devY != nullptr) *devY = rs->devExtY;
}

namespace {

// The inclusive size, with sign, of the span from `low` to `high`.
int32_t SignedExtent(int32_t low, int32_t high) {
  // Both ends count: 0 to 99 gives 100, 99 to 0 gives -100, and equal ends give 1.
  const int64_t d = static_cast<int64_t>(high) - low;
  return static_cast<int32_t>(d >= 0 ? d + 1 : d - 1);
}

}  // namespace

void RIPSetContextMap(_RS* rs, const RECT* device, const RECT* logical, int flag) {
  if (rs == nullptr || device == nullptr || logical == nullptr) return;
  // Heights run from bottom to top, so a rectangle with top 0 and bottom 99 gets -100. Equal edges
  // would give +1, opposite in sign to such a rectangle; a nonzero flag makes that case -1.
  const int32_t logY = logical->top == logical->bottom && flag != 0
                           ? -1
                           : SignedExtent(logical->bottom, logical->top);
  RIPSetMapMode(rs, SignedExtent(logical->left, logical->right), logY,
                SignedExtent(device->left, device->right),
                SignedExtent(device->bottom, device->top));
  // The left and bottom edges form the paired origins, matching the extents, which start at those
  // edges.
  rs->devOrigin = POINT{device->left, device->bottom};
  rs->logOrigin = POINT{logical->left, logical->bottom};
}

int RIPCopyMappingMode(_RS* destination, _RS* source) {
  if (destination == nullptr || source == nullptr) return 0;
  // Kinds and factors are recomputed from the source's extents rather than copied. The current
  // position is not carried over.
  RIPSetMapMode(destination, source->logExtX, source->logExtY, source->devExtX, source->devExtY);
  destination->logOrigin = source->logOrigin;
  destination->devOrigin = source->devOrigin;
  return 1;
}

int RIPImageFill(_RS* rs, _RIMAGE* image) {
  // The fill mode is checked as well because RIPSetFillMode may have stored null since creation.
  if (rs == nullptr || rs->fillMode == nullptr) return 0;
  if (image == nullptr) return 0;
  return FillRectWithFillMode(rs, image, 0, 0, image->width, image->height);
}

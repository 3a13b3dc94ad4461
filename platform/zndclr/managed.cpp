// Colour management through LittleCMS (see managed.h).
#include "platform/zndclr/managed.h"

#include <lcms2.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <new>
#include <tuple>

#include "platform/zndclr/engine.h"

namespace zndclr {
namespace {

using CS = CLR_COLORSPEC;
using ColorSystem::ColorModel;

// How a packed pixel type reaches LittleCMS.
struct PixelFormat {
  uint16_t type;
  cmsUInt32Number format;
  ColorModel model;
  uint8_t bytes;
  int8_t alpha;  // offset of the alpha byte, -1 without alpha
};

// A row's position is the index that FormatIndex returns and that ManagedColour uses for its table
// of transforms, which grows with this one. Types that share a LittleCMS format, such as kTypeCMYK
// and kTypeCMYK255, still have separate rows and so separate transforms.
constexpr PixelFormat kFormats[] = {
    {CS::kTypeCMYK, TYPE_CMYK_8, ColorSystem::kColorModelCMYK, 4, -1},
    {CS::kTypeCMYK255, TYPE_CMYK_8, ColorSystem::kColorModelCMYK, 4, -1},
    {CS::kTypeRGB, TYPE_BGR_8, ColorSystem::kColorModelRGB, 3, -1},
    {CS::kTypeGray, TYPE_GRAY_8, ColorSystem::kColorModelGray, 1, -1},
    {CS::kTypeLab, TYPE_Lab_8, ColorSystem::kColorModelLab, 3, -1},
    {CS::kTypeLab255, TYPE_Lab_8, ColorSystem::kColorModelLab, 3, -1},
    {CS::kTypeRGB48, TYPE_BGR_16, ColorSystem::kColorModelRGB, 6, -1},
    {CS::kTypeGray16, TYPE_GRAY_16, ColorSystem::kColorModelGray, 2, -1},
    {CS::kTypeRGBA, TYPE_RGBA_8, ColorSystem::kColorModelRGB, 4, 3},
    {CS::kTypeBGRA, TYPE_BGRA_8, ColorSystem::kColorModelRGB, 4, 3},
    {CS::kTypeCMYK64, TYPE_CMYK_16, ColorSystem::kColorModelCMYK, 8, -1},
};
constexpr int kFormatCount = int(std::size(kFormats));

int FormatIndex(uint16_t type) {
  for (int i = 0; i < kFormatCount; ++i)
    if (kFormats[i].type == type) return i;
  return -1;
}

// The slot is the enum value itself, so the four accepted models must keep the values 0 to 3: they
// index arrays of four, and the ManagedColour constructor casts 0 to 3 back to models. On false
// `slot` is left unset.
bool SlotOf(ColorModel model, int& slot) {
  switch (model) {
    case ColorSystem::kColorModelRGB:
    case ColorSystem::kColorModelCMYK:
    case ColorSystem::kColorModelGray:
    case ColorSystem::kColorModelLab: slot = int(model); return true;
    default: return false;
  }
}

cmsColorSpaceSignature SpaceOf(ColorModel model) {
  switch (model) {
    case ColorSystem::kColorModelCMYK: return cmsSigCmykData;
    case ColorSystem::kColorModelGray: return cmsSigGrayData;
    case ColorSystem::kColorModelLab: return cmsSigLabData;
    default: return cmsSigRgbData;
  }
}

// Errors of a LittleCMS context are counted by its engine (user data), or
// dropped for the short-lived contexts that read and make profiles; they
// never reach standard error.
void CountError(cmsContext id, cmsUInt32Number /*code*/, const char* /*text*/);

// A LittleCMS context that keeps quiet, for reading and making profiles.
struct QuietContext {
  cmsContext id = cmsCreateContext(nullptr, nullptr);
  QuietContext() {
    if (id) cmsSetLogErrorHandlerTHR(id, CountError);
  }
  ~QuietContext() {
    if (id) cmsDeleteContext(id);
  }
  QuietContext(const QuietContext&) = delete;
  QuietContext& operator=(const QuietContext&) = delete;
};

// Takes over `profile`: past the null check it is closed even when memory runs out, since the
// catch comes before the close. The first cmsSaveProfileToMem, given no buffer, only reports the
// size; the second fills the bytes.
std::shared_ptr<const IccProfile> SaveProfile(cmsHPROFILE profile, ColorModel model) {
  if (!profile) return nullptr;
  std::shared_ptr<const IccProfile> result;
  cmsUInt32Number size = 0;
  try {
    if (cmsGetColorSpace(profile) == SpaceOf(model) &&
        cmsSaveProfileToMem(profile, nullptr, &size) && size > 0) {
      auto icc = std::make_shared<IccProfile>();
      icc->bytes.resize(size);
      icc->model = model;
      if (cmsSaveProfileToMem(profile, icc->bytes.data(), &size)) {
        icc->bytes.resize(size);
        result = std::move(icc);
      }
    }
  } catch (const std::bad_alloc&) { result = nullptr; }
  cmsCloseProfile(profile);
  return result;
}

// Ids are not reused, unlike addresses, so a transform cached for a destroyed engine cannot be
// taken for that of a new one at the same address. Relaxed order is enough because only uniqueness
// matters.
uint64_t NextEngineId() {
  static std::atomic<uint64_t> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

class ManagedColour {
 public:
  // The LittleCMS context keeps this object's address as its user data, so the object must not
  // move. The error handler is set before the profiles are opened, so errors from opening them are
  // counted too.
  explicit ManagedColour(const ColorSystem::ColorContextSettings& settings)
      : m_id(NextEngineId()),
        m_cms(cmsCreateContext(nullptr, this)),
        m_intent(cmsUInt32Number(settings.renderingIntent)),
        m_flags(cmsFLAGS_NOCACHE |
                (settings.blackPointCompensation ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0)) {
    if (m_cms) cmsSetLogErrorHandlerTHR(m_cms, CountError);
    for (int m = 0; m < 4; ++m) {
      // The bytes are kept beside the opened profile because another engine reopens them in its
      // own context when it converts from this one. A profile that LittleCMS cannot open leaves
      // its m_profiles entry null while HasProfile still says true, so conversions fail instead of
      // falling back to the formulas.
      m_icc[m] = ColorAccess::Icc(settings.GetICCProfile(ColorModel(m)));
      if (m_icc[m] && m_cms)
        m_profiles[m] = cmsOpenProfileFromMemTHR(m_cms, m_icc[m]->bytes.data(),
                                                 cmsUInt32Number(m_icc[m]->bytes.size()));
    }
    // An intent other than the four of ICC profiles makes no transform.
    m_badIntent = settings.renderingIntent < 0 || settings.renderingIntent > 3;
  }

  ~ManagedColour() {
    // Transforms and profiles live in m_cms, so the context goes last. Relaxed loads are enough
    // since no other thread may still use the engine here.
    for (auto& row : m_own)
      for (Slot& slot : row)
        if (void* t = slot.transform.load(std::memory_order_relaxed)) cmsDeleteTransform(t);
    for (auto& [key, t] : m_foreign)
      if (t) cmsDeleteTransform(t);
    for (cmsHPROFILE p : m_profiles)
      if (p) cmsCloseProfile(p);
    if (m_cms) cmsDeleteContext(m_cms);
  }

  ManagedColour(const ManagedColour&) = delete;
  ManagedColour& operator=(const ManagedColour&) = delete;

  bool HasProfile(ColorModel model) const {
    int slot;
    return SlotOf(model, slot) && m_icc[slot] != nullptr;
  }

  void NoteError() { m_errors.fetch_add(1, std::memory_order_relaxed); }

  // The transform from format `s` under the profiles of `source` into format
  // `d` under this engine's; null when LittleCMS cannot make it.
  cmsHTRANSFORM Transform(const ManagedColour& source, int s, int d) {
    if (&source != this) return ForeignTransform(source, s, d);
    Slot& slot = m_own[s][d];
    // Fast path without the lock: the acquire load pairs with the release store below, so a thread
    // that sees the pointer also sees the finished transform.
    if (void* t = slot.transform.load(std::memory_order_acquire)) return t;
    if (slot.failed.load(std::memory_order_acquire)) return nullptr;
    const std::lock_guard<std::mutex> lock(m_lock);
    // Another thread may have made the transform, or failed to, between the checks above and
    // taking the lock; without this second look it would be made twice and one copy lost.
    if (void* t = slot.transform.load(std::memory_order_acquire)) return t;
    if (slot.failed.load(std::memory_order_relaxed)) return nullptr;
    cmsHTRANSFORM t = Make(m_profiles[int(kFormats[s].model)], s, d);
    if (t)
      slot.transform.store(t, std::memory_order_release);
    else
      slot.failed.store(true, std::memory_order_release);
    return t;
  }

 private:
  // Null and not failed means not tried yet. At most one of the two is set, under the lock, and it
  // is not reset, so a pair that failed is not tried again.
  struct Slot {
    std::atomic<void*> transform{nullptr};
    std::atomic<bool> failed{false};
  };

  // Both callers hold m_lock. `input` must be open in m_cms, as the output profile is; a null one
  // means that the profile is missing or could not be opened.
  cmsHTRANSFORM Make(cmsHPROFILE input, int s, int d) {
    const cmsHPROFILE output = m_profiles[int(kFormats[d].model)];
    if (!m_cms || !input || !output || m_badIntent) return nullptr;
    // Both ends belong to different models, so at most one has alpha: it is
    // dropped from a source and set to 255 in a destination afterwards.
    return cmsCreateTransformTHR(m_cms, input, kFormats[s].format, output, kFormats[d].format,
                                 m_intent, m_flags);
  }

  // Transforms from another context's profile, which is opened in this
  // engine's LittleCMS context for the making only. Looked up under the lock.
  cmsHTRANSFORM ForeignTransform(const ManagedColour& source, int s, int d) {
    // Even a hit needs the lock, because std::map must not be read while another thread inserts.
    // Only this engine's lock is taken, so two engines converting into each other cannot deadlock;
    // the source's m_icc needs none, as it is written only in the constructor.
    const std::lock_guard<std::mutex> lock(m_lock);
    const auto key = std::make_tuple(source.m_id, s, d);
    if (const auto it = m_foreign.find(key); it != m_foreign.end()) return it->second;
    cmsHTRANSFORM t = nullptr;
    const IccProfile* icc = source.m_icc[int(kFormats[s].model)].get();
    if (icc && m_cms) {
      cmsHPROFILE input =
          cmsOpenProfileFromMemTHR(m_cms, icc->bytes.data(), cmsUInt32Number(icc->bytes.size()));
      if (input) {
        t = Make(input, s, d);
        // A finished transform no longer needs the profiles it was made from.
        cmsCloseProfile(input);
      }
    }
    m_foreign.emplace(key, t);
    return t;
  }

  const uint64_t m_id;
  cmsContext m_cms;
  const cmsUInt32Number m_intent;
  const cmsUInt32Number m_flags;
  bool m_badIntent = false;
  std::shared_ptr<const IccProfile> m_icc[4];
  cmsHPROFILE m_profiles[4] = {};
  std::mutex m_lock;
  Slot m_own[kFormatCount][kFormatCount];
  std::map<std::tuple<uint64_t, int, int>, cmsHTRANSFORM> m_foreign;
  std::atomic<uint32_t> m_errors{0};
};

namespace {

void CountError(cmsContext id, cmsUInt32Number /*code*/, const char* /*text*/) {
  if (auto* engine = static_cast<ManagedColour*>(cmsGetContextUserData(id))) engine->NoteError();
}

// Sets the alpha bytes of `count` pixels of a format with alpha to 255.
void FillAlpha(uint8_t* dst, const PixelFormat& f, int32_t count) {
  for (int32_t i = 0; i < count; ++i) dst[ptrdiff_t(i) * f.bytes + f.alpha] = 255;
}

// One row whose destination overlaps its source: chunks of the source are
// copied aside first, back to front when the destination pixels are wider
// (so that no source pixel is covered before it is read), else front to back.
void ConvertOverlappingRow(cmsHTRANSFORM t, const uint8_t* src, const PixelFormat& sf, uint8_t* dst,
                           const PixelFormat& df, int32_t width, bool fillAlpha) {
  alignas(16) uint8_t scratch[4096];
  // Whole pixels only: 3-byte pixels give 1365 to a chunk and leave one scratch byte unused. A row
  // of 3000 then takes (3000 + 1364) / 1365 = 3 chunks, the last with 3000 - 2730 = 270 pixels.
  const int32_t chunk = int32_t(sizeof scratch / sf.bytes);
  const int32_t chunks = (width + chunk - 1) / chunk;
  for (int32_t k = 0; k < chunks; ++k) {
    // Going from 3 to 4 bytes in place, chunk 0 writes bytes 0 to 5459 while the source of chunk 1
    // starts at byte 4095, so chunk 1 has to be read first. The direction follows from the pixel
    // sizes alone, which fits rows that start at the same address.
    const int32_t p = df.bytes > sf.bytes ? chunks - 1 - k : k;
    const int32_t first = p * chunk, n = std::min(chunk, width - first);
    std::memcpy(scratch, src + ptrdiff_t(first) * sf.bytes, size_t(n) * sf.bytes);
    uint8_t* out = dst + ptrdiff_t(first) * df.bytes;
    cmsDoTransform(t, scratch, out, cmsUInt32Number(n));
    if (fillAlpha) FillAlpha(out, df, n);
  }
}

// The address range [lo, hi) of a block of rows.
void Span(const uint8_t* first, ptrdiff_t stride, int32_t height, size_t rowBytes, uintptr_t& lo,
          uintptr_t& hi) {
  // A negative stride puts the last row lowest: 3 rows of 90 bytes from address 1000 with stride
  // -100 give [800, 1090). The height must be at least 1; ConvertBlock returns earlier for less.
  const uintptr_t a = reinterpret_cast<uintptr_t>(first);
  const uintptr_t b = reinterpret_cast<uintptr_t>(first + stride * (height - 1));
  lo = std::min(a, b);
  hi = std::max(a, b) + rowBytes;
}

}  // namespace

std::shared_ptr<const IccProfile> ReadIccProfile(ColorModel model, const void* data,
                                                 size_t size) try {
  int slot;
  if (!SlotOf(model, slot) || !data || size == 0 || size > 0x7FFFFFFFu) return nullptr;
  const QuietContext cms;
  if (!cms.id) return nullptr;
  cmsHPROFILE profile = cmsOpenProfileFromMemTHR(cms.id, data, cmsUInt32Number(size));
  if (!profile) return nullptr;
  const bool fits = cmsGetColorSpace(profile) == SpaceOf(model);
  cmsCloseProfile(profile);
  if (!fits) return nullptr;
  auto icc = std::make_shared<IccProfile>();
  icc->bytes.assign(static_cast<const uint8_t*>(data), static_cast<const uint8_t*>(data) + size);
  icc->model = model;
  return icc;
} catch (...) {
  return nullptr;  // no memory for the copy: the profile is not taken
}

std::shared_ptr<const IccProfile> MakeBuiltinProfile(ColorModel model,
                                                     ColorSystem::BuiltinProfile which) try {
  const QuietContext cms;
  if (!cms.id) return nullptr;
  switch (which) {
    case ColorSystem::BuiltinProfile::kSRGB:
      if (model != ColorSystem::kColorModelRGB) return nullptr;
      return SaveProfile(cmsCreate_sRGBProfileTHR(cms.id), model);
    case ColorSystem::BuiltinProfile::kGray22: {
      if (model != ColorSystem::kColorModelGray) return nullptr;
      cmsToneCurve* curve = cmsBuildGamma(cms.id, 2.2);
      if (!curve) return nullptr;
      cmsHPROFILE p = cmsCreateGrayProfileTHR(cms.id, cmsD50_xyY(), curve);
      // The gray profile holds its own copy of the curve, so this one can go. A null `p` is left
      // to SaveProfile, which accepts it.
      cmsFreeToneCurve(curve);
      return SaveProfile(p, model);
    }
    case ColorSystem::BuiltinProfile::kLabD50:
      if (model != ColorSystem::kColorModelLab) return nullptr;
      return SaveProfile(cmsCreateLab4ProfileTHR(cms.id, nullptr), model);
  }
  return nullptr;
} catch (...) { return nullptr; }

std::shared_ptr<ManagedColour> MakeManagedColour(
    const ColorSystem::ColorContextSettings& settings) {
  if (!settings.HasICCProfiles()) return nullptr;
  return std::make_shared<ManagedColour>(settings);
}

namespace {

Managed ConvertBlock(const ColorSystem::ColorContext& source,
                     const ColorSystem::ColorContext& destination, const uint8_t* src,
                     uint16_t srcType, ptrdiff_t srcStride, uint8_t* dst, uint16_t dstType,
                     ptrdiff_t dstStride, int32_t width, int32_t height) {
  const int s = FormatIndex(srcType), d = FormatIndex(dstType);
  if (s < 0 || d < 0) return Managed::kNotManaged;
  const PixelFormat& sf = kFormats[s];
  const PixelFormat& df = kFormats[d];
  ManagedColour* from = ColorAccess::Engine(source);
  ManagedColour* into = ColorAccess::Engine(destination);
  if (sf.model == df.model || !from || !into || !from->HasProfile(sf.model) ||
      !into->HasProfile(df.model))
    return Managed::kNotManaged;
  // The destination's engine makes and owns the transform, so its rendering intent and black point
  // setting apply, not the source's. This comes before the size test, so an impossible conversion
  // reports kFailed even for an empty block.
  cmsHTRANSFORM t = into->Transform(*from, s, d);
  if (!t) return Managed::kFailed;
  if (width <= 0 || height <= 0) return Managed::kDone;

  const bool fillAlpha = df.alpha >= 0 && sf.alpha < 0;
  const size_t srcRow = size_t(width) * sf.bytes, dstRow = size_t(width) * df.bytes;
  uintptr_t slo, shi, dlo, dhi;
  Span(src, srcStride, height, srcRow, slo, shi);
  Span(dst, dstStride, height, dstRow, dlo, dhi);
  // Two half-open ranges meet when each starts before the other ends; blocks that merely touch do
  // not count. Rows interleaved in one buffer do count, though they share no byte, and only pay
  // for the extra copying.
  if (slo < dhi && dlo < shi) {
    for (int32_t k = 0; k < height; ++k)
      ConvertOverlappingRow(t, src + k * srcStride, sf, dst + k * dstStride, df, width, fillAlpha);
    return Managed::kDone;
  }
  // cmsDoTransformLineStride takes strides as unsigned 32-bit numbers, so bottom-up blocks with a
  // negative stride and blocks with very long strides go row by row.
  if (srcStride > 0 && dstStride > 0 && srcStride <= 0x7FFFFFFF && dstStride <= 0x7FFFFFFF) {
    cmsDoTransformLineStride(t, src, dst, cmsUInt32Number(width), cmsUInt32Number(height),
                             cmsUInt32Number(srcStride), cmsUInt32Number(dstStride), 0, 0);
  } else {
    for (int32_t k = 0; k < height; ++k)
      cmsDoTransform(t, src + k * srcStride, dst + k * dstStride, cmsUInt32Number(width));
  }
  // Without its copy-alpha flag LittleCMS leaves the destination's extra channel untouched, so the
  // alpha bytes are set here.
  if (fillAlpha)
    for (int32_t k = 0; k < height; ++k) FillAlpha(dst + k * dstStride, df, width);
  return Managed::kDone;
}

}  // namespace

Managed ManagedRasterLines(const ColorSystem::ColorContext& source,
                           const ColorSystem::ColorContext& destination, const uint8_t* src,
                           uint16_t srcType, ptrdiff_t srcStride, uint8_t* dst, uint16_t dstType,
                           ptrdiff_t dstStride, int32_t width, int32_t height) {
  // Converters run inside worker threads, where an exception would end the
  // process: a transform that cannot be kept (no memory) fails the call.
  try {
    return ConvertBlock(source, destination, src, srcType, srcStride, dst, dstType, dstStride,
                        width, height);
  } catch (...) { return Managed::kFailed; }
}

}  // namespace zndclr

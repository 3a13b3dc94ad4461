// Colour contexts and proof settings.
#include <cstdio>
#include <new>
#include <vector>

#include "platform/zndclr/engine.h"
#include "platform/zndclr/managed.h"
#include "platform/zndclr/zndclr.h"

namespace ColorSystem {
namespace {

// The settings of the shared contexts: profiles for the four colour models
// of images, no blending profile.
ColorContextSettings SharedSettings() {
  ColorContextSettings s;
  // Bit n stands for the colour model with value n, which is how GetColorProfile tests the mask.
  s.profileModels =
      1u << kColorModelRGB | 1u << kColorModelCMYK | 1u << kColorModelGray | 1u << kColorModelLab;
  return s;
}

// Guards the use of a model as an index into m_icc, so the methods below call it before touching a
// slot.
bool IccSlot(ColorModel model) {
  return model == kColorModelRGB || model == kColorModelCMYK || model == kColorModelGray ||
         model == kColorModelLab;
}

// Profile files larger than this are not read (ICC profiles of presses are a
// few megabytes at most).
constexpr long kMaxProfileFileBytes = 64l << 20;

}  // namespace

// The bytes belong to the shared ICC object, so the pointer is good only while some profile still
// holds that object. Without one the data is null and the size 0.
const uint8_t* ColorProfile::GetICCData() const { return m_icc ? m_icc->bytes.data() : nullptr; }

size_t ColorProfile::GetICCSize() const { return m_icc ? m_icc->bytes.size() : 0; }

// Empty data clears the slot and counts as success. Data that cannot be read as a profile returns
// false and leaves the previous one in place.
bool ColorContextSettings::SetSlot(ColorModel model, const void* data, size_t size) {
  if (!IccSlot(model)) return false;
  if (!data || size == 0) {
    ClearProfile(model);
    return true;
  }
  std::shared_ptr<const zndclr::IccProfile> icc = zndclr::ReadIccProfile(model, data, size);
  if (!icc) return false;
  ColorProfile& slot = m_icc[model];
  // Starting from a fresh profile sets the model and drops whatever the slot held before the new
  // ICC data goes in.
  slot = ColorProfile(model);
  slot.m_icc = std::move(icc);
  return true;
}

bool ColorContextSettings::SetProfileFromMemory(ColorModel model, const void* data, size_t size) {
  return SetSlot(model, data, size);
}

bool ColorContextSettings::SetProfileFromFile(ColorModel model, const char* path) {
  if (!IccSlot(model) || !path) return false;
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return false;
  std::vector<uint8_t> bytes;
  bool read = std::fseek(file, 0, SEEK_END) == 0;
  // The size is the position after seeking to the end; a failed seek gives -1, which the range
  // check below also rejects.
  const long size = read ? std::ftell(file) : -1;
  // An empty file fails here. Passed on to SetSlot, its zero size would clear the slot and report
  // success.
  read = read && size > 0 && size <= kMaxProfileFileBytes && std::fseek(file, 0, SEEK_SET) == 0;
  if (read) {
    try {
      bytes.resize(size_t(size));
      read = std::fread(bytes.data(), 1, bytes.size(), file) == bytes.size();
    } catch (const std::bad_alloc&) { read = false; }
  }
  std::fclose(file);
  return read && SetSlot(model, bytes.data(), bytes.size());
}

// Replaces the slot only once the built-in profile has been made, so a failure keeps the old one.
bool ColorContextSettings::SetBuiltinProfile(ColorModel model, BuiltinProfile profile) {
  if (!IccSlot(model)) return false;
  std::shared_ptr<const zndclr::IccProfile> icc = zndclr::MakeBuiltinProfile(model, profile);
  if (!icc) return false;
  ColorProfile& slot = m_icc[model];
  slot = ColorProfile(model);
  slot.m_icc = std::move(icc);
  return true;
}

void ColorContextSettings::ClearProfile(ColorModel model) {
  if (IccSlot(model)) m_icc[model] = ColorProfile();
}

// Other models get an empty profile instead of an out-of-range read.
ColorProfile ColorContextSettings::GetICCProfile(ColorModel model) const {
  return IccSlot(model) ? m_icc[model] : ColorProfile();
}

bool ColorContextSettings::HasICCProfiles() const {
  for (const ColorProfile& p : m_icc)
    if (p.IsICC()) return true;
  return false;
}

ColorContext::ColorContext(const ColorContextSettings& settings)
    : m_settings(settings), m_valid(true), m_managed(zndclr::MakeManagedColour(settings)) {}

// An ICC profile set for the model wins. Failing that, a model whose bit is set in profileModels
// gets a profile that carries just the model, and others get an empty one.
ColorProfile ColorContext::GetColorProfile(ColorModel model) const {
  ColorProfile icc = m_settings.GetICCProfile(model);
  if (icc.IsICC()) return icc;
  // Shifting a 32-bit value by 32 or more, or by a negative count, is undefined, so such models
  // get no bit at all.
  const uint32_t bit = model >= 0 && model < 32 ? 1u << model : 0;
  return m_settings.profileModels & bit ? ColorProfile(model) : ColorProfile();
}

ColorProfile ColorContext::GetBlendingColorProfile() const { return m_settings.blendingProfile; }

ColorModel ColorContext::GetBlendingColorModel() const {
  return m_settings.blendingProfile.GetColorModel();
}

const ColorContext& ColorContext::GetActiveColorContext() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  // The three getters use equal settings but return distinct objects, so comparing addresses does
  // not show whether contexts are equivalent.
  static const ColorContext context(SharedSettings());
  return context;
}

const ColorContext& ColorContext::GetApplicationDefaultColorContext() {
  static const ColorContext context(SharedSettings());
  return context;
}

// The display number is ignored; every display gets the same context.
const ColorContext& ColorContext::GetDisplayColorContext(int32_t /*display*/) {
  static const ColorContext context(SharedSettings());
  return context;
}

// All documents share one default-constructed settings object.
const ViewProofSettings& ViewProofSettings::GetActiveViewSettings(const void* /*document*/) {
  static const ViewProofSettings settings;
  return settings;
}

// Points into this object, so it is never null but lasts only as long as the settings do.
const ProofColorSettings* ViewProofSettings::GetSafeActiveProofSettings() const { return &m_proof; }

}  // namespace ColorSystem

// Colour contexts and proof settings.
#include "platform/zndclr/zndclr.h"

namespace ColorSystem {
namespace {

// The settings of the shared contexts: profiles for the four colour models
// of images, no blending profile.
ColorContextSettings SharedSettings() {
  ColorContextSettings s;
  s.profileModels =
      1u << kColorModelRGB | 1u << kColorModelCMYK | 1u << kColorModelGray | 1u << kColorModelLab;
  return s;
}

}  // namespace

ColorContext::ColorContext(const ColorContextSettings& settings)
    : m_settings(settings), m_valid(true) {}

ColorProfile ColorContext::GetColorProfile(ColorModel model) const {
  const uint32_t bit = model >= 0 && model < 32 ? 1u << model : 0;
  return m_settings.profileModels & bit ? ColorProfile(model) : ColorProfile();
}

ColorProfile ColorContext::GetBlendingColorProfile() const { return m_settings.blendingProfile; }

ColorModel ColorContext::GetBlendingColorModel() const {
  return m_settings.blendingProfile.GetColorModel();
}

const ColorContext& ColorContext::GetActiveColorContext() {
  static const ColorContext context(SharedSettings());
  return context;
}

const ColorContext& ColorContext::GetApplicationDefaultColorContext() {
  static const ColorContext context(SharedSettings());
  return context;
}

const ColorContext& ColorContext::GetDisplayColorContext(int32_t /*display*/) {
  static const ColorContext context(SharedSettings());
  return context;
}

const ViewProofSettings& ViewProofSettings::GetActiveViewSettings(const void* /*document*/) {
  static const ViewProofSettings settings;
  return settings;
}

const ProofColorSettings* ViewProofSettings::GetSafeActiveProofSettings() const { return &m_proof; }

}  // namespace ColorSystem

// Colour contexts, proof settings and the model-to-type mapping.
#include <gtest/gtest.h>

#include "platform/zndclr/zndclr.h"

namespace {

using namespace ColorSystem;

// Emptiness shows as a null pointer conversion and must survive copying, because Resolve() relies
// on it to swap in the active context.
TEST(ColorContext, DefaultIsEmptyAndTheSharedOnesAreNot) {
  const ColorContext empty;
  EXPECT_EQ(static_cast<const ColorContext*>(empty), nullptr);
  EXPECT_TRUE(empty.IsEmpty());
  const ColorContext copy(empty);
  EXPECT_EQ(static_cast<const ColorContext*>(copy), nullptr);
  // Addresses are compared, so Resolve() has to return the shared object itself, not an equal
  // copy.
  EXPECT_EQ(&empty.Resolve(), &ColorContext::GetActiveColorContext());

  for (const ColorContext* shared :
       {&ColorContext::GetActiveColorContext(), &ColorContext::GetApplicationDefaultColorContext(),
        &ColorContext::GetDisplayColorContext(0)}) {
    EXPECT_EQ(static_cast<const ColorContext*>(*shared), shared);
    ColorContext c;
    // Assigning a shared context makes c non-empty in its own right, so it resolves to itself and
    // not to the shared object it came from.
    c = *shared;
    EXPECT_NE(static_cast<const ColorContext*>(c), nullptr);
    EXPECT_EQ(&c.Resolve(), &c);
    EXPECT_FALSE(c.GetColorProfile(kColorModelRGB).IsEmpty());
    EXPECT_TRUE(c.GetBlendingColorProfile().IsEmpty());
  }
  EXPECT_EQ(&ColorContext::GetActiveColorContext(), &ColorContext::GetActiveColorContext());
}

TEST(ColorContext, ReportsItsProfiles) {
  ColorContextSettings settings;
  // profileModels is a bit mask indexed by model. Only the CMYK bit is set, so RGB answers with an
  // empty profile.
  settings.profileModels = 1u << kColorModelCMYK;
  settings.blendingProfile = ColorProfile(kColorModelLab);
  const ColorContext c(settings);
  EXPECT_NE(static_cast<const ColorContext*>(c), nullptr);
  EXPECT_TRUE(c.GetColorProfile(kColorModelRGB).IsEmpty());
  EXPECT_FALSE(c.GetColorProfile(kColorModelCMYK).IsEmpty());
  EXPECT_EQ(c.GetColorProfile(kColorModelCMYK).GetColorModel(), kColorModelCMYK);
  // Shifting by -1 or 99 is undefined in C++, so the range of the model has to be checked before
  // any mask test.
  EXPECT_TRUE(c.GetColorProfile(static_cast<ColorModel>(-1)).IsEmpty());
  EXPECT_TRUE(c.GetColorProfile(static_cast<ColorModel>(99)).IsEmpty());
  EXPECT_TRUE(static_cast<bool>(c.GetBlendingColorProfile()));
  EXPECT_EQ(c.GetBlendingColorModel(), kColorModelLab);
}

TEST(ColorContext, ConvertersResolveEmptyContexts) {
  const ColorContext empty;
  const ColorConverter converter(empty);
  EXPECT_NE(static_cast<const ColorContext*>(converter.GetSourceColorContext()), nullptr);
  EXPECT_NE(static_cast<const ColorContext*>(converter.GetDestinationColorContext()), nullptr);
  ColorContextSettings settings;
  settings.blendingProfile = ColorProfile(kColorModelCMYK);
  // The two sides stay apart: the empty source resolves to a context without a blending profile,
  // while the destination keeps its CMYK one.
  const ColorConverter pair(empty, ColorContext(settings));
  EXPECT_TRUE(pair.GetSourceColorContext().GetBlendingColorProfile().IsEmpty());
  EXPECT_EQ(pair.GetDestinationColorContext().GetBlendingColorModel(), kColorModelCMYK);
}

TEST(ProofSettings, ActiveViewSettingsGiveAStablePointer) {
  const ProofColorSettings* proof =
      ViewProofSettings::GetActiveViewSettings(nullptr).GetSafeActiveProofSettings();
  EXPECT_NE(proof, nullptr);
  // The second call must give the same object, since the display converter below hands back the
  // very pointer it was given.
  EXPECT_EQ(proof, ViewProofSettings::GetActiveViewSettings(nullptr).GetSafeActiveProofSettings());
  const auto display = DisplayColorConverter::Create(ColorContext(), proof);
  ASSERT_NE(display, nullptr);
  EXPECT_EQ(display->GetProofSettings(), proof);
}

TEST(SimpleColorConverter, MapsModelsToColorTypes) {
  const struct {
    ColorModel model;
    uint16_t type;
  } cases[] = {{kColorModelRGB, 5},  {kColorModelCMYK, 3}, {kColorModelGray, 9},
               {kColorModelLab, 18}, {kColorModelHLS, 7},  {kColorModelHSB, 6}};
  for (const auto& c : cases) {
    uint16_t type = 0;
    // Starting at 1 makes the later check for 0 prove that the call wrote aux.
    double aux = 1;
    EXPECT_TRUE(SimpleColorConverter::ColorModelToColorType(c.model, type, aux));
    EXPECT_EQ(type, c.type);
    EXPECT_EQ(aux, 0.0);
  }
  // For a model without a mapping, 77 and 1 must both survive: a failed call leaves its outputs
  // alone.
  uint16_t type = 77;
  double aux = 1;
  EXPECT_FALSE(SimpleColorConverter::ColorModelToColorType(static_cast<ColorModel>(4), type, aux));
  EXPECT_EQ(type, 77);
  EXPECT_EQ(aux, 1.0);
}

}  // namespace

// Contexts with ICC profiles: the profile slots, conversions through
// LittleCMS against LittleCMS called directly, damaged profiles, and
// conversions on many threads through one context.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "common/icc_profiles.h"
#include "platform/zndclr/zndclr.h"

namespace {

using CS = CLR_COLORSPEC;
using namespace ColorSystem;
using qmkrip_test::BuiltinProfileBytes;
using qmkrip_test::LcmsReference;
using qmkrip_test::PackedBytes;
using qmkrip_test::ReadPressProfile;

// The standard fixes the output of mt19937, so a seed gives the same bytes on every run and
// platform. Each byte is the low 8 bits of one draw.
std::vector<uint8_t> RandomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<uint8_t> v(n);
  for (uint8_t& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Copies the profile data, so a saved result stays valid when the slot changes later. A profile
// without ICC data gives an empty vector.
std::vector<uint8_t> Bytes(const ColorProfile& p) {
  return std::vector<uint8_t>(p.GetICCData(), p.GetICCData() + p.GetICCSize());
}

// Settings with the built-in sRGB, gray and Lab profiles and the press CMYK.
ColorContextSettings FullSettings(int intent = kIntentPerceptual, bool bpc = false) {
  // EXPECT is used because the fatal ASSERT macros only work in functions returning void. A failed
  // slot is reported, but the settings are still returned.
  ColorContextSettings s;
  EXPECT_TRUE(s.SetBuiltinProfile(kColorModelRGB, BuiltinProfile::kSRGB));
  EXPECT_TRUE(s.SetBuiltinProfile(kColorModelGray, BuiltinProfile::kGray22));
  EXPECT_TRUE(s.SetBuiltinProfile(kColorModelLab, BuiltinProfile::kLabD50));
  const std::vector<uint8_t> press = ReadPressProfile();
  // The press bytes are freed when this function returns, so the slot has to hold a copy of its
  // own.
  EXPECT_TRUE(s.SetProfileFromMemory(kColorModelCMYK, press.data(), press.size()));
  s.renderingIntent = intent;
  s.blackPointCompensation = bpc;
  return s;
}

// Picks the profile slot for a colour type. Everything not listed counts as RGB, which is right
// for 5, 23, 29 and 30. A type of another model would need its own case before it is used in the
// table below.
ColorModel ModelOf(uint16_t type) {
  switch (type) {
    case 2:
    case 3:
    case 1013: return kColorModelCMYK;
    case 9:
    case 24: return kColorModelGray;
    case 12:
    case 18: return kColorModelLab;
    default: return kColorModelRGB;
  }
}

// Setters return false and keep the old profile when the new one does not fit, so the bytes of a
// slot are compared again after each group of refusals.
TEST(ColorProfiles, SlotsTakeOnlyProfilesThatFit) {
  ColorContextSettings s;
  EXPECT_FALSE(s.HasICCProfiles());
  EXPECT_TRUE(s.SetBuiltinProfile(kColorModelRGB, BuiltinProfile::kSRGB));
  EXPECT_TRUE(s.SetBuiltinProfile(kColorModelGray, BuiltinProfile::kGray22));
  EXPECT_TRUE(s.SetBuiltinProfile(kColorModelLab, BuiltinProfile::kLabD50));
  // Kept as the reference for the RGB slot, which must still hold exactly these bytes after the
  // refusals below.
  const std::vector<uint8_t> srgb = Bytes(s.GetICCProfile(kColorModelRGB));
  ASSERT_FALSE(srgb.empty());

  // Built-ins into slots of other models, other models and unknown
  // built-ins are refused; the slot keeps its profile.
  EXPECT_FALSE(s.SetBuiltinProfile(kColorModelRGB, BuiltinProfile::kLabD50));
  // Three different grounds for refusal follow: a slot whose model does not match the built-in, a
  // model without a slot, and a number that names no built-in.
  EXPECT_FALSE(s.SetBuiltinProfile(kColorModelCMYK, BuiltinProfile::kSRGB));
  EXPECT_FALSE(s.SetBuiltinProfile(kColorModelHSB, BuiltinProfile::kSRGB));
  EXPECT_FALSE(s.SetBuiltinProfile(kColorModelRGB, static_cast<BuiltinProfile>(7)));
  EXPECT_EQ(Bytes(s.GetICCProfile(kColorModelRGB)), srgb);

  const std::vector<uint8_t> press = ReadPressProfile();
  // The data is a valid profile, but for CMYK, so it is the model that makes the RGB slot refuse
  // it.
  EXPECT_FALSE(s.SetProfileFromMemory(kColorModelRGB, press.data(), press.size()));
  EXPECT_TRUE(s.SetProfileFromFile(kColorModelCMYK, qmkrip_test::kPressProfilePath));
  EXPECT_FALSE(s.SetProfileFromFile(kColorModelRGB, qmkrip_test::kPressProfilePath));
  EXPECT_FALSE(s.SetProfileFromFile(kColorModelCMYK, "/nonexistent/profile.icc"));
  // On Linux a directory can be opened for reading, but reading from it fails. A successful open
  // alone must not count as a loaded profile.
  EXPECT_FALSE(s.SetProfileFromFile(kColorModelCMYK, "/"));
  EXPECT_FALSE(s.SetProfileFromFile(kColorModelCMYK, nullptr));
  // The file and memory routes must store identical bytes, and the failed loads after the good one
  // must not have cleared the slot.
  EXPECT_EQ(Bytes(s.GetICCProfile(kColorModelCMYK)), press);
  EXPECT_EQ(Bytes(s.GetICCProfile(kColorModelRGB)), srgb);

  // Not profiles: garbage, a wrong file signature, a header cut short.
  const std::vector<uint8_t> garbage = RandomBytes(4000, 5);
  std::vector<uint8_t> badSignature = press;
  // Byte 36 begins the file signature in an ICC header. Everything else stays valid, so only the
  // signature check can reject this copy.
  badSignature[36] = 'x';
  EXPECT_FALSE(s.SetProfileFromMemory(kColorModelCMYK, garbage.data(), garbage.size()));
  EXPECT_FALSE(s.SetProfileFromMemory(kColorModelCMYK, badSignature.data(), badSignature.size()));
  // An ICC header takes 128 bytes, so 100 bytes cannot even hold the header.
  EXPECT_FALSE(s.SetProfileFromMemory(kColorModelCMYK, press.data(), 100));
  EXPECT_EQ(Bytes(s.GetICCProfile(kColorModelCMYK)), press);

  // The context answers with its profiles; null data clears a slot.
  s.profileModels = 1u << kColorModelHLS;
  EXPECT_TRUE(s.SetProfileFromMemory(kColorModelGray, nullptr, 0));
  // A size of 0 clears the slot even when the pointer is not null, and that counts as success. The
  // sRGB data would not fit the Lab slot, but it is not looked at.
  EXPECT_TRUE(s.SetProfileFromMemory(kColorModelLab, srgb.data(), 0));
  s.ClearProfile(kColorModelHSB);  // not a slot: nothing happens
  const ColorContext c(s);
  EXPECT_TRUE(c.GetColorProfile(kColorModelRGB).IsICC());
  EXPECT_EQ(c.GetColorProfile(kColorModelRGB).GetColorModel(), kColorModelRGB);
  EXPECT_EQ(Bytes(c.GetColorProfile(kColorModelCMYK)), press);
  EXPECT_TRUE(c.GetColorProfile(kColorModelGray).IsEmpty());
  EXPECT_TRUE(c.GetColorProfile(kColorModelLab).IsEmpty());
  // HLS has its bit in profileModels but no ICC data. Its profile is therefore not empty and yet
  // not an ICC one, so callers must check IsICC() before they use the data.
  EXPECT_FALSE(c.GetColorProfile(kColorModelHLS).IsEmpty());
  EXPECT_FALSE(c.GetColorProfile(kColorModelHLS).IsICC());
  EXPECT_EQ(c.GetColorProfile(kColorModelHLS).GetICCData(), nullptr);
  EXPECT_EQ(c.GetColorProfile(kColorModelHLS).GetICCSize(), 0u);
}

// One conversion to compare. The intent and black point compensation belong to the context
// settings, so each case needs a context of its own.
struct ManagedCase {
  uint16_t src, dst;
  int intent;
  bool bpc;
};

// The rows cover 8 and 16 bits, pixels with and without alpha, and all four intents. Black point
// compensation is on only together with the relative colorimetric intent.
const ManagedCase kManagedCases[] = {
    {5, 12, kIntentPerceptual, false},
    {5, 18, kIntentPerceptual, false},
    {12, 5, kIntentPerceptual, false},
    {5, 3, kIntentPerceptual, false},
    {3, 5, kIntentPerceptual, false},
    {5, 2, kIntentRelativeColorimetric, true},
    {2, 5, kIntentSaturation, false},
    {29, 3, kIntentPerceptual, false},
    {30, 12, kIntentPerceptual, false},
    {3, 29, kIntentPerceptual, false},
    {12, 30, kIntentAbsoluteColorimetric, false},
    {9, 5, kIntentPerceptual, false},
    {5, 9, kIntentPerceptual, false},
    {3, 9, kIntentPerceptual, false},
    {23, 1013, kIntentPerceptual, false},
    {1013, 23, kIntentPerceptual, false},
    {24, 12, kIntentPerceptual, false},
    {23, 9, kIntentPerceptual, false},
    {5, 1013, kIntentPerceptual, false},
    {1013, 9, kIntentPerceptual, false},
};

// Rows, runs and single colours give cmsDoTransform's bytes with the same
// profiles, formats, intent and flags.
TEST(ManagedConversion, MatchesLittleCMSOnTheSameRows) {
  for (const ManagedCase& m : kManagedCases) {
    SCOPED_TRACE(testing::Message() << m.src << " -> " << m.dst << " intent " << m.intent);
    const ColorContextSettings settings = FullSettings(m.intent, m.bpc);
    const ColorContext context(settings);
    const ColorConverter converter(context);
    const int sb = PackedBytes(m.src), db = PackedBytes(m.dst);
    // The same 259 pixels are converted twice, as one run and as 7 rows of 37, and both results
    // are held against one reference.
    constexpr int kWidth = 37, kHeight = 7, kCount = kWidth * kHeight;
    // The seed depends on both types, so each pair gets its own bytes, and a failure can be
    // repeated.
    const std::vector<uint8_t> src = RandomBytes(size_t(kCount) * size_t(sb), m.src * 31u + m.dst);
    // The reference is made from the profile bytes read back from the settings, so both sides use
    // the very same profiles.
    const std::vector<uint8_t> expected =
        LcmsReference(Bytes(settings.GetICCProfile(ModelOf(m.src))), m.src,
                      Bytes(settings.GetICCProfile(ModelOf(m.dst))), m.dst, src.data(), kCount,
                      m.intent, m.bpc ? cmsFLAGS_BLACKPOINTCOMPENSATION : 0);

    // The filler makes bytes that were never written visible, including a tail left out at the end
    // of the run.
    std::vector<uint8_t> run(expected.size(), 0xCD);
    ASSERT_TRUE(converter.ConvertPixels(src.data(), m.src, run.data(), m.dst, kCount, 1));
    EXPECT_EQ(run, expected);

    // Padded rows, a block at a time.
    const int ss = kWidth * sb + 5, ds = kWidth * db + 3;
    std::vector<uint8_t> srcRows(size_t(ss) * kHeight), dstRows(size_t(ds) * kHeight, 0xCD);
    for (int y = 0; y < kHeight; ++y)
      std::memcpy(&srcRows[size_t(y) * ss], &src[size_t(y) * kWidth * sb], size_t(kWidth) * sb);
    ASSERT_TRUE(converter.ConvertRasterLines(srcRows.data(), m.src, ss, dstRows.data(), m.dst, ds,
                                             kWidth, kHeight));
    for (int y = 0; y < kHeight; ++y) {
      EXPECT_EQ(0, std::memcmp(&dstRows[size_t(y) * ds], &expected[size_t(y) * kWidth * db],
                               size_t(kWidth) * db));
      // This is the first padding byte after the row, where a write of one pixel too many would
      // land.
      EXPECT_EQ(dstRows[size_t(y) * ds + size_t(kWidth) * db], 0xCD);  // padding untouched
    }

    // Single colours (8-bit source types have makers through FromPixel's
    // equivalents: the stored bytes are the pixel bytes).
    if (sb <= 4 && db <= 4 && m.src != 12 && m.dst != 12) {
      for (int i = 0; i < 5; ++i) {
        CS in;
        // Every source type that passes the condition above needs a case here. Without one, the
        // input would stay a default colour and the comparison would be meaningless, so check this
        // switch when adding rows to the table.
        switch (m.src) {
          case 2:
            in = CS::MakeCMYK(src[4 * i], src[4 * i + 1], src[4 * i + 2], src[4 * i + 3]);
            break;
          case 3:
            in = CS::MakeCMYK255(src[4 * i], src[4 * i + 1], src[4 * i + 2], src[4 * i + 3]);
            break;
          // RGB pixels lie in memory as blue, green, red, while the maker takes red first, so the
          // indices run backwards.
          case 5: in = CS::MakeRGB(src[3 * i + 2], src[3 * i + 1], src[3 * i]); break;
          case 9: in = CS::MakeGRAY(src[i]); break;
          case 18: in = CS::MakeLAB255(src[3 * i], src[3 * i + 1], src[3 * i + 2]); break;
          case 29:
            in = CS::MakeRGBA(src[4 * i], src[4 * i + 1], src[4 * i + 2], src[4 * i + 3]);
            break;
          // MakeBGRA also takes red first, although the pixel starts with blue. Alpha is last in
          // both.
          case 30:
            in = CS::MakeBGRA(src[4 * i + 2], src[4 * i + 1], src[4 * i], src[4 * i + 3]);
            break;
        }
        CS out;
        ASSERT_TRUE(converter.Convert(in, out, m.dst, 0));
        EXPECT_EQ(out.GetType(), m.dst);
        // The reference holds bare pixels, so only the bytes of one pixel can be compared.
        EXPECT_EQ(0, std::memcmp(out.GetRAWColor(), &expected[size_t(i) * db], size_t(db)));
        CS viaSpec;
        ASSERT_TRUE(WClrConvert::ConvertColorSpec(viaSpec, m.dst, in, context));
        // Both results are colour objects, so all 16 raw bytes are compared, and the unused ones
        // must agree as well.
        EXPECT_EQ(0, std::memcmp(viaSpec.GetRAWColor(), out.GetRAWColor(), 16));
      }
    }
  }
}

// In place (same start, wider and narrower pixels), bottom-up rows and a
// stride of 0 give the bytes of a plain conversion; zero sizes write nothing.
TEST(ManagedConversion, InPlaceAndStridesGiveThePlainBytes) {
  const ColorContextSettings settings = FullSettings();
  const ColorContext context(settings);
  const ColorConverter converter(context);
  const std::vector<uint8_t> srgb = Bytes(settings.GetICCProfile(kColorModelRGB));
  const std::vector<uint8_t> press = Bytes(settings.GetICCProfile(kColorModelCMYK));
  // In place, RGB to CMYK grows from 3 to 4 bytes a pixel. Written front to back, pixel 3 would
  // fill bytes 12 to 15 and destroy the source pixels 4 and 5 before they were read. The way back
  // shrinks and has the opposite overlap.
  for (int width : {1, 5, 1400, 3000}) {
    SCOPED_TRACE(width);
    const std::vector<uint8_t> rgb = RandomBytes(size_t(width) * 3, uint32_t(width));
    const std::vector<uint8_t> cmyk = LcmsReference(srgb, 5, press, 3, rgb.data(), width);
    // The buffer has the size of the wider format, and the RGB pixels fill only its first three
    // quarters.
    std::vector<uint8_t> buffer(size_t(width) * 4, 0);
    std::memcpy(buffer.data(), rgb.data(), rgb.size());
    ASSERT_TRUE(converter.ConvertRasterLines(buffer.data(), 5, 0, buffer.data(), 3, 0, width, 1));
    EXPECT_EQ(buffer, cmyk);
    const std::vector<uint8_t> back = LcmsReference(press, 3, srgb, 5, cmyk.data(), width);
    ASSERT_TRUE(converter.ConvertPixels(buffer.data(), 3, buffer.data(), 5, width, 1));
    // Only the RGB bytes are compared, since the last quarter of the buffer still holds CMYK from
    // the step before.
    EXPECT_EQ(0, std::memcmp(buffer.data(), back.data(), back.size()));
  }

  // Three rows bottom-up: row k at start - k * stride.
  constexpr int kWidth = 50;
  const std::vector<uint8_t> rgb = RandomBytes(kWidth * 3 * 3, 77);
  const std::vector<uint8_t> cmyk = LcmsReference(srgb, 5, press, 3, rgb.data(), kWidth * 3);
  std::vector<uint8_t> out(kWidth * 4 * 3, 0);
  // The output pointer is the start of the first row written, here the last one in memory. With a
  // stride of -200 the rows go to offsets 400, 200 and 0.
  ASSERT_TRUE(converter.ConvertRasterLines(rgb.data(), 5, kWidth * 3, out.data() + kWidth * 4 * 2,
                                           3, -kWidth * 4, kWidth, 3));
  for (int k = 0; k < 3; ++k)
    EXPECT_EQ(0, std::memcmp(&out[size_t(2 - k) * kWidth * 4], &cmyk[size_t(k) * kWidth * 4],
                             kWidth * 4));
  // Stride 0: every row is the same row.
  std::vector<uint8_t> once(kWidth * 4, 0);
  // The output has room for one row only. All four rows read the first source row and write the
  // same 200 bytes, so nothing may be written past them.
  ASSERT_TRUE(converter.ConvertRasterLines(rgb.data(), 5, 0, once.data(), 3, 0, kWidth, 4));
  EXPECT_EQ(0, std::memcmp(once.data(), cmyk.data(), once.size()));

  // Empty work counts as success and must not write, which the 0xAB filler shows for zero width,
  // zero height and zero pixels.
  std::vector<uint8_t> untouched(16, 0xAB);
  EXPECT_TRUE(converter.ConvertRasterLines(rgb.data(), 5, 0, untouched.data(), 3, 0, 0, 3));
  EXPECT_TRUE(converter.ConvertRasterLines(rgb.data(), 5, 0, untouched.data(), 3, 0, 4, 0));
  EXPECT_TRUE(converter.ConvertPixels(rgb.data(), 5, untouched.data(), 3, 0, 1));
  EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0xAB));
  // A negative width is an error and not an empty job. A null source is refused too when there are
  // pixels to read.
  EXPECT_FALSE(converter.ConvertRasterLines(rgb.data(), 5, 0, untouched.data(), 3, 0, -1, 1));
  EXPECT_FALSE(converter.ConvertRasterLines(nullptr, 5, 0, untouched.data(), 3, 0, 1, 1));
}

// Conversions the profiles do not cover keep the formulas: models without
// an ICC profile on one side, changes within one model, HSB through RGB.
TEST(ManagedConversion, UncoveredConversionsKeepTheFormulas) {
  // There is no CMYK and no gray profile here, so only conversions between RGB and Lab can be
  // managed.
  ColorContextSettings s;
  ASSERT_TRUE(s.SetBuiltinProfile(kColorModelRGB, BuiltinProfile::kSRGB));
  ASSERT_TRUE(s.SetBuiltinProfile(kColorModelLab, BuiltinProfile::kLabD50));
  const ColorContext managed(s);
  const ColorConverter m(managed), plain(ColorContext::GetActiveColorContext());
  const std::vector<uint8_t> rgb = RandomBytes(300, 9);
  // 3, 9 and 1013 lack a destination profile, while 29, 30 and 23 stay within RGB. Both kinds must
  // give the bytes of the plain converter.
  for (uint16_t dst : {3, 9, 29, 30, 23, 1013}) {
    SCOPED_TRACE(dst);
    // Eight bytes per pixel are enough for the widest target, 1013. Narrower ones leave zeros at
    // the end of both buffers, so the whole vectors can be compared.
    std::vector<uint8_t> a(100 * 8), b(100 * 8);
    ASSERT_TRUE(m.ConvertPixels(rgb.data(), 5, a.data(), dst, 100, 1));
    ASSERT_TRUE(plain.ConvertPixels(rgb.data(), 5, b.data(), dst, 100, 1));
    EXPECT_EQ(a, b);
  }
  // HSB into Lab: the formulas into RGB, then the managed RGB -> Lab.
  const CS hsb = CS::MakeHSB(200, 150, 220);
  CS viaRgb, lab, direct;
  ASSERT_TRUE(plain.Convert(hsb, viaRgb, CS::kTypeRGB, 0));
  ASSERT_TRUE(m.Convert(viaRgb, lab, CS::kTypeLab255, 0));
  // The bytes can only agree if the direct route passes through the same 8-bit RGB, rounding
  // included, as the two separate steps do.
  ASSERT_TRUE(m.Convert(hsb, direct, CS::kTypeLab255, 0));
  EXPECT_EQ(0, std::memcmp(lab.GetRAWColor(), direct.GetRAWColor(), 16));
  CS formulaLab;
  ASSERT_TRUE(plain.Convert(viaRgb, formulaLab, CS::kTypeLab255, 0));
  // If the managed and the formula results were equal, the check above could not tell which of the
  // two had been used.
  EXPECT_NE(0, std::memcmp(lab.GetRAWColor(), formulaLab.GetRAWColor(), 3));  // D50 v D65
  CS spot;
  // Profiles do not help a spot colour, because it has no model from which to start.
  EXPECT_FALSE(m.Convert(CS::MakeSPOT(9), spot, CS::kTypeLab255, 0));
}

// A converter between two contexts takes the source profile from the source
// context and the destination profile from the destination context.
TEST(ManagedConversion, SourceAndDestinationContextsGiveTheirProfiles) {
  // Each context holds only one half of the pair. Looking up a profile on the wrong side would
  // find none, and the result would not match the reference.
  ColorContextSettings rgbOnly, cmykOnly;
  ASSERT_TRUE(rgbOnly.SetBuiltinProfile(kColorModelRGB, BuiltinProfile::kSRGB));
  const std::vector<uint8_t> press = ReadPressProfile();
  ASSERT_TRUE(cmykOnly.SetProfileFromMemory(kColorModelCMYK, press.data(), press.size()));
  // The braces are needed: with parentheses this line would declare a function. Both contexts are
  // temporaries that end with the statement, so the converter must keep what it needs from them.
  const ColorConverter converter{ColorContext(rgbOnly), ColorContext(cmykOnly)};
  const std::vector<uint8_t> rgb = RandomBytes(64 * 3, 3);
  const std::vector<uint8_t> expected =
      LcmsReference(Bytes(rgbOnly.GetICCProfile(kColorModelRGB)), 5, press, 3, rgb.data(), 64);
  for (int pass = 0; pass < 2; ++pass) {  // the second pass uses the kept transform
    std::vector<uint8_t> out(64 * 4);
    ASSERT_TRUE(converter.ConvertPixels(rgb.data(), 5, out.data(), 3, 64, 1));
    EXPECT_EQ(out, expected);
  }
}

// Profiles that read but whose contents are damaged, or intents outside the
// four, make the conversions that need the damaged parts fail, silently.
TEST(ManagedConversion, DamagedProfilesFailCleanly) {
  const std::vector<uint8_t> press = ReadPressProfile();
  // Guards the cuts below: a third of the file still contains the whole header, and there are
  // bytes left to clear after offset 400.
  ASSERT_GT(press.size(), 4000u);
  std::vector<uint8_t> truncated(press.begin(), press.begin() + press.size() / 3);
  std::vector<uint8_t> zeroedTags = press;
  // The first 400 bytes keep the 128-byte header and room for 22 tag table entries of 12 bytes, as
  // (400 - 132) / 12 = 22. The profile still reads, but the tag data behind it is zero.
  std::memset(zeroedTags.data() + 400, 0, zeroedTags.size() - 400);

  // Capturing starts before the profiles are loaded, so a message from loading, making a transform
  // or converting would fail the check at the end.
  testing::internal::CaptureStderr();
  for (int damage = 0; damage < 3; ++damage) {
    SCOPED_TRACE(damage);
    ColorContextSettings s;
    ASSERT_TRUE(s.SetBuiltinProfile(kColorModelRGB, BuiltinProfile::kSRGB));
    if (damage == 0) {
      ASSERT_TRUE(s.SetProfileFromMemory(kColorModelCMYK, truncated.data(), truncated.size()));
    } else if (damage == 1) {
      ASSERT_TRUE(s.SetProfileFromMemory(kColorModelCMYK, zeroedTags.data(), zeroedTags.size()));
    } else {
      ASSERT_TRUE(s.SetProfileFromMemory(kColorModelCMYK, press.data(), press.size()));
      // The profile is intact here and only the intent is invalid. The settings take the value as
      // it is, and the failure comes with the conversion.
      s.renderingIntent = 42;
    }
    const ColorContext context(s);
    const ColorConverter converter(context);
    std::vector<uint8_t> rgb(30, 100), out(40, 0xEE);
    EXPECT_FALSE(converter.ConvertPixels(rgb.data(), 5, out.data(), 3, 10, 1));
    EXPECT_FALSE(converter.ConvertRasterLines(rgb.data(), 5, 15, out.data(), 3, 20, 5, 2));
    // The truncated profile keeps the tags of the CMYK -> PCS direction.
    if (damage != 0) { EXPECT_FALSE(converter.ConvertPixels(out.data(), 3, rgb.data(), 5, 10, 1)); }
    // When a profile exists but cannot be used, Convert fails and does not fall back to the
    // formulas. The gray placeholder must keep its type.
    CS result = CS::MakeGRAY(7);
    EXPECT_FALSE(converter.Convert(CS::MakeRGB(1, 2, 3), result, CS::kTypeCMYK255, 0));
    EXPECT_EQ(result.GetType(), CS::kTypeGray);
    // Checked before the gray conversion below, which does write into this buffer.
    EXPECT_EQ(out, std::vector<uint8_t>(40, 0xEE));
    // What does not touch the damaged profile still converts.
    EXPECT_TRUE(converter.ConvertPixels(rgb.data(), 5, out.data(), 9, 10, 1));
  }
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

// Eight threads converting through copies of one context and through one
// shared converter give the single-thread bytes; the first conversions race
// to make the transforms.
TEST(ManagedConversion, ThreadsSharingAContextGiveTheSingleThreadBytes) {
  // Nothing is converted through this context before the threads start, so no transform exists yet
  // and they compete to make the first ones.
  const ColorContext context(FullSettings());
  constexpr int kWidth = 300, kRows = 64;
  const std::vector<uint8_t> rgb = RandomBytes(size_t(kWidth) * 3 * kRows, 11);
  const uint16_t targets[] = {3, 12, 9, 1013};
  std::vector<uint8_t> expected[4];
  {
    // The expected bytes come from a separate context with equal settings. Using the tested one
    // would make its transforms early and remove the race.
    const ColorContext reference(FullSettings());
    const ColorConverter c(reference);
    for (int t = 0; t < 4; ++t) {
      // All the targets share a row stride of 8 bytes per pixel. Narrower pixels leave the rest of
      // each row at 0, which matches the zero-filled results of the threads.
      expected[t].resize(size_t(kWidth) * 8 * kRows);
      ASSERT_TRUE(c.ConvertRasterLines(rgb.data(), 5, kWidth * 3, expected[t].data(), targets[t],
                                       kWidth * 8, kWidth, kRows));
    }
  }
  const ColorConverter shared(context);
  std::vector<uint8_t> results[8];
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i) {
    // i is captured by value because the loop goes on changing it. The other variables are
    // captured by reference and stay alive, as the threads are joined before the test ends.
    threads.emplace_back([&, i] {
      results[i].assign(size_t(kWidth) * 8 * kRows, 0);
      // The copy is made inside the thread, so copying the context also runs at the same time as
      // its use elsewhere.
      const ColorContext copy(context);
      const ColorConverter own(copy);
      // Even threads use the shared converter and odd ones their own. With i % 4 the shared one
      // serves targets 3 and 9, each from two threads, and the private ones serve 12 and 1013.
      const ColorConverter& c = i % 2 ? own : shared;
      const int t = i % 4;
      for (int y = 0; y < kRows; ++y)  // row by row, many lookups of the transform
        c.ConvertRasterLines(rgb.data() + size_t(y) * kWidth * 3, 5, 0,
                             results[i].data() + size_t(y) * kWidth * 8, targets[t], 0, kWidth, 1);
    });
  }
  // Joining first makes the writes of the threads visible here. The result of each call is not
  // checked in the thread, but a failed row stays zero and differs from the expected bytes.
  for (std::thread& t : threads) t.join();
  for (int i = 0; i < 8; ++i) EXPECT_EQ(results[i], expected[i % 4]) << "thread " << i;
}

}  // namespace

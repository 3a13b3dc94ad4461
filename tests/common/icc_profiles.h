// ICC profiles for colour-management tests, and LittleCMS called directly as
// the reference the colour system's managed conversions must match.
#pragma once

#include <gtest/gtest.h>
#include <lcms2.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/zndclr/zndclr.h"

namespace qmkrip_test {

// The press CMYK profile Debian's libgs-common package ships.
inline constexpr const char* kPressProfilePath =
    "/usr/share/color/icc/ghostscript/default_cmyk.icc";

// The bytes of the press profile; fails the test (never skips) without it.
inline std::vector<uint8_t> ReadPressProfile() {
  std::vector<uint8_t> bytes;
  if (std::FILE* f = std::fopen(kPressProfilePath, "rb")) {
    uint8_t buffer[65536];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
      bytes.insert(bytes.end(), buffer, buffer + n);
    std::fclose(f);
  }
  EXPECT_FALSE(bytes.empty()) << kPressProfilePath
                              << " is missing: install Debian's libgs-common package "
                                 "(scripts/common.sh lists it)";
  return bytes;
}

// The bytes of a built-in profile, as the colour system makes it.
inline std::vector<uint8_t> BuiltinProfileBytes(ColorSystem::ColorModel model,
                                                ColorSystem::BuiltinProfile which) {
  ColorSystem::ColorContextSettings s;
  EXPECT_TRUE(s.SetBuiltinProfile(model, which));
  const ColorSystem::ColorProfile p = s.GetICCProfile(model);
  return std::vector<uint8_t>(p.GetICCData(), p.GetICCData() + p.GetICCSize());
}

// LittleCMS's own pixel format of a packed colour type.
inline cmsUInt32Number LcmsFormat(uint16_t type) {
  switch (type) {
    case 2:
    case 3: return TYPE_CMYK_8;
    case 5: return TYPE_BGR_8;
    case 9: return TYPE_GRAY_8;
    case 12:
    case 18: return TYPE_Lab_8;
    case 23: return TYPE_BGR_16;
    case 24: return TYPE_GRAY_16;
    case 29: return TYPE_RGBA_8;
    case 30: return TYPE_BGRA_8;
    case 1013: return TYPE_CMYK_16;
  }
  ADD_FAILURE() << "no LittleCMS format for colour type " << type;
  return 0;
}

inline int PackedBytes(uint16_t type) {
  const cmsUInt32Number f = LcmsFormat(type);
  return int((T_CHANNELS(f) + T_EXTRA(f)) * T_BYTES(f));
}

// `count` pixels converted by cmsDoTransform with a transform made from the
// two profiles, the formats of the two types, `intent` and cmsFLAGS_NOCACHE
// (plus `flags`); destination alpha bytes are set to 255.
inline std::vector<uint8_t> LcmsReference(const std::vector<uint8_t>& srcProfile, uint16_t srcType,
                                          const std::vector<uint8_t>& dstProfile, uint16_t dstType,
                                          const uint8_t* src, int count, int intent = 0,
                                          cmsUInt32Number flags = 0) {
  std::vector<uint8_t> out(size_t(count) * size_t(PackedBytes(dstType)), 0);
  cmsContext cms = cmsCreateContext(nullptr, nullptr);
  cmsHPROFILE in =
      cmsOpenProfileFromMemTHR(cms, srcProfile.data(), cmsUInt32Number(srcProfile.size()));
  cmsHPROFILE o =
      cmsOpenProfileFromMemTHR(cms, dstProfile.data(), cmsUInt32Number(dstProfile.size()));
  cmsHTRANSFORM t =
      in && o ? cmsCreateTransformTHR(cms, in, LcmsFormat(srcType), o, LcmsFormat(dstType),
                                      cmsUInt32Number(intent), cmsFLAGS_NOCACHE | flags)
              : nullptr;
  EXPECT_NE(t, nullptr) << "LittleCMS made no reference transform " << srcType << " -> " << dstType;
  if (t) {
    if (count > 0) cmsDoTransform(t, src, out.data(), cmsUInt32Number(count));
    cmsDeleteTransform(t);
  }
  if (in) cmsCloseProfile(in);
  if (o) cmsCloseProfile(o);
  cmsDeleteContext(cms);
  if (dstType == 29 || dstType == 30)
    for (int i = 0; i < count; ++i) out[size_t(i) * 4 + 3] = 255;
  return out;
}

}  // namespace qmkrip_test

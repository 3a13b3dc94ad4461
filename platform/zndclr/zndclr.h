// ZndClr stand-in: colour values, colour contexts and converters.
//
// The library only calls the suite's colour system; this is our own small,
// deterministic implementation of what it calls. Every conversion uses the
// plain formulas documented below, so results are the same on every machine.
//
// Colour types (CLR_COLORSPEC::GetType, 16 bits) and the bytes a colour keeps,
// which are the pixel bytes of that type (GetRAWColor gives them):
//
//   type  colour                       stored bytes (pixel order)
//   ----  ---------------------------  ---------------------------------------
//      0  none / invalid               -
//   2, 3  CMYK, 0-255 (one layout)     C, M, Y, K
//      5  RGB                          B, G, R
//      6  HSB                          hue int16 LE (degrees), S, B
//      7  HLS                          hue int16 LE (degrees), S, L
//      8  black and white              0 (black) or 1 (white)
//      9  gray                         G
//  12,18  Lab, 0-255 (one layout)      L, a, b
//     13  palette index                index u16 LE
//     20  CMYK in percent, 0-100       C, M, Y, K; a source only: it converts
//                                      into every model as C, M, Y, K of
//                                      (p * 255 + 50) / 100 (above 100 counts
//                                      as 100); nothing converts into it
//     23  RGB, 16 bits per channel     B, G, R as u16 LE
//     26  DeviceN                      the address of its WClrColorDeviceN
//                                      (not owned); it converts to and from
//                                      nothing and has no 12-byte record
//     24  gray, 16 bits                G as u16 LE
//     29  RGBA                         R, G, B, A
//     30  BGRA                         B, G, R, A
//     31  spot colour                  density u16 LE
//   1013  CMYK, 16 bits per channel    C, M, Y, K as u16 LE
//
// Component getters answer in their own units for a colour of any model.
// Each getter belongs to a colour type: GetBlue, GetGreen, GetRed and GetRGB
// to RGB (5), the GetRGBA* getters to RGBA (29), the GetBGRA* getters to
// BGRA (30), the CMYK getters (GetCyan255, GetCyan, GetCMYK255 ...) to CMYK
// (3), GetGray to gray (9), the GetLAB255* getters to Lab (18), GetBW to
// black and white (8), GetHue, GetSaturation and GetBrightness to HSB (6),
// the 16-bit getters to types 23, 24 and 1013. A colour of that type (or of
// one layout with it: 2 with 3, 12 with 18, an HLS colour's hue) gives its
// stored component, which is what its maker stored. A colour of another
// model is converted into the getter's type by the formulas below (those of
// a context without ICC profiles) and the component of the result is given;
// a colour that converts into nothing (palette index, spot, DeviceN,
// invalid) gives 0. Two component orders stay as stored, since pixel rows
// are built from them: GetBlue, GetGreen and GetRed of a Lab colour (12, 18)
// give bytes 0, 1, 2 (L, a, b), and the GetRGBA* getters of a BGRA colour
// give bytes 0 to 3 (blue, green, red, alpha); BGRA colours give their own
// blue, green and red to GetBlue, GetGreen and GetRed. GetIndex and
// GetSpotDensity give the index or density of their own types, 0 for every
// other. GetRawByte and GetRawWord read the stored bytes whatever the type.
//
// The 12-byte colour record (CLR_COLORSPEC_125X, written by SaveIn12) is a
// storage format: hosts keep it inside compact tiles. All fields little-endian:
//
//   offset 0  u16 colour type (a code of the table above)
//   offset 2  u16 0
//   offset 4  u16 component 0 .. offset 10 u16 component 3
//
// Components are the stored components in the order of the table: 8-bit
// components in the low byte of their u16 (high byte 0); 16-bit components
// as they are; HSB and HLS hold the hue (int16 as u16), then S, then B or L.
// Unused components are 0. A record whose type code is not in the table
// reads back as an invalid colour; reading never goes past the 12 bytes.
//
// Conversion formulas (ColorConverter, WClrConvert; every context without
// ICC profiles, and every conversion a context's profiles do not cover):
//   - 8 <-> 16 bits: x * 257 and (x + 128) / 257 (rounded x / 257). A
//     conversion runs at the depth of its source; the depth changes last.
//   - gray = (299 R + 587 G + 114 B + 500) / 1000; gray -> RGB replicates.
//   - RGB -> CMYK, with X the channel maximum (255 or 65535):
//     K = X - max(R, G, B); C = ((max - R) * X + max / 2) / max (M, Y alike),
//     and C = M = Y = 0 for black.
//     CMYK -> RGB: R = ((X - C) * (X - K) + X / 2) / X (G, B alike).
//     CMYK <-> gray go through RGB.
//   - RGB <-> Lab through sRGB (IEC 61966-2-1 curve and matrix) and CIE Lab
//     with the D65 white; Lab 0-255 encoding: L8 = round(L * 255 / 100),
//     a8 = round(a) + 128, b8 = round(b) + 128, each clamped to 0..255.
//   - RGB -> HSB (8-bit): B = max; S = delta * 255 / max (0 for black);
//     h' = G - B (max R), 2 delta + B - R (max G), 4 delta + R - G (max B);
//     hue = (h' * 60 + delta / 2) / delta truncated, + 360 when negative
//     (0..359; 0 for grays). HSB -> RGB and HLS both ways by the standard
//     hexcone formulas, rounded to nearest; HLS hues as for HSB.
//   - black and white -> gray 0 or 255; anything -> black and white: white
//     when its gray is 128 or more.
//   - Alpha: kept between RGBA and BGRA, 255 from colours without alpha.
//   - Palette index, spot and invalid colours convert to nothing (false),
//     except a copy into their own type; nothing converts into a palette index.
//
// Colour management: a context can carry an ICC profile for each of the RGB,
// CMYK, gray and Lab models (ColorContextSettings). A conversion between two
// different models whose profiles are both ICC profiles (the source model's
// in the source context, the destination model's in the destination context)
// runs through a LittleCMS transform made with the context's rendering intent
// and black-point compensation; the pixel formats are B, G, R (types 5, 23),
// R, G, B, A and B, G, R, A (29, 30; alpha dropped from a source, 255 in a
// destination), C, M, Y, K (2, 3, 1013), gray (9, 24) and L, a, b with
// L 0..255 for 0..100 and a, b offset by 128 (12, 18); 16-bit types convert
// through 16-bit transforms. HSB and HLS colours go through RGB, black and
// white through gray. A conversion whose transform cannot be made fails.
// Conversions within one model (layout and depth changes) always use the
// formulas above.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <qmkrip/export.h>

class CLR_COLORSPEC;
class WClrColorDeviceN;

namespace zndclr {
struct ColorAccess;   // the conversion code's access to the stored bytes
struct IccProfile;    // the bytes of an ICC profile
class ManagedColour;  // a context's colour-management engine
}  // namespace zndclr

namespace ColorSystem {

// Colour models of images and profiles.
enum ColorModel : int32_t {
  kColorModelRGB = 0,
  kColorModelCMYK = 1,
  kColorModelGray = 2,
  kColorModelLab = 3,
  kColorModelHLS = 5,
  kColorModelHSB = 6,
};

// A colour profile handle; empty when a context has no profile for a model.
// A profile is either one of the documented formulas or an ICC profile.
class QMKRIP_API ColorProfile {
 public:
  ColorProfile() = default;
  explicit ColorProfile(ColorModel model) : m_model(model), m_present(true) {}

  bool IsEmpty() const { return !m_present; }
  explicit operator bool() const { return m_present; }
  ColorModel GetColorModel() const { return m_model; }

  // Whether this is an ICC profile; its bytes (null and 0 otherwise).
  bool IsICC() const { return m_icc != nullptr; }
  const uint8_t* GetICCData() const;
  size_t GetICCSize() const;

 private:
  friend struct ColorContextSettings;
  friend struct zndclr::ColorAccess;

  ColorModel m_model = kColorModelRGB;
  bool m_present = false;
  std::shared_ptr<const zndclr::IccProfile> m_icc;
};

// ICC profiles the colour engine makes itself.
enum class BuiltinProfile : int32_t {
  kSRGB = 0,    // sRGB (RGB slot)
  kGray22 = 1,  // gray with a gamma of 2.2 and the D50 white (gray slot)
  kLabD50 = 2,  // CIE Lab, version 4, D50 white (Lab slot)
};

// ICC rendering intents.
enum RenderingIntent : int32_t {
  kIntentPerceptual = 0,
  kIntentRelativeColorimetric = 1,
  kIntentSaturation = 2,
  kIntentAbsoluteColorimetric = 3,
};

// What a non-empty context carries.
struct QMKRIP_API ColorContextSettings {
  uint32_t profileModels = 0;    // bit m set: a formula profile for ColorModel m
  ColorProfile blendingProfile;  // empty: the context has none

  // How ICC transforms are made.
  int32_t renderingIntent = kIntentPerceptual;
  bool blackPointCompensation = false;

  // ICC profile slots of the RGB, CMYK, gray and Lab models. Each setter
  // answers whether the profile was taken; a profile that cannot be read,
  // or whose colour space does not fit the slot, is refused and the slot
  // keeps its profile. Null or empty data clears the slot (the formulas).
  bool SetProfileFromMemory(ColorModel model, const void* data, size_t size);
  bool SetProfileFromFile(ColorModel model, const char* path);
  bool SetBuiltinProfile(ColorModel model, BuiltinProfile profile);
  void ClearProfile(ColorModel model);
  // The ICC profile of a slot; empty when the slot is.
  ColorProfile GetICCProfile(ColorModel model) const;
  bool HasICCProfiles() const;

 private:
  bool SetSlot(ColorModel model, const void* data, size_t size);

  ColorProfile m_icc[4];
};

// A colour context. The default one is empty; an empty or missing context
// stands for GetActiveColorContext(). Copies are independent values and may
// be used on different threads at once.
class QMKRIP_API ColorContext {
 public:
  ColorContext() = default;
  explicit ColorContext(const ColorContextSettings& settings);

  // Null when the context is empty.
  operator const ColorContext*() const { return m_valid ? this : nullptr; }
  bool IsEmpty() const { return !m_valid; }

  // The context when it is set, else the active context.
  const ColorContext& Resolve() const { return m_valid ? *this : GetActiveColorContext(); }

  // The ICC profile of a model when the context has one, else a formula
  // profile for the models of `profileModels`, else an empty one.
  ColorProfile GetColorProfile(ColorModel model) const;
  ColorProfile GetBlendingColorProfile() const;
  ColorModel GetBlendingColorModel() const;

  // Shared, non-empty contexts; each has profiles for the RGB, CMYK, gray and
  // Lab models and no blending profile.
  static const ColorContext& GetActiveColorContext();
  static const ColorContext& GetApplicationDefaultColorContext();
  static const ColorContext& GetDisplayColorContext(int32_t display = 0);

 private:
  friend struct zndclr::ColorAccess;

  ColorContextSettings m_settings;
  bool m_valid = false;
  // The context's LittleCMS engine, shared by its copies; null without ICC
  // profiles.
  std::shared_ptr<zndclr::ManagedColour> m_managed;
};

// Proof settings are only stored and handed on.
class QMKRIP_API ProofColorSettings {
 public:
  ProofColorSettings() = default;
};

class QMKRIP_API ViewProofSettings {
 public:
  // The view settings of a document; null gives the application's.
  static const ViewProofSettings& GetActiveViewSettings(const void* document);
  // Never null in this implementation.
  const ProofColorSettings* GetSafeActiveProofSettings() const;

 private:
  ProofColorSettings m_proof;
};

// Converts colours and packed pixel rows between colour types. Packed pixel
// types: 2, 3 (CMYK bytes), 5 (B, G, R), 9 (gray), 12, 18 (L, a, b),
// 23 (16-bit B, G, R), 24 (16-bit gray), 29 (R, G, B, A), 30 (B, G, R, A)
// and 1013 (16-bit C, M, Y, K). Converters are stateless after construction
// and may be shared between threads.
class QMKRIP_API ColorConverter {
 public:
  explicit ColorConverter(const ColorContext& context);
  ColorConverter(const ColorContext& source, const ColorContext& destination);
  virtual ~ColorConverter();

  ColorConverter(const ColorConverter&) = default;
  ColorConverter& operator=(const ColorConverter&) = default;

  // One colour into colour type `type` (flags: pass 0). False, with `out`
  // unchanged, when the conversion does not exist. `out` may be `in`.
  virtual bool Convert(const CLR_COLORSPEC& in, CLR_COLORSPEC& out, uint16_t type,
                       uint32_t flags) const;

  // `count` packed pixels (pass 1 for `one`). False, writing nothing, for
  // types that are not packed pixel types or a negative count.
  virtual bool ConvertPixels(const void* src, uint16_t srcType, void* dst, uint16_t dstType,
                             int32_t count, int32_t one) const;

  // `height` rows of `width` pixels, row k at start + k * stride (strides are
  // signed). Every destination byte is written. Source and destination may
  // be the same rows (same start, same stride). Height or width 0 succeeds.
  virtual bool ConvertRasterLines(const void* src, uint16_t srcType, int32_t srcStride, void* dst,
                                  uint16_t dstType, int32_t dstStride, int32_t width,
                                  int32_t height) const;

  // Whether converting changes colours (not just their layout or depth):
  // true when the two belong to different colour models; unknown types
  // count as changing.
  virtual bool ChangesColors(uint16_t srcType, uint16_t dstType) const;
  virtual bool ChangesColors(ColorModel src, ColorModel dst) const;

  virtual const ColorContext& GetSourceColorContext() const;
  virtual const ColorContext& GetDestinationColorContext() const;

  // The colour as a GDI colour reference 0x00BBGGRR (through RGB; 0 when it
  // cannot be converted), with bit 25 set when `paletteRelative`.
  uint32_t ConvertToColorRef(const CLR_COLORSPEC& colour, bool paletteRelative) const;

 private:
  ColorContext m_source;
  ColorContext m_destination;
};

// The converter of the plain formulas, with the model-to-type mapping.
class QMKRIP_API SimpleColorConverter : public ColorConverter {
 public:
  using ColorConverter::ColorConverter;

  // RGB -> 5, CMYK -> 3, gray -> 9, Lab -> 18, HLS -> 7, HSB -> 6; `aux`
  // gets 0. False for any other model, outputs unchanged.
  static bool ColorModelToColorType(ColorModel model, uint16_t& type, double& aux);
};

// The converter used for showing pixels on the display.
class QMKRIP_API DisplayColorConverter : public ColorConverter {
 public:
  DisplayColorConverter(const ColorContext& context, const ProofColorSettings* proof);

  static std::shared_ptr<DisplayColorConverter> Create(const ColorContext& context,
                                                       const ProofColorSettings* proof);

  // Test seam: while a factory is set, Create hands out what it makes (a
  // converter of its own kind, or null to refuse); null restores the
  // default converter.
  using Factory = std::shared_ptr<DisplayColorConverter> (*)(const ColorContext& context,
                                                             const ProofColorSettings* proof);
  static void SetFactory(Factory factory);

  const ProofColorSettings* GetProofSettings() const { return m_proof; }

 private:
  const ProofColorSettings* m_proof;
};

}  // namespace ColorSystem

// The host's 12-byte colour record (layout in the comment at the top).
struct CLR_COLORSPEC_125X {
  uint8_t bytes[12];
};
static_assert(sizeof(CLR_COLORSPEC_125X) == 12);

// A colour value of 40 bytes (palettes of colour values count 40 per entry).
class QMKRIP_API CLR_COLORSPEC {
 public:
  // Colour type codes.
  static constexpr uint16_t kTypeNone = 0;
  static constexpr uint16_t kTypeCMYK = 2;
  static constexpr uint16_t kTypeCMYK255 = 3;
  static constexpr uint16_t kTypeRGB = 5;
  static constexpr uint16_t kTypeHSB = 6;
  static constexpr uint16_t kTypeHLS = 7;
  static constexpr uint16_t kTypeBW = 8;
  static constexpr uint16_t kTypeGray = 9;
  static constexpr uint16_t kTypeLab = 12;
  static constexpr uint16_t kTypeIndex = 13;
  static constexpr uint16_t kTypeLab255 = 18;
  static constexpr uint16_t kTypeCMYKPercent = 20;
  static constexpr uint16_t kTypeRGB48 = 23;
  static constexpr uint16_t kTypeDeviceN = 26;
  static constexpr uint16_t kTypeGray16 = 24;
  static constexpr uint16_t kTypeRGBA = 29;
  static constexpr uint16_t kTypeBGRA = 30;
  static constexpr uint16_t kTypeSpot = 31;
  static constexpr uint16_t kTypeCMYK64 = 1013;

  CLR_COLORSPEC() = default;
  // From the host's record; an unknown type code gives an invalid colour.
  explicit CLR_COLORSPEC(const CLR_COLORSPEC_125X& record);

  // The 12-byte record of this colour. The context and the flag do not
  // change it (the record holds the stored components).
  CLR_COLORSPEC_125X SaveIn12(const ColorSystem::ColorContext& context, bool flag) const;

  uint16_t GetType() const { return m_type; }
  // Changes the type code only; the stored bytes stay.
  void SetType(uint16_t type) { m_type = type; }

  bool IsCMYK() const {
    return m_type == kTypeCMYK || m_type == kTypeCMYK255 || m_type == kTypeCMYK64;
  }
  bool IsSpot() const { return m_type == kTypeSpot; }
  // True for type 0 and every code outside the table.
  bool IsInvalid() const;

  // The palette type a colour is meant for; kept with the colour only.
  void SetPaletteType(uint16_t paletteType) { m_paletteType = paletteType; }
  uint16_t GetPaletteType() const { return m_paletteType; }
  // The stored pixel bytes (16 bytes, unused ones 0).
  const uint8_t* GetRAWColor() const { return m_data; }

  // The stored bytes, whatever the type: byte i (0..15) and the
  // little-endian 16-bit word at bytes 2i, 2i + 1 (i 0..7); 0 outside.
  uint8_t GetRawByte(int i) const { return i >= 0 && i < 16 ? m_data[i] : 0; }
  uint16_t GetRawWord(int i) const { return i >= 0 && i < 8 ? Word(i) : 0; }

  // 8-bit components (see the rule at the top).
  uint8_t GetBlue() const { return RGBOrder() ? m_data[0] : Converted8(kTypeRGB, 0); }
  uint8_t GetGreen() const { return RGBOrder() ? m_data[1] : Converted8(kTypeRGB, 1); }
  uint8_t GetRed() const { return RGBOrder() ? m_data[2] : Converted8(kTypeRGB, 2); }
  uint8_t GetRGBARed() const { return RGBAOrder() ? m_data[0] : Converted8(kTypeRGBA, 0); }
  uint8_t GetRGBAGreen() const { return RGBAOrder() ? m_data[1] : Converted8(kTypeRGBA, 1); }
  uint8_t GetRGBABlue() const { return RGBAOrder() ? m_data[2] : Converted8(kTypeRGBA, 2); }
  uint8_t GetRGBAAlpha() const { return RGBAOrder() ? m_data[3] : Converted8(kTypeRGBA, 3); }
  uint8_t GetBGRABlue() const { return m_type == kTypeBGRA ? m_data[0] : Converted8(kTypeBGRA, 0); }
  uint8_t GetBGRAGreen() const {
    return m_type == kTypeBGRA ? m_data[1] : Converted8(kTypeBGRA, 1);
  }
  uint8_t GetBGRARed() const { return m_type == kTypeBGRA ? m_data[2] : Converted8(kTypeBGRA, 2); }
  uint8_t GetBGRAAlpha() const {
    return m_type == kTypeBGRA ? m_data[3] : Converted8(kTypeBGRA, 3);
  }
  // Writes the alpha byte of a BGRA value (byte 3).
  void SetBGRAAlpha(uint8_t alpha) { m_data[3] = alpha; }
  // The DeviceN description of a type-26 colour; null for any other type.
  const WClrColorDeviceN* GetDeviceN() const;
  uint8_t GetCyan255() const { return CMYK8(0); }
  uint8_t GetMagenta255() const { return CMYK8(1); }
  uint8_t GetYellow255() const { return CMYK8(2); }
  uint8_t GetBlack255() const { return CMYK8(3); }
  uint8_t GetCyan() const { return CMYK8(0); }
  uint8_t GetMagenta() const { return CMYK8(1); }
  uint8_t GetYellow() const { return CMYK8(2); }
  uint8_t GetBlack() const { return CMYK8(3); }
  uint8_t GetGray() const { return m_type == kTypeGray ? m_data[0] : Converted8(kTypeGray, 0); }
  uint8_t GetLAB255L() const { return IsLab() ? m_data[0] : Converted8(kTypeLab255, 0); }
  uint8_t GetLAB255a() const { return IsLab() ? m_data[1] : Converted8(kTypeLab255, 1); }
  uint8_t GetLAB255b() const { return IsLab() ? m_data[2] : Converted8(kTypeLab255, 2); }
  uint8_t GetBW() const { return m_type == kTypeBW ? m_data[0] : Converted8(kTypeBW, 0); }
  int16_t GetHue() const {
    return static_cast<int16_t>(m_type == kTypeHSB || m_type == kTypeHLS
                                    ? Word(0)
                                    : Converted16(kTypeHSB, 0));
  }
  uint8_t GetSaturation() const { return m_type == kTypeHSB ? m_data[2] : Converted8(kTypeHSB, 2); }
  uint8_t GetBrightness() const { return m_type == kTypeHSB ? m_data[3] : Converted8(kTypeHSB, 3); }

  // Several components at once, as they lie in a pixel (byte 0 lowest).
  uint32_t GetRGB() const {  // B, G, R
    return (RGBOrder() ? Bytes32() : Converted32(kTypeRGB)) & 0x00FFFFFFu;
  }
  uint32_t GetRGBA() const {  // R, G, B, A
    return RGBAOrder() ? Bytes32() : Converted32(kTypeRGBA);
  }
  uint32_t GetBGRA() const {  // B, G, R, A
    return m_type == kTypeBGRA ? Bytes32() : Converted32(kTypeBGRA);
  }
  uint32_t GetCMYK255() const {  // C, M, Y, K
    return m_type == kTypeCMYK || m_type == kTypeCMYK255 ? Bytes32() : Converted32(kTypeCMYK255);
  }

  // 16-bit components.
  uint16_t GetBlue16() const { return m_type == kTypeRGB48 ? Word(0) : Converted16(kTypeRGB48, 0); }
  uint16_t GetGreen16() const {
    return m_type == kTypeRGB48 ? Word(1) : Converted16(kTypeRGB48, 1);
  }
  uint16_t GetRed16() const { return m_type == kTypeRGB48 ? Word(2) : Converted16(kTypeRGB48, 2); }
  uint16_t GetGray16() const {
    return m_type == kTypeGray16 ? Word(0) : Converted16(kTypeGray16, 0);
  }
  uint16_t GetCyan16() const { return CMYK16(0); }
  uint16_t GetMagenta16() const { return CMYK16(1); }
  uint16_t GetYellow16() const { return CMYK16(2); }
  uint16_t GetBlack16() const { return CMYK16(3); }
  uint16_t GetIndex() const { return m_type == kTypeIndex ? Word(0) : 0; }
  uint16_t GetSpotDensity() const { return m_type == kTypeSpot ? Word(0) : 0; }

  static CLR_COLORSPEC MakeRGB(uint8_t r, uint8_t g, uint8_t b);
  static CLR_COLORSPEC MakeRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  static CLR_COLORSPEC MakeBGRA(uint8_t r, uint8_t g, uint8_t b, uint8_t a);
  static CLR_COLORSPEC MakeCMYK255(uint8_t c, uint8_t m, uint8_t y, uint8_t k);
  static CLR_COLORSPEC MakeCMYK(uint8_t c, uint8_t m, uint8_t y, uint8_t k);  // type 2
  static CLR_COLORSPEC MakeCMYK64(uint16_t c, uint16_t m, uint16_t y, uint16_t k);
  static CLR_COLORSPEC MakeCMYKPercent(uint8_t c, uint8_t m, uint8_t y, uint8_t k);  // type 20
  static CLR_COLORSPEC MakeGRAY(uint8_t gray);
  static CLR_COLORSPEC MakeGRAY16(uint16_t gray);
  static CLR_COLORSPEC MakeRGB48(uint16_t r, uint16_t g, uint16_t b);
  static CLR_COLORSPEC MakeLAB255(uint8_t l, uint8_t a, uint8_t b);
  static CLR_COLORSPEC MakeHSB(int16_t hue, uint8_t saturation, uint8_t brightness);
  static CLR_COLORSPEC MakeHLS(int16_t hue, uint8_t lightness, uint8_t saturation);
  static CLR_COLORSPEC MakeBW(int32_t white);  // nonzero: white
  static CLR_COLORSPEC MakeINDEX(uint16_t index);
  static CLR_COLORSPEC MakeSPOT(uint16_t density);
  static CLR_COLORSPEC MakeINVALID();
  // A DeviceN colour (type 26) of `tints`, which must outlive the colour.
  static CLR_COLORSPEC MakeDeviceN(const WClrColorDeviceN* tints);

  // The same makers writing into `spec`, which they return.
  static CLR_COLORSPEC& MakeRGB(CLR_COLORSPEC& spec, uint8_t r, uint8_t g, uint8_t b) {
    return spec = MakeRGB(r, g, b);
  }
  static CLR_COLORSPEC& MakeRGBA(CLR_COLORSPEC& spec, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return spec = MakeRGBA(r, g, b, a);
  }
  static CLR_COLORSPEC& MakeBGRA(CLR_COLORSPEC& spec, uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    return spec = MakeBGRA(r, g, b, a);
  }
  static CLR_COLORSPEC& MakeCMYK255(CLR_COLORSPEC& spec, uint8_t c, uint8_t m, uint8_t y,
                                    uint8_t k) {
    return spec = MakeCMYK255(c, m, y, k);
  }
  static CLR_COLORSPEC& MakeGRAY(CLR_COLORSPEC& spec, uint8_t gray) {
    return spec = MakeGRAY(gray);
  }

 private:
  uint16_t Word(int i) const {
    return static_cast<uint16_t>(m_data[2 * i] | (m_data[2 * i + 1] << 8));
  }
  uint32_t Bytes32() const {
    return uint32_t(m_data[0]) | uint32_t(m_data[1]) << 8 | uint32_t(m_data[2]) << 16 |
           uint32_t(m_data[3]) << 24;
  }
  bool IsLab() const { return m_type == kTypeLab || m_type == kTypeLab255; }
  // Types whose bytes 0, 1, 2 are read as blue, green, red.
  bool RGBOrder() const { return m_type == kTypeRGB || m_type == kTypeBGRA || IsLab(); }
  // Types whose bytes 0 to 3 are read in the R, G, B, A order.
  bool RGBAOrder() const { return m_type == kTypeRGBA || m_type == kTypeBGRA; }
  uint8_t CMYK8(int i) const {
    return m_type == kTypeCMYK || m_type == kTypeCMYK255 ? m_data[i] : Converted8(kTypeCMYK255, i);
  }
  uint16_t CMYK16(int i) const {
    return m_type == kTypeCMYK64 ? Word(i) : Converted16(kTypeCMYK64, i);
  }
  // This colour converted into `type` by the formulas: stored byte i, word i
  // or bytes 0 to 3 of the result; 0 when it does not convert.
  uint8_t Converted8(uint16_t type, int i) const;
  uint16_t Converted16(uint16_t type, int i) const;
  uint32_t Converted32(uint16_t type) const;

  friend struct zndclr::ColorAccess;

  uint16_t m_type = kTypeNone;
  uint16_t m_paletteType = 0;
  uint8_t m_data[16] = {};                       // the stored pixel bytes
  [[maybe_unused]] uint8_t m_reserved[20] = {};  // always 0; keeps the value at 40 bytes
};
static_assert(sizeof(CLR_COLORSPEC) == 40);

// ---- DeviceN colours -----------------------------------------------------------
//
// A small model of DeviceN colours: a DeviceN colour space is a list of
// plates, each with a plate type and a colour (the ink it prints); a DeviceN
// colour holds one integer tint per plate, each over the plate's divisor
// (tint / divisor is the ink's coverage, 0 to 1).

// Kinds of plate. Other values may be stored and looked up too.
enum DeviceN_Plate_Type : int32_t {
  kDeviceNPlateColor = 1,     // a colour plate (ink)
  kDeviceNPlateOpacity = 17,  // the opacity of the colour
};

class QMKRIP_API WClrColorSpaceDeviceN {
 public:
  struct Plate {
    DeviceN_Plate_Type type;
    CLR_COLORSPEC colour;
  };

  WClrColorSpaceDeviceN() = default;
  explicit WClrColorSpaceDeviceN(std::vector<Plate> plates) : m_plates(std::move(plates)) {}

  int PlateCount() const { return static_cast<int>(m_plates.size()); }
  // Nonzero when plate `index` exists; then its type and colour.
  int GetPlate(int index, DeviceN_Plate_Type& type, CLR_COLORSPEC& colour) const;
  // The index of the first plate of that type (and, in the second form,
  // whose colour has the same type and stored bytes); -1 when none.
  int GetColorPlateIndex(DeviceN_Plate_Type type) const;
  int GetColorPlateIndex(DeviceN_Plate_Type type, const CLR_COLORSPEC& colour) const;
  // The colour that renders `colour` on plate `plateIndex`. A colour that is
  // not DeviceN is its own paint colour. A DeviceN colour gives RGB: white
  // with every colour plate's ink laid over it, each channel
  // 255 - sum of coverage * (255 - the ink's channel) (inks converted to
  // RGB in `context`, clamped at 0); a plate index of 0 or more keeps that
  // plate's ink alone. `unused` is set to 0. 1 when `out` was written.
  int GetPaintColor(CLR_COLORSPEC& out, const CLR_COLORSPEC& colour, int plateIndex, int& unused,
                    const ColorSystem::ColorContext& context) const;

 private:
  std::vector<Plate> m_plates;
};

// The tints of one DeviceN colour: its colour space (not owned), one tint
// per plate and each plate's divisor.
class QMKRIP_API WClrColorDeviceN {
 public:
  WClrColorDeviceN(const WClrColorSpaceDeviceN* space, std::vector<int32_t> tints,
                   std::vector<int32_t> divisors)
      : m_space(space), m_tints(std::move(tints)), m_divisors(std::move(divisors)) {}

  const WClrColorSpaceDeviceN* GetColorSpace() const { return m_space; }
  int GetTintCount() const { return static_cast<int>(m_tints.size()); }
  // Tint i; throws std::out_of_range beyond the tint count.
  int32_t GetTint(int i) const { return m_tints.at(static_cast<size_t>(i)); }
  const std::vector<int32_t>& GetTints() const { return m_tints; }
  // The divisor of plate i; 0 for a plate without one.
  int32_t GetPlateDivisor(int i) const {
    return i >= 0 && static_cast<size_t>(i) < m_divisors.size() ? m_divisors[size_t(i)] : 0;
  }

 private:
  const WClrColorSpaceDeviceN* m_space;
  std::vector<int32_t> m_tints;
  std::vector<int32_t> m_divisors;
};

// Conversions of single colours.
class QMKRIP_API WClrConvert {
 public:
  // `colour` into colour type `type` under `context` (an empty context means
  // the active one). False, with `out` unchanged, when impossible.
  static bool ConvertColorSpec(CLR_COLORSPEC& out, uint16_t type, const CLR_COLORSPEC& colour,
                               const ColorSystem::ColorContext& context);

  // Fixed-target forms of ConvertColorSpec in the active context.
  static bool ConvertRGBToHSB(CLR_COLORSPEC& out, const CLR_COLORSPEC& rgb);
  static bool ConvertHSBToRGB(CLR_COLORSPEC& out, const CLR_COLORSPEC& hsb);
  static bool ConvertCMYK255ToRGB(CLR_COLORSPEC& out, const CLR_COLORSPEC& cmyk);
  static bool ConvertCMYKToCMYK255(CLR_COLORSPEC& out, const CLR_COLORSPEC& cmyk);
  static bool ConvertGrayToRGB(CLR_COLORSPEC& out, const CLR_COLORSPEC& gray);
  static bool ConvertGray16ToRGB(CLR_COLORSPEC& out, const CLR_COLORSPEC& gray16);
  static bool ConvertRGB48ToRGB(CLR_COLORSPEC& out, const CLR_COLORSPEC& rgb48);

  // The HSB components of an RGB triple (the RGB -> HSB formula above).
  static void ConvertRGBCompToHSBComp(uint8_t r, uint8_t g, uint8_t b, int16_t& hue,
                                      int16_t& saturation, int16_t& brightness);
};

// Kinds of fountain fill. Only the low 16 bits are read.
enum ClrFountainFillType : uint16_t {
  CLR_FOUNTAIN_LINEAR = 1,
  CLR_FOUNTAIN_RADIAL = 2,
  CLR_FOUNTAIN_CONICAL = 3,
  CLR_FOUNTAIN_SQUARE = 4,
};

// One colour stop of a fountain: a colour at a position from 0 (start of the
// fountain) to 1 (its end).
struct CLR_FOUNTCOLOR {
  CLR_COLORSPEC color;
  double position = 0.0;
};

// The colour stops of a fountain, in increasing position.
struct CLR_FOUNTCOLOR_ARRAY {
  std::vector<CLR_FOUNTCOLOR> stops;
};

// Colour values: makers and the 12-byte colour record.
#include <algorithm>
#include <cstring>

#include "platform/zndclr/engine.h"
#include "platform/zndclr/zndclr.h"

using zndclr::ColorAccess;
using zndclr::Layout;

namespace {

// Stores word i low byte first whatever the host's byte order: 0x1234 at i = 1 puts 0x34 in p[2]
// and 0x12 in p[3]. The index counts words, not bytes.
void PutWord(uint8_t* p, int i, uint16_t v) {
  p[2 * i] = static_cast<uint8_t>(v);
  p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
}

uint16_t GetWord(const uint8_t* p, int i) {
  return static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

// Components a type does not use are written as 0, because GetColorPlateIndex compares the raw
// bytes of two colours, unused ones included.
CLR_COLORSPEC MakeBytes(uint16_t type, uint8_t b0, uint8_t b1 = 0, uint8_t b2 = 0, uint8_t b3 = 0) {
  CLR_COLORSPEC c;
  ColorAccess::SetType(c, type);
  uint8_t* d = ColorAccess::Data(c);
  d[0] = b0;
  d[1] = b1;
  d[2] = b2;
  d[3] = b3;
  return c;
}

CLR_COLORSPEC MakeWords(uint16_t type, uint16_t w0, uint16_t w1 = 0, uint16_t w2 = 0,
                        uint16_t w3 = 0) {
  CLR_COLORSPEC c;
  ColorAccess::SetType(c, type);
  uint8_t* d = ColorAccess::Data(c);
  PutWord(d, 0, w0);
  PutWord(d, 1, w1);
  PutWord(d, 2, w2);
  PutWord(d, 3, w3);
  return c;
}

// The hue takes bytes 0 and 1, low byte first, and the two byte components follow, as SlotOf
// expects for Layout::kHue. A negative hue keeps its two's complement bits: -1 is stored as FF FF.
CLR_COLORSPEC MakeHue(uint16_t type, int16_t hue, uint8_t c1, uint8_t c2) {
  return MakeBytes(type, static_cast<uint8_t>(hue), static_cast<uint8_t>(uint16_t(hue) >> 8), c1,
                   c2);
}

// Offset of component i inside the stored bytes, and whether it is 16 bits.
struct Slot {
  int offset;
  bool wide;
};

Slot SlotOf(Layout layout, int i) {
  switch (layout) {
    case Layout::kBytes: return {i, false};
    case Layout::kWords: return {2 * i, true};
    // The 16-bit hue fills bytes 0 and 1, so components 1 and 2 sit at bytes 2 and 3.
    case Layout::kHue: return i == 0 ? Slot{0, true} : Slot{i + 1, false};
  }
  return {0, false};
}

}  // namespace

// Reads the record that SaveIn12 writes: word 0 is the type, word 1 is ignored, and the components
// follow from word 2, one word each. An unknown type leaves the colour as its default members set
// it.
CLR_COLORSPEC::CLR_COLORSPEC(const CLR_COLORSPEC_125X& record) {
  const uint16_t type = GetWord(record.bytes, 0);
  const zndclr::TypeLayout* layout = zndclr::FindTypeLayout(type);
  if (!layout) return;  // an invalid colour
  m_type = type;
  for (int i = 0; i < layout->count; ++i) {
    const Slot slot = SlotOf(layout->layout, i);
    // Byte components also take a whole word in the record; only the low byte is kept, so 0x0180
    // becomes 0x80.
    const uint16_t v = GetWord(record.bytes, 2 + i);
    if (slot.wide)
      PutWord(m_data + slot.offset, 0, v);
    else
      m_data[slot.offset] = static_cast<uint8_t>(v);
  }
  // Any nonzero value becomes 1, the same form MakeBW stores, so that equal colours have equal
  // bytes.
  if (type == kTypeBW) m_data[0] = m_data[0] ? 1 : 0;
}

// Widens each component to a word after the type word and a zero word, so four components fill the
// 12 bytes exactly. A type without a layout gives a record of zeros.
CLR_COLORSPEC_125X CLR_COLORSPEC::SaveIn12(const ColorSystem::ColorContext& /*context*/,
                                           bool /*flag*/) const {
  CLR_COLORSPEC_125X record = {};
  const zndclr::TypeLayout* layout = zndclr::FindTypeLayout(m_type);
  if (!layout) return record;  // type 0: an invalid colour
  PutWord(record.bytes, 0, m_type);
  for (int i = 0; i < layout->count; ++i) {
    const Slot slot = SlotOf(layout->layout, i);
    PutWord(record.bytes, 2 + i,
            slot.wide ? GetWord(m_data + slot.offset, 0) : m_data[slot.offset]);
  }
  return record;
}

// Converts into a scratch buffer and picks byte i, which must be below 16. A failed conversion
// returns 0 and cannot be told from a component that is 0.
uint8_t CLR_COLORSPEC::Converted8(uint16_t type, int i) const {
  uint8_t bytes[16] = {};
  return zndclr::ConvertByFormulas(m_type, m_data, type, bytes) ? bytes[i] : 0;
}

// Here i counts 16-bit words of the converted colour, so it must be below 8.
uint16_t CLR_COLORSPEC::Converted16(uint16_t type, int i) const {
  uint8_t bytes[16] = {};
  return zndclr::ConvertByFormulas(m_type, m_data, type, bytes) ? GetWord(bytes, i) : 0;
}

uint32_t CLR_COLORSPEC::Converted32(uint16_t type) const {
  uint8_t b[16] = {};
  if (!zndclr::ConvertByFormulas(m_type, m_data, type, b)) return 0;
  // Byte 0 ends up lowest: bytes 11 22 33 44 (hex) give 0x44332211.
  return uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
}

// DeviceN is tested apart because its data holds a pointer rather than components described by a
// layout.
bool CLR_COLORSPEC::IsInvalid() const {
  return m_type != kTypeDeviceN && zndclr::FindTypeLayout(m_type) == nullptr;
}

const WClrColorDeviceN* CLR_COLORSPEC::GetDeviceN() const {
  if (m_type != kTypeDeviceN) return nullptr;
  const WClrColorDeviceN* tints = nullptr;
  // The pointer is kept as plain bytes, and memcpy reads it without relying on their alignment.
  std::memcpy(&tints, m_data, sizeof(tints));
  return tints;
}

// Stores the address of the tints, not their values. The tints must outlive this colour and its
// copies, and two DeviceN colours have equal bytes only if they point to the same object.
CLR_COLORSPEC CLR_COLORSPEC::MakeDeviceN(const WClrColorDeviceN* tints) {
  CLR_COLORSPEC c;
  c.m_type = kTypeDeviceN;
  std::memcpy(c.m_data, &tints, sizeof(tints));
  return c;
}

// ---- DeviceN ------------------------------------------------------------------

int WClrColorSpaceDeviceN::GetPlate(int index, DeviceN_Plate_Type& type,
                                    CLR_COLORSPEC& colour) const {
  // On a bad index both output arguments are left as they were.
  if (index < 0 || index >= PlateCount()) return 0;
  type = m_plates[size_t(index)].type;
  colour = m_plates[size_t(index)].colour;
  return 1;
}

// Returns the first plate of that type when several share it, or -1 for none.
int WClrColorSpaceDeviceN::GetColorPlateIndex(DeviceN_Plate_Type type) const {
  for (int i = 0; i < PlateCount(); ++i) {
    if (m_plates[size_t(i)].type == type) return i;
  }
  return -1;
}

int WClrColorSpaceDeviceN::GetColorPlateIndex(DeviceN_Plate_Type type,
                                              const CLR_COLORSPEC& colour) const {
  for (int i = 0; i < PlateCount(); ++i) {
    const CLR_COLORSPEC& c = m_plates[size_t(i)].colour;
    // The match is on type and stored bytes, not on appearance: the same red held as RGB and as
    // CMYK counts as two different colours.
    if (m_plates[size_t(i)].type == type && c.GetType() == colour.GetType() &&
        std::memcmp(c.GetRAWColor(), colour.GetRAWColor(), 16) == 0) {
      return i;
    }
  }
  return -1;
}

// Mixes the tints of a DeviceN colour into RGB by starting from white and subtracting what each
// ink takes away. A negative plateIndex mixes all the colour plates, another value only that one.
// Colours of other types pass through unchanged, and if no plate contributes the result is white.
int WClrColorSpaceDeviceN::GetPaintColor(CLR_COLORSPEC& out, const CLR_COLORSPEC& colour,
                                         int plateIndex, int& unused,
                                         const ColorSystem::ColorContext& context) const {
  unused = 0;
  const WClrColorDeviceN* tints = colour.GetDeviceN();
  if (tints == nullptr) {
    out = colour;
    return 1;
  }
  int64_t channel[3] = {255, 255, 255};  // R, G, B
  // Plates without a tint, and tints without a plate, are left out.
  const int n = std::min(PlateCount(), tints->GetTintCount());
  for (int i = 0; i < n; ++i) {
    if (m_plates[size_t(i)].type != kDeviceNPlateColor) continue;
    if (plateIndex >= 0 && i != plateIndex) continue;
    const int64_t divisor = tints->GetPlateDivisor(i);
    if (divisor <= 0) continue;
    CLR_COLORSPEC ink;
    if (!WClrConvert::ConvertColorSpec(ink, CLR_COLORSPEC::kTypeRGB, m_plates[size_t(i)].colour, context)) {
      continue;
    }
    const int64_t tint = std::clamp<int64_t>(tints->GetTints()[size_t(i)], 0, divisor);
    const int64_t rgb[3] = {ink.GetRed(), ink.GetGreen(), ink.GetBlue()};
    // An ink with red 0 at tint 50 of 100 takes 255 * 50 / 100 = 127 off red, leaving 128; a
    // second one leaves 1.
    for (int k = 0; k < 3; ++k) channel[k] -= (255 - rgb[k]) * tint / divisor;
  }
  // Strong inks can push a channel below zero: two full ones with red 0 give -255. Clamping after
  // the loop, and before the cast to a byte, keeps that from wrapping round.
  for (int64_t& c : channel) c = std::max<int64_t>(c, 0);
  out = CLR_COLORSPEC::MakeRGB(uint8_t(channel[0]), uint8_t(channel[1]), uint8_t(channel[2]));
  return 1;
}

// Stored blue first, unlike MakeRGBA: MakeRGB(1, 2, 3) holds the bytes 3, 2, 1, 0. Code reading
// the raw bytes has to go by the type.
CLR_COLORSPEC CLR_COLORSPEC::MakeRGB(uint8_t r, uint8_t g, uint8_t b) {
  return MakeBytes(kTypeRGB, b, g, r);
}
CLR_COLORSPEC CLR_COLORSPEC::MakeRGBA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return MakeBytes(kTypeRGBA, r, g, b, a);
}
CLR_COLORSPEC CLR_COLORSPEC::MakeBGRA(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
  return MakeBytes(kTypeBGRA, b, g, r, a);
}
CLR_COLORSPEC CLR_COLORSPEC::MakeCMYK255(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  return MakeBytes(kTypeCMYK255, c, m, y, k);
}
CLR_COLORSPEC CLR_COLORSPEC::MakeCMYK(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  return MakeBytes(kTypeCMYK, c, m, y, k);
}
// The CMYK makers that take bytes share one byte order and differ only in the type they set.
// Values are stored as given, with no scaling or range check.
CLR_COLORSPEC CLR_COLORSPEC::MakeCMYKPercent(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  return MakeBytes(kTypeCMYKPercent, c, m, y, k);
}
CLR_COLORSPEC CLR_COLORSPEC::MakeCMYK64(uint16_t c, uint16_t m, uint16_t y, uint16_t k) {
  return MakeWords(kTypeCMYK64, c, m, y, k);
}
CLR_COLORSPEC CLR_COLORSPEC::MakeGRAY(uint8_t gray) { return MakeBytes(kTypeGray, gray); }
CLR_COLORSPEC CLR_COLORSPEC::MakeGRAY16(uint16_t gray) { return MakeWords(kTypeGray16, gray); }
// Blue first, as in MakeRGB, but with 16-bit words.
CLR_COLORSPEC CLR_COLORSPEC::MakeRGB48(uint16_t r, uint16_t g, uint16_t b) {
  return MakeWords(kTypeRGB48, b, g, r);
}
CLR_COLORSPEC CLR_COLORSPEC::MakeLAB255(uint8_t l, uint8_t a, uint8_t b) {
  return MakeBytes(kTypeLab255, l, a, b);
}
CLR_COLORSPEC CLR_COLORSPEC::MakeHSB(int16_t hue, uint8_t saturation, uint8_t brightness) {
  return MakeHue(kTypeHSB, hue, saturation, brightness);
}
// The stored order differs from the argument order: saturation goes to byte 2 and lightness to
// byte 3.
CLR_COLORSPEC CLR_COLORSPEC::MakeHLS(int16_t hue, uint8_t lightness, uint8_t saturation) {
  return MakeHue(kTypeHLS, hue, saturation, lightness);
}
CLR_COLORSPEC CLR_COLORSPEC::MakeBW(int32_t white) { return MakeBytes(kTypeBW, white ? 1 : 0); }
CLR_COLORSPEC CLR_COLORSPEC::MakeINDEX(uint16_t index) { return MakeWords(kTypeIndex, index); }
CLR_COLORSPEC CLR_COLORSPEC::MakeSPOT(uint16_t density) { return MakeWords(kTypeSpot, density); }
CLR_COLORSPEC CLR_COLORSPEC::MakeINVALID() { return CLR_COLORSPEC(); }

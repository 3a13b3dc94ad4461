// Colour values: makers and the 12-byte colour record.
#include <cstring>

#include "platform/zndclr/engine.h"
#include "platform/zndclr/zndclr.h"

using zndclr::ColorAccess;
using zndclr::Layout;

namespace {

void PutWord(uint8_t* p, int i, uint16_t v) {
  p[2 * i] = static_cast<uint8_t>(v);
  p[2 * i + 1] = static_cast<uint8_t>(v >> 8);
}

uint16_t GetWord(const uint8_t* p, int i) {
  return static_cast<uint16_t>(p[2 * i] | (p[2 * i + 1] << 8));
}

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
    case Layout::kHue: return i == 0 ? Slot{0, true} : Slot{i + 1, false};
  }
  return {0, false};
}

}  // namespace

CLR_COLORSPEC::CLR_COLORSPEC(const CLR_COLORSPEC_125X& record) {
  const uint16_t type = GetWord(record.bytes, 0);
  const zndclr::TypeLayout* layout = zndclr::FindTypeLayout(type);
  if (!layout) return;  // an invalid colour
  m_type = type;
  for (int i = 0; i < layout->count; ++i) {
    const Slot slot = SlotOf(layout->layout, i);
    const uint16_t v = GetWord(record.bytes, 2 + i);
    if (slot.wide)
      PutWord(m_data + slot.offset, 0, v);
    else
      m_data[slot.offset] = static_cast<uint8_t>(v);
  }
  if (type == kTypeBW) m_data[0] = m_data[0] ? 1 : 0;
}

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

bool CLR_COLORSPEC::IsInvalid() const { return zndclr::FindTypeLayout(m_type) == nullptr; }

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
CLR_COLORSPEC CLR_COLORSPEC::MakeCMYKPercent(uint8_t c, uint8_t m, uint8_t y, uint8_t k) {
  return MakeBytes(kTypeCMYKPercent, c, m, y, k);
}
CLR_COLORSPEC CLR_COLORSPEC::MakeCMYK64(uint16_t c, uint16_t m, uint16_t y, uint16_t k) {
  return MakeWords(kTypeCMYK64, c, m, y, k);
}
CLR_COLORSPEC CLR_COLORSPEC::MakeGRAY(uint8_t gray) { return MakeBytes(kTypeGray, gray); }
CLR_COLORSPEC CLR_COLORSPEC::MakeGRAY16(uint16_t gray) { return MakeWords(kTypeGray16, gray); }
CLR_COLORSPEC CLR_COLORSPEC::MakeRGB48(uint16_t r, uint16_t g, uint16_t b) {
  return MakeWords(kTypeRGB48, b, g, r);
}
CLR_COLORSPEC CLR_COLORSPEC::MakeLAB255(uint8_t l, uint8_t a, uint8_t b) {
  return MakeBytes(kTypeLab255, l, a, b);
}
CLR_COLORSPEC CLR_COLORSPEC::MakeHSB(int16_t hue, uint8_t saturation, uint8_t brightness) {
  return MakeHue(kTypeHSB, hue, saturation, brightness);
}
CLR_COLORSPEC CLR_COLORSPEC::MakeHLS(int16_t hue, uint8_t lightness, uint8_t saturation) {
  return MakeHue(kTypeHLS, hue, saturation, lightness);
}
CLR_COLORSPEC CLR_COLORSPEC::MakeBW(int32_t white) { return MakeBytes(kTypeBW, white ? 1 : 0); }
CLR_COLORSPEC CLR_COLORSPEC::MakeINDEX(uint16_t index) { return MakeWords(kTypeIndex, index); }
CLR_COLORSPEC CLR_COLORSPEC::MakeSPOT(uint16_t density) { return MakeWords(kTypeSpot, density); }
CLR_COLORSPEC CLR_COLORSPEC::MakeINVALID() { return CLR_COLORSPEC(); }

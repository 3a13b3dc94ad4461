// Converters and the single-colour conversions.
#include <atomic>
#include <cstddef>

#include "platform/zndclr/engine.h"
#include "platform/zndclr/managed.h"
#include "platform/zndclr/zndclr.h"

namespace ColorSystem {

// Both ends are resolved once, here; Convert and ConvertRasterLines pass the stored members to the
// engine as they are.
ColorConverter::ColorConverter(const ColorContext& context)
    : m_source(context.Resolve()), m_destination(context.Resolve()) {}

ColorConverter::ColorConverter(const ColorContext& source, const ColorContext& destination)
    : m_source(source.Resolve()), m_destination(destination.Resolve()) {}

ColorConverter::~ColorConverter() = default;

// The flags have no effect. ConvertColour assigns its output as the last step, so a failed call
// leaves out as it was, and out may be the same object as in.
bool ColorConverter::Convert(const CLR_COLORSPEC& in, CLR_COLORSPEC& out, uint16_t type,
                             uint32_t /*flags*/) const {
  return zndclr::ConvertColour(m_source, m_destination, in, out, type);
}

bool ColorConverter::ConvertPixels(const void* src, uint16_t srcType, void* dst, uint16_t dstType,
                                   int32_t count, int32_t /*one*/) const {
  // A run is a single raster line: with height 1 the row index stays at 0, so the zero strides are
  // multiplied by 0 and do not matter. The last argument is ignored.
  return ConvertRasterLines(src, srcType, 0, dst, dstType, 0, count, 1);
}

bool ColorConverter::ConvertRasterLines(const void* src, uint16_t srcType, int32_t srcStride,
                                        void* dst, uint16_t dstType, int32_t dstStride,
                                        int32_t width, int32_t height) const {
  const zndclr::RunConverter run = zndclr::FindRunConverter(srcType, dstType);
  // The order of these checks decides the edge cases: an unsupported type pair or a negative size
  // fails even for an empty area, while an empty area of packed types succeeds before the pointers
  // are looked at, so null buffers are accepted there.
  if (!run || width < 0 || height < 0) return false;
  if (width == 0 || height == 0) return true;
  if (!src || !dst) return false;
  const auto* s = static_cast<const uint8_t*>(src);
  auto* d = static_cast<uint8_t*>(dst);
  // The ICC route is asked first. Only kNotManaged goes on to the formulas; kFailed is reported to
  // the caller, so formula results do not silently stand in for a transform that failed.
  switch (zndclr::ManagedRasterLines(m_source, m_destination, s, srcType, srcStride, d, dstType,
                                     dstStride, width, height)) {
    case zndclr::Managed::kDone: return true;
    case zndclr::Managed::kFailed: return false;
    case zndclr::Managed::kNotManaged: break;
  }
  // Strides are in bytes. The row index is widened before the multiplication because the offset
  // can exceed 32 bits: row 40000 at 60000 bytes per row starts at 2,400,000,000.
  for (int32_t k = 0; k < height; ++k)
    run(s + ptrdiff_t(k) * srcStride, d + ptrdiff_t(k) * dstStride, width);
  return true;
}

bool ColorConverter::ChangesColors(uint16_t srcType, uint16_t dstType) const {
  ColorModel src, dst;
  // A type without a model cannot be compared, so the answer is the cautious one, true.
  if (!zndclr::ColorModelOfType(srcType, src) || !zndclr::ColorModelOfType(dstType, dst))
    return true;
  return ChangesColors(src, dst);
}

// Only the models are compared: RGB48 to RGB yields false although the depth changes, and neither
// context is consulted.
bool ColorConverter::ChangesColors(ColorModel src, ColorModel dst) const { return src != dst; }

const ColorContext& ColorConverter::GetSourceColorContext() const { return m_source; }

const ColorContext& ColorConverter::GetDestinationColorContext() const { return m_destination; }

uint32_t ColorConverter::ConvertToColorRef(const CLR_COLORSPEC& colour,
                                           bool paletteRelative) const {
  CLR_COLORSPEC rgb;
  uint32_t ref = 0;
  // Red goes into the lowest byte: 255, 128, 0 gives 0x000080FF. If the conversion fails, ref
  // stays 0, which is black.
  if (Convert(colour, rgb, CLR_COLORSPEC::kTypeRGB, 0))
    ref = uint32_t(rgb.GetRed()) | uint32_t(rgb.GetGreen()) << 8 | uint32_t(rgb.GetBlue()) << 16;
  // Bit 25 is 0x02000000, the Win32 mark of a palette-relative COLORREF; it is set after a failed
  // conversion too.
  return paletteRelative ? ref | 1u << 25 : ref;
}

bool SimpleColorConverter::ColorModelToColorType(ColorModel model, uint16_t& type, double& aux) {
  // The result is held in a local until the model is known to be supported, so a false return
  // leaves type and aux untouched.
  uint16_t t;
  switch (model) {
    case kColorModelRGB: t = CLR_COLORSPEC::kTypeRGB; break;
    case kColorModelCMYK: t = CLR_COLORSPEC::kTypeCMYK255; break;
    case kColorModelGray: t = CLR_COLORSPEC::kTypeGray; break;
    case kColorModelLab: t = CLR_COLORSPEC::kTypeLab255; break;
    case kColorModelHLS: t = CLR_COLORSPEC::kTypeHLS; break;
    case kColorModelHSB: t = CLR_COLORSPEC::kTypeHSB; break;
    default: return false;
  }
  type = t;
  aux = 0.0;
  return true;
}

DisplayColorConverter::DisplayColorConverter(const ColorContext& context,
                                             const ProofColorSettings* proof)
    : ColorConverter(context), m_proof(proof) {}

namespace {
// Null means that Create builds a plain DisplayColorConverter. The release store and acquire load
// make whatever was set up before SetFactory visible to a thread that sees the new factory.
std::atomic<DisplayColorConverter::Factory> g_displayFactory{nullptr};
}  // namespace

std::shared_ptr<DisplayColorConverter> DisplayColorConverter::Create(
    const ColorContext& context, const ProofColorSettings* proof) {
  // The pointer is loaded once, so the test and the call use the same factory even if SetFactory
  // runs in between.
  if (const Factory factory = g_displayFactory.load(std::memory_order_acquire)) {
    return factory(context, proof);
  }
  return std::make_shared<DisplayColorConverter>(context, proof);
}

void DisplayColorConverter::SetFactory(Factory factory) {
  g_displayFactory.store(factory, std::memory_order_release);
}

}  // namespace ColorSystem

bool WClrConvert::ConvertColorSpec(CLR_COLORSPEC& out, uint16_t type, const CLR_COLORSPEC& colour,
                                   const ColorSystem::ColorContext& context) {
  // One context serves as both source and destination: the colour changes its type, not the
  // context it belongs to.
  const ColorSystem::ColorContext& resolved = context.Resolve();
  return zndclr::ConvertColour(resolved, resolved, colour, out, type);
}

namespace {

// The source type is read from the colour itself, so the wrappers below choose nothing but the
// destination type.
bool ConvertInActiveContext(CLR_COLORSPEC& out, uint16_t type, const CLR_COLORSPEC& colour) {
  return WClrConvert::ConvertColorSpec(out, type, colour,
                                       ColorSystem::ColorContext::GetActiveColorContext());
}

}  // namespace

bool WClrConvert::ConvertRGBToHSB(CLR_COLORSPEC& out, const CLR_COLORSPEC& rgb) {
  return ConvertInActiveContext(out, CLR_COLORSPEC::kTypeHSB, rgb);
}
bool WClrConvert::ConvertHSBToRGB(CLR_COLORSPEC& out, const CLR_COLORSPEC& hsb) {
  return ConvertInActiveContext(out, CLR_COLORSPEC::kTypeRGB, hsb);
}
bool WClrConvert::ConvertCMYK255ToRGB(CLR_COLORSPEC& out, const CLR_COLORSPEC& cmyk) {
  return ConvertInActiveContext(out, CLR_COLORSPEC::kTypeRGB, cmyk);
}
// These two types share one byte layout, so the components are kept and only the type tag changes.
bool WClrConvert::ConvertCMYKToCMYK255(CLR_COLORSPEC& out, const CLR_COLORSPEC& cmyk) {
  return ConvertInActiveContext(out, CLR_COLORSPEC::kTypeCMYK255, cmyk);
}
bool WClrConvert::ConvertGrayToRGB(CLR_COLORSPEC& out, const CLR_COLORSPEC& gray) {
  return ConvertInActiveContext(out, CLR_COLORSPEC::kTypeRGB, gray);
}
bool WClrConvert::ConvertGray16ToRGB(CLR_COLORSPEC& out, const CLR_COLORSPEC& gray16) {
  return ConvertInActiveContext(out, CLR_COLORSPEC::kTypeRGB, gray16);
}
bool WClrConvert::ConvertRGB48ToRGB(CLR_COLORSPEC& out, const CLR_COLORSPEC& rgb48) {
  return ConvertInActiveContext(out, CLR_COLORSPEC::kTypeRGB, rgb48);
}

void WClrConvert::ConvertRGBCompToHSBComp(uint8_t r, uint8_t g, uint8_t b, int16_t& hue,
                                          int16_t& saturation, int16_t& brightness) {
  // The integer formula itself: RGB -> HSB exists for every triple, so the
  // three outputs are always written, whatever the active context carries.
  const uint8_t bgr[16] = {b, g, r};
  // Both buffers hold 16 bytes because ConvertByFormulas works on a colour's whole stored form and
  // writes 16 bytes whatever the type.
  uint8_t hsb[16] = {};
  zndclr::ConvertByFormulas(CLR_COLORSPEC::kTypeRGB, bgr, CLR_COLORSPEC::kTypeHSB, hsb);
  // The hue is stored low byte first: 300 arrives as 44 and 1, and 44 + 256 is 300 again.
  hue = static_cast<int16_t>(hsb[0] | hsb[1] << 8);
  saturation = hsb[2];
  brightness = hsb[3];
}

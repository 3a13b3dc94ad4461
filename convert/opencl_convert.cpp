// Whole-image conversions and the tone curve on the OpenCL device. Each band
// of rows is copied into a host buffer, converted by one kernel run into a
// second buffer and written back through the ordinary copy (or the blit, so
// that the destination's mask and alpha image limit it).
#include "convert/opencl_convert.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <memory>
#include <vector>

#include "core/coord/rect.h"
#include "core/services/stretch_blit.h"
#include "platform/qmkopencl/qmkopencl.h"
#include "qmkrip/convert.h"
#include "qmkrip/image.h"

namespace {

// Each work item converts one pixel: global id 0 is the column, 1 the row of
// the band. Channels are scaled to 0..1 as floats; results are scaled back by
// 255 and truncated. Contraction stays off so that every device rounds alike.
constexpr char kRgbToGraySource[] = R"CL(
#pragma OPENCL FP_CONTRACT OFF
__kernel void convert_rgb_to_grayscale(__global const uchar* src, uint srcBytesPerLine,
                                       __global uchar* dest, uint destBytesPerLine) {
  const size_t x = get_global_id(0), y = get_global_id(1);
  __global const uchar* p = src + y * srcBytesPerLine + x * 3;
  const float b = p[0] / 255.0f, g = p[1] / 255.0f, r = p[2] / 255.0f;
  const float gray = (0.299f * r + 0.587f * g + 0.114f * b) / (0.299f + 0.587f + 0.114f);
  dest[y * destBytesPerLine + x] = convert_uchar_sat_rtz(gray * 255.0f);
}
)CL";

// Source bytes run blue, green, red. The smallest of the three complements becomes black and is
// subtracted from each ink without rescaling by 1 - k. Pure red (0, 0, 255 in memory) has k = 0
// and gives the inks 0, 255, 255, 0.
constexpr char kRgbToCmykSource[] = R"CL(
#pragma OPENCL FP_CONTRACT OFF
__kernel void convert_rgb_to_cmyk(__global const uchar* src, uint srcBytesPerLine,
                                  __global uchar* dest, uint destBytesPerLine) {
  const size_t x = get_global_id(0), y = get_global_id(1);
  __global const uchar* p = src + y * srcBytesPerLine + x * 3;
  const float b = p[0] / 255.0f, g = p[1] / 255.0f, r = p[2] / 255.0f;
  const float k = fmin(fmin(1.0f - g, 1.0f - b), 1.0f - r);
  __global uchar* q = dest + y * destBytesPerLine + x * 4;
  q[0] = convert_uchar_sat_rtz((1.0f - r - k) * 255.0f);
  q[1] = convert_uchar_sat_rtz((1.0f - g - k) * 255.0f);
  q[2] = convert_uchar_sat_rtz((1.0f - b - k) * 255.0f);
  q[3] = convert_uchar_sat_rtz(k * 255.0f);
}
)CL";

// Here each ink is multiplied by 1 - k, while convert_cmyk_to_rgb adds black to the ink. Full
// black skips the sum and stays 0. Full cyan alone gives r = 0, g = b = 1, so gray is 0.701 and
// the byte is 178.
constexpr char kCmykToGraySource[] = R"CL(
#pragma OPENCL FP_CONTRACT OFF
__kernel void convert_cmyk_to_grayscale(__global const uchar* src, uint srcBytesPerLine,
                                        __global uchar* dest, uint destBytesPerLine) {
  const size_t x = get_global_id(0), y = get_global_id(1);
  __global const uchar* p = src + y * srcBytesPerLine + x * 4;
  const float c = p[0] / 255.0f, m = p[1] / 255.0f, ye = p[2] / 255.0f, k = p[3] / 255.0f;
  float gray = 0.0f;
  if (k != 1.0f) {
    const float r = (1.0f - c) * (1.0f - k), g = (1.0f - m) * (1.0f - k),
                b = (1.0f - ye) * (1.0f - k);
    gray = (0.299f * r + 0.587f * g + 0.114f * b) / (0.299f + 0.587f + 0.114f);
  }
  dest[y * destBytesPerLine + x] = convert_uchar_sat_rtz(gray * 255.0f);
}
)CL";

// Ink plus black is capped at 1 so that heavy coverage ends at 0 and not below it. Bytes are
// written blue, green, red: inks 0, 255, 255, 0 give 0, 0, 255, which is red again.
constexpr char kCmykToRgbSource[] = R"CL(
#pragma OPENCL FP_CONTRACT OFF
__kernel void convert_cmyk_to_rgb(__global const uchar* src, uint srcBytesPerLine,
                                  __global uchar* dest, uint destBytesPerLine) {
  const size_t x = get_global_id(0), y = get_global_id(1);
  __global const uchar* p = src + y * srcBytesPerLine + x * 4;
  const float c = p[0] / 255.0f, m = p[1] / 255.0f, ye = p[2] / 255.0f, k = p[3] / 255.0f;
  __global uchar* q = dest + y * destBytesPerLine + x * 3;
  q[0] = convert_uchar_sat_rtz((1.0f - fmin(ye + k, 1.0f)) * 255.0f);
  q[1] = convert_uchar_sat_rtz((1.0f - fmin(m + k, 1.0f)) * 255.0f);
  q[2] = convert_uchar_sat_rtz((1.0f - fmin(c + k, 1.0f)) * 255.0f);
}
)CL";

// The power 1.5 keeps 0 and 255 fixed and darkens what lies between: 64 becomes 0.251, then
// 0.1257, then byte 32. One row length addresses both buffers, so their rows must be equally long.
constexpr char kToneCurveSource[] = R"CL(
#pragma OPENCL FP_CONTRACT OFF
__kernel void tone_curve_kernel(__global const uchar* a, __global uchar* result,
                                uint srcBytesPerLine) {
  const size_t x = get_global_id(0), y = get_global_id(1);
  const size_t at = y * srcBytesPerLine + x * 3;
  for (int i = 0; i < 3; ++i) {
    result[at + i] = convert_uchar_sat_rtz(pow(a[at + i] / 255.0f, 1.5f) * 255.0f);
  }
}
)CL";

// The program id serves twice: the manager builds the program under it, and the same text becomes
// the key that RunBands passes to run.
struct KernelInfo {
  const char* name;
  const char* programId;
  const char* source;
};

// Each name must match the __kernel function in its source and the string its caller asks for,
// since lookup goes by text. A new kernel needs its own id.
constexpr KernelInfo kKernels[] = {
    {"convert_rgb_to_grayscale", "5d0c3a1e-7b42-4f6a-9c81-2e4b6d8f0a13", kRgbToGraySource},
    {"convert_rgb_to_cmyk", "8a3f61c2-14d7-4b9e-a052-6c1e9f3b7d24", kRgbToCmykSource},
    {"convert_cmyk_to_grayscale", "c47e2b90-58a1-4d3c-b6f4-0e9a2d5c8b35", kCmykToGraySource},
    {"convert_cmyk_to_rgb", "2f9b8d46-a3c5-4e17-8d20-b5f7c1e4a946", kCmykToRgbSource},
    {"tone_curve_kernel", "e6a1c5d3-9f28-4b70-b3e9-74d0a8f2c157", kToneCurveSource},
};

// The name must not be null, because strcmp reads it at once. An unknown name gives null, which
// BuildOpenCLConversionProgram reports as false.
const KernelInfo* FindKernel(const char* name) {
  for (const KernelInfo& kernel : kKernels) {
    if (std::strcmp(kernel.name, name) == 0) return &kernel;
  }
  return nullptr;
}

// Direction matters: RGB to gray has a kernel but gray to RGB has none. Null makes
// OpenCLConvertImage return false before anything is built.
const char* ConversionKernelName(uint32_t srcType, uint32_t dstType) {
  if (srcType == R_IMG_RGB24 && dstType == R_IMG_GRAY8) return "convert_rgb_to_grayscale";
  if (srcType == R_IMG_RGB24 && dstType == R_IMG_CMYK32) return "convert_rgb_to_cmyk";
  if (srcType == R_IMG_CMYK32 && dstType == R_IMG_GRAY8) return "convert_cmyk_to_grayscale";
  if (srcType == R_IMG_CMYK32 && dstType == R_IMG_RGB24) return "convert_cmyk_to_rgb";
  return nullptr;
}

// Row length of a host buffer of `width` pixels of `image`'s type, padded to
// 4 bytes as image rows are; 0 when it does not fit the kernels' 32 bits.
uint32_t HostBytesPerLine(const _RIMAGE* image, int64_t width) {
  // Bits are rounded up to whole 32-bit words. Five pixels of 24 bits are 120 bits, (120 + 31) /
  // 32 = 4 words, hence 16 bytes for 15 bytes of pixels.
  const int64_t bytes = (width * image->bitsPerPlane + 31) / 32 * 4;
  return bytes > 0 && bytes <= int64_t{UINT32_MAX} ? static_cast<uint32_t>(bytes) : 0;
}

struct HeaderDeleter {
  void operator()(_RIMAGE* image) const { RIPDestroyImage(image); }
};
using HeaderPtr = std::unique_ptr<_RIMAGE, HeaderDeleter>;

// One band's host buffer: zero-filled bytes and an image header over them.
struct HostBand {
  // Declared before the header so that it is destroyed after it; the header points into these
  // bytes.
  std::vector<uint8_t> bytes;
  HeaderPtr header;
  uint32_t bytesPerLine = 0;

  // The bytes must have their final size before the header is made, because the header keeps the
  // address of the pixel data. Resizing them later would leave it dangling. False means the row
  // length did not fit or no header could be created.
  bool Make(_RIMAGE* model, int64_t width, int64_t rows) {
    bytesPerLine = HostBytesPerLine(model, width);
    if (bytesPerLine == 0) return false;
    bytes.assign(static_cast<size_t>(bytesPerLine) * static_cast<size_t>(rows), 0);
    header.reset(RIPCreateCompatibleImageHeaderEx(model, width, rows, bytes.data(),
                                                  static_cast<int>(bytesPerLine)));
    return header != nullptr;
  }
  // Covers the row padding as well as the pixels, and stays valid until the next Make or the end
  // of the band.
  ZndUtils::array_view<uint8_t> View() { return {bytes.data(), bytes.size()}; }
};

// Builds the argument list of one band.
using MakeArgs = std::vector<QmkOpenCL::KernelArg> (*)(HostBand& in, HostBand& out);

std::vector<QmkOpenCL::KernelArg> ConversionArgs(HostBand& in, HostBand& out) {
  std::vector<QmkOpenCL::KernelArg> args;
  // Kernel arguments are matched by position, so the source image has to be collected before the
  // destination to suit src, srcBytesPerLine, dest, destBytesPerLine.
  auto collect = [&args](const QmkOpenCL::KernelArg& arg) { args.push_back(arg); };
  const QmkOpenCL::kernel_image source{in.View(), in.bytesPerLine, QmkOpenCL::Access::kReadOnly};
  const QmkOpenCL::kernel_image dest{out.View(), out.bytesPerLine, QmkOpenCL::Access::kWriteOnly};
  QmkOpenCL::create_cl_args(source, collect);
  QmkOpenCL::create_cl_args(dest, collect);
  return args;
}

// The tone curve's arguments: both buffers, then the one row length they share.
std::vector<QmkOpenCL::KernelArg> RunToneCurveKernel(HostBand& in, HostBand& out) {
  // Passing the input's row length alone suffices because both bands have the same width and pixel
  // type here, which gives both the same padded length.
  return {QmkOpenCL::create_cl_arg(in.View(), QmkOpenCL::Access::kReadOnly),
          QmkOpenCL::create_cl_arg(out.View(), QmkOpenCL::Access::kWriteOnly),
          QmkOpenCL::create_cl_arg(in.bytesPerLine)};
}

bool WriteBand(_RIMAGE* dst, int64_t r0, int64_t rows, _RIMAGE* band) {
  const int64_t width = dst->width;
  // Gray, RGB and CMYK destinations all take the blit through mask and alpha.
  if (RIPMaskPresent(dst) || RIPAlphaPresent(dst)) {
    return BlitImageInContext(nullptr, dst, 0, r0, width, rows, band, 0, 0, 0) != 0;
  }
  // Row 0 of the band lands on row r0 of the destination. Both calls report failure as 0, which
  // becomes false.
  return RIPConvertImageToImage(nullptr, dst, 0, r0, band, 0, 0, width, rows) != 0;
}

// Bands run strictly one after another: copy in, run, wait, write back. The type checks are left
// to the callers, while the equal size is checked here because one width and one row range drive
// both images.
bool RunBands(const std::string& key, _RIMAGE* src, _RIMAGE* dst, MakeArgs makeArgs) {
  const int64_t width = dst->width, height = dst->height;
  if (width <= 0 || height <= 0 || src->width != width || src->height != height) return false;
  const int64_t bandRows = OpenCLBandRows(width, height);
  QmkOpenCL::IOpenCLManager& manager = QmkOpenCL::GetOpenCLManager();
  for (int64_t r0 = 0; r0 < height; r0 += bandRows) {
    // The last band takes what is left. An image of 1000 x 3500 gets bands of 1166 rows, so the
    // starts are 0, 1166, 2332 and 3498, and the fourth band has 2 rows.
    const int64_t rows = std::min(bandRows, height - r0);
    HostBand in, out;
    // The input band follows the source's type and the output band the destination's, so their row
    // lengths may differ even though the pixel counts agree.
    if (!in.Make(src, width, rows) || !out.Make(dst, width, rows)) return false;
    if (RIPConvertImageToImage(nullptr, in.header.get(), 0, 0, src, 0, r0, width, rows) == 0) {
      return false;
    }
    const std::vector<QmkOpenCL::KernelArg> args = makeArgs(in, out);
    std::unique_ptr<QmkOpenCL::IOpenCLResult> result =
        manager.run(key, {static_cast<size_t>(width), static_cast<size_t>(rows)}, args);
    // The output band holds valid pixels only once the wait has succeeded. Both bands also have to
    // outlive the run, as the arguments are views of their memory.
    if (result == nullptr || !result->wait()) return false;
    result.reset();
    if (!WriteBand(dst, r0, rows, out.header.get())) return false;
  }
  return true;
}

// True when the clip contains the whole image; a larger clip passes too.
bool CoversImage(const _RIMAGE* image) {
  return RectContains(image->clipRect, ImageBounds(image));
}

}  // namespace

int64_t OpenCLBandRows(int64_t width, int64_t height) {
  constexpr int64_t kBandPixels = 1000000;
  const int64_t pixels = width * height;
  if (pixels <= kBandPixels) return height;
  // Above the limit the inner quotient is at least 1, so there is no division by zero. Both
  // divisions truncate, so a band can exceed a million pixels: 1000 x 1999 stays one band. For
  // 3000000 x 2 the quotient 2 / 6 is 0 and max raises it to 1 row.
  return std::max<int64_t>(1, height / (pixels / kBandPixels));
}

bool BuildOpenCLConversionProgram(const char* kernelName, std::string* key) {
  const KernelInfo* kernel = FindKernel(kernelName);
  if (kernel == nullptr || key == nullptr) return false;
  // The key is assigned after the build has succeeded, so on failure the caller's string keeps its
  // old value.
  if (!QmkOpenCL::GetOpenCLManager().build(kernel->programId, kernel->name, kernel->source)) {
    return false;
  }
  *key = kernel->programId;
  return true;
}

// The key must come from BuildOpenCLConversionProgram for a kernel that fits the two image types;
// neither is compared here.
bool RunOpenCLConversionBands(const std::string& key, _RIMAGE* src, _RIMAGE* dst) {
  if (dst == nullptr || src == nullptr || !QmkOpenCL::OpenCLIsEnabled()) return false;
  return RunBands(key, src, dst, &ConversionArgs);
}

// Expects two RGB 24 images, as the kernel steps 3 bytes per pixel in both buffers.
// OpenCLToneCurveAdjust checks this before it calls.
bool RunOpenCLToneCurveBands(const std::string& key, _RIMAGE* src, _RIMAGE* dst) {
  if (dst == nullptr || src == nullptr) return false;
  return RunBands(key, src, dst, &RunToneCurveKernel);
}

bool OpenCLConvertImage(_RIMAGE* src, _RIMAGE* dst) {
  if (src == nullptr || dst == nullptr) return false;
  if (src->width != dst->width || src->height != dst->height) return false;
  const char* kernel = ConversionKernelName(src->type, dst->type);
  // The kernels read all channels of a pixel from adjacent bytes, so images with more than one
  // plane are refused.
  if (kernel == nullptr || src->planes != 1 || dst->planes != 1) return false;
  // A partial clip would leave source pixels outside it as zeros in the band
  // and write their conversions where the ordinary road writes nothing.
  if (!CoversImage(src) || !CoversImage(dst)) return false;
  if (!QmkOpenCL::OpenCLIsEnabled()) return false;
  // Band buffers and argument lists allocate memory and may throw; here that turns into the same
  // false as any other failure.
  try {
    std::string key;
    if (!BuildOpenCLConversionProgram(kernel, &key)) return false;
    return RunOpenCLConversionBands(key, src, dst);
  } catch (...) { return false; }
}

bool OpenCLToneCurveAdjust(_RIMAGE* src, _RIMAGE* dst) {
  // The bands are copied out and back, so src may be dst.
  if (src == nullptr || dst == nullptr) return false;
  // Unlike OpenCLConvertImage, this asks for equal row lengths of the images themselves, and it
  // does not test the clip rectangles.
  if (src->type != R_IMG_RGB24 || dst->type != R_IMG_RGB24 || src->width != dst->width ||
      src->height != dst->height || src->bytesPerLine != dst->bytesPerLine) {
    return false;
  }
  try {
    std::string key;
    if (!BuildOpenCLConversionProgram("tone_curve_kernel", &key)) return false;
    return RunOpenCLToneCurveBands(key, src, dst);
  } catch (...) { return false; }
}

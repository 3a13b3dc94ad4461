// The OpenCL manager: builds kernel programs once per process, keyed by a
// program identifier, and runs their kernels over host byte buffers on the
// first OpenCL device found. Every operation is thread-safe. Without a
// platform or device, builds answer false and runs give no result handle, so
// callers fall back to their processor code.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/zndutils/array_view.h"
#include "platform/zndutils/delegate.h"

namespace QmkOpenCL {

// The preference "Rendering/EnableOpenCL" (default false): whether callers
// may use OpenCL at all. Off by default so that results never depend on
// whether a device exists.
bool OpenCLIsEnabled();

enum class Access { kReadOnly, kWriteOnly };

// One kernel argument: a host byte buffer the run copies to the device
// (read-only) or fills from it when its result is waited on (write-only), or
// an unsigned int passed by value.
struct KernelArg {
  enum class Kind { kBuffer, kUInt };
  Kind kind = Kind::kUInt;
  Access access = Access::kReadOnly;
  ZndUtils::array_view<uint8_t> bytes;
  uint32_t value = 0;
};

// A pixel buffer for a kernel: its bytes and the length of one row in bytes.
struct kernel_image {
  ZndUtils::array_view<uint8_t> bytes;
  uint32_t bytesPerLine = 0;
  Access access = Access::kReadOnly;
};

KernelArg create_cl_arg(ZndUtils::array_view<uint8_t> bytes, Access access);
KernelArg create_cl_arg(uint32_t value);
// The arguments of a kernel image, in order: the buffer, then its bytes per
// line as an unsigned int.
void create_cl_args(const kernel_image& image, ZndUtils::Delegate<void(const KernelArg&)> sink);

// A started run. wait() blocks until the write-only buffers hold the results;
// false when the device reported a failure (the buffers are then undefined).
class IOpenCLResult {
 public:
  virtual ~IOpenCLResult() = default;
  virtual bool wait() = 0;
};

class IOpenCLManager {
 public:
  virtual ~IOpenCLManager() = default;
  // Runs the kernel of the program built under `key` over a global work size
  // of {columns, rows}. The argument buffers must stay alive until the result
  // is waited on. Null when the key is unknown, a size is 0 or the run cannot
  // be started.
  virtual std::unique_ptr<IOpenCLResult> run(const std::string& key,
                                             const std::array<size_t, 2>& globalSize,
                                             const std::vector<KernelArg>& args) = 0;
  // Builds `source` and finds its kernel `kernelName`, caching both under
  // `programId`; true when the program is ready (at once for a cached one).
  virtual bool build(const std::string& programId, const std::string& kernelName,
                     const std::string& source) = 0;
};

IOpenCLManager& GetOpenCLManager();

// Whether a platform with a device was found (the first call looks).
bool OpenCLDeviceAvailable();

// Tests only: the next operation of the given kind fails as the device would.
enum class FailPoint { kBuild, kRun, kResult };
void FailNextForTesting(FailPoint point);

}  // namespace QmkOpenCL

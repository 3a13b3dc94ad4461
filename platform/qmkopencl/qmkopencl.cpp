// The OpenCL manager over the OpenCL 1.2 C API (through the ICD loader).
#define CL_TARGET_OPENCL_VERSION 120
#include "platform/qmkopencl/qmkopencl.h"

#include <CL/cl.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <utility>

#include "platform/zndpref/zndpref.h"

namespace QmkOpenCL {

namespace {

// One-shot switches set by FailNextForTesting. They are atomic because the setter does not take
// the manager's mutex.
std::atomic<bool> gFailBuild{false}, gFailRun{false}, gFailResult{false};

// The exchange reads and clears in one step, so a set flag fails one operation even when two
// threads ask at once.
bool TakeFailure(std::atomic<bool>& flag) { return flag.exchange(false); }

// Device buffers and events of one run, released when the handle goes.
class Result final : public IOpenCLResult {
 public:
  // The handle releases its events and buffers in the destructor; a copy would release them a
  // second time.
  Result(const Result&) = delete;
  Result& operator=(const Result&) = delete;
  ~Result() override {
    // The device may still write into the caller's buffers: finish first.
    if (!waited_) Wait();
    // Unmapping comes after the wait, since Wait copies out of the mapped views, and before the
    // buffers are released.
    for (const Map& map : maps_) {
      cl_event unmapped = nullptr;
      if (clEnqueueUnmapMemObject(queue_, map.memory, map.view, 0, nullptr, &unmapped) ==
          CL_SUCCESS) {
        // The unmap is itself a queued command, so its end is awaited before the buffer's
        // reference is dropped.
        clWaitForEvents(1, &unmapped);
        clReleaseEvent(unmapped);
      }
    }
    for (cl_event event : events_) clReleaseEvent(event);
    for (cl_mem memory : buffers_) clReleaseMemObject(memory);
  }

  // The real wait runs first, so the device has finished with the caller's buffers even when a
  // failure is injected.
  bool wait() override { return Wait() && !failResult_; }

  // One mapped output: the view the runtime returned and the caller's bytes it stands for. The
  // memory object is borrowed here; buffers_ holds the reference that gets released.
  struct Map {
    cl_mem memory;
    void* view;
    ZndUtils::array_view<uint8_t> bytes;
  };

  // The queue belongs to the manager, which is never destroyed, so it is not released here.
  explicit Result(cl_command_queue queue) : queue_(queue) {}

  std::vector<cl_mem> buffers_;
  // The kernel's event comes first, then one map event per write-only buffer.
  std::vector<cl_event> events_;
  std::vector<Map> maps_;
  bool failResult_ = false;

 private:
  bool Wait() {
    // Set before the outcome is known, so the destructor does not wait again after a failed wait.
    waited_ = true;
    // No events means that run gave up before queueing the kernel, so there is nothing to wait
    // for.
    if (events_.empty()) return true;
    if (clWaitForEvents(static_cast<cl_uint>(events_.size()), events_.data()) != CL_SUCCESS) {
      return false;
    }
    // The status of each command is read as well, because a command that ended in an error carries
    // a negative status instead of CL_COMPLETE.
    for (cl_event event : events_) {
      cl_int status = CL_SUCCESS;
      if (clGetEventInfo(event, CL_EVENT_COMMAND_EXECUTION_STATUS, sizeof(status), &status,
                         nullptr) != CL_SUCCESS ||
          status != CL_COMPLETE) {
        return false;
      }
    }
    for (const Map& map : maps_) {
      if (map.view != map.bytes.data()) std::memcpy(map.bytes.data(), map.view, map.bytes.size());
    }
    return true;
  }

  cl_command_queue queue_;
  bool waited_ = false;
};

class Manager final : public IOpenCLManager {
 public:
  std::unique_ptr<IOpenCLResult> run(const std::string& key,
                                     const std::array<size_t, 2>& globalSize,
                                     const std::vector<KernelArg>& args) override {
    // Held from the first argument to the enqueue: arguments are stored in the shared kernel
    // object, and a second run in between would mix its own into them. Waiting on the result
    // happens outside this lock.
    std::lock_guard<std::mutex> lock(mutex_);
    if (TakeFailure(gFailRun)) return nullptr;
    if (globalSize[0] == 0 || globalSize[1] == 0 || !InitLocked()) return nullptr;
    const auto it = programs_.find(key);
    if (it == programs_.end()) return nullptr;
    cl_kernel kernel = it->second.kernel;

    // From here on the handle owns what is created, so each early return below releases the
    // buffers made so far.
    auto result = std::make_unique<Result>(queue_);
    // The write-only buffers and where their bytes go back to.
    std::vector<std::pair<cl_mem, ZndUtils::array_view<uint8_t>>> outputs;
    for (size_t i = 0; i < args.size(); ++i) {
      const KernelArg& arg = args[i];
      const auto index = static_cast<cl_uint>(i);
      if (arg.kind == KernelArg::Kind::kUInt) {
        const cl_uint value = arg.value;
        // The runtime copies the value during the call, so a local variable is enough.
        if (clSetKernelArg(kernel, index, sizeof(value), &value) != CL_SUCCESS) return nullptr;
        continue;
      }
      if (arg.bytes.empty() || arg.bytes.data() == nullptr) return nullptr;
      cl_int error = CL_SUCCESS;
      const bool readOnly = arg.access == Access::kReadOnly;
      // Over the caller's bytes: a processor device then copies nothing.
      cl_mem memory = clCreateBuffer(
          context_, (readOnly ? CL_MEM_READ_ONLY : CL_MEM_WRITE_ONLY) | CL_MEM_USE_HOST_PTR,
          arg.bytes.size(), arg.bytes.data(), &error);
      if (error != CL_SUCCESS || memory == nullptr) return nullptr;
      // Handed over before the next call that can fail, so the buffer cannot leak.
      result->buffers_.push_back(memory);
      if (!readOnly) outputs.emplace_back(memory, arg.bytes);
      // The argument is the memory object's handle, hence the size of the handle and not of the
      // buffer.
      if (clSetKernelArg(kernel, index, sizeof(memory), &memory) != CL_SUCCESS) return nullptr;
    }
    cl_event done = nullptr;
    // Two dimensions with a null local size: the runtime chooses the work-group size.
    if (clEnqueueNDRangeKernel(queue_, kernel, 2, nullptr, globalSize.data(), nullptr, 0, nullptr,
                               &done) != CL_SUCCESS) {
      return nullptr;
    }
    result->events_.push_back(done);
    // Mapping a buffer over host bytes makes them hold the results; where the
    // device maps elsewhere, the wait copies them.
    for (const auto& [memory, bytes] : outputs) {
      cl_event mapped = nullptr;
      cl_int error = CL_SUCCESS;
      // Non-blocking, with the kernel's event as its wait list: run returns at once and the map
      // completes after the kernel has written.
      void* view = clEnqueueMapBuffer(queue_, memory, CL_FALSE, CL_MAP_READ, 0, bytes.size(), 1,
                                      &done, &mapped, &error);
      if (error != CL_SUCCESS || view == nullptr) {
        return nullptr;  // the handle's destructor waits for what was queued
      }
      result->events_.push_back(mapped);
      result->maps_.push_back({memory, view, bytes});
    }
    // Submits the queued commands now; otherwise they could stay in the queue until somebody
    // waits.
    clFlush(queue_);
    result->failResult_ = TakeFailure(gFailResult);
    return result;
  }

  bool build(const std::string& programId, const std::string& kernelName,
             const std::string& source) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (TakeFailure(gFailBuild)) return false;
    if (!InitLocked()) return false;
    // Only the identifier is compared, so different source under a known identifier is ignored and
    // the first program stays in use.
    if (programs_.count(programId) != 0) return true;
    const char* text = source.c_str();
    const size_t length = source.size();
    cl_int error = CL_SUCCESS;
    cl_program program = clCreateProgramWithSource(context_, 1, &text, &length, &error);
    if (error != CL_SUCCESS || program == nullptr) return false;
    // Without a callback the call blocks until the build ends. A failure is not cached, so a later
    // call compiles again.
    if (clBuildProgram(program, 1, &device_, "", nullptr, nullptr) != CL_SUCCESS) {
      clReleaseProgram(program);
      return false;
    }
    cl_kernel kernel = clCreateKernel(program, kernelName.c_str(), &error);
    if (error != CL_SUCCESS || kernel == nullptr) {
      clReleaseProgram(program);
      return false;
    }
    // Stored only once both parts exist, so run can use the kernel of a found entry without
    // checking it.
    programs_.emplace(programId, Program{program, kernel});
    return true;
  }

  bool Available() {
    std::lock_guard<std::mutex> lock(mutex_);
    return InitLocked();
  }

 private:
  // Both handles are kept for the life of the process and are not released.
  struct Program {
    cl_program program;
    cl_kernel kernel;
  };

  // Finds the first platform with a device and makes its context and queue;
  // looks once per process.
  bool InitLocked() {
    // The caller holds mutex_. A non-null context implies that the device and queue are set too,
    // as the three are assigned together.
    if (initTried_) return context_ != nullptr;
    // Set before the search, so a failure is remembered as well: a device that appears later is
    // not found.
    initTried_ = true;
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) return false;
    std::vector<cl_platform_id> platforms(count);
    if (clGetPlatformIDs(count, platforms.data(), nullptr) != CL_SUCCESS) return false;
    for (cl_platform_id platform : platforms) {
      cl_device_id device = nullptr;
      if (clGetDeviceIDs(platform, CL_DEVICE_TYPE_ALL, 1, &device, nullptr) != CL_SUCCESS) {
        continue;
      }
      cl_int error = CL_SUCCESS;
      cl_context context = clCreateContext(nullptr, 1, &device, nullptr, nullptr, &error);
      if (error != CL_SUCCESS || context == nullptr) continue;
      // Properties of 0 give an in-order queue without profiling.
      cl_command_queue queue = clCreateCommandQueue(context, device, 0, &error);
      if (error != CL_SUCCESS || queue == nullptr) {
        clReleaseContext(context);
        continue;
      }
      device_ = device;
      context_ = context;
      queue_ = queue;
      return true;
    }
    return false;
  }

  std::mutex mutex_;
  bool initTried_ = false;
  cl_device_id device_ = nullptr;
  cl_context context_ = nullptr;
  cl_command_queue queue_ = nullptr;
  // Programs live as long as the process.
  std::map<std::string, Program> programs_;
};

Manager& TheManager() {
  // Never destroyed: runtimes tear down their own state at exit, and a
  // release after that would reach freed objects.
  static Manager* manager = new Manager();
  return *manager;
}

}  // namespace

bool OpenCLIsEnabled() {
  // One preference object serves the whole process, made on the first call; its value is asked for
  // again on each call.
  static CAppPrefObject<bool> preference(L"Rendering", L"EnableOpenCL", false);
  return preference.GetValue();
}

KernelArg create_cl_arg(ZndUtils::array_view<uint8_t> bytes, Access access) {
  KernelArg arg;
  arg.kind = KernelArg::Kind::kBuffer;
  arg.access = access;
  arg.bytes = bytes;
  return arg;
}

KernelArg create_cl_arg(uint32_t value) {
  KernelArg arg;
  arg.kind = KernelArg::Kind::kUInt;
  arg.value = value;
  return arg;
}

void create_cl_args(const kernel_image& image, ZndUtils::Delegate<void(const KernelArg&)> sink) {
  if (!sink) return;
  // An image takes two consecutive kernel parameters, because run numbers the arguments by their
  // position in the list.
  sink(create_cl_arg(image.bytes, image.access));
  sink(create_cl_arg(image.bytesPerLine));
}

IOpenCLManager& GetOpenCLManager() { return TheManager(); }

bool OpenCLDeviceAvailable() { return TheManager().Available(); }

// The flag stays set until an operation of that kind takes it. Builds and runs take it before
// their other checks, so even a build of a cached program uses it up.
void FailNextForTesting(FailPoint point) {
  switch (point) {
    case FailPoint::kBuild: gFailBuild = true; break;
    case FailPoint::kRun: gFailRun = true; break;
    case FailPoint::kResult: gFailResult = true; break;
  }
}

}  // namespace QmkOpenCL

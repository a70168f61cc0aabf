#include "bench/copy_peaks_windows.h"

#include <psapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "common/unique_handle_windows.h"

namespace bench {
namespace {

long ThreadCount() {
  molvera::UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
  if (!snapshot) return -1;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  long count = 0;
  const DWORD self = GetCurrentProcessId();
  for (BOOL more = Thread32First(snapshot.get(), &entry); more; more = Thread32Next(snapshot.get(), &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  return count;
}

Peaks Now() {
  Peaks now;
  now.threads = ThreadCount();
  DWORD handles = 0;
  if (GetProcessHandleCount(GetCurrentProcess(), &handles)) now.handles = static_cast<long>(handles);
  PROCESS_MEMORY_COUNTERS_EX memory{};
  memory.cb = sizeof memory;
  if (GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof memory)) {
    now.private_bytes = static_cast<int64_t>(memory.PrivateUsage);
    now.working_set_bytes = static_cast<int64_t>(memory.WorkingSetSize);
  }
  return now;
}

}  // namespace

class Counted final : public molvera::fs::File::Impl {
 public:
  Counted(molvera::fs::File real, CountingOps& ops) : real_(std::move(real)), ops_(ops) {
    const long open = ++ops_.open_;
    long peak = ops_.peak_;
    while (open > peak && !ops_.peak_.compare_exchange_weak(peak, open)) {
    }
  }
  ~Counted() override { (void)Close(); }
  molvera::Status Write(const void* data, size_t size) override { return real_.Write(data, size); }
  molvera::Status Flush() override { return real_.Flush(); }
  void Reserve(uint64_t size) override { real_.Reserve(size); }
  molvera::Status Close() override {
    if (!real_.is_open()) return molvera::Ok();
    molvera::Status closed = real_.Close();
    --ops_.open_;
    return closed;
  }

 private:
  molvera::fs::File real_;
  CountingOps& ops_;
};

molvera::Result<molvera::fs::File> CountingOps::CreateNew(const std::string& path) {
  molvera::Result<molvera::fs::File> real = FileOps::CreateNew(path);
  if (!real) return real;
  return molvera::fs::File(std::make_unique<Counted>(std::move(*real), *this));
}

namespace {

}  // namespace

PeakSampler::PeakSampler() : start_(Now()), peak_(start_) {
  sampler_ = std::thread([this] { Sample(); });
}

PeakSampler::~PeakSampler() { (void)Stop(); }

void PeakSampler::Sample() {
  while (!stop_) {
    const Peaks now = Now();
    peak_.threads = std::max(peak_.threads, now.threads);
    peak_.handles = std::max(peak_.handles, now.handles);
    peak_.private_bytes = std::max(peak_.private_bytes, now.private_bytes);
    peak_.working_set_bytes = std::max(peak_.working_set_bytes, now.working_set_bytes);
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Peaks PeakSampler::Stop() {
  if (sampler_.joinable()) {
    stop_ = true;
    sampler_.join();
  }
  // The sampler's own thread (and the snapshot handle it holds while it
  // counts) are not the copy's.
  return Peaks{peak_.threads - start_.threads - 1, peak_.handles - start_.handles - 1,
               peak_.private_bytes - start_.private_bytes, peak_.working_set_bytes - start_.working_set_bytes, 0};
}

}  // namespace bench

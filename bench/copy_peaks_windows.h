// The most threads, handles and memory this process has while a piece of
// work runs, sampled from a thread of its own every millisecond, each beyond
// what the process had when sampling began (the sampler's own thread not
// counted); and the most files the copy holds open at once, counted by a
// FileOps that passes every call on. Wine gives no handle count
// (GetProcessHandleCount answers 0) and no private bytes: the files open
// through the seam and the working set stand in.
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>

#include "installer/copy/extract.h"

namespace bench {

struct Peaks {
  long threads = 0;
  long handles = 0;
  int64_t private_bytes = 0;
  int64_t working_set_bytes = 0;
  long open_files = 0;
};

// The default file operations, counting the files open at once.
class CountingOps : public molvera::FileOps {
 public:
  molvera::Result<molvera::fs::File> CreateNew(const std::string& path) override;
  long peak() const { return peak_; }

 private:
  friend class Counted;
  std::atomic<long> open_{0};
  std::atomic<long> peak_{0};
};

class PeakSampler {
 public:
  PeakSampler();
  ~PeakSampler();
  // Stops sampling; the peaks beyond the start.
  Peaks Stop();

 private:
  void Sample();
  Peaks start_;
  Peaks peak_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

}  // namespace bench

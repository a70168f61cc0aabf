// The most threads, handles and private memory this process has while a
// piece of work runs, sampled from a thread of its own every millisecond,
// each beyond what the process had when sampling began (the sampler's own
// thread not counted).
#pragma once

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <thread>

namespace bench {

struct Peaks {
  long threads = 0;
  long handles = 0;
  int64_t private_bytes = 0;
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

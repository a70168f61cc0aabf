// The moment a bounded wait must be over by, as the time-out argument of the
// Win32 wait functions.
#pragma once

#include <windows.h>

#include <chrono>
#include <optional>

namespace molvera {

class Deadline {
 public:
  // No limit: every wait may last forever.
  explicit Deadline(const std::optional<std::chrono::milliseconds>& limit)
      : limited_(limit.has_value()), at_(std::chrono::steady_clock::now() + limit.value_or(kNoTime)) {}

  // What is left of it for a wait: INFINITE without a limit, 0 once passed.
  DWORD Remaining() const {
    if (!limited_) return INFINITE;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(at_ - std::chrono::steady_clock::now()).count();
    if (left <= 0) return 0;
    return left >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(left);
  }

 private:
  static constexpr std::chrono::milliseconds kNoTime{0};
  bool limited_;
  std::chrono::steady_clock::time_point at_;
};

}  // namespace molvera

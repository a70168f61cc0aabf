// The one RAII owner for Win32 handles used throughout the program.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <utility>

namespace molvera {

template <typename Traits>
class UniqueHandle {
 public:
  using Value = typename Traits::Value;

  UniqueHandle() = default;
  explicit UniqueHandle(Value value) : value_(value) {}
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : value_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  ~UniqueHandle() { reset(); }

  bool valid() const { return Traits::IsValid(value_); }
  explicit operator bool() const { return valid(); }
  Value get() const { return value_; }

  Value release() { return std::exchange(value_, Traits::Invalid()); }
  // Closes the current handle, if any; returns whether that close succeeded.
  bool reset(Value value = Traits::Invalid()) {
    bool closed = true;
    if (Traits::IsValid(value_)) closed = Traits::Close(value_);
    value_ = value;
    return closed;
  }

 private:
  Value value_ = Traits::Invalid();
};

// Kernel handles: files, processes, threads, pipes. Both NULL and
// INVALID_HANDLE_VALUE mean "no handle".
struct KernelHandleTraits {
  using Value = HANDLE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }
  static bool Close(Value h) { return ::CloseHandle(h) != FALSE; }
};
using UniqueKernelHandle = UniqueHandle<KernelHandleTraits>;

struct ModuleHandleTraits {
  using Value = HMODULE;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value h) { return h != nullptr; }
  static bool Close(Value h) { return ::FreeLibrary(h) != FALSE; }
};
using UniqueModule = UniqueHandle<ModuleHandleTraits>;

struct SocketHandleTraits {
  using Value = SOCKET;
  static Value Invalid() { return INVALID_SOCKET; }
  static bool IsValid(Value s) { return s != INVALID_SOCKET; }
  static bool Close(Value s) { return ::closesocket(s) == 0; }
};
using UniqueSocket = UniqueHandle<SocketHandleTraits>;

// Memory the system allocated with LocalAlloc for the caller (ConvertSidToStringSidW, ...).
struct LocalMemoryTraits {
  using Value = void*;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value p) { return p != nullptr; }
  static bool Close(Value p) { return ::LocalFree(p) == nullptr; }
};
using UniqueLocalMemory = UniqueHandle<LocalMemoryTraits>;

}  // namespace molvera

// An archive file mapped read-only and touched page by page, as the loader
// maps the installer's image, for the Windows benchmarks.
#pragma once

#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "common/unique_handle_windows.h"

namespace bench {

class MappedArchive {
 public:
  // False, with the reason printed on standard error, when path cannot be
  // opened or mapped.
  bool Open(const std::wstring& path) {
    file_.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    if (!file_ || !GetFileSizeEx(file_.get(), &size)) {
      std::fprintf(stderr, "cannot open the archive (error %lu)\n", GetLastError());
      return false;
    }
    mapping_.reset(CreateFileMappingW(file_.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
    view_.reset(mapping_ ? MapViewOfFile(mapping_.get(), FILE_MAP_READ, 0, 0, 0) : nullptr);
    if (!view_) {
      std::fprintf(stderr, "cannot map the archive (error %lu)\n", GetLastError());
      return false;
    }
    bytes_ = {static_cast<const uint8_t*>(view_.get()), static_cast<size_t>(size.QuadPart)};
    volatile uint8_t sink = 0;
    for (size_t i = 0; i < bytes_.size(); i += 4096) sink = sink + bytes_[i];
    return true;
  }

  std::span<const uint8_t> bytes() const { return bytes_; }

 private:
  struct ViewTraits {
    using Value = const void*;
    static Value Invalid() { return nullptr; }
    static bool IsValid(Value view) { return view != nullptr; }
    static bool Close(Value view) { return UnmapViewOfFile(view) != FALSE; }
  };

  molvera::UniqueKernelHandle file_;
  molvera::UniqueKernelHandle mapping_;
  molvera::UniqueHandle<ViewTraits> view_;
  std::span<const uint8_t> bytes_;
};

}  // namespace bench

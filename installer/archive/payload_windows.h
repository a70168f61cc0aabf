// The program archive carried as an RCDATA resource of our own image, and its
// version information. The bytes are read where the loader mapped them: never
// copied, never written out.
#pragma once

#include <windows.h>

#include <cstdint>
#include <span>

#include "common/error.h"

namespace molvera {

class PeResource {
 public:
  // Finds resource id of type RT_RCDATA in module (nullptr: our own executable).
  static Result<PeResource> Find(int id, HMODULE module = nullptr);
  // The same for any type; what names the resource in the error texts.
  static Result<PeResource> Find(const wchar_t* type, int id, const char* what, HMODULE module);

  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

 private:
  PeResource(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  const uint8_t* data_;
  size_t size_;
};

// The program archive of this installer.
Result<PeResource> ProgramArchive();

// The VS_VERSIONINFO resource of module (nullptr: our own executable).
Result<PeResource> VersionResource(HMODULE module = nullptr);

}  // namespace molvera

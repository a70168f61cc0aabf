// What a child prints, kept within a fixed size however much it prints: the
// first and the last kKeptBytes, each cut on a UTF-8 character boundary, with
// a line "[…]" where bytes were left out. Portable: no <windows.h> here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace molvera {

class BoundedCapture {
 public:
  static constexpr size_t kKeptBytes = 8 * 1024;  // at each end

  void Append(std::string_view bytes);

  // Everything appended when nothing had to be left out; otherwise the first
  // bytes, the line "[…]" and the last bytes. decode (none: the bytes as
  // they are) reads the kept bytes as UTF-8 text; each kept end is read on
  // its own, so the marker is never read as the child's bytes.
  std::string Text(std::string (*decode)(const std::string& bytes) = nullptr) const;

  // How many bytes were appended in all.
  uint64_t total_bytes() const { return total_; }

 private:
  std::string head_;              // the first kKeptBytes
  unsigned char after_head_ = 0;  // the first byte after them, once there is one
  std::string tail_;              // the last bytes after the head: under twice kKeptBytes
  uint64_t total_ = 0;
};

}  // namespace molvera

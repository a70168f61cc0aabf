// A stand-in for a PC whose virus scanner looks at every fresh file when it
// is closed: a FileOps whose files' Close sleeps first (6 ms a file was
// measured on Windows 10 with Defender), and the copy one file after
// another through the same stand-in, as the copy was before it staged.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "installer/copy/extract.h"

namespace bench {

class SlowCloseOps : public molvera::FileOps {
 public:
  explicit SlowCloseOps(std::chrono::milliseconds delay) : delay_(delay) {}
  molvera::Result<molvera::fs::File> CreateNew(const std::string& path) override;

 private:
  std::chrono::milliseconds delay_;
};

// Every entry of archive into dest with writeEntry, one after the other,
// each folder made once first: the one-by-one copy. Returns an error text,
// empty on success.
std::string OneByOneExtract(std::span<const uint8_t> archive, const std::string& dest, molvera::FileOps& ops);

}  // namespace bench

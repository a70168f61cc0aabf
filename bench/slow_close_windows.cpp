#include "bench/slow_close_windows.h"

#include <memory>
#include <thread>

#include "common/path.h"
#include "installer/archive/entry_names.h"

namespace bench {
namespace {

class SlowClose final : public molvera::fs::File::Impl {
 public:
  SlowClose(molvera::fs::File real, std::chrono::milliseconds delay) : real_(std::move(real)), delay_(delay) {}
  molvera::Status Write(const void* data, size_t size) override { return real_.Write(data, size); }
  molvera::Status Flush() override { return real_.Flush(); }
  void Reserve(uint64_t size) override { real_.Reserve(size); }
  molvera::Status Close() override {
    if (!real_.is_open()) return molvera::Ok();
    std::this_thread::sleep_for(delay_);
    return real_.Close();
  }

 private:
  molvera::fs::File real_;
  std::chrono::milliseconds delay_;
};

}  // namespace

molvera::Result<molvera::fs::File> SlowCloseOps::CreateNew(const std::string& path) {
  molvera::Result<molvera::fs::File> real = FileOps::CreateNew(path);
  if (!real) return real;
  return molvera::fs::File(std::make_unique<SlowClose>(std::move(*real), delay_));
}

std::string OneByOneExtract(std::span<const uint8_t> bytes, const std::string& dest, molvera::FileOps& ops) {
  molvera::Result<molvera::ZipArchive> archive = molvera::ZipArchive::Open(bytes);
  if (!archive) return archive.error().message;
  for (const molvera::ZipEntry& entry : archive->entries()) {
    molvera::Result<std::string> target = molvera::entryTarget(dest, entry);
    if (!target) return target.error().message;
    const std::string folder = entry.is_directory ? *target : molvera::ParentPath(*target);
    if (molvera::Status made = ops.CreateDirectories(folder); !made.ok()) return made.message();
    if (entry.is_directory) continue;
    if (molvera::Status written = molvera::writeEntry(*archive, entry, *target, ops); !written.ok()) {
      return written.message();
    }
  }
  return {};
}

}  // namespace bench

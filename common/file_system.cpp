#include "common/file_system.h"

#include <utility>

#include "common/file_system_layer.h"

namespace molvera::fs {

File::File(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
File::File(File&&) noexcept = default;
File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (impl_) (void)impl_->Close();
    impl_ = std::move(other.impl_);
  }
  return *this;
}
File::~File() {
  if (impl_) (void)impl_->Close();
}

void File::Reserve(uint64_t size) {
  if (impl_) impl_->Reserve(size);
}

Status File::Write(const void* data, size_t size) {
  if (!impl_) return Fail("no se puede escribir en un archivo cerrado");
  return impl_->Write(data, size);
}

Status File::Flush() {
  if (!impl_) return Fail("no se puede escribir en un archivo cerrado");
  return impl_->Flush();
}

Status File::Close() {
  if (!impl_) return Ok();
  Status status = impl_->Close();
  impl_.reset();
  return status;
}

HeldFolder::HeldFolder(std::unique_ptr<Impl> impl, std::string final_path)
    : impl_(std::move(impl)), final_path_(std::move(final_path)) {}
HeldFolder::HeldFolder(HeldFolder&&) noexcept = default;
HeldFolder& HeldFolder::operator=(HeldFolder&&) noexcept = default;
HeldFolder::~HeldFolder() = default;

Status LinkRefusal(const std::string& folder) {
  return Fail("no se puede instalar a través de " + folder + ": es un enlace a otra carpeta");
}

Status RefuseNul(const std::string& path) {
  if (path.find('\0') == std::string::npos) return Ok();
  return Fail("ruta no válida (contiene un carácter nulo): " + path);
}

}  // namespace molvera::fs

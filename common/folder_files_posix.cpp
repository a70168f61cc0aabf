// The files of a held folder on POSIX: openat, linkat, renameat and unlinkat
// on the held folder's descriptor (opened O_DIRECTORY | O_NOFOLLOW by
// HoldFolder). POSIX has no share modes or read-only mark to stand in the
// way: there is nothing to learn.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/folder_files.h"
#include "common/format.h"
#include "common/path.h"

namespace molvera::fs {
namespace {

Error SystemError(const char* what, const std::string& shown, int code) {
  return Error{Format("%s %s: %s", what, shown, std::strerror(code))};
}

// The file's name in its folder; a rename goes through them.
class NamedFile final : public FolderFile::Impl {
 public:
  explicit NamedFile(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }

 private:
  std::string name_;
};

int FolderFd(const HeldFolder& folder) { return static_cast<int>(folder.native()); }

}  // namespace

Result<FolderFile> FolderFiles::Open(const HeldFolder& folder, const std::string& name, const std::string& shown) {
  struct stat info;
  if (::fstatat(FolderFd(folder), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return FolderFile();
    return SystemError("no se pudo abrir el archivo", shown, errno);
  }
  if (S_ISDIR(info.st_mode)) return SystemError("no se pudo abrir el archivo", shown, EISDIR);
  return FolderFile(std::make_unique<NamedFile>(name));
}

Status FolderFiles::Move(FolderFile& file, const HeldFolder& folder, const std::string& name,
                         const std::string& shown) {
  const std::string& from = static_cast<NamedFile*>(file.impl())->name();
  if (::renameat(FolderFd(folder), from.c_str(), FolderFd(folder), name.c_str()) != 0) {
    return SystemError("no se pudo reemplazar", shown, errno);
  }
  return Ok();
}

Result<FolderFiles::LinkOutcome> FolderFiles::Link(const HeldFolder& folder, const std::string& existing,
                                                   const std::string& link, const std::string& shown_existing,
                                                   const std::string& shown) {
  struct stat info;
  if (::fstatat(FolderFd(folder), existing.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno == ENOENT) return LinkOutcome{Linked::kNoFile, 0};
    return SystemError("no se pudo reemplazar", shown_existing, errno);
  }
  if (S_ISDIR(info.st_mode)) return SystemError("no se pudo reemplazar", shown_existing, EISDIR);
  const uint32_t mode = static_cast<uint32_t>(info.st_mode & 07777);
  if (::linkat(FolderFd(folder), existing.c_str(), FolderFd(folder), link.c_str(), 0) != 0) {
    if (errno == EPERM || errno == EOPNOTSUPP) return LinkOutcome{Linked::kNotSupported, mode};
    return SystemError("no se pudo crear el archivo", shown, errno);
  }
  return LinkOutcome{Linked::kLinked, mode};
}

Status FolderFiles::Remove(const HeldFolder& folder, const std::string& name, const std::string&,
                           const std::string& shown) {
  if (::unlinkat(FolderFd(folder), name.c_str(), 0) != 0 && errno != ENOENT) {
    return SystemError("no se pudo borrar el archivo", shown, errno);
  }
  return Ok();
}

Status FolderFiles::SetAttributes(const HeldFolder& folder, const std::string& name, uint32_t attributes,
                                  const std::string& shown) {
  if (::fchmodat(FolderFd(folder), name.c_str(), static_cast<mode_t>(attributes), 0) != 0) {
    return SystemError("no se pudo cambiar los atributos de", shown, errno);
  }
  return Ok();
}

namespace {

std::string PosixPath(const std::string& path) {
  std::string posix = !path.empty() && IsPathSeparator(path[0]) ? CleanPath(path) : path;
  for (char& c : posix) {
    if (c == '\\') c = '/';
  }
  return posix;
}

}  // namespace

Result<std::vector<ListedName>> ListFolder(const std::string& path) {
  const std::string posix = PosixPath(path);
  std::vector<ListedName> names;
  const int fd = ::open(posix.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return names;
    return SystemError("no se pudo leer la carpeta", path, errno);
  }
  DIR* listing = ::fdopendir(fd);
  if (!listing) {
    const int code = errno;
    ::close(fd);
    return SystemError("no se pudo leer la carpeta", path, code);
  }
  errno = 0;
  while (const dirent* entry = ::readdir(listing)) {
    const std::string name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat info;
    const bool known = ::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0;
    names.push_back(ListedName{name, known && S_ISDIR(info.st_mode), known && S_ISLNK(info.st_mode)});
    errno = 0;
  }
  const int code = errno;
  ::closedir(listing);
  if (code != 0) return SystemError("no se pudo leer la carpeta", path, code);
  return names;
}

}  // namespace molvera::fs

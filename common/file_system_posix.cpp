// The file layer over POSIX calls, for the native test build. The portable
// code speaks Windows paths ('\' separators); they are mapped to '/' here.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "common/file_system.h"
#include "common/file_system_layer.h"
#include "common/format.h"
#include "common/path.h"

namespace molvera::fs {
namespace {

// Absolute paths are cleaned as on Windows, so that both layers accept the
// same spellings.
std::string PosixPath(const std::string& path) {
  std::string out = !path.empty() && IsPathSeparator(path[0]) ? CleanPath(path) : path;
  for (char& c : out) {
    if (c == '\\') c = '/';
  }
  return out;
}

Error SystemError(const char* what, const std::string& path, int code) {
  return Error{Format("%s %s: %s", what, path, std::strerror(code))};
}

bool IsDirectory(const std::string& posix_path) {
  struct stat info;
  return ::stat(posix_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

class PosixFile final : public File::Impl {
 public:
  PosixFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  ~PosixFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  Status Write(const void* data, size_t size) override {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
      ssize_t written = ::write(fd_, next, size);
      if (written < 0) {
        if (errno == EINTR) continue;
        return SystemError("no se pudo escribir el archivo", path_, errno);
      }
      next += written;
      size -= static_cast<size_t>(written);
    }
    return Ok();
  }

  void Reserve(uint64_t size) override {
#ifdef __linux__
    // fallocate, not posix_fallocate: that would write zeros where the file
    // system cannot reserve.
    if (size > 0) (void)::fallocate(fd_, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size));
#else
    (void)size;
#endif
  }

  Status Flush() override {
    if (::fsync(fd_) != 0) return SystemError("no se pudo escribir el archivo", path_, errno);
    return Ok();
  }

  Status Close() override {
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && ::close(fd) != 0) return SystemError("no se pudo cerrar el archivo", path_, errno);
    return Ok();
  }

 private:
  int fd_;
  std::string path_;
};

Result<File> Open(const std::string& path, int flags, mode_t mode, const char* what) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  int fd;
  do {
    fd = ::open(PosixPath(path).c_str(), flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return SystemError(what, path, errno);
  return File(std::make_unique<PosixFile>(fd, path));
}

}  // namespace

Status CreateDirectories(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  std::string posix = PosixPath(path);
  // Every prefix ending before a separator, then the whole path.
  for (size_t i = 1; i <= posix.size(); ++i) {
    if (i < posix.size() && posix[i] != '/') continue;
    if (posix[i - 1] == '/') continue;
    std::string prefix = posix.substr(0, i);
    if (::mkdir(prefix.c_str(), 0755) == 0) continue;
    int code = errno;
    if (code == EEXIST && IsDirectory(prefix)) continue;
    return SystemError("no se pudo crear la carpeta", i == posix.size() ? path : path.substr(0, i), code);
  }
  return Ok();
}

Result<Folder> EnterFolder(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  const std::string posix = PosixPath(path);
  if (::mkdir(posix.c_str(), 0755) == 0) return Folder::kMade;
  const int code = errno;
  struct stat info;
  if (code != EEXIST || ::lstat(posix.c_str(), &info) != 0) return SystemError("no se pudo crear la carpeta", path, code);
  if (S_ISLNK(info.st_mode)) return Error{"no se puede instalar a través de " + path + ": es un enlace a otra carpeta"};
  if (!S_ISDIR(info.st_mode)) return SystemError("no se pudo crear la carpeta", path, code);
  return Folder::kFound;
}

Status RemoveEmptyFolder(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  if (::rmdir(PosixPath(path).c_str()) != 0) return SystemError("no se pudo borrar la carpeta", path, errno);
  return Ok();
}

namespace {

class PosixHeldFolder final : public HeldFolder::Impl {
 public:
  explicit PosixHeldFolder(int fd) : fd_(fd) {}
  ~PosixHeldFolder() override { ::close(fd_); }
  intptr_t native() const override { return fd_; }

 private:
  int fd_;
};

// The real path of the open fd ("" when the system gives none).
std::string FinalPath(int fd) {
  char buffer[4096];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = ::readlink(link.c_str(), buffer, sizeof buffer);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return "";
  return std::string(buffer, static_cast<size_t>(length));
}

// The length of final's part that is folder, when final lies below it; 0 otherwise.
size_t BelowAt(const std::string& final, const std::string& folder) {
  const size_t prefix = !folder.empty() && folder.back() == '/' ? folder.size() : folder.size() + 1;
  if (final.size() <= prefix || final[prefix - 1] != '/') return 0;
  return final.compare(0, prefix - 1, folder, 0, prefix - 1) == 0 ? prefix : 0;
}

}  // namespace

// POSIX has no share modes: the folder is only held and looked at, for the
// same refusals as on Windows.
Result<HeldFolder> HoldFolder(const std::string& path, const HeldFolder* parent) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  int fd;
  do {
    fd = ::open(PosixPath(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ELOOP || errno == ENOTDIR) {
      struct stat info;
      if (::lstat(PosixPath(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode)) return LinkRefusal(path).error();
    }
    return SystemError("no se pudo abrir la carpeta", path, errno);
  }
  auto held = std::make_unique<PosixHeldFolder>(fd);
  const std::string final = FinalPath(fd);
  if (final.empty()) return SystemError("no se pudo abrir la carpeta", path, errno);
  if (parent) {
    const size_t at = BelowAt(final, parent->final_path());
    if (at == 0 || final.find('/', at) != std::string::npos) return LinkRefusal(path).error();
  }
  return HeldFolder(std::move(held), final);
}

Result<DiskSpace> DiskSpaceAt(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  // The nearest existing folder; an empty name is the current folder.
  std::string existing = PosixPath(path);
  while (!existing.empty() && !IsDirectory(existing)) {
    const size_t cut = existing.find_last_of('/');
    existing.resize(cut == std::string::npos ? 0 : cut == 0 ? 1 : cut);
  }
  struct statvfs info;
  if (::statvfs(existing.empty() ? "." : existing.c_str(), &info) != 0) {
    return SystemError("no se pudo saber el espacio libre en", path, errno);
  }
  const uint64_t unit = info.f_frsize != 0 ? info.f_frsize : info.f_bsize;
  return DiskSpace{uint64_t{info.f_bavail} * unit, info.f_bsize != 0 ? uint64_t{info.f_bsize} : unit};
}

Result<File> CreateTruncate(const std::string& path) {
  return Open(path, O_WRONLY | O_CREAT | O_TRUNC, 0755, "no se pudo crear el archivo");
}

Result<File> CreateNew(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  const std::string posix = PosixPath(path);
  const auto create = [&posix] {
    int fd;
    do {
      fd = ::open(posix.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0755);
    } while (fd < 0 && errno == EINTR);
    return fd;
  };
  int fd = create();
  if (fd < 0 && errno == EEXIST) {
    // The name goes, never what a link points to; a real folder stays.
    struct stat info;
    const bool folder = ::lstat(posix.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
    if (folder) {
      errno = EEXIST;
    } else if (::unlink(posix.c_str()) == 0 || errno == ENOENT) {
      fd = create();
    }
  }
  if (fd < 0) return SystemError("no se pudo crear el archivo", path, errno);
  return File(std::make_unique<PosixFile>(fd, path));
}

Result<File> CreateNewInside(const std::string& path, const HeldFolder& folder) {
  Result<File> created = CreateNew(path);
  if (!created) return created;
  // The new file's real path, through the name it was just made under.
  char buffer[4096];
  const char* real = ::realpath(PosixPath(path).c_str(), buffer);
  if (real && BelowAt(real, folder.final_path()) != 0) return created;
  (void)created->Close();
  if (real) (void)::unlink(real);
  return LinkRefusal(ParentPath(path)).error();
}

Result<File> OpenAppend(const std::string& path) {
  Result<File> opened = Open(path, O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW, 0644, "no se pudo abrir el archivo");
  if (!opened) return opened;
  // A file with another name too (a hard link) is someone else's as well.
  struct stat info;
  if (::lstat(PosixPath(path).c_str(), &info) != 0 || info.st_nlink > 1) {
    (void)opened->Close();
    return Error{Format("no se pudo abrir el archivo %s: es un enlace a otro archivo", path)};
  }
  return opened;
}

Status RemoveFile(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  if (::unlink(PosixPath(path).c_str()) != 0) return SystemError("no se pudo borrar el archivo", path, errno);
  return Ok();
}

bool NamesALink(const std::string& path) {
  struct stat info;
  return ::lstat(PosixPath(path).c_str(), &info) == 0 && S_ISLNK(info.st_mode);
}

Status RenameReplacing(const std::string& from, const std::string& to) {
  if (Status refused = RefuseNul(from); !refused.ok()) return refused.error();
  if (Status refused = RefuseNul(to); !refused.ok()) return refused.error();
  if (::rename(PosixPath(from).c_str(), PosixPath(to).c_str()) != 0) {
    return Error{Format("no se pudo reemplazar %s: %s", to, std::strerror(errno))};
  }
  return Ok();
}

// POSIX renames are what rename(2) does: there is nothing to remember.
Status Renamer::RenameReplacing(const std::string& from, const std::string& to) {
  return fs::RenameReplacing(from, to);
}

}  // namespace molvera::fs

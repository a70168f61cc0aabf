// The file layer over POSIX calls, for the native test build. The portable
// code speaks Windows paths ('\' separators); they are mapped to '/' here.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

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

Result<DiskSpace> DiskSpaceAt(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  // Cut back to the nearest existing folder ("." for a relative path none of
  // whose folders exists yet).
  std::string existing = PosixPath(path);
  while (!IsDirectory(existing)) {
    const size_t cut = existing.find_last_of('/');
    if (cut == std::string::npos) {
      existing.assign(1, '.');
      break;
    }
    existing.resize(cut == 0 ? 1 : cut);
  }
  struct statvfs info;
  if (::statvfs(existing.c_str(), &info) != 0) return SystemError("no se pudo saber el espacio libre en", path, errno);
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

Result<File> OpenAppend(const std::string& path) {
  return Open(path, O_WRONLY | O_CREAT | O_APPEND, 0644, "no se pudo abrir el archivo");
}

Status RemoveFile(const std::string& path) {
  if (Status refused = RefuseNul(path); !refused.ok()) return refused.error();
  if (::unlink(PosixPath(path).c_str()) != 0) return SystemError("no se pudo borrar el archivo", path, errno);
  return Ok();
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

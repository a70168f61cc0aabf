// The small file layer the portable code stands on. Implemented with the wide
// Win32 API in file_system_windows.cpp and with POSIX calls in
// file_system_posix.cpp (native test build only).
//
// Error texts name the operation and the path in Spanish and end with the
// operating system's own message, all on one line, e.g.
//   "no se pudo crear el archivo C:\x\Molvera.exe.nuevo: Acceso denegado."
// Errors that another program's brief hold on the file may explain (on
// Windows: access denied, sharing or lock violation, except on a folder or a
// read-only file) are marked transient; see common/hold_retry.h.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "common/error.h"

namespace molvera::fs {

// An open file, written sequentially. Closing is explicit so that its error
// can be reported; a file still open when destroyed is closed silently.
class File {
 public:
  // What an open file does. The platform layers implement it; tests may too,
  // to inject faults.
  class Impl {
   public:
    virtual ~Impl() = default;
    virtual Status Write(const void* data, size_t size) = 0;
    virtual Status Flush() = 0;
    virtual Status Close() = 0;
    virtual void Reserve(uint64_t /*size*/) {}
  };

  File() = default;
  explicit File(std::unique_ptr<Impl> impl);
  File(File&&) noexcept;
  File& operator=(File&&) noexcept;
  ~File();

  bool is_open() const { return impl_ != nullptr; }
  // Asks the file system for room for size bytes ahead of writing them, so
  // that it can lay the file out in one piece. Only a hint: if it is refused,
  // the writes themselves report any lack of room.
  void Reserve(uint64_t size);
  // Writes all of data or fails.
  Status Write(const void* data, size_t size);
  // Returns once everything written is on the disk itself, not only in the
  // system's cache (FlushFileBuffers, fsync). Fails with the writing error text.
  Status Flush();
  // Closes the file; later calls are no-ops that succeed.
  Status Close();

 private:
  std::unique_ptr<Impl> impl_;
};

// Absolute paths (C:\..., \\server\share\...) are cleaned and used in their
// long form (\\?\...), so that paths longer than MAX_PATH work; error texts
// show the path as given. A path holding a NUL character is refused.

// Creates path and every missing parent (permission bits 0755 on POSIX).
// An existing folder is success.
Status CreateDirectories(const std::string& path);

// Makes the folder path if it is missing (its parent must exist) and refuses
// one that leads elsewhere, so that nothing is written through it:
//   "no se puede instalar a través de <path>: es un enlace a otra carpeta"
// On Windows that is a reparse point whose tag is a name surrogate (a
// junction or a symbolic link) or whose tag cannot be read (how Wine shows a
// Unix symbolic link); other reparse points, such as cloud placeholders, are
// folders. A file in its place fails as "no se pudo crear la carpeta <path>".
// Says whether the folder was made now or found.
enum class Folder { kMade, kFound };
Result<Folder> EnterFolder(const std::string& path);

// Removes the folder path when it is empty; a folder that is not fails
// ("no se pudo borrar la carpeta <path>: ...") and stays.
Status RemoveEmptyFolder(const std::string& path);

// The room on the volume of path, or of its nearest existing parent when
// path does not exist yet: the bytes this user may still write there (a
// quota counts) and the size of the volume's allocation unit.
struct DiskSpace {
  uint64_t free_bytes = 0;
  uint64_t cluster_bytes = 0;
};
Result<DiskSpace> DiskSpaceAt(const std::string& path);

// A folder held open for as long as this lives, without delete sharing, so
// that the system refuses to rename or remove it meanwhile: no link can take
// its place. Once made it is only read, so threads may share it.
class HeldFolder {
 public:
  // What holds the folder open; the platform layers implement it.
  class Impl {
   public:
    virtual ~Impl() = default;
    // The open folder's HANDLE or descriptor (common/folder_files.h opens
    // its files relative to it); -1 where there is none.
    virtual intptr_t native() const { return -1; }
  };

  HeldFolder() = default;
  HeldFolder(std::unique_ptr<Impl> impl, std::string final_path);
  HeldFolder(HeldFolder&&) noexcept;
  HeldFolder& operator=(HeldFolder&&) noexcept;
  ~HeldFolder();

  bool is_held() const { return impl_ != nullptr; }
  // The folder as the system resolves the open folder itself, every link on
  // the way followed (GetFinalPathNameByHandleW: "\\?\C:\..."; POSIX: the
  // real path); "" on a file system that names none, where nothing is
  // checked against it. Only compared with others of its kind.
  const std::string& final_path() const { return final_path_; }
  // Impl::native, -1 when nothing is held.
  intptr_t native() const { return impl_ ? impl_->native() : -1; }

 private:
  std::unique_ptr<Impl> impl_;
  std::string final_path_;
};

// Holds the folder path, which must exist (EnterFolder makes it), and refuses
// one that leads elsewhere with EnterFolder's text: a link itself, or, below
// `parent` (the held folder it lies in; nullptr for the first folder held),
// a folder that as the system resolves it does not lie right inside parent.
// Because the check is made on the open folder, a folder swapped for a link
// after EnterFolder looked at it is refused too.
Result<HeldFolder> HoldFolder(const std::string& path, const HeldFolder* parent);

// CreateNew, and then, as the system resolves the new file's name, the file
// must lie below `folder`; one that does not (a folder on its way was swapped
// for a link) is removed through its own handle and refused:
//   "no se puede instalar a través de <path's folder>: es un enlace a otra carpeta"
Result<File> CreateNewInside(const std::string& path, const HeldFolder& folder);

// Creates path or truncates an existing file; write-only (0755 on POSIX).
Result<File> CreateTruncate(const std::string& path);

// Creates path as a new file, write-only (0755 on POSIX), never through a
// link: whatever has the name already (an earlier temporary, or a link
// planted in its place) is removed first, the name itself and never what a
// link points to. A real folder in its place is not removed.
Result<File> CreateNew(const std::string& path);

// Opens path for appending, creating it if missing (0644 on POSIX). Never
// through a link: a name that is a symbolic link or a hard link to another
// file is refused ("no se pudo abrir el archivo <path>: es un enlace a otro
// archivo"), so that a line never lands in someone else's file.
Result<File> OpenAppend(const std::string& path);

Status RemoveFile(const std::string& path);

// Whether the name path itself is a link (a reparse point, a symbolic link)
// or leads elsewhere, asked of the name, not of what it leads to; a name
// that cannot be opened as itself (a link that leads nowhere) counts as one.
bool NamesALink(const std::string& path);

// Renames from to to, atomically replacing any file at to. On Windows the
// replacement goes through POSIX rename semantics where the system offers
// them, so that a file at to that another program holds open with delete
// sharing (as scanners do) is replaced all the same. A failure is
// "no se pudo reemplazar <to>: <the system's text>".
Status RenameReplacing(const std::string& from, const std::string& to);

// RenameReplacing for the many files of one pass: once the system has
// refused the POSIX-semantics rename (an older Windows, Wine, a file system
// without it), the later renames of the pass go straight to the fallback
// instead of opening each file to be refused again.
class Renamer {
 public:
  Status RenameReplacing(const std::string& from, const std::string& to);

 private:
  std::atomic<bool> posix_refused_{false};
};

}  // namespace molvera::fs

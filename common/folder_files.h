// The files of a held folder (common/file_system.h, HeldFolder), reached by
// their one-component names relative to the folder's open handle, never by
// a path resolved again: once the copy holds its folders, no link planted on
// the way can send a rename, a link or a removal elsewhere. Implemented with
// NtCreateFile and NtSetInformationFile (RootDirectory: the held folder) in
// folder_files_windows.cpp, and with openat, linkat, renameat and unlinkat
// on the held folder's descriptor in folder_files_posix.cpp.
//
// `shown` is the file's path as the error texts name it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/file_system.h"

namespace molvera::fs {

// A file of a held folder, opened so that it can be renamed: on Windows with
// DELETE access, sharing everything, the name itself (never a link's
// target). Not open when there was no file of that name.
class FolderFile {
 public:
  class Impl {
   public:
    virtual ~Impl() = default;
  };

  FolderFile() = default;
  explicit FolderFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

  bool is_open() const { return impl_ != nullptr; }
  Impl* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<Impl> impl_;
};

// What one run's calls learn of the system, once: whether it takes the
// newer (POSIX-semantics) rename, link and removal classes.
class FolderFiles {
 public:
  // name in folder, opened for renaming; a FolderFile that is not open when
  // there is no such file. A refusal that another program's hold may
  // explain is transient.
  Result<FolderFile> Open(const HeldFolder& folder, const std::string& name, const std::string& shown);

  // Renames file to name in folder, replacing a file of that name (a
  // read-only one too). Fails as "no se pudo reemplazar <shown>: ...".
  Status Move(FolderFile& file, const HeldFolder& folder, const std::string& name, const std::string& shown);

  // A hard link named link to the file named existing, both in folder, never
  // replacing anything. kNoFile: there is no file existing; kNotSupported:
  // the file system makes no links (FAT, exFAT, a share without them) and
  // says so. A file existing that cannot be opened (a folder in its place)
  // fails as "no se pudo reemplazar <shown_existing>: ..."; any other
  // refusal (sharing, access, a full disk) as "no se pudo crear el archivo
  // <shown>: ...". attributes: the file's.
  enum class Linked { kLinked, kNoFile, kNotSupported };
  struct LinkOutcome {
    Linked linked = Linked::kNoFile;
    uint32_t attributes = 0;
  };
  Result<LinkOutcome> Link(const HeldFolder& folder, const std::string& existing, const std::string& link,
                           const std::string& shown_existing, const std::string& shown);

  // Removes name from folder, a read-only file too: on Windows marked for
  // deletion ignoring the mark where the system can, else with the mark
  // cleared first; while the file is still the one named other in folder (a
  // link shares its attributes), the mark is put back once the name is
  // marked for removal, so that other keeps it. A missing name is success.
  Status Remove(const HeldFolder& folder, const std::string& name, const std::string& other, const std::string& shown);

  // Gives name in folder the attributes Link reported.
  Status SetAttributes(const HeldFolder& folder, const std::string& name, uint32_t attributes, const std::string& shown);

 private:
  std::atomic<bool> rename_ex_refused_{false};
  std::atomic<bool> link_ex_refused_{false};
  std::atomic<bool> remove_ex_refused_{false};
};

// One name of a folder's listing.
struct ListedName {
  std::string name;
  bool is_folder = false;  // a real folder, not a link to one
  bool is_link = false;    // a link (a reparse point on Windows), to a file or a folder
};

// The names in the folder at path, in one listing ("." and ".." left out).
// A missing folder lists nothing. Wine lists a Unix symbolic link as what
// it points to: fs::NamesALink (common/file_system.h) tells.
Result<std::vector<ListedName>> ListFolder(const std::string& path);

}  // namespace molvera::fs

// installer/copy/: the copy of the program archive into the install folder:
// the entries written through their temporaries, the check for held files,
// and the install folders entered once per run. It reads the archive through
// installer/archive/ and never reaches the desktop's stages.
//
// Unpacking the program archive into the install folder, file by file through
// a ".nuevo" temporary, so that an earlier installation is replaced in place.
#pragma once

#include <atomic>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/file_holders.h"
#include "common/file_system.h"
#include "common/replace_probe.h"
#include "installer/archive/entry_names.h"
#include "installer/archive/zip_reader.h"

namespace molvera {

// The file operations extraction uses; by default those of common/file_system.h.
// Tests override some of them to watch the order of operations or inject faults.
// One object serves one run: it remembers what the system refused.
class FileOps {
 public:
  virtual ~FileOps() = default;
  // The folders above the install folder, made as they are.
  virtual Status CreateDirectories(const std::string& path) { return fs::CreateDirectories(path); }
  // The install folder and each folder below it, once per run.
  virtual Status EnterFolder(const std::string& path) { return fs::EnterFolder(path); }
  // The install folder's parent, and each folder entered, held for the whole copy.
  virtual Result<fs::HeldFolder> HoldFolder(const std::string& path, const fs::HeldFolder* parent) {
    return fs::HoldFolder(path, parent);
  }
  // While InstallFolders holds the install folder, a new file must lie inside it.
  virtual Result<fs::File> CreateNew(const std::string& path) {
    const fs::HeldFolder* inside = inside_.load();
    return inside ? fs::CreateNewInside(path, *inside) : fs::CreateNew(path);
  }
  virtual Status RemoveFile(const std::string& path) { return fs::RemoveFile(path); }
  virtual Status RenameReplacing(const std::string& from, const std::string& to) {
    return renamer_.RenameReplacing(from, to);
  }
  virtual Status ProbeReplaceable(const std::string& path) { return fs::ProbeReplaceable(path); }
  virtual std::vector<std::string> ProgramsHolding(const std::vector<std::string>& files, const std::string& folder) {
    return molvera::ProgramsHolding(files, folder);
  }

  // From now on CreateNew refuses a file that does not lie inside folder, as
  // the system resolves it (nullptr: anywhere). Set by InstallFolders.
  void KeepNewFilesInside(const fs::HeldFolder* folder) { inside_ = folder; }

 private:
  fs::Renamer renamer_;
  std::atomic<const fs::HeldFolder*> inside_{nullptr};
};

// The bytes of the data buffer each entry is copied through.
inline constexpr size_t kCopyBufferSize = 256 * 1024;

// Unpacks every entry of archive into dest, in central-directory order,
// refusing any entry whose path entryTarget refuses. Stops at the first error;
// entries written before it stay. dest and every folder below it are made or
// looked at once (installer/copy/install_folders.h), and one that is a link to
// another place stops the run before anything is written through it. An
// archive with entries that cannot lie side by side (refusePlaceConflicts),
// or whose old files another program holds (refuseHeldFiles,
// installer/copy/held_files.h), is refused before anything is written. A held
// file's error names the programs holding it.
Status extract(std::span<const uint8_t> archive, const std::string& dest);
Status extract(std::span<const uint8_t> archive, const std::string& dest, FileOps& ops);

// Writes the data of one file entry to target: first to target + ".nuevo",
// made new (fs::CreateNew), flushed to the disk, then renamed over target, so
// target is always either the old file or the new. Creating the temporary and replacing target are
// repeated while another program holds the file for a moment
// (common/hold_retry.h), for about two seconds at most per file. A temporary
// whose rename failed is removed, so that only the old file stays.
Status writeEntry(const ZipArchive& archive, const ZipEntry& entry, const std::string& target);
Status writeEntry(const ZipArchive& archive, const ZipEntry& entry, const std::string& target, FileOps& ops);

}  // namespace molvera

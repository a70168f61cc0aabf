// installer/copy/: the copy of the program archive into the install folder:
// the entries written through their temporaries, the check for held files,
// and the install folders entered once per run. It reads the archive through
// installer/archive/ and never reaches the desktop's stages.
//
// Unpacking the program archive into the install folder: every file first to
// its ".nuevo" temporary, then all of them renamed over the old ones, so that
// an update that stops halfway leaves the earlier installation as it was.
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
// One object serves one run: it remembers what the system refused. The copy
// calls it from several threads at once (installer/copy/ordered_pool.h), so
// an override that keeps a record must lock it.
class FileOps {
 public:
  virtual ~FileOps() = default;
  // The folders above the install folder, made as they are.
  virtual Status CreateDirectories(const std::string& path) { return fs::CreateDirectories(path); }
  // The install folder and each folder below it, once per run.
  virtual Result<fs::Folder> EnterFolder(const std::string& path) { return fs::EnterFolder(path); }
  // The install folder's parent, and each folder entered, held for the whole copy.
  virtual Result<fs::HeldFolder> HoldFolder(const std::string& path, const fs::HeldFolder* parent) {
    return fs::HoldFolder(path, parent);
  }
  // A folder this run made, removed again after a failure.
  virtual Status RemoveEmptyFolder(const std::string& path) { return fs::RemoveEmptyFolder(path); }
  // While InstallFolders holds the install folder, a new file must lie inside it.
  virtual Result<fs::File> CreateNew(const std::string& path) {
    const fs::HeldFolder* inside = inside_.load();
    return inside ? fs::CreateNewInside(path, *inside) : fs::CreateNew(path);
  }
  virtual Status RemoveFile(const std::string& path) { return fs::RemoveFile(path); }
  virtual Status RenameReplacing(const std::string& from, const std::string& to) {
    return renamer_.RenameReplacing(from, to);
  }
  // Asked of the temporaries right before the swap.
  virtual Status ProbeReplaceable(const std::string& path) { return fs::ProbeReplaceable(path); }
  // Asked of the old files right before the swap: what the running product
  // never notices.
  virtual Result<bool> CheckOldFile(const std::string& path) { return fs::CheckOldFile(path); }
  virtual FileHolds HoldsOn(const std::vector<std::string>& files, const std::string& folder) {
    return molvera::HoldsOn(files, folder);
  }
  virtual std::vector<std::string> ProgramsHolding(const std::vector<std::string>& files, const std::string& folder) {
    return molvera::ProgramsHolding(files, folder);
  }
  virtual Result<fs::DiskSpace> DiskSpaceAt(const std::string& path) { return fs::DiskSpaceAt(path); }

  // From now on CreateNew refuses a file that does not lie inside folder, as
  // the system resolves it (nullptr: anywhere). Set by InstallFolders.
  void KeepNewFilesInside(const fs::HeldFolder* folder) { inside_ = folder; }

 private:
  fs::Renamer renamer_;
  std::atomic<const fs::HeldFolder*> inside_{nullptr};
};

// The bytes of the data buffer each entry is copied through.
inline constexpr size_t kCopyBufferSize = 256 * 1024;

// Unpacks every entry of archive into dest, so that dest holds either the
// whole old installation or the whole new one:
// - before anything is written: the entries that cannot lie side by side
//   (refusePlaceConflicts), every entry's path (entryTarget) and the room on
//   the disk (refuseShortSpace, installer/copy/disk_space.h);
// - staging: the folders made or entered once (installer/copy/install_folders.h;
//   one that is a link to another place stops the run), then every file
//   entry's data written to its ".nuevo" temporary, flushed and closed, on a
//   few threads at once (installer/copy/staging.h);
// - right before the swap: every temporary free of the scan that follows its
//   close (installer/copy/scan_wait.h), then no old file held by another
//   program, as far as can be told without getting in its way
//   (checkOldFiles, installer/copy/held_files.h);
// - the swap: each temporary renamed over its target, in archive order
//   (installer/copy/swap.h).
// A failure before the swap leaves dest as it was: the temporaries and the
// folders this run made are removed. The error is that of the earliest
// entry, in archive order, that failed, whatever the threads' timing; a
// held file's error names the programs holding it. A failure in the swap
// stops it there: the files before it are the new ones, the rest the old.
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

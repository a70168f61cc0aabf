// installer/copy/: the copy of the program archive into the install folder:
// the entries written through their temporaries, the check for held files,
// and the install folders entered once per run. It reads the archive through
// installer/archive/ and never reaches the desktop's stages.
//
// Unpacking the program archive into the install folder: every file first to
// its ".nuevo" temporary, each old file kept under its ".viejo" backup name
// too, then all the temporaries renamed over the old files; a failure on the
// way puts the old files back, so that an update that stops anywhere leaves
// the earlier installation as it was.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"
#include "common/file_holders.h"
#include "common/file_system.h"
#include "common/folder_files.h"
#include "common/replace_probe.h"
#include "installer/archive/entry_names.h"
#include "installer/archive/zip_reader.h"

namespace molvera {

class InstallFolders;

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

  // The calls below reach a file through the folder InstallFolders holds
  // for it (common/folder_files.h), by its name alone; a folder not held
  // (writeEntry on its own) is opened for the one call.
  //
  // The old file at target kept under the name backup too (a hard link),
  // with its attributes; kNoFile when there is none, kNotSupported where
  // the file system makes no links.
  virtual Result<fs::FolderFiles::LinkOutcome> LinkBackup(const std::string& target, const std::string& backup);
  // path opened so that it can be renamed; not open when there is no file.
  virtual Result<fs::FolderFile> OpenToMove(const std::string& path);
  // file, opened at from, renamed over to (in the same folder).
  virtual Status Move(fs::FolderFile& file, const std::string& from, const std::string& to);
  // The backup removed, a read-only one too (target: the name it was kept for).
  virtual Status RemoveBackup(const std::string& backup, const std::string& target);
  // The attributes LinkBackup reported given back to path.
  virtual Status SetAttributes(const std::string& path, uint32_t attributes);
  // The names in a folder, listed once (what a killed run left is found so).
  virtual Result<std::vector<fs::ListedName>> ListFolder(const std::string& path) { return fs::ListFolder(path); }

  // Asked of the old files, and of the temporaries right before the swap.
  virtual Status ProbeReplaceable(const std::string& path) { return fs::ProbeReplaceable(path); }
  virtual std::vector<std::string> ProgramsHolding(const std::vector<std::string>& files, const std::string& folder) {
    return molvera::ProgramsHolding(files, folder);
  }
  virtual Result<fs::DiskSpace> DiskSpaceAt(const std::string& path) { return fs::DiskSpaceAt(path); }

  // From now on CreateNew refuses a file that does not lie inside folder, as
  // the system resolves it (nullptr: anywhere). Set by InstallFolders.
  void KeepNewFilesInside(const fs::HeldFolder* folder) { inside_ = folder; }
  // The folders held for the calls through folder handles (nullptr: none).
  // Set by InstallFolders; read while no folder is added.
  void UseHeldFolders(const InstallFolders* folders) { folders_ = folders; }

  // Whether the file system has refused to make a link this run: the
  // backups are then made by renaming (installer/copy/swap.h). The install
  // tree lies on one volume (a folder that leads elsewhere is refused).
  bool LinksRefused() const { return links_refused_.load(); }
  void RefuseLinks() { links_refused_.store(true); }

 private:
  // The held folder of path's folder, or, into opened, that folder opened now.
  Result<const fs::HeldFolder*> FolderOf(const std::string& path, fs::HeldFolder& opened);

  fs::FolderFiles files_;
  std::atomic<const fs::HeldFolder*> inside_{nullptr};
  std::atomic<const InstallFolders*> folders_{nullptr};
  std::atomic<bool> links_refused_{false};
};

// The bytes of the data buffer each entry is copied through.
inline constexpr size_t kCopyBufferSize = 256 * 1024;

// Unpacks every entry of archive into dest, so that dest holds either the
// whole old installation or the whole new one:
// - before anything is written: the entries that cannot lie side by side
//   (refusePlaceConflicts), every entry's path (entryTarget), what a killed
//   run left (installer/copy/leftovers.h) and the room on the disk
//   (refuseShortSpace, installer/copy/disk_space.h);
// - staging: the folders made or entered once (installer/copy/install_folders.h;
//   one that is a link to another place stops the run), then every file
//   entry's data written to its ".nuevo" temporary, flushed and closed, and
//   its old file linked under its ".viejo" backup name, on a few threads at
//   once (installer/copy/staging.h);
// - right before the swap: no old file held by another program
//   (waitForOldFile, installer/copy/held_files.h), and every temporary free
//   of the scan that follows its close (installer/copy/scan_wait.h);
// - the swap: before_swap is called (the log line), then each temporary is
//   renamed over its target, the launcher and the printer tool last
//   (installer/copy/swap.h); a failure there puts every old file back;
// - after it, the backups removed.
// A failure anywhere before the end leaves dest as it was: the old files
// back in place, the temporaries, the backups and the folders this run
// made removed. The error is that of the earliest entry, in archive order,
// that failed before the swap, whatever the threads' timing, or the swap's
// first; a held file's error names the programs holding it.
Status extract(std::span<const uint8_t> archive, const std::string& dest,
               const std::function<void()>& before_swap = {});
Status extract(std::span<const uint8_t> archive, const std::string& dest, FileOps& ops,
               const std::function<void()>& before_swap = {});

// Writes the data of one file entry to target: first to target + ".nuevo",
// made new (fs::CreateNew), flushed to the disk, the old file linked under
// target + ".viejo", then renamed over target, so target is always either
// the old file or the new. Creating the temporary and replacing target are
// repeated while another program holds the file for a moment
// (common/hold_retry.h), for about two seconds at most per file. A
// temporary whose rename failed is removed, so that only the old file
// stays; the backup goes either way.
Status writeEntry(const ZipArchive& archive, const ZipEntry& entry, const std::string& target);
Status writeEntry(const ZipArchive& archive, const ZipEntry& entry, const std::string& target, FileOps& ops);

}  // namespace molvera

#include "installer/copy/extract.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/path.h"
#include "installer/copy/disk_space.h"
#include "installer/copy/held_files.h"
#include "installer/copy/install_folders.h"
#include "installer/copy/leftovers.h"
#include "installer/copy/ordered_pool.h"
#include "installer/copy/scan_wait.h"
#include "installer/copy/staging.h"
#include "installer/copy/swap.h"

namespace molvera {
namespace {

// Every file entry with its target, in archive order; the path guard
// decides every entry here, before anything is written.
Result<std::vector<StagedFile>> PlanFiles(const ZipArchive& archive, const std::string& dest) {
  std::vector<StagedFile> files;
  for (const ZipEntry& entry : archive.entries()) {
    Result<std::string> target = entryTarget(dest, entry);
    if (!target) return target.error();
    if (entry.is_directory) continue;
    files.push_back(StagedFile{&entry, std::move(*target)});
  }
  return files;
}

// Makes or enters every folder the entries need, in archive order. On a
// failure, returns it and sets files_before to the number of file entries
// before the entry that met it: theirs would have come first.
Status EnterFolders(const ZipArchive& archive, const std::string& dest, InstallFolders& folders,
                    size_t& files_before) {
  files_before = 0;
  if (Status entered = folders.Enter(CleanPath(dest)); !entered.ok()) return entered;
  for (const ZipEntry& entry : archive.entries()) {
    Result<std::string> target = entryTarget(dest, entry);
    if (!target) return target.error();  // not reached: PlanFiles refused it
    Status entered = folders.Enter(entry.is_directory ? *target : ParentPath(*target));
    if (!entered.ok()) return entered;
    if (!entry.is_directory) ++files_before;
  }
  return Ok();
}

// Right before the swap: every temporary free of the scan that follows its
// close, then no old file held (each within its own budget), file by file on
// the pool. The old files come last, so that a program started while a long
// scan was waited out is still found before anything is replaced. Asked only
// here, not also before staging: a file held at any moment before the swap is
// found here all the same, and asking twice cost an update of 2,000 files
// about an eighth of its time (bench/README.md). The failure is the earliest
// entry's, as if each entry's old file and then its temporary were asked in
// turn.
std::optional<OrderedFailure> CheckBeforeSwap(std::span<StagedFile> files, FileOps& ops) {
  const size_t threads = copyThreadsFor(files.size());
  ScanWaits waits(threads);
  std::optional<OrderedFailure> scanned =
      runInOrder(files.size(), threads, [&](size_t index, size_t worker, const OrderedRun& run) {
        return waitForScan(files[index].target, ops, [&run, index] { return run.Superseded(index); }, &waits, worker);
      });
  // Only the entries up to a scan's failure can give an earlier one.
  const size_t asked = scanned ? scanned->index + 1 : files.size();
  std::optional<OrderedFailure> held = runInOrder(asked, threads, [&](size_t index, size_t, const OrderedRun&) {
    return waitForOldFile(files[index].target, files[index].retry, ops);
  });
  return held ? std::move(held) : std::move(scanned);
}

// A failure before the end: dest as the run found it, and the error.
Status Undo(Status failure, std::span<StagedFile> files, InstallFolders& folders, FileOps& ops) {
  removeTemporaries(files, ops);
  folders.RemoveMade();
  return failure;
}

Status Copy(const ZipArchive& archive, const std::string& dest, std::vector<StagedFile>& files,
            InstallFolders& folders, FileOps& ops, const std::function<void()>& before_swap) {
  size_t files_before = 0;
  Status folders_entered = EnterFolders(archive, dest, folders, files_before);
  const std::span<StagedFile> to_stage = std::span<StagedFile>(files).first(files_before);
  if (std::optional<OrderedFailure> failed = stageFiles(archive, to_stage, ops)) {
    return Undo(withHolders(std::move(failed->status), files[failed->index].target, dest, ops), files, folders, ops);
  }
  if (!folders_entered.ok()) return Undo(folders_entered, files, folders, ops);
  if (std::optional<OrderedFailure> failed = CheckBeforeSwap(files, ops)) {
    return Undo(withHolders(std::move(failed->status), files[failed->index].target, dest, ops), files, folders, ops);
  }
  if (std::optional<OrderedFailure> failed = swapStaged(files, ops, before_swap)) {
    return Undo(withHolders(std::move(failed->status), files[failed->index].target, dest, ops), files, folders, ops);
  }
  removeBackups(files, ops);
  return Ok();
}

}  // namespace

Status extract(std::span<const uint8_t> archive, const std::string& dest, const std::function<void()>& before_swap) {
  FileOps ops;
  return extract(archive, dest, ops, before_swap);
}

Status extract(std::span<const uint8_t> bytes, const std::string& dest, FileOps& ops,
               const std::function<void()>& before_swap) {
  Result<ZipArchive> archive = ZipArchive::Open(bytes);
  if (!archive) return archive.error();
  if (Status status = refusePlaceConflicts(archive->entries()); !status.ok()) return status;
  Result<std::vector<StagedFile>> files = PlanFiles(*archive, dest);
  if (!files) return files.error();
  // What a killed run left goes first: it is room this installer took.
  finishLeftovers(dest, *files, ops);
  if (Status status = refuseShortSpace(archive->entries(), dest, ops); !status.ok()) return status;
  if (Status status = ops.CreateDirectories(ParentPath(CleanPath(dest))); !status.ok()) return status;
  InstallFolders folders(dest, ops);
  return Copy(*archive, dest, *files, folders, ops, before_swap);
}

Status writeEntry(const ZipArchive& archive, const ZipEntry& entry, const std::string& target) {
  FileOps ops;
  return writeEntry(archive, entry, target, ops);
}

Status writeEntry(const ZipArchive& archive, const ZipEntry& entry, const std::string& target, FileOps& ops) {
  StagedFile file{&entry, target};
  const std::unique_ptr<uint8_t[]> buffer(new uint8_t[kCopyBufferSize]);
  if (Status staged = stageFile(archive, file, ops, buffer.get()); !staged.ok()) return staged;
  const std::span<StagedFile> one(&file, 1);
  if (std::optional<OrderedFailure> failed = swapStaged(one, ops)) {
    removeTemporaries(one, ops);
    return failed->status;
  }
  removeBackups(one, ops);
  return Ok();
}

}  // namespace molvera

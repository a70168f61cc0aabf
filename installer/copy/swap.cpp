#include "installer/copy/swap.h"

#include <vector>

#include "common/format.h"
#include "common/hold_retry.h"
#include "installer/archive/entry_names.h"
#include "installer/archive/name_case.h"
#include "installer/archive/shown_name.h"
#include "installer/copy/extract.h"
#include "installer/copy/scan_wait.h"

namespace molvera {
namespace {

// The programs a user starts, at the top of the install folder.
constexpr const char* kStartedByUsers[] = {"Molvera.exe", "ConfigurarImpresora.exe"};

// The temporaries held open from before the swap until their renames.
constexpr size_t kTemporariesOpenAhead = 1024;

bool StartedByUsers(const StagedFile& file) {
  Result<std::string> place = entryPlace(*file.entry);
  if (!place) return false;
  const std::u16string key = WindowsNameKey(*place);
  for (const char* program : kStartedByUsers) {
    if (key == WindowsNameKey(program)) return true;
  }
  return false;
}

// The files' indexes in the order they are swapped.
std::vector<size_t> SwapOrder(std::span<const StagedFile> files) {
  std::vector<size_t> order, last;
  order.reserve(files.size());
  for (size_t index = 0; index < files.size(); ++index) {
    (StartedByUsers(files[index]) ? last : order).push_back(index);
  }
  order.insert(order.end(), last.begin(), last.end());
  return order;
}

// path opened for its rename, a hold on it waited out within retry.
Result<fs::FolderFile> OpenWaiting(const std::string& path, HoldRetry& retry, FileOps& ops) {
  Result<fs::FolderFile> opened = ops.OpenToMove(path);
  while (!opened && retry.PauseBeforeRetry(opened.error())) opened = ops.OpenToMove(path);
  return opened;
}

Status MoveWaiting(fs::FolderFile& file, const std::string& from, const std::string& to, HoldRetry& retry,
                   FileOps& ops) {
  Status moved = ops.Move(file, from, to);
  while (!moved.ok() && retry.PauseBeforeRetry(moved.error())) moved = ops.Move(file, from, to);
  return moved;
}

// The temporary of file, opened for its rename before anything is replaced.
Result<fs::FolderFile> OpenTemporary(const StagedFile& file, FileOps& ops) {
  HoldRetry scan(kScanBudget, kLongestScanPause);
  Result<fs::FolderFile> opened = OpenWaiting(temporaryOf(file.target), scan, ops);
  if (!opened && opened.error().transient) return scanHoldFailure(file.target).error();
  if (!opened) return opened.error();
  if (!opened->is_open()) {
    return Error{Format("no se pudo colocar %s: otro programa (por ejemplo, el antivirus) quitó el archivo nuevo",
                        shownName(file.target))};
  }
  return opened;
}

// The old file of file renamed to its backup name (where no link was made).
Status MoveOldAside(StagedFile& file, FileOps& ops) {
  HoldRetry retry;
  Result<fs::FolderFile> old = OpenWaiting(file.target, retry, ops);
  if (!old) return old.error();
  if (!old->is_open()) {
    file.backup = StagedFile::Backup::kNone;  // a new file after all
    return Ok();
  }
  if (Status moved = MoveWaiting(*old, file.target, backupOf(file.target), retry, ops); !moved.ok()) return moved;
  file.has_backup = true;
  return Ok();
}

// file's backup renamed over what is at its target now, and its attributes
// given back. A hold on the new file (any open handle blocks the rename
// where the system has no POSIX rename) is waited out like a scan.
Status PutBack(StagedFile& file, FileOps& ops) {
  const std::string backup = backupOf(file.target);
  HoldRetry scan(kScanBudget, kLongestScanPause);
  Result<fs::FolderFile> opened = OpenWaiting(backup, scan, ops);
  if (!opened) return opened.error();
  if (!opened->is_open()) return Fail("no se encontró " + backup);
  if (Status moved = MoveWaiting(*opened, backup, file.target, scan, ops); !moved.ok()) return moved;
  file.has_backup = false;
  file.replaced = false;
  // A link shares its file's attributes, which replacing a read-only file
  // may have cleared; a file renamed aside kept its own.
  if (file.backup == StagedFile::Backup::kLinked) {
    (void)ops.SetAttributes(file.target, file.attributes);  // the file itself is back either way
  }
  return Ok();
}

// Undoes the swap of the files at order[0..done) and the old file of
// order[done] moved aside: the first failure, with a line for each old file
// that stays under its backup name.
Status Undo(const Error& failure, std::span<StagedFile> files, std::span<const size_t> order, size_t done,
            FileOps& ops) {
  Error error = failure;
  const size_t touched = done < order.size() ? done + 1 : done;
  for (size_t at = touched; at-- > 0;) {
    StagedFile& file = files[order[at]];
    const bool moved_aside = file.backup == StagedFile::Backup::kByRename && file.has_backup;
    if (!(file.replaced && file.backup != StagedFile::Backup::kNone) && !moved_aside) continue;
    if (Status back = PutBack(file, ops); !back.ok()) {
      error.message += Format("\nNo se pudo volver a poner la versión anterior de %s, que quedó en %s: %s",
                              shownName(file.target), shownName(backupOf(file.target)), back.message());
    }
  }
  // The new files that had no old one.
  for (size_t at = touched; at-- > 0;) {
    StagedFile& file = files[order[at]];
    if (!file.replaced || file.backup != StagedFile::Backup::kNone) continue;
    HoldRetry scan(kScanBudget, kLongestScanPause);
    Status removed = ops.RemoveFile(file.target);
    while (!removed.ok() && scan.PauseBeforeRetry(removed.error())) removed = ops.RemoveFile(file.target);
    if (removed.ok()) file.replaced = false;
  }
  return error;
}

}  // namespace

std::optional<OrderedFailure> swapStaged(std::span<StagedFile> files, FileOps& ops,
                                         const std::function<void()>& before_swap) {
  const std::vector<size_t> order = SwapOrder(files);
  // Every temporary opened before the first rename, so that one a scanner
  // holds or took away stops the swap with nothing replaced. The first
  // kTemporariesOpenAhead stay open until their renames, so that no scan
  // queued meanwhile can take them; the later ones are opened again when
  // their turn comes, so that the handles stay bounded for a product of
  // any size (each is a kernel object, and Wine's server runs out of
  // descriptors near 20,000).
  std::vector<fs::FolderFile> temporaries(files.size());
  for (size_t at = 0; at < order.size(); ++at) {
    Result<fs::FolderFile> opened = OpenTemporary(files[order[at]], ops);
    if (!opened) return OrderedFailure{order[at], opened.status()};
    if (at < kTemporariesOpenAhead) temporaries[order[at]] = std::move(*opened);
  }
  if (before_swap) before_swap();
  for (size_t at = 0; at < order.size(); ++at) {
    StagedFile& file = files[order[at]];
    Status replaced;
    if (!temporaries[order[at]].is_open()) {
      Result<fs::FolderFile> opened = OpenTemporary(file, ops);
      if (opened) temporaries[order[at]] = std::move(*opened);
      replaced = opened.status();
    }
    if (replaced.ok() && file.backup == StagedFile::Backup::kByRename) replaced = MoveOldAside(file, ops);
    if (replaced.ok()) {
      // A brief hold on the old file is waited out within a budget of the
      // swap's own, whatever staging and the checks spent of the file's.
      HoldRetry retry;
      replaced = MoveWaiting(temporaries[order[at]], temporaryOf(file.target), file.target, retry, ops);
    }
    if (!replaced.ok()) {
      temporaries.clear();  // closed before they are removed
      return OrderedFailure{order[at], Undo(replaced.error(), files, order, at, ops)};
    }
    // Closed at once: a handle with DELETE access refuses every open of the
    // new file that does not share delete, as most programs open.
    temporaries[order[at]] = fs::FolderFile();
    file.has_temporary = false;  // its temporary is its target now
    file.replaced = true;
  }
  return std::nullopt;
}

void removeTemporaries(std::span<StagedFile> files, FileOps& ops) {
  HoldRetry retry(kScanBudget, kLongestScanPause);
  for (StagedFile& file : files) {
    if (!file.has_temporary) continue;
    const std::string temp = temporaryOf(file.target);
    Status removed = ops.RemoveFile(temp);
    while (!removed.ok() && retry.PauseBeforeRetry(removed.error())) removed = ops.RemoveFile(temp);
    if (removed.ok()) file.has_temporary = false;
  }
  // A link beside the old file it was made for: only a name goes, tried
  // once. A name of a file that a program holds without delete sharing
  // (a held file is what most often fails a copy) cannot go while it holds
  // it, and waiting gains nothing; the next run removes it first. An old
  // file renamed to its backup name is never removed here.
  for (StagedFile& file : files) {
    if (!file.has_backup || file.replaced || file.backup != StagedFile::Backup::kLinked) continue;
    if (ops.RemoveBackup(backupOf(file.target), file.target).ok()) file.has_backup = false;
  }
}

void removeBackups(std::span<StagedFile> files, FileOps& ops) {
  (void)runInOrder(files.size(), copyThreadsFor(files.size()), [&](size_t index, size_t, const OrderedRun&) {
    StagedFile& file = files[index];
    if (!file.has_backup) return Ok();
    HoldRetry retry;
    const std::string backup = backupOf(file.target);
    Status removed = ops.RemoveBackup(backup, file.target);
    while (!removed.ok() && retry.PauseBeforeRetry(removed.error())) removed = ops.RemoveBackup(backup, file.target);
    if (removed.ok()) file.has_backup = false;
    return Ok();  // one that stays is the next run's to remove; every other still goes
  });
}

}  // namespace molvera

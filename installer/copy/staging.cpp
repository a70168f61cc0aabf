#include "installer/copy/staging.h"

#include <memory>
#include <vector>

#include "installer/archive/entry_names.h"
#include "installer/copy/disk_space.h"
#include "installer/copy/extract.h"

namespace molvera {

namespace {

// One try; one that fails stays marked for removeTemporaries.
void RemoveTemporary(StagedFile& file, FileOps& ops) {
  if (ops.RemoveFile(temporaryOf(file.target)).ok()) file.has_temporary = false;
}

// The old file linked under its backup name, right after the temporary's
// close, so that the swap frees no old file's blocks.
Status KeepOldFile(StagedFile& file, FileOps& ops) {
  if (ops.LinksRefused()) {
    file.backup = StagedFile::Backup::kByRename;
    return Ok();
  }
  Result<fs::FolderFiles::LinkOutcome> linked = ops.LinkBackup(file.target, backupOf(file.target));
  while (!linked && file.retry.PauseBeforeRetry(linked.error())) linked = ops.LinkBackup(file.target, backupOf(file.target));
  if (!linked) {
    RemoveTemporary(file, ops);
    return linked.error();
  }
  file.attributes = linked->attributes;
  switch (linked->linked) {
    case fs::FolderFiles::Linked::kNoFile:
      file.backup = StagedFile::Backup::kNone;
      break;
    case fs::FolderFiles::Linked::kLinked:
      file.backup = StagedFile::Backup::kLinked;
      file.has_backup = true;
      break;
    case fs::FolderFiles::Linked::kNotSupported:
      ops.RefuseLinks();
      file.backup = StagedFile::Backup::kByRename;
      break;
  }
  return Ok();
}

}  // namespace

std::string temporaryOf(const std::string& target) { return target + kTemporarySuffix; }
std::string backupOf(const std::string& target) { return target + kBackupSuffix; }

Status stageFile(const ZipArchive& archive, StagedFile& file, FileOps& ops, uint8_t* buffer,
                 const std::function<bool()>& superseded) {
  Result<ZipEntryStream> opened = archive.OpenEntry(*file.entry);
  if (!opened) return opened.error();
  ZipEntryStream& stream = *opened;

  const std::string temp = temporaryOf(file.target);
  Result<fs::File> created = ops.CreateNew(temp);
  while (!created && file.retry.PauseBeforeRetry(created.error())) created = ops.CreateNew(temp);
  if (!created) return created.error();
  file.has_temporary = true;
  fs::File& out = *created;
  out.Reserve(roomFor(*file.entry));

  // Once the data has ended the file is flushed, and a failure to flush is
  // handled like a failure to write.
  for (;;) {
    if (superseded && superseded()) {
      (void)out.Close();
      RemoveTemporary(file, ops);  // what is left of a file nobody will use
      return Fail("");
    }
    Result<size_t> read = stream.Read(buffer, kCopyBufferSize);
    Status failure = read ? (*read == 0 ? out.Flush() : out.Write(buffer, *read)) : read.status();
    if (!failure.ok()) {
      (void)out.Close();
      RemoveTemporary(file, ops);  // the error is the write's
      return failure;
    }
    if (*read == 0) break;
  }
  if (Status closed = out.Close(); !closed.ok()) {
    RemoveTemporary(file, ops);
    return closed;
  }
  return KeepOldFile(file, ops);
}

std::optional<OrderedFailure> stageFiles(const ZipArchive& archive, std::span<StagedFile> files, FileOps& ops) {
  const size_t threads = copyThreadsFor(files.size());
  // One buffer per worker, made when it first needs it. Uninitialised on
  // purpose: every byte written was first filled by Read.
  std::vector<std::unique_ptr<uint8_t[]>> buffers(threads);
  return runInOrder(files.size(), threads, [&](size_t index, size_t worker, const OrderedRun& run) {
    std::unique_ptr<uint8_t[]>& buffer = buffers[worker];
    if (!buffer) buffer.reset(new uint8_t[kCopyBufferSize]);
    return stageFile(archive, files[index], ops, buffer.get(), [&run, index] { return run.Superseded(index); });
  });
}

}  // namespace molvera

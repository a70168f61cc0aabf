#include "installer/copy/extract.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>

#include "common/hold_retry.h"
#include "common/path.h"
#include "installer/copy/held_files.h"
#include "installer/copy/install_folders.h"

namespace molvera {
namespace {

// Deflate never gives more than 1032 bytes for each compressed byte.
constexpr uint64_t kDeflateMaximumRatio = 1032;

// The room asked for ahead of an entry's data: its declared size, but never
// more than its compressed data can give, so that a damaged directory cannot
// claim the disk.
uint64_t RoomFor(const ZipEntry& entry) {
  if (entry.compressed_size > std::numeric_limits<uint64_t>::max() / kDeflateMaximumRatio) {
    return entry.uncompressed_size;
  }
  return std::min(entry.uncompressed_size, entry.compressed_size * kDeflateMaximumRatio);
}

// writeEntry through the caller's copy buffer of kCopyBufferSize bytes.
Status WriteEntryThrough(const ZipArchive& archive, const ZipEntry& entry, const std::string& target, FileOps& ops,
                         uint8_t* buffer) {
  Result<ZipEntryStream> opened = archive.OpenEntry(entry);
  if (!opened) return opened.error();
  ZipEntryStream& stream = *opened;

  // One budget for the file: a hold on its temporary and then on its old
  // copy is waited out, together, for about two seconds at most.
  HoldRetry retry;
  const std::string temp = target + kTemporarySuffix;
  Result<fs::File> created = ops.CreateNew(temp);
  while (!created && retry.PauseBeforeRetry(created.error())) created = ops.CreateNew(temp);
  if (!created) {
    stream.Close();
    return created.error();
  }
  fs::File& file = *created;
  file.Reserve(RoomFor(entry));

  // Once the data has ended the file is flushed, and a failure to flush is
  // handled like a failure to write.
  for (;;) {
    Result<size_t> read = stream.Read(buffer, kCopyBufferSize);
    Status failure = read ? (*read == 0 ? file.Flush() : file.Write(buffer, *read)) : read.status();
    if (!failure.ok()) {
      (void)file.Close();
      (void)ops.RemoveFile(temp);
      stream.Close();
      return failure;
    }
    if (*read == 0) break;
  }

  if (Status status = file.Close(); !status.ok()) {
    stream.Close();
    return status;  // the temporary stays: it may still be in use
  }
  // The data is on the disk (flushed above) before its name replaces the
  // old file's, so that after a power cut the name never points at data that
  // never reached the disk. The rename replaces target in one step, so target
  // is never missing; if target stays in use the old file stays, and the
  // temporary goes (when it can) so that a failed run leaves nothing beside it.
  Status renamed = ops.RenameReplacing(temp, target);
  while (!renamed.ok() && retry.PauseBeforeRetry(renamed.error())) renamed = ops.RenameReplacing(temp, target);
  if (!renamed.ok()) (void)ops.RemoveFile(temp);
  stream.Close();
  return renamed;
}

// Uninitialised on purpose: every byte written was first filled by Read.
std::unique_ptr<uint8_t[]> CopyBuffer() { return std::unique_ptr<uint8_t[]>(new uint8_t[kCopyBufferSize]); }

}  // namespace

Status extract(std::span<const uint8_t> archive, const std::string& dest) {
  FileOps ops;
  return extract(archive, dest, ops);
}

Status extract(std::span<const uint8_t> bytes, const std::string& dest, FileOps& ops) {
  Result<ZipArchive> archive = ZipArchive::Open(bytes);
  if (!archive) return archive.error();
  if (Status status = refusePlaceConflicts(archive->entries()); !status.ok()) return status;
  if (Status status = refuseHeldFiles(*archive, dest, ops); !status.ok()) return status;
  if (Status status = ops.CreateDirectories(ParentPath(CleanPath(dest))); !status.ok()) return status;
  InstallFolders folders(dest, ops);
  if (Status status = folders.Enter(CleanPath(dest)); !status.ok()) return status;
  // One copy buffer for the run.
  const std::unique_ptr<uint8_t[]> buffer = CopyBuffer();

  for (const ZipEntry& entry : archive->entries()) {
    Result<std::string> guarded = entryTarget(dest, entry);
    if (!guarded) return guarded.error();
    const std::string& target = *guarded;
    if (entry.is_directory) {
      if (Status status = folders.Enter(target); !status.ok()) return status;
      continue;
    }
    if (Status status = folders.Enter(ParentPath(target)); !status.ok()) return status;
    if (Status status = WriteEntryThrough(*archive, entry, target, ops, buffer.get()); !status.ok()) {
      return withHolders(status, target, dest, ops);
    }
  }
  return Ok();
}

Status writeEntry(const ZipArchive& archive, const ZipEntry& entry, const std::string& target) {
  FileOps ops;
  return writeEntry(archive, entry, target, ops);
}

Status writeEntry(const ZipArchive& archive, const ZipEntry& entry, const std::string& target, FileOps& ops) {
  return WriteEntryThrough(archive, entry, target, ops, CopyBuffer().get());
}

}  // namespace molvera

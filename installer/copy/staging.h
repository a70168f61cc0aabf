// Staging: every file entry's data written to its ".nuevo" temporary beside
// the old file, flushed to the disk and closed, and the old file linked
// under its ".viejo" backup name, before any old file is replaced: the swap
// is then renames only, and every old file can come back. The work of many files overlaps on a few threads
// (installer/copy/ordered_pool.h): one file's flush and close, and the scan
// a virus scanner makes at the close, wait while the next files are
// inflated and written.
#pragma once

#include <cstdint>
#include <string>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/error.h"
#include "common/hold_retry.h"
#include "installer/archive/zip_reader.h"
#include "installer/copy/ordered_pool.h"

namespace molvera {

class FileOps;

// One file entry on its way into the install folder.
struct StagedFile {
  const ZipEntry* entry = nullptr;
  std::string target;
  // The file's budget for brief holds: on its temporary while it is made,
  // on its old file before and while it is replaced.
  HoldRetry retry;
  // This run made its temporary, which may still be there: a removal that
  // failed (a scanner holding it) is tried again later (removeTemporaries).
  // Set by the one thread that stages the file, read once staging is over.
  bool has_temporary = false;
  // How the old file is kept until the swap is over: none (a new file), a
  // link made while staging, or (where links cannot be made) renamed to its
  // backup name in the swap itself. Set while staging.
  enum class Backup { kNone, kLinked, kByRename };
  Backup backup = Backup::kNone;
  // The old file's attributes, given back when it is put back.
  uint32_t attributes = 0;
  // This run's backup name stands (a link, or the old file renamed to it).
  bool has_backup = false;
  // The swap has put the new file at target.
  bool replaced = false;
};

// target + kTemporarySuffix.
std::string temporaryOf(const std::string& target);
// target + kBackupSuffix.
std::string backupOf(const std::string& target);

// Writes the data of file's entry to its temporary through buffer
// (kCopyBufferSize bytes): made new (FileOps::CreateNew, repeated within
// file.retry while another program holds the name for a moment), room
// asked for ahead (roomFor), inflated and checked against the entry's
// CRC-32 and size, flushed to the disk, closed; then the old file, if any,
// linked under its backup name (FileOps::LinkBackup): a link refused as not
// supported switches the run to backups by renaming (FileOps::RefuseLinks),
// any other refusal (a full disk) fails the file. On any failure the
// temporary is removed (where it cannot be yet, file.has_temporary stays
// set). superseded, when given, is asked between pieces: once it says yes
// the work stops, the temporary goes, and the result is a failure nobody
// reads.
Status stageFile(const ZipArchive& archive, StagedFile& file, FileOps& ops, uint8_t* buffer,
                 const std::function<bool()>& superseded = {});

// Stages every file of files on copyThreadsFor threads, each with a copy
// buffer and an inflate state of its own; once one has failed no new file
// starts. Returns the failure of the earliest file, in files' order, that
// failed. The temporaries of the files staged stay either way.
std::optional<OrderedFailure> stageFiles(const ZipArchive& archive, std::span<StagedFile> files, FileOps& ops);

}  // namespace molvera

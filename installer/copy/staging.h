// Staging: every file entry's data written to its ".nuevo" temporary beside
// the old file, flushed to the disk and closed, before any old file is
// replaced. The work of many files overlaps on a few threads
// (installer/copy/ordered_pool.h): one file's flush and close, and the scan
// a virus scanner makes at the close, wait while the next files are
// inflated and written.
#pragma once

#include <cstdint>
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
};

// target + kTemporarySuffix.
std::string temporaryOf(const std::string& target);

// Writes the data of file's entry to its temporary through buffer
// (kCopyBufferSize bytes): made new (FileOps::CreateNew, repeated within
// file.retry while another program holds the name for a moment), room
// asked for ahead (roomFor), inflated and checked against the entry's
// CRC-32 and size, flushed to the disk, closed. On any failure the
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

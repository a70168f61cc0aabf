// Files of an earlier installation that another program holds: found before
// the copy writes anything, and named with the programs holding them.
#pragma once

#include <string>

#include "common/error.h"
#include "installer/archive/zip_reader.h"

namespace molvera {

class FileOps;

// Whether every file entry of archive whose target already exists in dest
// can be replaced now (ops.ProbeReplaceable), so that a held file stops the
// copy before anything is written rather than halfway. A brief hold is
// waited out within one budget of common/hold_retry.h for all the files
// together. The first file that stays held gives its error, followed by the
// programs holding it (withHolders). Entries after the first one the path
// guard refuses are left to the copy, which stops there.
Status refuseHeldFiles(const ZipArchive& archive, const std::string& dest, FileOps& ops);

// failure as it is, or, when it is a hold that outlasted its budget (a
// transient error), followed by HolderLine of the programs that hold target
// or its temporary.
Status withHolders(Status failure, const std::string& target, const std::string& dest, FileOps& ops);

}  // namespace molvera

// Files of an earlier installation that another program holds: found before
// the copy writes anything, again right before the swap, and named with the
// programs holding them.
#pragma once

#include <string>
#include <vector>

#include "common/error.h"
#include "common/hold_retry.h"

namespace molvera {

class FileOps;

// Whether every one of targets (the file entries' targets in dest) that
// already exists can be replaced now (ops.ProbeReplaceable), so that a held
// file stops the copy before anything is written rather than after staging.
// A brief hold is waited out within one budget of common/hold_retry.h for
// all the files together. The first file that stays held gives its error,
// followed by the programs holding it (withHolders).
Status refuseHeldFiles(const std::vector<std::string>& targets, const std::string& dest, FileOps& ops);

// Whether the old file at target (if any) can be replaced now, waiting out
// a brief hold within retry, the file's own budget. Its error as it is: the
// caller names the holders (withHolders).
Status waitForOldFile(const std::string& target, HoldRetry& retry, FileOps& ops);

// failure as it is, or, when it is a hold that outlasted its budget (a
// transient error), followed by HolderLine of the programs that hold target
// or its temporary.
Status withHolders(Status failure, const std::string& target, const std::string& dest, FileOps& ops);

}  // namespace molvera

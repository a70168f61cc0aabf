// Files of an earlier installation that another program holds: found right
// before the swap, after staging, so that a file held at any moment before
// it stops the copy with nothing replaced; named with the programs holding
// them.
#pragma once

#include <string>

#include "common/error.h"
#include "common/hold_retry.h"

namespace molvera {

class FileOps;

// Whether the old file at target (if any) can be replaced now, waiting out
// a brief hold within retry, the file's own budget. Its error as it is: the
// caller names the holders (withHolders).
Status waitForOldFile(const std::string& target, HoldRetry& retry, FileOps& ops);

// failure as it is, or, when it is a hold that outlasted its budget (a
// transient error), followed by HolderLine of the programs that hold target
// or its temporary.
Status withHolders(Status failure, const std::string& target, const std::string& dest, FileOps& ops);

}  // namespace molvera

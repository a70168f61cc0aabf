// Files of an earlier installation that another program holds: found right
// before the swap, after staging, so that a file held at any moment before
// it stops the copy with nothing replaced; named with the programs holding
// them.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

#include "common/error.h"
#include "installer/copy/ordered_pool.h"
#include "installer/copy/staging.h"

namespace molvera {

class FileOps;

// The old files of files, asked without getting in the running product's
// way: each for its attributes alone on the pool (FileOps::CheckOldFile: a
// folder in a file's place is a lasting refusal), then who holds any of
// those that exist, all at once (FileOps::HoldsOn), asked again within one
// brief budget (common/hold_retry.h) while a hold lasts. The earliest
// entry's failure: a hold's "no se pudo reemplazar <the first held file>:
// <the system's text>", marked transient, followed by HolderLine of every
// program that holds any of them, so that the user closes them all in one
// round. A hold the check cannot see (under Wine, a program of another
// folder that has a file open) is met by the swap.
std::optional<OrderedFailure> checkOldFiles(std::span<const StagedFile> files, const std::string& dest,
                                            FileOps& ops);

// failure as it is, or, when it is a hold that outlasted its budget (a
// transient error), followed by HolderLine of the programs that hold target
// or its temporary.
Status withHolders(Status failure, const std::string& target, const std::string& dest, FileOps& ops);

}  // namespace molvera

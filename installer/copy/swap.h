// The swap: once every temporary is staged and free, each one takes its old
// file's name, in archive order. Renames only, so that the window in which
// the tree is part old and part new is as short as it can be.
#pragma once

#include <optional>
#include <span>

#include "common/error.h"
#include "installer/copy/ordered_pool.h"
#include "installer/copy/staging.h"

namespace molvera {

class FileOps;

// Renames each staged file's temporary over its target (FileOps::
// RenameReplacing, repeated within file.retry while another program holds
// the old file for a moment), in files' order. At the first rename that
// fails, the swap stops: that file and every later one keep their old
// files, and their temporaries are removed (removeTemporaries). Returns
// that failure, or nothing.
std::optional<OrderedFailure> swapStaged(std::span<StagedFile> files, FileOps& ops);

// Removes every temporary this run made for files and has not renamed. A
// scanner may still be reading one (it opens each new file once closed,
// often without letting it be deleted): a removal refused so is tried again
// after growing pauses, within one budget of kScanBudget
// (installer/copy/scan_wait.h) for all of them together, so that a failed
// run leaves none behind. One still held after that stays; the next run
// makes it new.
void removeTemporaries(std::span<StagedFile> files, FileOps& ops);

}  // namespace molvera

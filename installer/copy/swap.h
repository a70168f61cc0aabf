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

// Removes the temporary of every staged file of files; one that cannot be
// removed (still held) stays for the next run, which makes it new.
void removeTemporaries(std::span<StagedFile> files, FileOps& ops);

}  // namespace molvera

// The swap: once every temporary is staged and free, each one takes its old
// file's name. Renames only (the old files were linked under their backup
// names while staging), so that the window in which the tree is part old
// and part new is as short as it can be; and undone as a whole, so that
// whatever fails in it leaves the old tree.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>

#include "common/error.h"
#include "installer/copy/ordered_pool.h"
#include "installer/copy/staging.h"

namespace molvera {

class FileOps;

// The swap of files, in their order, except that the launcher
// (Molvera.exe) and the printer tool (ConfigurarImpresora.exe) at the top
// of the install folder go after every other file: a user who starts one of
// them meanwhile runs the old program, whose held image then fails its own
// rename, and the swap is undone instead of leaving a new launcher on old
// files.
//
// First every temporary is opened for its rename (FileOps::OpenToMove),
// nothing replaced yet: one that another program (a scanner) holds is
// waited out with the scan's budget (installer/copy/scan_wait.h); one that
// is gone (a scanner's quarantine) fails with "no se pudo colocar <file>:
// otro programa (por ejemplo, el antivirus) quitó el archivo nuevo". Then
// before_swap is called, and each target is replaced: where links could not
// be made, the old file first renamed to its backup name; then the
// temporary renamed over the target (FileOps::Move, a brief hold on the old
// file waited out within a budget of the swap's own).
//
// At the first failure the swap is undone: in reverse order each replaced
// file's backup is renamed over its new file (never a delete first; a hold
// on the new file waited out with the scan's budget) and its attributes
// given back, then the new files that had no old one are removed. The
// result is that failure, with a line for every old file that could not be
// put back and so stays under its backup name. The caller then removes the
// temporaries and the backups left (removeTemporaries).
std::optional<OrderedFailure> swapStaged(std::span<StagedFile> files, FileOps& ops,
                                         const std::function<void()>& before_swap = {});

// Removes every temporary this run made for files and has not renamed, then
// every backup link of a file that was not replaced. A scanner may still be
// reading a temporary (it opens each new file once closed, often without
// letting it be deleted): a removal refused so is tried again after growing
// pauses, within one budget of kScanBudget (installer/copy/scan_wait.h) for
// all of them together, so that a failed run leaves none behind. A backup
// is tried once: the program holding its old file (the failure's cause)
// keeps its names too. What stays, the next run removes first
// (installer/copy/leftovers.h).
void removeTemporaries(std::span<StagedFile> files, FileOps& ops);

// After a swap that succeeded, the backups removed on the pool, a
// read-only one too; one that another program holds stays for the next run.
void removeBackups(std::span<StagedFile> files, FileOps& ops);

}  // namespace molvera

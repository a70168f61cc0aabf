#include "installer/copy/swap.h"

#include "common/hold_retry.h"
#include "installer/copy/extract.h"
#include "installer/copy/scan_wait.h"

namespace molvera {

std::optional<OrderedFailure> swapStaged(std::span<StagedFile> files, FileOps& ops) {
  for (size_t index = 0; index < files.size(); ++index) {
    StagedFile& file = files[index];
    const std::string temp = temporaryOf(file.target);
    // The rename replaces target in one step, so target is never missing. A
    // brief hold is waited out within a budget of the swap's own, whatever
    // staging and the checks spent of the file's.
    HoldRetry retry;
    Status renamed = ops.RenameReplacing(temp, file.target);
    while (!renamed.ok() && retry.PauseBeforeRetry(renamed.error())) renamed = ops.RenameReplacing(temp, file.target);
    if (!renamed.ok()) {
      removeTemporaries(files.subspan(index), ops);
      return OrderedFailure{index, std::move(renamed)};
    }
    file.has_temporary = false;  // its temporary is its target now
  }
  return std::nullopt;
}

void removeTemporaries(std::span<StagedFile> files, FileOps& ops) {
  HoldRetry retry(kScanBudget, kLongestScanPause);
  for (StagedFile& file : files) {
    if (!file.has_temporary) continue;
    const std::string temp = temporaryOf(file.target);
    Status removed = ops.RemoveFile(temp);
    while (!removed.ok() && retry.PauseBeforeRetry(removed.error())) removed = ops.RemoveFile(temp);
    if (removed.ok()) file.has_temporary = false;
  }
}

}  // namespace molvera

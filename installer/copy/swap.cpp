#include "installer/copy/swap.h"

#include "installer/copy/extract.h"

namespace molvera {

std::optional<OrderedFailure> swapStaged(std::span<StagedFile> files, FileOps& ops) {
  for (size_t index = 0; index < files.size(); ++index) {
    StagedFile& file = files[index];
    const std::string temp = temporaryOf(file.target);
    // The rename replaces target in one step, so target is never missing.
    Status renamed = ops.RenameReplacing(temp, file.target);
    while (!renamed.ok() && file.retry.PauseBeforeRetry(renamed.error())) renamed = ops.RenameReplacing(temp, file.target);
    if (!renamed.ok()) {
      removeTemporaries(files.subspan(index), ops);
      return OrderedFailure{index, std::move(renamed)};
    }
    file.staged = false;  // its temporary is its target now
  }
  return std::nullopt;
}

void removeTemporaries(std::span<StagedFile> files, FileOps& ops) {
  for (StagedFile& file : files) {
    if (!file.staged) continue;
    (void)ops.RemoveFile(temporaryOf(file.target));  // one still held stays; the next run removes it first
    file.staged = false;
  }
}

}  // namespace molvera

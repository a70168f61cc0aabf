#include "installer/copy/held_files.h"

#include <vector>

#include "common/file_holders.h"
#include "common/hold_retry.h"
#include "installer/archive/entry_names.h"
#include "installer/copy/extract.h"

namespace molvera {

std::optional<OrderedFailure> checkOldFiles(std::span<const StagedFile> files, const std::string& dest,
                                            FileOps& ops) {
  // One slot per entry, each written by the one worker that asks it.
  std::vector<char> there(files.size(), 0);
  std::optional<OrderedFailure> refused =
      runInOrder(files.size(), copyThreadsFor(files.size()), [&](size_t index, size_t, const OrderedRun&) {
        Result<bool> found = ops.CheckOldFile(files[index].target);
        if (!found) return Status(found.error());
        there[index] = *found ? 1 : 0;
        return Ok();
      });
  // Only the entries before a refusal can give an earlier failure.
  const size_t limit = refused ? refused->index : files.size();
  std::vector<std::string> old_files;
  std::vector<size_t> entries;  // the entry of each old file
  for (size_t index = 0; index < limit; ++index) {
    if (!there[index]) continue;
    old_files.push_back(files[index].target);
    entries.push_back(index);
  }
  if (old_files.empty()) return refused;
  const auto held = [&](const FileHolds& holds) {
    return Error{"no se pudo reemplazar " + old_files[*holds.first] + ": " + holds.reason, true};
  };
  HoldRetry retry;
  FileHolds holds = ops.HoldsOn(old_files, dest);
  while (holds.first && *holds.first < old_files.size() && retry.PauseBeforeRetry(held(holds))) {
    holds = ops.HoldsOn(old_files, dest);
  }
  if (!holds.first || *holds.first >= old_files.size()) return refused;
  Error error = held(holds);
  error.message += HolderLine(holds.programs);
  return OrderedFailure{entries[*holds.first], std::move(error)};
}

Status withHolders(Status failure, const std::string& target, const std::string& dest, FileOps& ops) {
  if (failure.ok() || !failure.error().transient) return failure;
  Error named = failure.error();
  named.message += HolderLine(ops.ProgramsHolding({target, target + kTemporarySuffix}, dest));
  return named;
}

}  // namespace molvera

#include "installer/copy/held_files.h"

#include <vector>

#include "common/file_holders.h"
#include "installer/archive/entry_names.h"
#include "installer/copy/extract.h"

namespace molvera {

Status waitForOldFile(const std::string& target, HoldRetry& retry, FileOps& ops) {
  Status probed = ops.ProbeReplaceable(target);
  while (!probed.ok() && retry.PauseBeforeRetry(probed.error())) probed = ops.ProbeReplaceable(target);
  return probed;
}

Status withHolders(Status failure, const std::string& target, const std::string& dest, FileOps& ops) {
  if (failure.ok() || !failure.error().transient) return failure;
  Error named = failure.error();
  named.message += HolderLine(ops.ProgramsHolding({target, target + kTemporarySuffix}, dest));
  return named;
}

}  // namespace molvera

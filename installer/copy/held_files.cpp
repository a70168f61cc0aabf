#include "installer/copy/held_files.h"

#include <vector>

#include "common/file_holders.h"
#include "common/hold_retry.h"
#include "installer/archive/entry_names.h"
#include "installer/copy/extract.h"

namespace molvera {

Status refuseHeldFiles(const ZipArchive& archive, const std::string& dest, FileOps& ops) {
  HoldRetry retry;
  for (const ZipEntry& entry : archive.entries()) {
    if (entry.is_directory) continue;
    Result<std::string> target = entryTarget(dest, entry);
    if (!target) return Ok();
    Status probed = ops.ProbeReplaceable(*target);
    while (!probed.ok() && retry.PauseBeforeRetry(probed.error())) probed = ops.ProbeReplaceable(*target);
    if (!probed.ok()) return withHolders(probed, *target, dest, ops);
  }
  return Ok();
}

Status withHolders(Status failure, const std::string& target, const std::string& dest, FileOps& ops) {
  if (failure.ok() || !failure.error().transient) return failure;
  Error named = failure.error();
  named.message += HolderLine(ops.ProgramsHolding({target, target + kTemporarySuffix}, dest));
  return named;
}

}  // namespace molvera

// The scan of a fresh file. A virus scanner reads each new file after its
// close, often without letting it be renamed or deleted meanwhile, for
// seconds on a large executable. Before the swap every temporary must be
// free to take its name, so a scan of one of this run's own temporaries is
// waited out, much longer than a brief hold on an old file.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "common/error.h"

namespace molvera {

class FileOps;

// The wait for one temporary: growing pauses (those of common/hold_retry.h,
// whose test hook replaces them too), none longer than kLongestScanPause,
// kScanBudget in all.
inline constexpr std::chrono::milliseconds kScanBudget{30000};
inline constexpr std::chrono::milliseconds kLongestScanPause{1000};

// Whether the temporary of target can be renamed now (FileOps::
// ProbeReplaceable), waiting while another program holds it. One still
// held after kScanBudget fails with "no se pudo colocar <target>: otro
// programa (por ejemplo, el antivirus) sigue leyendo el archivo nuevo",
// target as the user knows it (shownName); one refused otherwise, with the
// system's refusal. superseded, when given, is asked before each pause:
// once it says yes the wait ends with a failure nobody reads.
Status waitForScan(const std::string& target, FileOps& ops, const std::function<bool()>& superseded = {});

}  // namespace molvera

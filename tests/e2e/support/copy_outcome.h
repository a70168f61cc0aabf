// How a run of the installer ended its copy, as test expectations: the
// copy-failure box and its detail, a held file's detail, the finish.
#pragma once

#include <optional>
#include <string>

#include "tests/e2e/support/installer_run.h"

namespace molvera::e2e::copy_outcome {

// The copy-failure box: its text before and after the detail.
extern const std::string kCopyFailedBefore;
extern const std::string kCopyFailedAfter;
// The start of the last box of a run that installed.
extern const std::string kFinishedStart;

// What went wrong with the run itself, one line each.
std::string Problems(const RunResult& run);

// The detail of a copy-failure box, or nullopt when the box is not one.
std::optional<std::string> CopyFailureDetail(const Box& box);

// The run answered Yes and then OK and failed the copy: status 1 after the
// confirmation and the copy-failure box, whose detail goes to detail.
void ExpectCopyFailure(const RunResult& run, std::string& detail);

// The run installed: status 0 after the three questions, the last one the finish.
void ExpectInstalled(const RunResult& run);

// Whether detail is "no se pudo reemplazar <file>: <the system's text for a
// held file>" followed by line.
bool IsHeldFileDetail(const std::string& detail, const std::string& file, const std::string& line);

}  // namespace molvera::e2e::copy_outcome

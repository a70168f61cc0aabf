/*
 * Checks how a recorded installer run ended its copy, by the fixed Spanish texts around the
 * copy-failure detail and at the start of the finish box. CopyFailureDetail strips that framing
 * from a box, and ExpectCopyFailure applies it to the second box and hands the middle text back
 * for the caller's own checks. IsHeldFileDetail rebuilds the expected detail from the system's
 * message texts, so it matches in whatever language the system reports them.
 */
#include "tests/e2e/support/copy_outcome.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "common/system_error_windows.h"

namespace molvera::e2e::copy_outcome {

const std::string kCopyFailedBefore = "No se pudieron copiar los archivos del programa.\n\nDetalle: ";
const std::string kCopyFailedAfter =
    "\n\nCerrá el programa si está abierto, verificá que haya espacio en el disco y probá de nuevo.";
const std::string kFinishedStart = "¡Listo! Se instaló «Sistema Molvera».";

std::string Problems(const RunResult& run) {
  std::string text;
  for (const std::string& problem : run.problems) text += problem + "\n";
  return text;
}

// A box counts only when it is an error and both its start and its end match the framing; the
// detail is what lies between, so "…Detalle: X" followed by the after text yields "X".
std::optional<std::string> CopyFailureDetail(const Box& box) {
  if (!box.IsError() || !box.text.starts_with(kCopyFailedBefore) || !box.text.ends_with(kCopyFailedAfter)) {
    return std::nullopt;
  }
  return box.text.substr(kCopyFailedBefore.size(), box.text.size() - kCopyFailedBefore.size() - kCopyFailedAfter.size());
}

// The ASSERTs return early from this void function, leaving detail as the caller passed it when
// the run did not end this way.
void ExpectCopyFailure(const RunResult& run, std::string& detail) {
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 1u);
  ASSERT_EQ(run.boxes.size(), 2u) << Describe(run.boxes.back());
  std::optional<std::string> found = CopyFailureDetail(run.boxes[1]);
  ASSERT_TRUE(found) << Describe(run.boxes[1]);
  detail = *found;
  std::printf("detail: %s\n", detail.c_str());
}

void ExpectInstalled(const RunResult& run) {
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 3u) << Describe(run.boxes.back());
  EXPECT_TRUE(run.boxes[2].text.starts_with(kFinishedStart)) << run.boxes[2].text;
}

// Either a sharing violation or access denied is accepted, and line is appended straight after the
// system message with no separator added.
bool IsHeldFileDetail(const std::string& detail, const std::string& file, const std::string& line) {
  for (DWORD code : {ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED}) {
    if (detail == "no se pudo reemplazar " + file + ": " + SystemMessage(code) + line) return true;
  }
  return false;
}

}  // namespace molvera::e2e::copy_outcome

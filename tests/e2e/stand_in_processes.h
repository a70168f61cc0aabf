// For the stand-in programs (fake_powershell.cpp, fake_reg.cpp) that never
// end: the file of process ids they write, so that a test can check that
// none of them outlived the installer, and the copy of themselves they leave
// behind holding their output.
#pragma once

#include <windows.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/e2e/stand_in_record.h"
#include "tests/support/self_copy_windows.h"

namespace molvera::e2e {

// Appends "<pid>\n" to the file named by the variable; nothing when it is unset.
inline void AppendStandInPid(const wchar_t* variable, DWORD pid) {
  AppendToFileNamedBy(variable, std::to_string(pid) + "\n");
}

// The ids of a pid file; empty when it is missing.
inline std::vector<DWORD> ReadStandInPids(const std::wstring& file) {
  std::ifstream in{std::filesystem::path(file)};
  std::vector<DWORD> pids;
  for (unsigned long pid = 0; in >> pid;) pids.push_back(static_cast<DWORD>(pid));
  return pids;
}

}  // namespace molvera::e2e

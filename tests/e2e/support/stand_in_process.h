// A stand-in program of the tests (a file holder, a scanner) started on its
// own beside the installer, and the lines it appends to its record file.
#pragma once

#include <windows.h>

#include <optional>
#include <string>
#include <vector>

#include "common/unique_handle_windows.h"

namespace molvera::e2e {

class StandInProcess {
 public:
  // Starts program (a Windows path) with arguments after its quoted path, in
  // folder ("": the test's own); record is the file it appends its lines to.
  StandInProcess(const std::string& program, const std::wstring& arguments, std::string record,
                 const std::string& folder = "");
  // Ends it if it still runs, and waits (10 s at most) until it is gone.
  ~StandInProcess();
  StandInProcess(const StandInProcess&) = delete;
  StandInProcess& operator=(const StandInProcess&) = delete;

  bool started() const { return process_.valid(); }
  // Waits until it has written its first line (30 s at most).
  bool WaitReady() const;
  // Its exit status once it ends (nullopt: still running after the wait).
  std::optional<DWORD> Wait(DWORD milliseconds) const;
  std::vector<std::string> Lines() const;

 private:
  std::string record_;
  UniqueKernelHandle process_;
};

}  // namespace molvera::e2e

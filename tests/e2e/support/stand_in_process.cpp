#include "tests/e2e/support/stand_in_process.h"

#include "common/utf8.h"
#include "tests/e2e/support/files.h"

namespace molvera::e2e {

StandInProcess::StandInProcess(const std::string& program, const std::wstring& arguments, std::string record,
                               const std::string& folder)
    : record_(std::move(record)) {
  const std::wstring image = Widen(program);
  const std::wstring in = Widen(folder);
  std::wstring command = L"\"" + image + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (CreateProcessW(image.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                     in.empty() ? nullptr : in.c_str(), &startup, &started)) {
    CloseHandle(started.hThread);
    process_.reset(started.hProcess);
  }
}

StandInProcess::~StandInProcess() {
  if (!process_.valid()) return;
  if (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 9);
  WaitForSingleObject(process_.get(), 10000);
}

bool StandInProcess::WaitReady() const {
  for (int i = 0; i < 3000 && started(); ++i) {
    if (!Lines().empty()) return true;
    Sleep(10);
  }
  return false;
}

std::optional<DWORD> StandInProcess::Wait(DWORD milliseconds) const {
  if (!started() || WaitForSingleObject(process_.get(), milliseconds) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_.get(), &code);
  return code;
}

std::vector<std::string> StandInProcess::Lines() const {
  std::optional<std::string> text = ReadWholeFile(record_);
  return text ? CrLfLines(*text) : std::vector<std::string>{};
}

}  // namespace molvera::e2e

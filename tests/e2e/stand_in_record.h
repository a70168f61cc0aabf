// The record the stand-in programs (fake_powershell.cpp, fake_reg.cpp) append
// to the file named by their record variable, one block per run, and its
// reader for the tests. Every text is UTF-8 and written as "<bytes>:<text>\n",
// so that line breaks, quotes and NULs inside it survive:
//   run\n  self <text>  cwd <text>  startup <text>  args <count>\n <text>...
//   env <count>\n <text>...
#pragma once

#include <windows.h>
#include <shellapi.h>

#include <string>
#include <vector>

namespace molvera::e2e {

struct StandInRun {
  std::string self;  // the stand-in's own executable path
  std::string current_folder;
  // "hide=<0|1> show=<wShowWindow> in=<type> out=<type> err=<type>", with the
  // GetFileType of each standard handle (2 the null device, 3 a pipe).
  std::string startup;
  std::vector<std::string> arguments;  // CommandLineToArgvW, without the program name
  std::vector<std::string> environment;
};

inline std::string StandInUtf8(const wchar_t* text, size_t length) {
  if (length == 0) return {};
  int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
  return out;
}

inline std::string StandInField(const std::string& text) { return std::to_string(text.size()) + ":" + text + "\n"; }

// The record of the running process.
inline std::string StandInRecordOfThisRun() {
  std::string record = "run\n";
  wchar_t buffer[4 * MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, buffer, 4 * MAX_PATH);
  record += "self " + StandInField(StandInUtf8(buffer, length));
  length = GetCurrentDirectoryW(4 * MAX_PATH, buffer);
  record += "cwd " + StandInField(StandInUtf8(buffer, length));
  STARTUPINFOW info{};
  info.cb = sizeof(info);
  GetStartupInfoW(&info);
  record += "startup " + StandInField("hide=" + std::to_string((info.dwFlags & STARTF_USESHOWWINDOW) ? 1 : 0) +
                                      " show=" + std::to_string(info.wShowWindow) +
                                      " in=" + std::to_string(GetFileType(GetStdHandle(STD_INPUT_HANDLE))) +
                                      " out=" + std::to_string(GetFileType(GetStdHandle(STD_OUTPUT_HANDLE))) +
                                      " err=" + std::to_string(GetFileType(GetStdHandle(STD_ERROR_HANDLE))));
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &count);
  record += "args " + std::to_string(count > 0 ? count - 1 : 0) + "\n";
  for (int i = 1; argv && i < count; ++i) record += StandInField(StandInUtf8(argv[i], wcslen(argv[i])));
  LocalFree(argv);
  std::vector<std::string> environment;
  wchar_t* block = GetEnvironmentStringsW();
  for (const wchar_t* entry = block; entry && *entry; entry += wcslen(entry) + 1) {
    environment.push_back(StandInUtf8(entry, wcslen(entry)));
  }
  FreeEnvironmentStringsW(block);
  record += "env " + std::to_string(environment.size()) + "\n";
  for (const std::string& entry : environment) record += StandInField(entry);
  return record;
}

// Appends text to the file named by the variable; nothing when it is unset.
inline void AppendToFileNamedBy(const wchar_t* variable, const std::string& text) {
  wchar_t name[4 * MAX_PATH];
  DWORD length = GetEnvironmentVariableW(variable, name, 4 * MAX_PATH);
  if (length == 0 || length >= 4 * MAX_PATH) return;
  // Opened for this process alone, so that stand-ins run at once append
  // their records whole, one after the other (for up to 10 s).
  HANDLE file = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 1000; ++i) {
    file = CreateFileW(name, FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file != INVALID_HANDLE_VALUE || GetLastError() != ERROR_SHARING_VIOLATION) break;
    Sleep(10);
  }
  if (file == INVALID_HANDLE_VALUE) return;
  DWORD wrote = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
  CloseHandle(file);
}

// Appends this run's record to the file named by the variable; nothing when it is unset.
inline void AppendStandInRecord(const wchar_t* variable) { AppendToFileNamedBy(variable, StandInRecordOfThisRun()); }

// Reads every run of a record file; an empty list when it is missing or garbled.
inline std::vector<StandInRun> ParseStandInRecord(const std::string& text) {
  std::vector<StandInRun> runs;
  size_t at = 0;
  auto word = [&](const std::string& expected) {
    if (text.compare(at, expected.size(), expected) != 0) return false;
    at += expected.size();
    return true;
  };
  auto number = [&](char end, size_t& value) {
    size_t stop = text.find(end, at);
    if (stop == std::string::npos || stop == at) return false;
    value = std::stoul(text.substr(at, stop - at));
    at = stop + 1;
    return true;
  };
  auto field = [&](std::string& out) {
    size_t length = 0;
    if (!number(':', length) || at + length + 1 > text.size()) return false;
    out = text.substr(at, length);
    at += length + 1;
    return true;
  };
  auto list = [&](std::vector<std::string>& out) {
    size_t count = 0;
    if (!number('\n', count)) return false;
    out.resize(count);
    for (std::string& item : out) {
      if (!field(item)) return false;
    }
    return true;
  };
  while (at < text.size()) {
    StandInRun run;
    if (!word("run\nself ") || !field(run.self) || !word("cwd ") || !field(run.current_folder) || !word("startup ") ||
        !field(run.startup) || !word("args ") || !list(run.arguments) || !word("env ") || !list(run.environment)) {
      return {};
    }
    runs.push_back(std::move(run));
  }
  return runs;
}

}  // namespace molvera::e2e

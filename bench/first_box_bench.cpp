// The time from starting InstaladorMolvera.exe to its first box, under Wine:
// all the installer does before it asks anything (the one-instance check,
// the desktop's account, the install folder). Each run starts the installer
// from a folder of its own and answers No to the confirmation, after which
// it ends writing nothing; with several installers, their runs alternate, so
// that the machine's load falls on all of them alike. Prints every run, min
// and median per installer, in milliseconds.
//
//   first_box_bench.exe [--runs N] [--installer PATH]...
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "tests/e2e/support/files.h"
#include "tests/support/dialog_boxes_windows.h"

#ifndef MOLVERA_INSTALLER_EXE
#error "the build defines MOLVERA_INSTALLER_EXE and MOLVERA_BENCH_FOLDER"
#endif

namespace {

using molvera::e2e::CopyInto;
using molvera::e2e::MakeFolders;
using molvera::e2e::RemoveTree;
using molvera::e2e::WindowsPath;

double NowMs() {
  LARGE_INTEGER now, frequency;
  QueryPerformanceCounter(&now);
  QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(now.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// One run: the milliseconds to the first box, or nullopt with problem set.
std::optional<double> TimeToFirstBox(const std::string& installer, const std::string& folder, std::string& problem) {
  RemoveTree(folder);
  MakeFolders(folder);
  const std::string exe = folder + "\\InstaladorMolvera.exe";
  if (!CopyInto(installer, exe)) {
    problem = "could not copy " + installer;
    return std::nullopt;
  }
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const std::wstring application = molvera::Widen(exe);
  std::wstring command_line = L"\"" + application + L"\"";
  const double start = NowMs();
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      molvera::Widen(folder).c_str(), &startup, &process)) {
    problem = "CreateProcessW failed: " + std::to_string(GetLastError());
    return std::nullopt;
  }
  CloseHandle(process.hThread);
  std::optional<double> took;
  while (!took && WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
    if (NowMs() - start > 30000) {
      problem = "no box within 30 s";
      break;
    }
    HWND box = molvera::testing_support::FindProcessDialog(process.dwProcessId);
    if (!box) {
      Sleep(1);
      continue;
    }
    took = NowMs() - start;
    // The first box of an ordinary run is the confirmation; No ends it.
    // MessageBoxW's text is its static control 0xFFFF.
    const std::string text = molvera::testing_support::WindowText(GetDlgItem(box, 0xFFFF));
    if (text.rfind("Se va a instalar", 0) != 0) problem = "the first box is not the confirmation: " + text;
    molvera::testing_support::PressButton(box, IDNO);
  }
  if (WaitForSingleObject(process.hProcess, 10000) != WAIT_OBJECT_0) {
    TerminateProcess(process.hProcess, 0xDEAD);
    WaitForSingleObject(process.hProcess, INFINITE);
    if (problem.empty()) problem = "the installer did not end after No";
  }
  CloseHandle(process.hProcess);
  if (!problem.empty()) return std::nullopt;
  if (!took) problem = "the installer ended without a box";
  return took;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  std::vector<std::string> installers;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--installer") {
      installers.push_back(argv[i + 1]);
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--installer PATH]...\n", argv[0]);
      return 2;
    }
  }
  if (installers.empty()) installers.push_back(WindowsPath(MOLVERA_INSTALLER_EXE));
  const std::string folder = WindowsPath(MOLVERA_BENCH_FOLDER);
  std::printf("time to the first box under Wine, %d runs each after one warm-up, answered No\n", runs);

  std::vector<std::vector<double>> times(installers.size());
  std::string problem;
  for (int run = -1; run < runs; ++run) {  // run -1 warms Wine's DLLs up
    for (size_t which = 0; which < installers.size(); ++which) {
      std::optional<double> took = TimeToFirstBox(installers[which], folder + "\\run", problem);
      if (!took) {
        std::fprintf(stderr, "%s, run %d: %s\n", installers[which].c_str(), run + 1, problem.c_str());
        return 1;
      }
      if (run >= 0) times[which].push_back(*took);
    }
  }
  RemoveTree(folder);
  for (size_t which = 0; which < installers.size(); ++which) {
    std::vector<double> sorted = times[which];
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    const double median = n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    std::printf("\n%s\n  runs (ms):", installers[which].c_str());
    for (double value : times[which]) std::printf(" %.1f", value);
    std::printf("\n  min %.1f ms, median %.1f ms\n", sorted.front(), median);
  }
  return 0;
}

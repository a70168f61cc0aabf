// The whole installer's own time under Wine, split by stage. Each run starts
// InstaladorMolvera.exe in a fresh folder tree of its own, with nothing
// listening on 127.0.0.1:9191, a stand-in powershell.exe that succeeds at
// once and records when it ran, and the real reg.exe; every box is answered
// the moment it is seen (Yes to the confirmation, then No/No or Yes/Yes to
// the two offers). Prints min and median per stage.
//
//   installer_stages_bench.exe [--runs N] [--yes-runs N] [--installer PATH]
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "common/environment.h"
#include "common/process_environment_block.h"
#include "common/utf8.h"
#include "tests/e2e/support/files.h"
#include "tests/support/dialog_boxes_windows.h"

#ifndef MOLVERA_INSTALLER_EXE
#error "the build defines MOLVERA_INSTALLER_EXE, MOLVERA_STAGE_POWERSHELL_EXE and MOLVERA_BENCH_FOLDER"
#endif

namespace {

using molvera::e2e::CopyInto;
using molvera::e2e::Exists;
using molvera::e2e::MakeFolders;
using molvera::e2e::ReadWholeFile;
using molvera::e2e::RemoveTree;
using molvera::e2e::WindowsPath;

using Ticks = unsigned long long;  // system time, 100 ns units

Ticks Now() {
  FILETIME now;
  GetSystemTimePreciseAsFileTime(&now);
  return (static_cast<Ticks>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

Ticks FromFileTime(const FILETIME& time) { return (static_cast<Ticks>(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

double Ms(Ticks from, Ticks to) { return to >= from ? (to - from) / 10000.0 : -((from - to) / 10000.0); }

// The newest write time of the files below folder (0 when there are none).
Ticks NewestWrite(const std::wstring& folder) {
  Ticks newest = 0;
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return 0;
  do {
    const std::wstring name = data.cFileName;
    if (name == L"." || name == L"..") continue;
    const Ticks written = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? NewestWrite(folder + L"\\" + name)
                                                                              : FromFileTime(data.ftLastWriteTime);
    newest = std::max(newest, written);
  } while (FindNextFileW(find, &data));
  FindClose(find);
  return newest;
}

std::optional<Ticks> LastWrite(const std::string& path) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(molvera::Widen(path).c_str(), GetFileExInfoStandard, &data)) return std::nullopt;
  return FromFileTime(data.ftLastWriteTime);
}

bool BridgePortAnswers() {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) return false;
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(9191);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool answered = s != INVALID_SOCKET && connect(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  if (s != INVALID_SOCKET) closesocket(s);
  WSACleanup();
  return answered;
}

// One run's moments, all in system time.
struct Moments {
  Ticks start = 0;
  Ticks box[3] = {};       // each box seen
  Ticks answered[3] = {};  // each box hidden after its answer
  Ticks gone[3] = {};      // each box destroyed: its MessageBoxW returns
  Ticks copy_start = 0;    // the install folder appeared
  Ticks copy_end = 0;      // the last file of the tree was written
  Ticks logged = 0;        // the log line was written
  Ticks ps_begin = 0, ps_end = 0;
  Ticks exit = 0;
  DWORD exit_code = 0;
};

std::optional<Moments> RunOnce(const std::string& installer, const std::string& powershell, const std::string& root,
                               bool yes_to_offers, std::string& problem) {
  // A folder of its own: the programs a run started may still hold theirs.
  RemoveTree(root);
  if (Exists(root)) {
    problem = "an earlier run's folder is still there";
    return std::nullopt;
  }
  const std::string local = root + "\\Local", data = root + "\\Datos", bin = root + "\\bin",
                    downloads = root + "\\Descargas", profile = root + "\\Perfil", record = root + "\\ps.txt";
  for (const std::string* folder : {&local, &bin, &downloads, &profile}) MakeFolders(*folder);
  const std::string exe = downloads + "\\InstaladorMolvera.exe";
  if (!CopyInto(installer, exe) || !CopyInto(powershell, bin + "\\powershell.exe")) {
    problem = "could not copy the installer or the stand-in";
    return std::nullopt;
  }
  const std::string dest = local + "\\KALDEN\\Molvera";

  // The inherited environment with the run's own folders; PATH keeps the
  // system folder, so reg.exe is the real one.
  std::u16string block = molvera::EnvironmentBlock(molvera::MergeEnvironment(
      molvera::EnvironmentEntries(), {"PATH=" + bin + ";" + molvera::GetEnv("PATH"), "LOCALAPPDATA=" + local,
                                      "USERPROFILE=" + profile, "KALDEN_DATA_DIR=" + data,
                                      "MOLVERA_STAGE_RECORD=" + record}));

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const std::wstring application = molvera::Widen(exe);
  std::wstring command_line = L"\"" + application + L"\"";
  Moments at;
  at.start = Now();
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      block.data(), molvera::Widen(downloads).c_str(), &startup, &process)) {
    problem = "CreateProcessW failed: " + std::to_string(GetLastError());
    return std::nullopt;
  }
  CloseHandle(process.hThread);

  const int answers[3] = {IDYES, yes_to_offers ? IDYES : IDNO, yes_to_offers ? IDYES : IDNO};
  int boxes = 0;
  const Ticks deadline = at.start + 600000000ull;  // 60 s
  while (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
    if (Now() > deadline) {
      problem = "the run took more than 60 s";
      TerminateProcess(process.hProcess, 0xDEAD);
      break;
    }
    if (boxes == 1 && !at.copy_start && Exists(dest)) at.copy_start = Now();
    HWND box = molvera::testing_support::FindProcessDialog(process.dwProcessId);
    if (!box) {
      Sleep(1);
      continue;
    }
    if (boxes >= 3) {
      problem = "more than three boxes";
      TerminateProcess(process.hProcess, 0xDEAD);
      break;
    }
    at.box[boxes] = Now();
    molvera::testing_support::PressButton(box, answers[boxes]);
    // Wine hides the box at once but, with no window manager on the display,
    // waits up to 2 s for the X server to confirm before destroying it and
    // returning from MessageBoxW; both moments are kept.
    bool exited = false;
    while (IsWindow(box) && IsWindowVisible(box) && !exited) {
      exited = WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0;
    }
    at.answered[boxes] = Now();
    while (IsWindow(box) && !exited) exited = WaitForSingleObject(process.hProcess, 1) == WAIT_OBJECT_0;
    at.gone[boxes] = Now();
    ++boxes;
  }
  WaitForSingleObject(process.hProcess, INFINITE);
  at.exit = Now();
  GetExitCodeProcess(process.hProcess, &at.exit_code);
  CloseHandle(process.hProcess);
  if (!problem.empty()) return std::nullopt;
  if (boxes != 3 || at.exit_code != 0) {
    problem = "expected three boxes and status 0, saw " + std::to_string(boxes) + " and " + std::to_string(at.exit_code);
    return std::nullopt;
  }

  at.copy_end = NewestWrite(molvera::Widen(dest));
  at.logged = LastWrite(data + "\\logs\\instalador.log").value_or(0);
  if (std::optional<std::string> text = ReadWholeFile(record)) {
    std::sscanf(text->c_str(), "powershell\t%llu\t%llu", &at.ps_begin, &at.ps_end);
  }
  if (!at.copy_start || !at.copy_end || !at.logged || !at.ps_end) {
    problem = "a moment was not seen (install folder, tree, log or stand-in record)";
    return std::nullopt;
  }
  return at;
}

struct Stage {
  const char* name;
  double (*measure)(const Moments&);
};

const Stage kStages[] = {
    {"start -> first box", [](const Moments& m) { return Ms(m.start, m.box[0]); }},
    {"confirm box teardown by Wine", [](const Moments& m) { return Ms(m.answered[0], m.gone[0]); }},
    {"confirm -> copy start (bridge probe)", [](const Moments& m) { return Ms(m.gone[0], m.copy_start); }},
    {"copy", [](const Moments& m) { return Ms(m.copy_start, m.copy_end); }},
    {"log", [](const Moments& m) { return Ms(m.copy_end, m.logged); }},
    {"shortcuts (log -> powershell ended)", [](const Moments& m) { return Ms(m.logged, m.ps_end); }},
    {"  powershell start latency", [](const Moments& m) { return Ms(m.logged, m.ps_begin); }},
    {"  powershell own run", [](const Moments& m) { return Ms(m.ps_begin, m.ps_end); }},
    {"registry (-> printer offer box)", [](const Moments& m) { return Ms(m.ps_end, m.box[1]); }},
    {"Yes answered -> printer offer box", [](const Moments& m) { return Ms(m.answered[0], m.box[1]); }},
    {"  without Wine's teardown of the confirm box", [](const Moments& m) { return Ms(m.gone[0], m.box[1]); }},
    {"printer offer (shown -> next box)", [](const Moments& m) { return Ms(m.box[1], m.box[2]); }},
    {"  its box teardown by Wine", [](const Moments& m) { return Ms(m.answered[1], m.gone[1]); }},
    {"  after its MessageBoxW returned", [](const Moments& m) { return Ms(m.gone[1], m.box[2]); }},
    {"finish offer (shown -> exit)", [](const Moments& m) { return Ms(m.box[2], m.exit); }},
    {"  its box teardown by Wine", [](const Moments& m) { return Ms(m.answered[2], m.gone[2]); }},
    {"  after its MessageBoxW returned", [](const Moments& m) { return Ms(m.gone[2], m.exit); }},
    {"our answer latency (seen -> hidden), 3 boxes", [](const Moments& m) {
       return Ms(m.box[0], m.answered[0]) + Ms(m.box[1], m.answered[1]) + Ms(m.box[2], m.answered[2]);
     }},
    {"total (start -> exit)", [](const Moments& m) { return Ms(m.start, m.exit); }},
    {"total without Wine's box teardowns", [](const Moments& m) {
       return Ms(m.start, m.exit) - Ms(m.answered[0], m.gone[0]) - Ms(m.answered[1], m.gone[1]) -
              Ms(m.answered[2], m.gone[2]);
     }},
};

void PrintTable(const char* title, const std::vector<Moments>& runs) {
  std::printf("\n%s, %zu runs (ms)\n", title, runs.size());
  std::printf("  %-46s %10s %10s\n", "stage", "min", "median");
  for (const Stage& stage : kStages) {
    std::vector<double> values;
    for (const Moments& run : runs) values.push_back(stage.measure(run));
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    std::printf("  %-46s %10.1f %10.1f\n", stage.name, values.front(), median);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7, yes_runs = 3;
  std::string installer = WindowsPath(MOLVERA_INSTALLER_EXE);
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string flag = argv[i];
    if (flag == "--runs") {
      runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--yes-runs") {
      yes_runs = std::max(1, std::atoi(argv[i + 1]));
    } else if (flag == "--installer") {
      installer = argv[i + 1];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--yes-runs N] [--installer PATH]\n", argv[0]);
      return 2;
    }
  }
  if (BridgePortAnswers()) {
    std::fprintf(stderr, "something is listening on 127.0.0.1:9191; the benchmark needs the port free\n");
    return 2;
  }
  std::printf("installer stages under Wine: nothing listening on 127.0.0.1:9191, stand-in powershell, real reg.exe\n");
  const std::string powershell = WindowsPath(MOLVERA_STAGE_POWERSHELL_EXE);
  const std::string folder = WindowsPath(MOLVERA_BENCH_FOLDER);

  std::vector<Moments> no_runs, yes_runs_seen;
  std::string problem;
  // One warm-up run first: Wine loads its DLLs from cold.
  for (int i = -1; i < runs + yes_runs; ++i) {
    const bool yes = i >= runs;
    std::optional<Moments> run =
        RunOnce(installer, powershell, folder + "\\run" + std::to_string(i + 1), yes, problem);
    if (!run) {
      std::fprintf(stderr, "run %d failed: %s\n", i + 1, problem.c_str());
      return 1;
    }
    if (i < 0) continue;
    (yes ? yes_runs_seen : no_runs).push_back(*run);
  }
  Sleep(2000);  // for the programs the last runs started to end
  RemoveTree(folder);
  PrintTable("Yes, then No to both offers", no_runs);
  PrintTable("Yes, then Yes to both offers (printer tool and launcher started)", yes_runs_seen);
  return 0;
}

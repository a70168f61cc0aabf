#include "tests/e2e/support/installer_run.h"

#include <algorithm>
#include <cstdio>
#include <thread>

#include <gtest/gtest.h>

#include "common/ascii.h"
#include "common/environment.h"
#include "common/process_environment_block.h"
#include "common/utf8.h"
#include "tests/e2e/support/files.h"
#include "tests/support/dialog_boxes_windows.h"

#ifndef MOLVERA_INSTALLER_EXE
#error "the build defines MOLVERA_INSTALLER_EXE, MOLVERA_E2E_SANDBOX_ROOT and MOLVERA_E2E_BIN_DIR"
#endif

namespace molvera::e2e {
namespace {

using testing_support::FindProcessDialog;
using testing_support::PressButton;
using testing_support::WindowText;

using Clock = std::chrono::steady_clock;

std::string ClassName(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return Narrow(name);
}

// The pixels of an icon drawn at 32x32 on black, to tell which system icon a box shows.
std::vector<DWORD> IconPixels(HICON icon) {
  std::vector<DWORD> pixels(32 * 32);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 32, -32, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  if (bitmap && bits) {
    HGDIOBJ old = SelectObject(dc, bitmap);
    DrawIconEx(dc, 0, 0, icon, 32, 32, 0, nullptr, DI_NORMAL);
    GdiFlush();
    std::copy_n(static_cast<const DWORD*>(bits), pixels.size(), pixels.begin());
    SelectObject(dc, old);
  }
  if (bitmap) DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return pixels;
}

std::string IconKind(HWND box) {
  HICON shown = nullptr;
  for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
    if (AsciiUpper(ClassName(child)) != "STATIC" || (GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) continue;
    shown = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    if (shown) break;
  }
  if (!shown) return "none";
  const std::vector<DWORD> pixels = IconPixels(shown);
  const struct {
    LPCWSTR id;
    const char* kind;
  } kinds[] = {{IDI_QUESTION, "question"}, {IDI_ERROR, "error"}, {IDI_WARNING, "warning"},
               {IDI_INFORMATION, "information"}};
  for (const auto& kind : kinds) {
    HICON system = LoadIconW(nullptr, kind.id);
    if (system == shown || (system && IconPixels(system) == pixels)) return kind.kind;
  }
  // Wine keeps an icon's pixels in the process that loaded it, so another
  // process can tell that a box shows an icon but not always which.
  return "shown";
}

Box ReadBox(HWND window, Clock::time_point start) {
  Box box;
  box.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  box.caption = WindowText(window);
  GetWindowThreadProcessId(window, &box.process_id);
  if (HWND text = GetDlgItem(window, 0xFFFF)) box.text = WindowText(text);
  box.yes = GetDlgItem(window, IDYES) != nullptr;
  box.no = GetDlgItem(window, IDNO) != nullptr;
  box.ok = GetDlgItem(window, IDOK) != nullptr;
  box.cancel = GetDlgItem(window, IDCANCEL) != nullptr;
  box.topmost = (GetWindowLongW(window, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
  box.icon = IconKind(window);
  return box;
}

const char* AnswerName(Answer answer) {
  switch (answer) {
    case Answer::kYes: return "Yes";
    case Answer::kNo: return "No";
    case Answer::kOk: return "OK";
    case Answer::kYesOrOk: return "Yes or OK";
  }
  return "?";
}

int AnswerId(Answer answer) {
  switch (answer) {
    case Answer::kYes: return IDYES;
    case Answer::kNo: return IDNO;
    case Answer::kOk: return IDOK;
    case Answer::kYesOrOk: return IDOK;
  }
  return IDOK;
}

std::string SafeName(std::string name) {
  for (char& c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-')) c = '_';
  }
  return name;
}

std::vector<std::string> ChildEnvironment(const Sandbox& sandbox, const RunOptions& options) {
  std::vector<std::pair<std::string, std::optional<std::string>>> changes = {
      {"LOCALAPPDATA", sandbox.local_app_data},
      {"USERPROFILE", sandbox.user_profile},
      {"KALDEN_DATA_DIR", options.set_data_dir ? std::optional<std::string>(sandbox.data_dir) : std::nullopt},
      {"MOLVERA_DEMO_RECORD", sandbox.record_file},
  };
  std::string path;
  for (const std::string& folder : options.path_first) path += folder + ";";
  path += sandbox.stand_ins + ";" + GetEnv("PATH");
  changes.emplace_back("PATH", path);
  changes.insert(changes.end(), options.environment.begin(), options.environment.end());

  std::vector<std::string> entries = EnvironmentEntries();
  std::vector<std::string> extra;
  for (const auto& [name, value] : changes) {
    const std::string upper = AsciiUpper(name);
    std::erase_if(entries, [&](const std::string& entry) { return AsciiUpper(EnvironmentName(entry)) == upper; });
    std::erase_if(extra, [&](const std::string& entry) { return AsciiUpper(EnvironmentName(entry)) == upper; });
    if (value) extra.push_back(name + "=" + *value);
  }
  return MergeEnvironment(entries, extra);
}

// Everything printed about the boxes also goes to <build>\tests\e2e\boxes-read.txt,
// started afresh by each run of the test program, so the texts read are kept
// even when the test output is not.
void Transcript(const std::string& text) {
  static bool started = false;
  const std::wstring path = Widen(WindowsPath(MOLVERA_E2E_BIN_DIR) + "\\boxes-read.txt");
  HANDLE file = CreateFileW(path.c_str(), started ? FILE_APPEND_DATA : GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            started ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  started = true;
  DWORD written = 0;
  WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(file);
}

// Prints a line about the run to standard output and to the transcript.
void Report(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
  Transcript(line + "\n");
}

}  // namespace

std::string Sandbox::InstallDir() const { return local_app_data + "\\KALDEN\\Molvera"; }
std::string Sandbox::LogFile() const { return data_dir + "\\logs\\instalador.log"; }
std::string Sandbox::InstallerCopy() const { return downloads + "\\InstaladorMolvera.exe"; }

std::string BuiltInstaller() {
  const std::string other = GetEnv("MOLVERA_E2E_INSTALLER");
  return WindowsPath(other.empty() ? MOLVERA_INSTALLER_EXE : other);
}

std::string BuiltInstallerVersion() {
  const std::string other = GetEnv("MOLVERA_E2E_INSTALLER_VERSION");
  return other.empty() ? MOLVERA_INSTALLER_VERSION : other;
}

Sandbox NewSandbox(const std::string& label) {
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  std::string name = test ? std::string(test->test_suite_name()) + "." + test->name() : "sandbox";
  if (!label.empty()) name += "." + label;
  Sandbox sandbox;
  sandbox.root = WindowsPath(MOLVERA_E2E_SANDBOX_ROOT) + "\\" + SafeName(name);
  RemoveTree(sandbox.root);
  sandbox.downloads = sandbox.root + "\\Descargas";
  sandbox.work = sandbox.root + "\\Trabajo";
  sandbox.local_app_data = sandbox.root + "\\Local";
  sandbox.user_profile = sandbox.root + "\\Perfil";
  sandbox.data_dir = sandbox.root + "\\Datos";
  sandbox.stand_ins = sandbox.root + "\\bin";
  sandbox.record_file = sandbox.root + "\\registro.txt";
  for (const std::string* folder : {&sandbox.downloads, &sandbox.work, &sandbox.local_app_data, &sandbox.user_profile,
                                    &sandbox.stand_ins}) {
    MakeFolders(*folder);
  }
  return sandbox;
}

std::string Describe(const Box& box) {
  std::string buttons = box.IsQuestion() ? "Yes/No" : box.ok ? "OK" : "?";
  return "[" + box.caption + "] " + buttons + " icon=" + box.icon + (box.topmost ? " topmost" : "") + " at " +
         std::to_string(box.seconds) + " s:\n" + box.text;
}

RunResult RunInstaller(const Sandbox& sandbox, const RunOptions& options) {
  RunResult result;
  std::string executable = options.executable;
  if (executable.empty()) {
    executable = sandbox.InstallerCopy();
    if (!CopyInto(BuiltInstaller(), executable)) {
      result.problems.push_back("could not copy " + BuiltInstaller() + " to " + executable);
      return result;
    }
  }
  const std::string folder = options.working_folder.empty() ? sandbox.work : options.working_folder;
  const std::u16string block = EnvironmentBlock(ChildEnvironment(sandbox, options));
  std::wstring application = Widen(executable);
  std::wstring command_line = L"\"" + application + L"\"";
  std::wstring current = Widen(folder);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  const Clock::time_point start = Clock::now();
  if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                      const_cast<char16_t*>(block.c_str()), current.c_str(), &startup, &process)) {
    result.problems.push_back("CreateProcessW failed with error " + std::to_string(GetLastError()));
    return result;
  }
  result.started = true;
  result.process_id = process.dwProcessId;
  CloseHandle(process.hThread);

  size_t next_answer = 0;
  Clock::time_point waiting_since = Clock::now();
  for (;;) {
    if (WaitForSingleObject(process.hProcess, 0) == WAIT_OBJECT_0) break;
    HWND window = options.boxes_of_any_process ? testing_support::FindDialog([](HWND dialog) {
      DWORD owner = 0;
      GetWindowThreadProcessId(dialog, &owner);
      return owner != GetCurrentProcessId();
    })
                                               : FindProcessDialog(process.dwProcessId);
    if (!window) {
      if (Clock::now() - waiting_since > options.box_timeout) {
        result.problems.push_back("no box and no exit within the timeout after box " +
                                  std::to_string(result.boxes.size()));
        TerminateProcess(process.hProcess, 0xDEAD);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Let the box finish laying itself out before it is read.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    Box box = ReadBox(window, start);
    if (options.print_boxes) {
      if (result.boxes.empty()) {
        const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
        Transcript(std::string("==== ") + (test ? std::string(test->test_suite_name()) + "." + test->name() : "") + "\n");
      }
      Report("---- box " + std::to_string(result.boxes.size() + 1) + " " + Describe(box));
    }
    if (options.on_box) options.on_box(box, options.on_box_context);
    Answer answer;
    if (next_answer < options.answers.size()) {
      answer = options.answers[next_answer++];
    } else {
      answer = box.no ? Answer::kNo : Answer::kOk;
      result.problems.push_back("unexpected box " + std::to_string(result.boxes.size() + 1) + ": " + Describe(box));
    }
    if (answer == Answer::kYesOrOk) answer = box.yes ? Answer::kYes : Answer::kOk;
    if (options.print_boxes) Report(std::string("---- answered ") + AnswerName(answer));
    result.boxes.push_back(box);
    PressButton(window, AnswerId(answer));
    // Wait for this box to go before looking for the next one.
    Clock::time_point pressed = Clock::now();
    while (IsWindow(window) && IsWindowVisible(window) && Clock::now() - pressed < options.box_timeout) {
      if (WaitForSingleObject(process.hProcess, 10) == WAIT_OBJECT_0) break;
    }
    if (IsWindow(window) && IsWindowVisible(window)) {
      result.problems.push_back("box " + std::to_string(result.boxes.size()) + " did not close when answered");
      TerminateProcess(process.hProcess, 0xDEAD);
      break;
    }
    waiting_since = Clock::now();
  }

  DWORD wait = WaitForSingleObject(process.hProcess, static_cast<DWORD>(options.exit_timeout.count()));
  if (wait == WAIT_OBJECT_0) {
    result.exited = true;
    result.exit_seconds = std::chrono::duration<double>(Clock::now() - start).count();
    GetExitCodeProcess(process.hProcess, &result.exit_code);
  } else {
    result.problems.push_back("the installer did not exit");
    TerminateProcess(process.hProcess, 0xDEAD);
    WaitForSingleObject(process.hProcess, 5000);
  }
  CloseHandle(process.hProcess);
  if (options.print_boxes) {
    char line[80];
    std::snprintf(line, sizeof line, "---- exit %lu after %.2f s", static_cast<unsigned long>(result.exit_code),
                  result.exit_seconds);
    Report(line);
  }
  return result;
}

}  // namespace molvera::e2e

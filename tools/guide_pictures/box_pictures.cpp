// Takes the pictures of the packagers' guide: runs the real
// InstaladorMolvera.exe under Wine three times as a user would and, while
// each box of interest is on the screen, has the host's X tools take a
// picture of exactly that box.
//
//   box_pictures.exe <pictures folder, a host path>
//
// Run 1, a first installation: the confirmation, the box of a second
// installer started while the confirmation is open, the printer offer and
// the final question. Run 2: the copy fails because the launcher is in use.
// Run 3: the shortcut script fails. Stand-ins take the place of PowerShell
// and reg.exe (Wine's own PowerShell is an empty stub). Prints one line per
// picture; exits 1 when a box did not come as expected.
#include <windows.h>

#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/ascii.h"
#include "common/environment.h"
#include "common/process_environment_block.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "installer/messages.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/unix_host.h"
#include "tests/support/dialog_boxes_windows.h"

#ifndef MOLVERA_INSTALLER_EXE
#error "the build defines MOLVERA_INSTALLER_EXE, MOLVERA_FAKE_POWERSHELL_EXE and MOLVERA_FAKE_REG_EXE"
#endif

namespace molvera::guide {
namespace {

using namespace std::chrono_literals;
using e2e::CopyInto;
using e2e::MakeFolders;
using e2e::RemoveTree;
using e2e::ShellQuote;
using e2e::WindowsPath;
using testing_support::FindProcessDialog;
using testing_support::PressButton;
using testing_support::WindowText;

constexpr char kSecondInstance[] =
    "Ya hay un instalador de «Sistema Molvera» abierto.\n\nTerminá esa instalación antes de empezar otra.";

// A user of the shop PC, as the boxes show it: the install folder is
// C:\Users\ana\AppData\Local\KALDEN\Molvera.
constexpr char kProfile[] = "C:\\Users\\ana";
constexpr char kLocalAppData[] = "C:\\Users\\ana\\AppData\\Local";
constexpr char kDownloads[] = "C:\\Users\\ana\\Downloads";
constexpr char kStandIns[] = "C:\\guia\\bin";

std::string InstallDir() { return std::string(kLocalAppData) + "\\KALDEN\\Molvera"; }

// Prints why the run went wrong; false, for returning at once.
bool Fail(const std::string& why) {
  std::fprintf(stderr, "box_pictures: %s\n", why.c_str());
  return false;
}

class Pictures {
 public:
  explicit Pictures(std::string host_folder) : folder_(std::move(host_folder)) {}

  // Activates box and has the host crop its rectangle out of the whole
  // screen; false (and a line) when that failed. With no
  // window manager on the display a new box stays inactive (a grey caption),
  // where a user sees it active.
  bool Take(HWND box, const std::string& name) {
    SetForegroundWindow(box);
    SendMessageW(box, WM_NCACTIVATE, TRUE, 0);
    std::this_thread::sleep_for(300ms);  // for the repaint
    RECT rect{};
    if (!GetWindowRect(box, &rect)) return Fail(name + ": GetWindowRect failed");
    const std::string display = GetEnv("DISPLAY");
    const std::string geometry = std::to_string(rect.right - rect.left) + "x" + std::to_string(rect.bottom - rect.top) +
                                 "+" + std::to_string(rect.left) + "+" + std::to_string(rect.top);
    const std::string file = folder_ + "/" + name + ".png";
    // No time stamps in the file: the same boxes give the same bytes.
    e2e::HostResult run = e2e::RunOnHost("xwd -display " + ShellQuote(display) + " -root -silent | convert xwd:- -crop " +
                                         geometry + " +repage -strip -define png:exclude-chunks=date,time " +
                                         ShellQuote("png:" + file));
    if (!run.finished || run.status != 0) return Fail(name + ": the screen capture failed: " + run.output);
    std::printf("picture %s.png: %s\n", name.c_str(), geometry.c_str());
    return true;
  }

 private:
  std::string folder_;
};

// The installer's environment: this program's own, with the user's folders
// of kProfile, no data-folder override and the stand-ins first on PATH.
std::u16string InstallerEnvironment(const std::vector<std::string>& extra) {
  std::vector<std::string> entries = EnvironmentEntries();
  std::erase_if(entries, [](const std::string& entry) {
    const std::string name = AsciiUpper(EnvironmentName(entry));
    return name == "KALDEN_DATA_DIR" || name.starts_with("MOLVERA_FAKE_");
  });
  std::vector<std::string> changes = {"LOCALAPPDATA=" + std::string(kLocalAppData),
                                      "USERPROFILE=" + std::string(kProfile),
                                      "PATH=" + std::string(kStandIns) + ";" + GetEnv("PATH")};
  changes.insert(changes.end(), extra.begin(), extra.end());
  return EnvironmentBlock(MergeEnvironment(entries, changes));
}

// One started installer, as a user double-clicking it in Downloads starts it.
class Installer {
 public:
  static std::optional<Installer> Start(const std::vector<std::string>& extra_environment = {}) {
    const std::wstring application = Widen(std::string(kDownloads) + "\\InstaladorMolvera.exe");
    std::wstring command_line = L"\"" + application + L"\"";
    const std::wstring folder = Widen(kDownloads);
    const std::u16string environment = InstallerEnvironment(extra_environment);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process{};
    if (!CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, FALSE, CREATE_UNICODE_ENVIRONMENT,
                        const_cast<char16_t*>(environment.c_str()), folder.c_str(), &startup, &process)) {
      Fail("could not start the installer: error " + std::to_string(GetLastError()));
      return std::nullopt;
    }
    CloseHandle(process.hThread);
    return Installer(UniqueKernelHandle(process.hProcess), process.dwProcessId);
  }
  Installer(Installer&&) = default;
  Installer& operator=(Installer&&) = delete;
  // An installer left waiting on a box by a failed run goes with it.
  ~Installer() {
    if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 0xDEAD);
  }

  // The next box, laid out; nullopt when the installer ended first or none came in time.
  std::optional<HWND> NextBox(std::chrono::milliseconds timeout = 30s) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (HWND box = FindProcessDialog(pid_)) {
        std::this_thread::sleep_for(100ms);  // let it finish drawing itself
        return box;
      }
      if (WaitForSingleObject(process_.get(), 10) == WAIT_OBJECT_0) return std::nullopt;
    }
    return std::nullopt;
  }

  // The next box, which must be the one named; nullopt (and a line) otherwise.
  std::optional<HWND> ExpectBox(const std::string& what, bool (*matches)(const std::string&)) {
    std::optional<HWND> box = NextBox();
    if (!box) {
      Fail("no box came for " + what);
    } else if (!matches(BoxText(*box))) {
      Fail("instead of " + what + " the installer showed:\n" + BoxText(*box));
      return std::nullopt;
    }
    return box;
  }

  // Presses the button and waits for the box to go.
  void Answer(HWND box, int button) {
    PressButton(box, button);
    for (int i = 0; i < 1000 && IsWindow(box) && IsWindowVisible(box); ++i) {
      if (WaitForSingleObject(process_.get(), 10) == WAIT_OBJECT_0) return;
    }
  }

  // Waits for the end; false (and a line) unless it came with status expected.
  bool Ends(DWORD expected) {
    if (WaitForSingleObject(process_.get(), 60000) != WAIT_OBJECT_0) return Fail("the installer did not end");
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process_.get(), &code);
    if (code != expected) {
      return Fail("the installer ended with status " + std::to_string(code) + ", not " + std::to_string(expected));
    }
    return true;
  }

  static std::string BoxText(HWND box) {
    HWND text = GetDlgItem(box, 0xFFFF);
    return text ? WindowText(text) : "";
  }

 private:
  Installer(UniqueKernelHandle process, DWORD pid) : process_(std::move(process)), pid_(pid) {}
  UniqueKernelHandle process_;
  DWORD pid_ = 0;
};

bool IsConfirmation(const std::string& text) { return text.starts_with(messages::kConfirmBefore); }
bool IsPrinterOffer(const std::string& text) { return text == messages::kPrinterOffer; }
bool IsFinished(const std::string& text) { return text == messages::kFinished; }
bool IsCopyFailure(const std::string& text) { return text.starts_with(messages::kCopyFailedBefore); }
bool IsShortcutFailure(const std::string& text) { return text.starts_with(messages::kShortcutFailedBefore); }

// Takes the picture of the named box and answers it; false when the box did
// not come or the picture failed.
bool Picture(Installer& installer, Pictures& pictures, const std::string& what, bool (*matches)(const std::string&),
             const std::string& name, int answer) {
  std::optional<HWND> box = installer.ExpectBox(what, matches);
  if (!box) return false;
  const bool taken = pictures.Take(*box, name);
  installer.Answer(*box, answer);
  return taken;
}

// Confirms the installation without a picture.
bool Confirm(Installer& installer) {
  std::optional<HWND> box = installer.ExpectBox("the confirmation", IsConfirmation);
  if (box) installer.Answer(*box, IDYES);
  return box.has_value();
}

// A second installer started while the first one's confirmation is open.
// An installer built before the box of a second instance existed shows its
// own confirmation instead, which is answered No: then there is no picture,
// and a line says so.
bool SecondInstance(Pictures& pictures) {
  std::optional<Installer> second = Installer::Start();
  if (!second) return false;
  std::optional<HWND> box = second->NextBox(15s);
  if (!box) {
    std::printf("segunda-instancia: not captured, the second installer showed no box\n");
    return second->Ends(0);
  }
  const std::string text = Installer::BoxText(*box);
  if (text != kSecondInstance) {
    std::printf("segunda-instancia: not captured, this installer has no such box; the second one showed:\n%s\n",
                text.c_str());
    second->Answer(*box, IDNO);
    return second->Ends(0);
  }
  const bool taken = pictures.Take(*box, "segunda-instancia");
  second->Answer(*box, IDOK);
  return second->Ends(0) && taken;
}

bool FirstInstallation(Pictures& pictures) {
  std::optional<Installer> installer = Installer::Start();
  if (!installer) return false;
  std::optional<HWND> box = installer->ExpectBox("the confirmation", IsConfirmation);
  if (!box) return false;
  bool ok = pictures.Take(*box, "confirmacion");
  ok = SecondInstance(pictures) && ok;
  installer->Answer(*box, IDYES);
  return Picture(*installer, pictures, "the printer offer", IsPrinterOffer, "impresora", IDNO) &&
         Picture(*installer, pictures, "the final question", IsFinished, "listo", IDNO) && installer->Ends(0) && ok;
}

// The launcher of the first installation is running (it holds its own
// image), so the new one cannot replace it.
bool CopyFailure(Pictures& pictures) {
  const std::wstring launcher = Widen(InstallDir() + "\\Molvera.exe");
  UniqueKernelHandle running(
      CreateFileW(launcher.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!running) return Fail("could not hold " + Narrow(launcher) + " open");
  std::optional<Installer> installer = Installer::Start();
  return installer && Confirm(*installer) &&
         Picture(*installer, pictures, "the copy failure", IsCopyFailure, "error-copia", IDOK) && installer->Ends(1);
}

// PowerShell fails to save a shortcut, as it does in a folder it may not write.
bool ShortcutFailure(Pictures& pictures) {
  std::optional<Installer> installer = Installer::Start({"MOLVERA_FAKE_POWERSHELL_MODE=fail"});
  return installer && Confirm(*installer) &&
         Picture(*installer, pictures, "the shortcut failure", IsShortcutFailure, "error-accesos", IDOK) &&
         installer->Ends(1);
}

// A fresh user profile with nothing installed, the installer in Downloads
// and the stand-ins in a folder of their own.
bool PrepareFolders() {
  RemoveTree(kProfile);
  RemoveTree(kStandIns);
  for (const char* folder : {kLocalAppData, kDownloads, kStandIns}) {
    if (!MakeFolders(folder)) return Fail(std::string("could not make ") + folder);
  }
  const std::pair<std::string, std::string> copies[] = {
      {WindowsPath(MOLVERA_INSTALLER_EXE), std::string(kDownloads) + "\\InstaladorMolvera.exe"},
      {WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), std::string(kStandIns) + "\\powershell.exe"},
      {WindowsPath(MOLVERA_FAKE_REG_EXE), std::string(kStandIns) + "\\reg.exe"},
  };
  for (const auto& [from, to] : copies) {
    if (!CopyInto(from, to)) return Fail("could not copy " + from + " to " + to);
  }
  return true;
}

int Run(const std::string& host_folder) {
  Pictures pictures(host_folder);
  // Each run needs the one before it: the copy failure needs an installed
  // launcher to hold.
  const bool ok = PrepareFolders() && FirstInstallation(pictures) && CopyFailure(pictures) && ShortcutFailure(pictures);
  RemoveTree(kProfile);
  RemoveTree(kStandIns);
  return ok ? 0 : 1;
}

}  // namespace
}  // namespace molvera::guide

int wmain(int argc, wchar_t** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: box_pictures.exe <pictures folder, a host path>\n");
    return 2;
  }
  return molvera::guide::Run(molvera::Narrow(argv[1]));
}

// InstaladorMolvera: confirm, stop the print bridge, copy the program, record
// it, integrate it with the desktop, offer the printer setup and the program.
#include <windows.h>

#include <string>

#include "common/bridge.h"
#include "common/folders.h"
#include "common/log.h"
#include "common/path.h"
#include "common/ui_windows.h"
#include "installer/desktop/accounts_windows.h"
#include "installer/copy/extract.h"
#include "installer/desktop/hand_over_windows.h"
#include "installer/desktop/launcher_start_windows.h"
#include "installer/messages.h"
#include "installer/mitigations_windows.h"
#include "installer/archive/payload_windows.h"
#include "installer/desktop/shortcuts_windows.h"
#include "installer/single_instance_windows.h"
#include "installer/desktop/uninstall_windows.h"

namespace molvera {
namespace {

using namespace messages;

// Logs message on one line, shows it as it is and ends the process with status 1.
[[noreturn]] void fail(const std::string& message) {
  Logf(kLogName, kErrorLogFormat, OneLine(message));
  ShowError(kCaption, message);
  ExitProcess(1);
}

Status copyProgram(const std::string& dest) {
  Result<PeResource> archive = ProgramArchive();
  if (!archive) return archive.status();
  // A person reading the log after a kill during the swap can tell.
  return extract(archive->bytes(), dest, [&dest] { Logf(kLogName, kReplacingLogFormat, dest); });
}

void main() {
  // "Run as administrator" on the desktop's own account: the desktop's user
  // installs, unelevated, in a new installer; this one has taken nothing yet.
  if (HandedToDesktopUser()) return;

  // Before anything is asked or written: a second installer only says so.
  const SingleInstance instance;
  if (instance.another_running()) {
    (void)box(kCaption, kAlreadyRunning, MB_ICONINFORMATION | MB_OK);
    return;
  }

  // Under another account than the desktop's, nothing would appear on it.
  if (!InstallsForThisDesktop()) return;

  const std::string dest = DefaultInstallDir();
  if (!Ask(kCaption, kConfirmBefore + dest + kConfirmAfter)) return;

  StopBridge(dest);

  if (Status copied = copyProgram(dest); !copied.ok()) fail(kCopyFailedBefore + copied.message() + kCopyFailedAfter);
  Logf(kLogName, kCopiedLogFormat, dest);

  if (Status shortcuts = createShortcuts(dest); !shortcuts.ok()) {
    fail(kShortcutFailedBefore + shortcuts.message() + kShortcutFailedAfter + LauncherExe(dest));
  }

  registerUninstall(dest);

  // A program that fails to start is passed over.
  if (Ask(kCaption, kPrinterOffer)) (void)StartDetachedIn(JoinPath({dest, "ConfigurarImpresora.exe"}), dest);
  if (Ask(kCaption, kFinished)) (void)StartLauncher(LauncherExe(dest), dest);
}

}  // namespace
}  // namespace molvera

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  molvera::ApplyMitigations();
  molvera::main();
  return 0;
}

// Running child processes. The program of a command is found through PATH
// only (never the current folder, never the installer's own folder, unless
// that is the system folder or the Windows folder) and its full path is
// handed to CreateProcessW as the application name; arguments are quoted as
// CommandLineToArgvW undoes them. A command without a working folder runs in
// the system folder, so that the installer's own current folder (usually
// Downloads) never enters the child's DLL search. Standard handles that are
// not captured are the null device, and the child inherits exactly the
// handles it is given, nothing else.
#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"
#include "common/process.h"

struct _SHELLEXECUTEINFOW;

namespace molvera {

struct CapturedRun {
  uint32_t exit_code = 0;
  std::string output;  // standard output and error together, as the child wrote them
};

// Runs the command to its end with standard input on the null device and
// standard output and error into one pipe that is read while the child runs.
// An error means the child could not be started (the text, in Spanish, names
// the program and why); a child that ran gives its exit code, whatever it is.
Result<CapturedRun> RunAndCapture(const Command& command);

// Runs the command to its end with all three standard handles on the null
// device; returns its exit code, or an error when it could not be started.
Result<uint32_t> RunAndWait(const Command& command);

// Starts the command with all three standard handles on the null device and
// does not wait for it; the child outlives the installer. Every handle to the
// child is closed before this returns. A program whose manifest asks for
// administrator (CreateProcessW fails with ERROR_ELEVATION_REQUIRED) is
// started again through ShellExecuteExW with the verb "runas", so that
// Windows asks the user for consent: same file, folder, arguments and show
// state; the extra environment entries do not travel that way. shell32.dll
// is loaded from System32 only then. A refused consent is an error too.
Status StartDetached(const Command& command);

// While on, every start through CreateProcessW fails with
// ERROR_ELEVATION_REQUIRED, as on Windows for a program whose manifest asks
// for administrator (Wine starts such a program without asking).
void FailStartsWithElevationRequiredForTesting(bool on);

// watch (nullptr: none) sees what ShellExecuteExW is handed, right before
// each start as administrator.
void WatchShellStartsForTesting(void (*watch)(const _SHELLEXECUTEINFOW& start));

// The system folder (GetSystemDirectoryW); "" when it cannot be told.
std::string SystemFolder();

// The child's output as UTF-8: kept as it is when it already is valid UTF-8,
// otherwise read in the OEM code page (what console programs write to a pipe).
std::string ChildOutputText(const std::string& bytes);

}  // namespace molvera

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
#include <vector>

#include "common/error.h"
#include "common/process.h"

struct _SHELLEXECUTEINFOW;

namespace molvera {

struct CapturedRun {
  uint32_t exit_code = 0;  // meaningless when ended_at_limit
  // Standard output and error together, as text (ChildOutputText): all the
  // child wrote, or, past twice BoundedCapture::kKeptBytes, its first and
  // last bytes with a line "[…]" between them (common/bounded_capture.h).
  std::string output;
  // The child was still running, or its output still open, at the command's
  // time limit, and was ended then; output holds what it wrote until then.
  bool ended_at_limit = false;
};

// The two runners below wait for the child. Each child runs in a job object
// of its own, created suspended and resumed only once it is in the job, so
// that whatever it starts is in the job too. When the run is over (the child
// ended, its time limit passed, or the runner failed) the job is ended and the
// runner waits, briefly, until its processes are gone: nothing the child
// started outlives the run. Where no job can be had (a system that refuses
// to nest one), the child alone is ended.

// Runs the command with standard input on the null device and standard
// output and error into one pipe that is read while the child runs
// (common/output_pipe_windows.h). The run is over when the child has ended
// and what the pipe held then is read, even if something it started still
// holds the pipe, or at the time limit, however much the child writes. An error means the child could not be
// started or the pipe could not be read (the text, in Spanish, names the
// program and why); a child that ran gives its exit code, whatever it is, or
// ended_at_limit.
Result<CapturedRun> RunAndCapture(const Command& command);

// Runs the command with all three standard handles on the null device;
// returns its exit code, or an error when it could not be started or was
// ended at its time limit (TimeLimitError).
Result<uint32_t> RunAndWait(const Command& command);

// Starts every command at once, each as RunAndWait does (in a job of its own,
// its time limit counted from its own start), then waits for them all; the
// result of each is that of RunAndWait, in the order of the commands. A
// command that cannot be started does not keep the others from running.
std::vector<Result<uint32_t>> RunAllAndWait(const std::vector<Command>& commands);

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

#include "common/process_windows.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <vector>

#include "common/bounded_capture.h"
#include "common/deadline_windows.h"
#include "common/environment.h"
#include "common/format.h"
#include "common/output_pipe_windows.h"
#include "common/process_command_line.h"
#include "common/process_environment_block.h"
#include "common/process_lookup.h"
#include "common/system_error_windows.h"
#include "common/system_library_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"

namespace molvera {
namespace {

// ERROR_ELEVATION_REQUIRED, which mingw-w64's headers do not name.
constexpr DWORD kElevationRequired = 740;

std::atomic<bool> elevation_required_for_testing{false};
std::atomic<void (*)(const SHELLEXECUTEINFOW&)> shell_start_watch{nullptr};

// The three standard handles of a child; each is inheritable.
struct StandardHandles {
  HANDLE input = nullptr;
  HANDLE output = nullptr;
  HANDLE error = nullptr;
};

// The null device for the standard handles of program, opened for reading
// and writing, inheritable.
Result<UniqueKernelHandle> OpenNullDevice(const std::string& program) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  UniqueKernelHandle nul(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                     OPEN_EXISTING, 0, nullptr));
  if (!nul) return Error{SystemErrorText(Format("no se pudo abrir el dispositivo nulo para %s", program), GetLastError())};
  return nul;
}

// A PROC_THREAD_ATTRIBUTE_HANDLE_LIST naming exactly the given handles, so
// the child inherits those and no other inheritable handle of the installer.
class InheritList {
 public:
  ~InheritList() {
    if (initialized_) DeleteProcThreadAttributeList(list());
  }

  // False with the thread's last error set when the list cannot be made.
  bool Init(const StandardHandles& handles) {
    for (HANDLE h : {handles.input, handles.output, handles.error}) {
      bool seen = false;
      for (HANDLE other : handles_) seen = seen || other == h;
      if (!seen) handles_.push_back(h);  // a handle listed twice is refused
    }
    SIZE_T size = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    if (!InitializeProcThreadAttributeList(list(), 1, 0, &size)) return false;
    initialized_ = true;
    return UpdateProcThreadAttribute(list(), 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                     handles_.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
  }

  LPPROC_THREAD_ATTRIBUTE_LIST list() { return reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data()); }

 private:
  std::vector<unsigned char> storage_;
  std::vector<HANDLE> handles_;
  bool initialized_ = false;
};

struct StartedChild {
  UniqueKernelHandle process;
  UniqueKernelHandle thread;
};

// Why a child could not be created: the program's full path, once found, and
// CreateProcessW's error code (0 when it failed before that call).
struct StartFailure {
  std::string program;
  DWORD code = 0;
};

// Creates the child of command with the given standard handles; extra_flags
// are added to its creation flags.
Result<StartedChild> Start(const Command& command, const StandardHandles& handles, DWORD extra_flags = 0,
                           StartFailure* failure = nullptr) {
  Result<std::string> program = LocateProgram(command.program);
  if (!program) return program.error();

  std::wstring application = Widen(*program);
  std::wstring command_line = Widen(BuildCommandLine(*program, command.arguments));
  std::wstring folder = Widen(command.working_folder.empty() ? SystemFolder() : command.working_folder);
  if (folder.empty()) {
    return Error{SystemErrorText(Format("no se pudo preparar el inicio de %s", *program), GetLastError())};
  }

  std::u16string environment;
  if (!command.extra_environment.empty()) {
    environment = EnvironmentBlock(MergeEnvironment(EnvironmentEntries(), command.extra_environment));
  }

  InheritList inherit;
  if (!inherit.Init(handles)) {
    return Error{SystemErrorText(Format("no se pudo preparar el inicio de %s", *program), GetLastError())};
  }

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = handles.input;
  startup.StartupInfo.hStdOutput = handles.output;
  startup.StartupInfo.hStdError = handles.error;
  startup.lpAttributeList = inherit.list();

  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT | extra_flags;
  if (command.startup) {
    if (command.startup->hide_window) {
      startup.StartupInfo.dwFlags |= STARTF_USESHOWWINDOW;
      startup.StartupInfo.wShowWindow = SW_HIDE;
    }
    flags |= command.startup->creation_flags;
  }

  PROCESS_INFORMATION info{};
  BOOL created = FALSE;
  if (elevation_required_for_testing) {
    SetLastError(kElevationRequired);
  } else {
    created = CreateProcessW(application.c_str(), command_line.data(), nullptr, nullptr, TRUE, flags,
                             environment.empty() ? nullptr : environment.data(), folder.c_str(),
                             &startup.StartupInfo, &info);
  }
  if (!created) {
    DWORD code = GetLastError();
    if (failure) *failure = StartFailure{*program, code};
    return Error{SystemErrorText(Format("no se pudo iniciar %s", *program), code)};
  }
  return StartedChild{UniqueKernelHandle(info.hProcess), UniqueKernelHandle(info.hThread)};
}

using ShellExecuteExWFunction = BOOL(WINAPI*)(SHELLEXECUTEINFOW*);

// Starts program through the shell with the verb "runas": Windows shows its
// consent prompt, then starts the program as administrator.
Status StartElevated(const std::string& program, const Command& command) {
  // Kept for the rest of the process: the shell may still be at work for the
  // started program after the call returns.
  static const SystemLibrary shell32(L"shell32.dll");
  const auto shell_execute = shell32.Find<ShellExecuteExWFunction>("ShellExecuteExW");
  if (!shell_execute) {
    return Error{SystemErrorText(Format("no se pudo iniciar %s como administrador", program), GetLastError())};
  }
  std::wstring file = Widen(program);
  std::wstring parameters;
  for (const std::string& argument : command.arguments) {
    if (!parameters.empty()) parameters += L' ';
    parameters += Widen(QuoteArgument(argument));
  }
  std::wstring folder = Widen(command.working_folder.empty() ? SystemFolder() : command.working_folder);

  SHELLEXECUTEINFOW execute{};
  execute.cbSize = sizeof(execute);
  // No error boxes of the shell's own; the call returns only once the start
  // is done, so the installer may end right after it.
  execute.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
  execute.lpVerb = L"runas";
  execute.lpFile = file.c_str();
  execute.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
  execute.lpDirectory = folder.empty() ? nullptr : folder.c_str();
  execute.nShow = command.startup && command.startup->hide_window ? SW_HIDE : SW_SHOWNORMAL;
  if (auto watch = shell_start_watch.load()) watch(execute);
  if (!shell_execute(&execute)) {
    return Error{SystemErrorText(Format("no se pudo iniciar %s como administrador", program), GetLastError())};
  }
  return Ok();
}

// A child the runner waits for, and the job that holds it and whatever it starts.
struct WaitedChild {
  UniqueKernelHandle job;  // with JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE; empty when none could be had
  UniqueKernelHandle process;
};

// A job whose processes all end when its last handle closes, so that even a
// runner that never gets to end it (the installer killed) leaves none behind.
UniqueKernelHandle NewKillOnCloseJob() {
  UniqueKernelHandle job(CreateJobObjectW(nullptr, nullptr));
  if (!job) return job;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  if (!SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits, sizeof(limits))) job.reset();
  return job;
}

// Starts the child of command suspended, puts it in a job of its own and only
// then lets it run, so that nothing it starts escapes the job.
Result<WaitedChild> StartWaited(const Command& command, const StandardHandles& handles) {
  WaitedChild child;
  child.job = NewKillOnCloseJob();
  const bool suspended = child.job.valid();
  Result<StartedChild> started = Start(command, handles, suspended ? CREATE_SUSPENDED : 0);
  if (!started) return started.error();
  child.process = std::move(started->process);
  if (child.job && !AssignProcessToJobObject(child.job.get(), child.process.get())) {
    child.job.reset();  // the child alone is ended then
  }
  if (suspended && ResumeThread(started->thread.get()) == static_cast<DWORD>(-1)) {
    DWORD code = GetLastError();
    TerminateProcess(child.process.get(), 1);
    return Error{SystemErrorText(Format("no se pudo iniciar %s", command.program), code)};
  }
  return child;
}

// How long ending a child may take before the runner gives up waiting for it.
constexpr std::chrono::milliseconds kEndWait{5000};

// Ends every process still in the child's job (the child alone without one)
// and waits until they are gone. A child that ended on its own leaves at
// most what it started behind.
void EndChild(const WaitedChild& child) {
  const Deadline deadline(kEndWait);
  if (child.job) {
    TerminateJobObject(child.job.get(), 1);
    for (;;) {
      JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
      if (!QueryInformationJobObject(child.job.get(), JobObjectBasicAccountingInformation, &accounting,
                                     sizeof(accounting), nullptr) ||
          accounting.ActiveProcesses == 0 || deadline.Remaining() == 0) {
        break;
      }
      Sleep(10);
    }
  } else if (WaitForSingleObject(child.process.get(), 0) != WAIT_OBJECT_0) {
    TerminateProcess(child.process.get(), 1);
  }
  WaitForSingleObject(child.process.get(), deadline.Remaining());
}

// Waits for the child to end, at most until the deadline: true when it ended.
Result<bool> WaitForEnd(const WaitedChild& child, const Deadline& deadline, const Command& command) {
  switch (WaitForSingleObject(child.process.get(), deadline.Remaining())) {
    case WAIT_OBJECT_0: return true;
    case WAIT_TIMEOUT: return false;
    default: return Error{SystemErrorText(Format("no se pudo esperar a %s", command.program), GetLastError())};
  }
}

Result<uint32_t> ExitCode(const WaitedChild& child, const Command& command) {
  DWORD code = 0;
  if (!GetExitCodeProcess(child.process.get(), &code)) {
    return Error{SystemErrorText(Format("no se pudo leer el código de salida de %s", command.program), GetLastError())};
  }
  return static_cast<uint32_t>(code);
}

// Why reading a child's output stopped.
enum class ReadEnd {
  kWritersGone,  // every holder of the write end closed it
  kChildEnded,   // the child ended and what the pipe held then was read; something it started may still hold the pipe
  kDeadline,     // the time limit passed first
};

// Reads the child's output from pipe into output until one of the ReadEnd
// reasons. The deadline is looked at before every read, since a read finds
// data at once while something writes without pause; once the child has
// ended, only what the pipe held at that moment is read, however much
// whatever it started goes on writing.
Result<ReadEnd> ReadOutput(HANDLE pipe, const WaitedChild& child, const Deadline& deadline, const Command& command,
                           BoundedCapture& output) {
  auto read_error = [&](DWORD code) {
    return Error{SystemErrorText(Format("no se pudo leer la salida de %s", command.program), code)};
  };
  UniqueKernelHandle done(CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!done) return read_error(GetLastError());
  std::vector<char> chunk(64 * 1024);
  std::optional<DWORD> left_after_end;  // once the child has ended: what the pipe held then, still unread
  for (;;) {
    if (deadline.Remaining() == 0) return ReadEnd::kDeadline;
    if (!left_after_end && WaitForSingleObject(child.process.get(), 0) == WAIT_OBJECT_0) {
      DWORD available = 0;
      if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
        DWORD code = GetLastError();
        if (code == ERROR_BROKEN_PIPE) return ReadEnd::kWritersGone;
        return read_error(code);
      }
      left_after_end = available;
    }
    DWORD size = static_cast<DWORD>(chunk.size());
    if (left_after_end) {
      if (*left_after_end == 0) return ReadEnd::kChildEnded;
      size = std::min(size, *left_after_end);
    }
    OVERLAPPED overlapped{};
    overlapped.hEvent = done.get();
    ResetEvent(done.get());
    DWORD got = 0;
    if (!ReadFile(pipe, chunk.data(), size, nullptr, &overlapped)) {
      DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE) return ReadEnd::kWritersGone;
      if (code != ERROR_IO_PENDING) return read_error(code);
      const HANDLE waits[] = {done.get(), child.process.get()};
      DWORD waited = WaitForMultipleObjects(left_after_end ? 1 : 2, waits, FALSE, deadline.Remaining());
      if (waited != WAIT_OBJECT_0) {
        DWORD wait_code = GetLastError();
        // The read must be over before its buffer and OVERLAPPED go; what it
        // got before the cancel still counts.
        CancelIoEx(pipe, &overlapped);
        if (GetOverlappedResult(pipe, &overlapped, &got, TRUE)) output.Append(std::string_view(chunk.data(), got));
        if (waited == WAIT_OBJECT_0 + 1 || waited == WAIT_TIMEOUT) continue;  // the loop's first checks tell which
        return read_error(wait_code);
      }
    }
    // A read of zero bytes is a zero-byte write of the child, not the end.
    if (!GetOverlappedResult(pipe, &overlapped, &got, FALSE)) {
      DWORD code = GetLastError();
      if (code == ERROR_BROKEN_PIPE) return ReadEnd::kWritersGone;
      return read_error(code);
    }
    output.Append(std::string_view(chunk.data(), got));
    if (left_after_end) *left_after_end -= std::min(got, *left_after_end);
  }
}

// A waited child of RunAllAndWait once started, and when its own time is up.
struct Running {
  Deadline deadline;
  Result<WaitedChild> child;
};

// Starts a command as RunAndWait does, with its limit counted from its start.
Running StartWithNullDevice(const Command& command) {
  Result<UniqueKernelHandle> nul = OpenNullDevice(command.program);
  Deadline deadline(command.time_limit);
  if (!nul) return Running{deadline, nul.error()};
  // The child holds its own copies of the null device once started.
  return Running{deadline, StartWaited(command, {nul->get(), nul->get(), nul->get()})};
}

struct StartRequest {
  const Command* command = nullptr;
  std::optional<Running>* run = nullptr;
};

DWORD WINAPI StartOnThread(void* request) {
  auto* start = static_cast<StartRequest*>(request);
  start->run->emplace(StartWithNullDevice(*start->command));
  return 0;
}

}  // namespace

Result<CapturedRun> RunAndCapture(const Command& command) {
  Result<UniqueKernelHandle> nul = OpenNullDevice(command.program);
  if (!nul) return nul.error();
  Result<OutputPipe> pipe = CreateOutputPipe(command.program);
  if (!pipe) return pipe.error();

  const Deadline deadline(command.time_limit);
  Result<WaitedChild> child = StartWaited(command, {nul->get(), pipe->write_end.get(), pipe->write_end.get()});
  // The child holds its own copies now; ours must go so that the pipe breaks
  // when the child (and whatever inherited its handles) is done.
  pipe->write_end.reset();
  nul->reset();
  if (!child) return child.error();

  CapturedRun run;
  BoundedCapture output;
  Result<ReadEnd> read = ReadOutput(pipe->read_end.get(), *child, deadline, command, output);
  run.output = output.Text(ChildOutputText);
  // Past the deadline this only asks whether the child has ended.
  Result<bool> ended = read ? WaitForEnd(*child, deadline, command) : Result<bool>(false);
  EndChild(*child);
  if (!read) return read.error();
  if (!ended) return ended.error();
  if (!*ended) {
    run.ended_at_limit = true;
    return run;
  }
  Result<uint32_t> code = ExitCode(*child, command);
  if (!code) return code.error();
  run.exit_code = *code;
  return run;
}

Result<uint32_t> RunAndWait(const Command& command) { return std::move(RunAllAndWait({command}).front()); }

std::vector<Result<uint32_t>> RunAllAndWait(const std::vector<Command>& commands) {
  std::vector<std::optional<Running>> runs(commands.size());
  // Each child is started on a thread of its own: a start waits until the
  // new process is set up (long under Wine, and wherever a scanner looks at
  // each new process first), and those waits need not follow one another.
  // The last one, and any for which no thread can be had, start on this one.
  std::vector<StartRequest> requests(commands.size());
  std::vector<UniqueKernelHandle> starters;
  for (size_t i = 0; i < commands.size(); ++i) {
    requests[i] = StartRequest{&commands[i], &runs[i]};
    UniqueKernelHandle starter;
    if (i + 1 < commands.size()) starter.reset(CreateThread(nullptr, 0, StartOnThread, &requests[i], 0, nullptr));
    if (starter) {
      starters.push_back(std::move(starter));
    } else {
      StartOnThread(&requests[i]);
    }
  }
  for (const UniqueKernelHandle& starter : starters) WaitForSingleObject(starter.get(), INFINITE);
  std::vector<Result<uint32_t>> results;
  results.reserve(commands.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    const Command& command = commands[i];
    Running& run = *runs[i];
    if (!run.child) {
      results.push_back(run.child.error());
      continue;
    }
    Result<bool> ended = WaitForEnd(*run.child, run.deadline, command);
    EndChild(*run.child);
    if (!ended) {
      results.push_back(ended.error());
    } else if (!*ended) {
      results.push_back(TimeLimitError(command.program, *command.time_limit));
    } else {
      results.push_back(ExitCode(*run.child, command));
    }
  }
  return results;
}

Status StartDetached(const Command& command) {
  Result<UniqueKernelHandle> nul = OpenNullDevice(command.program);
  if (!nul) return nul.error();
  StartFailure failure;
  Result<StartedChild> child = Start(command, {nul->get(), nul->get(), nul->get()}, 0, &failure);
  if (!child && failure.code == kElevationRequired) return StartElevated(failure.program, command);
  return child.status();  // the child's handles close here; it runs on alone
}

void FailStartsWithElevationRequiredForTesting(bool on) { elevation_required_for_testing = on; }

void WatchShellStartsForTesting(void (*watch)(const SHELLEXECUTEINFOW& start)) { shell_start_watch = watch; }

std::string SystemFolder() {
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return {};
  return Narrow(std::wstring(folder, length));
}

std::string ChildOutputText(const std::string& bytes) {
  if (bytes.empty()) return bytes;
  if (MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0) >
      0) {
    return bytes;
  }
  int length = MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  if (length <= 0) return bytes;
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_OEMCP, 0, bytes.data(), static_cast<int>(bytes.size()), wide.data(), length);
  return Narrow(wide);
}

}  // namespace molvera

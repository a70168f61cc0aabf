#include "common/process_windows.h"

#include <windows.h>
#include <shellapi.h>

#include <atomic>
#include <vector>

#include "common/environment.h"
#include "common/format.h"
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

// Creates the child of command with the given standard handles.
Result<StartedChild> Start(const Command& command, const StandardHandles& handles, StartFailure* failure = nullptr) {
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

  DWORD flags = EXTENDED_STARTUPINFO_PRESENT | CREATE_UNICODE_ENVIRONMENT;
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

Result<uint32_t> WaitForExit(const StartedChild& child, const Command& command) {
  if (WaitForSingleObject(child.process.get(), INFINITE) != WAIT_OBJECT_0) {
    return Error{SystemErrorText(Format("no se pudo esperar a %s", command.program), GetLastError())};
  }
  DWORD code = 0;
  if (!GetExitCodeProcess(child.process.get(), &code)) {
    return Error{SystemErrorText(Format("no se pudo leer el código de salida de %s", command.program), GetLastError())};
  }
  return static_cast<uint32_t>(code);
}

}  // namespace

Result<CapturedRun> RunAndCapture(const Command& command) {
  Result<UniqueKernelHandle> nul = OpenNullDevice(command.program);
  if (!nul) return nul.error();

  // Only the write end is inheritable; the read end stays with the installer.
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE read_raw = nullptr;
  HANDLE write_raw = nullptr;
  if (!CreatePipe(&read_raw, &write_raw, &inherit, 0)) {
    return Error{SystemErrorText(Format("no se pudo crear la tubería para %s", command.program), GetLastError())};
  }
  UniqueKernelHandle read_end(read_raw);
  UniqueKernelHandle write_end(write_raw);
  if (!SetHandleInformation(read_end.get(), HANDLE_FLAG_INHERIT, 0)) {
    return Error{SystemErrorText(Format("no se pudo crear la tubería para %s", command.program), GetLastError())};
  }

  Result<StartedChild> child = Start(command, {nul->get(), write_end.get(), write_end.get()});
  // The child holds its own copies now; ours must go so that the pipe ends
  // when the child (and whatever inherited its handles) is done.
  write_end.reset();
  nul->reset();
  if (!child) return child.error();

  CapturedRun run;
  std::vector<char> chunk(64 * 1024);
  for (;;) {
    DWORD got = 0;
    // ERROR_BROKEN_PIPE once every writer is gone. A read of zero bytes is
    // a zero-byte write of the child, not the end.
    if (!ReadFile(read_end.get(), chunk.data(), static_cast<DWORD>(chunk.size()), &got, nullptr)) break;
    run.output.append(chunk.data(), got);
  }
  // Should reading stop early, a child still writing must not block on a full pipe.
  read_end.reset();
  Result<uint32_t> code = WaitForExit(*child, command);
  if (!code) return code.error();
  run.exit_code = *code;
  return run;
}

Result<uint32_t> RunAndWait(const Command& command) {
  Result<UniqueKernelHandle> nul = OpenNullDevice(command.program);
  if (!nul) return nul.error();
  Result<StartedChild> child = Start(command, {nul->get(), nul->get(), nul->get()});
  nul->reset();
  if (!child) return child.error();
  return WaitForExit(*child, command);
}

Status StartDetached(const Command& command) {
  Result<UniqueKernelHandle> nul = OpenNullDevice(command.program);
  if (!nul) return nul.error();
  StartFailure failure;
  Result<StartedChild> child = Start(command, {nul->get(), nul->get(), nul->get()}, &failure);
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

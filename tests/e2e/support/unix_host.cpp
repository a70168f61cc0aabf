#include "tests/e2e/support/unix_host.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "common/utf8.h"
#include "tests/e2e/support/files.h"

#ifndef MOLVERA_E2E_SANDBOX_ROOT
#error "the build defines MOLVERA_E2E_SANDBOX_ROOT"
#endif

namespace molvera::e2e {
namespace {

using Clock = std::chrono::steady_clock;

// Host folder for the scripts, their output and status files.
std::string CommandsFolder() { return std::string(MOLVERA_E2E_SANDBOX_ROOT) + "/host-commands"; }

std::string UniqueStem() {
  static std::atomic<unsigned> counter{0};
  return CommandsFolder() + "/" + std::to_string(GetCurrentProcessId()) + "-" + std::to_string(++counter);
}

}  // namespace

std::string HostPath(const std::string& windows_path) {
  if (windows_path.size() < 2 || (windows_path[0] != 'Z' && windows_path[0] != 'z') || windows_path[1] != ':') return "";
  std::string out = windows_path.substr(2);
  std::replace(out.begin(), out.end(), '\\', '/');
  return out.empty() ? "/" : out;
}

std::string ShellQuote(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') {
      out += "'\\''";
    } else {
      out += c;
    }
  }
  return out + "'";
}

HostResult RunOnHost(const std::string& script, std::chrono::milliseconds timeout) {
  HostResult result;
  MakeFolders(WindowsPath(CommandsFolder()));
  const std::string stem = UniqueStem();
  const std::string output = stem + ".out", status = stem + ".status";
  // The status file appears in one rename, once the output is complete.
  const std::string wrapper = "( " + script + "\n) >" + ShellQuote(output) + " 2>&1 </dev/null\necho $? >" +
                              ShellQuote(status + ".tmp") + "\nmv " + ShellQuote(status + ".tmp") + " " +
                              ShellQuote(status) + "\n";
  if (!WriteWholeFile(WindowsPath(stem + ".sh"), wrapper)) {
    result.output = "could not write " + stem + ".sh";
    return result;
  }
  std::wstring command_line = L"/bin/sh \"" + Widen(stem + ".sh") + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(L"Z:\\bin\\sh", command_line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    result.output = "could not start /bin/sh: error " + std::to_string(GetLastError());
    return result;
  }
  // A Unix process comes without handles; close them should Wine ever give some.
  if (process.hThread) CloseHandle(process.hThread);
  if (process.hProcess) CloseHandle(process.hProcess);

  const Clock::time_point deadline = Clock::now() + timeout;
  std::optional<std::string> code;
  while (!(code = ReadWholeFile(WindowsPath(status)))) {
    if (Clock::now() > deadline) {
      result.output = "timed out: " + script;
      return result;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  result.finished = true;
  result.status = std::atoi(code->c_str());
  result.output = ReadWholeFile(WindowsPath(output)).value_or("");
  for (const char* suffix : {".sh", ".out", ".status"}) RemoveFile(WindowsPath(stem + suffix));
  return result;
}

bool UnmountBelow(const std::string& folder) {
  const std::string host = HostPath(folder);
  if (host.empty() || host == "/") return false;
  // Deepest first; the status says whether anything was found.
  HostResult run = RunOnHost("found=$(awk -v p=" + ShellQuote(host) +
                             " '$5 == p || index($5, p \"/\") == 1 {print $5}' /proc/self/mountinfo | sort -r)\n"
                             "[ -n \"$found\" ] || exit 3\n"
                             "for m in $found; do umount -l \"$m\"; done");
  return run.finished && run.status == 0;
}

// Whether this run is in the mount namespace made for it: the one that
// MOLVERA_MOUNT_NAMESPACE names (set by tools/test.sh inside it).
bool InMountNamespaceOfItsOwn() {
  HostResult run = RunOnHost(
      "[ -n \"$MOLVERA_MOUNT_NAMESPACE\" ] && [ \"$(readlink /proc/self/ns/mnt)\" = \"$MOLVERA_MOUNT_NAMESPACE\" ]");
  return run.finished && run.status == 0;
}

Mount::Mount(const std::string& folder, const std::string& script) : host_folder_(HostPath(folder)) {
  if (host_folder_.empty()) {
    error_ = "not a folder on Z: " + folder;
    return;
  }
  if (!InMountNamespaceOfItsOwn()) {
    error_ = "the tests do not run in a mount namespace of their own (tools/test.sh runs the wine server and "
             "the tests under unshare -m, and names it in MOLVERA_MOUNT_NAMESPACE)";
    return;
  }
  // Whatever an interrupted earlier run left mounted there goes first.
  const std::string quoted = ShellQuote(host_folder_);
  HostResult run = RunOnHost("set -e\nwhile mountpoint -q " + quoted + "; do umount -l " + quoted + "; done\nmkdir -p " +
                             quoted + "\n" + script);
  ok_ = run.finished && run.status == 0;
  if (!ok_) error_ = "mount over " + host_folder_ + " failed (status " + std::to_string(run.status) + "): " + run.output;
}

Mount Mount::Tmpfs(const std::string& folder, const std::string& options) {
  const std::string host = HostPath(folder);
  Mount mount(folder, "mount -t tmpfs -o " + ShellQuote(options) + " tmpfs " + ShellQuote(host));
  if (!mount.ok_) return mount;
  // The size of the file system the Windows side finds there (through the
  // wine server) must be the one the shell mounted.
  HostResult size = RunOnHost("stat -f -c '%b %S' " + ShellQuote(host));
  const unsigned long long blocks = std::strtoull(size.output.c_str(), nullptr, 10);
  const char* space = std::strchr(size.output.c_str(), ' ');
  const unsigned long long block_size = space ? std::strtoull(space + 1, nullptr, 10) : 0;
  ULARGE_INTEGER free{}, total{};
  const bool seen = GetDiskFreeSpaceExW(Widen(folder + "\\").c_str(), &free, &total, nullptr) &&
                    total.QuadPart == blocks * block_size;
  if (!size.finished || size.status != 0 || !seen) {
    mount.Release();
    mount.error_ = "the Windows side does not see the file system mounted over " + host +
                   " (a wine server outside the tests' mount namespace?): " + size.output;
    mount.wrong_setup_ = true;
  }
  return mount;
}

Mount Mount::ReadOnlyBind(const std::string& folder) {
  const std::string host = ShellQuote(HostPath(folder));
  return Mount(folder, "mount --bind " + host + " " + host + "\nmount -o remount,bind,ro " + host + " " + host);
}

Mount::Mount(Mount&& other) noexcept
    : host_folder_(std::move(other.host_folder_)),
      ok_(other.ok_),
      wrong_setup_(other.wrong_setup_),
      error_(std::move(other.error_)) {
  other.ok_ = false;
}

bool Mount::Release() {
  if (!ok_) return true;
  ok_ = false;
  const std::string quoted = ShellQuote(host_folder_);
  HostResult run = RunOnHost("umount " + quoted + " || umount -l " + quoted);
  return run.finished && run.status == 0;
}

Mount::~Mount() { Release(); }

}  // namespace molvera::e2e

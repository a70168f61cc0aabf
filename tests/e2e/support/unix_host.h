// Reaching the Unix host from a test running under Wine: Wine starts a Unix
// program named by a Windows path (Z:\bin\sh) as a native process, without a
// handle to wait on, so a command reports its end through a status file.
// Used to mount small or read-only file systems over sandbox folders (the
// tests run as root).
//
// Where a mount is seen: a Unix child of the test is in the test's mount
// namespace, and so is every Wine process the test starts. But Wine's files
// are opened by the wine server, on behalf of each process (it opens the
// Unix path and hands over the descriptor), so the installer writes into a
// mount only when the wine server's namespace has it too. tools/test.sh
// therefore starts the wine server and the tests together in a mount
// namespace of their own (unshare -m): the server, the tests, the installer
// and the shells that mount all see the same mounts, nothing outside that run
// sees them, and they go with the namespace however the run ends. A Mount
// refuses to be made outside such a namespace (it would land on the host's;
// the namespace made for the run is named by MOLVERA_MOUNT_NAMESPACE, the
// `readlink /proc/self/ns/mnt` of its processes),
// and checks that the Windows side sees what the shell mounted (a wine server
// started elsewhere for the same prefix would not).
#pragma once

#include <chrono>
#include <string>

namespace molvera::e2e {

struct HostResult {
  bool finished = false;  // false: could not start or timed out
  int status = -1;        // the shell's exit status
  std::string output;     // standard output and error together
};

// Runs script with /bin/sh on the host and waits for it to end.
HostResult RunOnHost(const std::string& script, std::chrono::milliseconds timeout = std::chrono::seconds(30));

// The host path of a Windows path on Z: (Z:\a\b -> /a/b); empty otherwise.
std::string HostPath(const std::string& windows_path);

// Single-quoted for the shell.
std::string ShellQuote(const std::string& text);

// Unmounts every file system mounted at or below folder (what a test that
// was interrupted left behind); true when there was one.
bool UnmountBelow(const std::string& folder);

// A file system mounted over a folder for the lifetime of the object:
//   Mount::Tmpfs(folder, "size=480k")    an empty tmpfs of that size
//   Mount::ReadOnlyBind(folder)          the folder itself, read-only
// ok() says whether the mount took; error() why not.
class Mount {
 public:
  static Mount Tmpfs(const std::string& folder, const std::string& options);
  static Mount ReadOnlyBind(const std::string& folder);
  Mount(Mount&& other) noexcept;
  Mount& operator=(Mount&&) = delete;
  Mount(const Mount&) = delete;
  ~Mount();

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }
  // Not a machine that cannot mount, but a run set up wrong: the mount took
  // and the Windows side does not see it.
  bool wrong_setup() const { return wrong_setup_; }
  // Unmounts now (the destructor then does nothing); true when it is gone.
  bool Release();

 private:
  Mount(const std::string& folder, const std::string& script);
  std::string host_folder_;
  bool ok_ = false;
  bool wrong_setup_ = false;
  std::string error_;
};

}  // namespace molvera::e2e

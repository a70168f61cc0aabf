// An update under test: the older release the user has, a newer installer
// with an archive of the test's, the outcome of the run as the user sees
// it, stand-in programs started beside it, and a watcher that acts at a
// chosen moment of the copy.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/unique_handle_windows.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"

namespace molvera::e2e {

// Every problem of the run, one a line.
std::string RunProblems(const RunResult& run);

// The detail of a copy-failure box, or nullopt when the box is not one.
std::optional<std::string> CopyFailureDetailOf(const Box& box);

// The run answered Yes and then OK and failed the copy: status 1 after the
// confirmation and the copy-failure box, whose detail goes to detail.
void ExpectCopyFailed(const RunResult& run, std::string& detail);

// The run installed: status 0 after the three questions, the last one the finish.
void ExpectUpdated(const RunResult& run);

// The bytes an older release holds for a file: "viejo: <name>".
std::string OlderBytes(const std::string& name);

// An installation to update, as an older release left it: every file of
// files under dest, each with OlderBytes, so that any replacement shows.
void WriteOlderRelease(const std::string& dest, const std::map<std::string, TreeFile>& files);

// A copy of the built installer in the sandbox's downloads that carries
// archive; empty (and a failure) when it cannot be made.
std::string InstallerCarrying(const Sandbox& sandbox, const std::string& archive);

// The built installer's archive after `count` generated small files (a few
// hundred bytes each, 20 to a folder under app/node_modules/), which come
// first in the archive's order; made once per count.
const std::string& ArchiveWithModules(size_t count);
// The name of generated file i of ArchiveWithModules.
std::string ModuleName(size_t i);

// Every file under root with its bytes, none left out (temporaries and
// anything else an installer may leave included).
std::map<std::string, std::string> EveryFile(const std::string& root);

// The files of archive_files whose name under dest holds neither the older
// release's bytes nor the archive's (size and CRC-32), or is missing: a name
// that is neither version. Empty when every name is one or the other.
std::vector<std::string> NamesOfNeitherVersion(const std::string& dest,
                                               const std::map<std::string, TreeFile>& archive_files);

std::string JoinedNames(const std::vector<std::string>& names);

// The names whose bytes differ between before and after, or that only one of
// them has ("(gone)", "(new)").
std::vector<std::string> ChangedFiles(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after);

// A stand-in program of this folder started with arguments; its record
// file's lines read back. Ended by the destructor if still running.
class StandIn {
 public:
  StandIn(const std::string& program, const std::wstring& arguments, const std::string& record);
  ~StandIn();
  StandIn(const StandIn&) = delete;
  StandIn& operator=(const StandIn&) = delete;

  bool started() const { return process_.valid(); }
  // Waits until the record has a first line (the stand-in watches).
  bool WaitReady() const;
  std::vector<std::string> Lines() const;
  // The exit status once it ends within milliseconds; nullopt otherwise.
  std::optional<DWORD> Wait(DWORD milliseconds) const;

 private:
  std::string record_;
  UniqueKernelHandle process_;
};

// Watches the disk from the test while the installer copies: from the
// confirmation on (RunOptions::on_box), once `moment` holds, `act` runs once
// with the installer's process. moment is polled about every millisecond.
class AtAMomentOfTheCopy {
 public:
  AtAMomentOfTheCopy(std::function<bool()> moment, std::function<void(HANDLE)> act)
      : moment_(std::move(moment)), act_(std::move(act)) {}
  ~AtAMomentOfTheCopy() { Join(); }

  void Hook(RunOptions& options);
  void Join() {
    if (watcher_.joinable()) watcher_.join();
  }
  bool armed() const { return process_.valid(); }
  bool acted() const { return acted_; }

 private:
  void Arm();

  std::function<bool()> moment_;
  std::function<void(HANDLE)> act_;
  UniqueKernelHandle process_;
  std::thread watcher_;
  std::atomic<bool> acted_{false};
};

}  // namespace molvera::e2e

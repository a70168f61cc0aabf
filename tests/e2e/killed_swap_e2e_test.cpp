// The installer killed around the swap of 1,000 files (the user logging
// off, Task Manager, a power cut): after a backup of an old file was made
// and before its rename, after the first rename, halfway through the
// renames, and while the backups are removed after the last one. At any of
// these moments every name holds its old or its new file, a kill in the swap
// is written in the log, and the next run leaves the new version and
// nothing else.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "common/utf8.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"
#include "tests/e2e/support/tree_check.h"
#include "tests/e2e/support/update_scenario.h"

namespace molvera::e2e {
namespace {

constexpr UINT kKilledStatus = 77;

// Enough files for each moment to last a while under Wine, few enough to
// keep the runs short.
constexpr size_t kFiles = 1000;

size_t GeneratedFiles() {
  static const size_t product = ReadArchiveListing().files.size();
  return product < kFiles ? kFiles - product : 0;
}

std::string ParentOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

// Whether folder holds a file that is neither one of targets (names in the
// folder) nor a temporary: a backup of the copy's.
bool HoldsABackup(const std::string& folder, const std::set<std::wstring>& targets) {
  WIN32_FIND_DATAW data;
  HANDLE find = FindFirstFileW(Widen(folder + "\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool found = false;
  do {
    const std::wstring name = data.cFileName;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) continue;
    if (!targets.count(name) && !name.ends_with(L".nuevo")) found = true;
  } while (!found && FindNextFileW(find, &data));
  FindClose(find);
  return found;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// A temporary watched from the copy's start: seen once, then gone (its
// file renamed into place).
class Temporary {
 public:
  explicit Temporary(const std::string& target) : path_(Widen(target + ".nuevo")) {}
  bool Replaced() {
    if (Exists(path_)) {
      seen_ = true;
      return false;
    }
    return seen_;
  }

 private:
  std::wstring path_;
  bool seen_ = false;
};

// The names of the generated files' folder that holds generated file i.
std::set<std::wstring> ModuleFolderNames(size_t i, size_t modules) {
  std::set<std::wstring> names;
  const std::string folder = ModuleName(i).substr(0, ModuleName(i).find_last_of('/'));
  for (size_t k = 0; k < modules; ++k) {
    const std::string name = ModuleName(k);
    if (name.starts_with(folder + "/")) names.insert(Widen(name.substr(folder.size() + 1)));
  }
  return names;
}

enum class Moment { kAfterALink, kAfterTheFirstRename, kHalfway, kWhileBackupsAreRemoved };

struct KillCase {
  const char* label;
  Moment moment;
};

// What the watcher looks at for one case, polled about every millisecond.
class MomentWatch {
 public:
  MomentWatch(Moment moment, const std::string& dest, const std::map<std::string, TreeFile>& files) : moment_(moment) {
    const size_t modules = GeneratedFiles();
    // Backups are looked for in the first, the middle and the last folder
    // of generated files, whatever order they are removed in.
    for (size_t i : {size_t(0), modules / 2, modules - 1}) {
      folders_.push_back({ParentOf(dest + "\\" + Backslashed(ModuleName(i))), ModuleFolderNames(i, modules)});
    }
    first_.emplace_back(dest + "\\" + Backslashed(ModuleName(0)));
    half_.emplace_back(dest + "\\" + Backslashed(ModuleName(modules / 2)));
    // The product's own files come after the generated ones: once all of
    // them are in place, the swap is over.
    for (const auto& [name, file] : files) {
      if (!name.starts_with("app/node_modules/")) last_.emplace_back(dest + "\\" + Backslashed(name));
    }
  }

  bool Now() {
    switch (moment_) {
      case Moment::kAfterALink:
        return !AllReplaced(first_) && HoldsABackup(folders_[0].path, folders_[0].targets);
      case Moment::kAfterTheFirstRename:
        return AllReplaced(first_);
      case Moment::kHalfway:
        return AllReplaced(half_);
      case Moment::kWhileBackupsAreRemoved:
        if (!AllReplaced(last_)) return false;
        for (const Folder& folder : folders_) {
          if (HoldsABackup(folder.path, folder.targets)) return true;
        }
        return false;
    }
    return false;
  }

 private:
  static bool AllReplaced(std::vector<Temporary>& temporaries) {
    bool all = true;
    for (Temporary& temporary : temporaries) all = temporary.Replaced() && all;
    return all;
  }

  struct Folder {
    std::string path;
    std::set<std::wstring> targets;
  };

  Moment moment_;
  std::vector<Folder> folders_;
  std::vector<Temporary> first_, half_, last_;
};

class KilledAroundTheSwap : public testing::TestWithParam<KillCase> {};

TEST_P(KilledAroundTheSwap, LeavesEachNameOldOrNewAndTheNextRunFinishes) {
  Sandbox sandbox = NewSandbox();
  const std::string dest = sandbox.InstallDir();
  const std::string& archive = ArchiveWithModules(GeneratedFiles());
  ASSERT_FALSE(archive.empty());
  const std::map<std::string, TreeFile> files = ArchiveFiles(archive);
  ASSERT_EQ(files.size(), kFiles);
  ASSERT_NO_FATAL_FAILURE(WriteOlderRelease(dest, files));
  const std::string installer = InstallerCarrying(sandbox, archive);
  ASSERT_FALSE(installer.empty());

  auto watch = std::make_shared<MomentWatch>(GetParam().moment, dest, files);
  AtAMomentOfTheCopy kill([watch] { return watch->Now(); },
                          [](HANDLE process) {
                            TerminateProcess(process, kKilledStatus);
                            WaitForSingleObject(process, 10000);
                          });
  RunOptions options{.answers = {Answer::kYes}, .executable = installer, .exit_timeout = std::chrono::seconds(180)};
  kill.Hook(options);
  RunResult run = RunInstaller(sandbox, options);
  kill.Join();
  ASSERT_TRUE(kill.armed()) << "the installer's process was not found from its box";
  ASSERT_TRUE(kill.acted()) << "the moment never came\n" << RunProblems(run);
  EXPECT_EQ(run.exit_code, kKilledStatus);

  const std::vector<std::string> neither = NamesOfNeitherVersion(dest, files);
  EXPECT_TRUE(neither.empty()) << "names of neither version after the kill: " << JoinedNames(neither);
  size_t replaced = 0, extra = 0;
  const std::map<std::string, TreeFile> killed_tree = ListTree(dest);
  for (const auto& [name, file] : killed_tree) {
    auto expected = files.find(name);
    if (expected == files.end()) {
      ++extra;
    } else if (expected->second.size == file.size && expected->second.crc32 == file.crc32) {
      ++replaced;
    }
  }
  std::printf("killed with %zu of %zu files new, %zu other files (temporaries, backups)\n", replaced, files.size(),
              extra);
  // The swap announces itself in the log before its first rename.
  const std::string line = "Reemplazando los archivos en " + dest + "\r\n";
  const std::string log = ReadWholeFile(sandbox.LogFile()).value_or("");
  if (GetParam().moment == Moment::kAfterALink) {
    EXPECT_EQ(log.find(line), std::string::npos) << log;
  } else {
    EXPECT_NE(log.find(line), std::string::npos) << "the interrupted swap is not in the log:\n" << log;
  }

  RunResult again = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo},
                                           .executable = installer,
                                           .exit_timeout = std::chrono::seconds(180)});
  ASSERT_NO_FATAL_FAILURE(ExpectUpdated(again));
  // The new version and nothing else: no temporary, no backup.
  ExpectTreeIs(ListTree(dest), files);
  const std::string after = ReadWholeFile(sandbox.LogFile()).value_or("");
  EXPECT_NE(after.find("Archivos copiados a " + dest + "\r\n"), std::string::npos) << after;
}

INSTANTIATE_TEST_SUITE_P(InterruptedSwap, KilledAroundTheSwap,
                         testing::Values(KillCase{"AfterALinkBeforeItsRename", Moment::kAfterALink},
                                         KillCase{"AfterTheFirstRename", Moment::kAfterTheFirstRename},
                                         KillCase{"HalfwayThroughTheRenames", Moment::kHalfway},
                                         KillCase{"WhileBackupsAreRemoved", Moment::kWhileBackupsAreRemoved}),
                         [](const auto& info) { return std::string(info.param.label); });

}  // namespace
}  // namespace molvera::e2e

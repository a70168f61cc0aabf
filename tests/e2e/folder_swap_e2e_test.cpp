// "Run as administrator", and a program of the desktop's user (which may
// rename what lies in its own profile) swaps a folder of the install tree for
// a link while the copy writes into it, so that the next files would be made
// through the link with the administrator's rights. Every folder the copy
// entered is held open for the whole copy: the rename is refused, and a swap
// made behind the system's back (here from the Linux side, which Wine cannot
// refuse) stops the copy without anything landing outside the install folder.
#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>

#include "common/utf8.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"
#include "tests/e2e/support/large_archive.h"
#include "tests/e2e/support/unix_host.h"

namespace molvera::e2e {
namespace {

// Large, so that the copy stays a while in its folder; the folder has more
// entries after it.
constexpr const char* kLargeEntry = "puente/spooler.exe";
constexpr uint64_t kLargeEntrySize = 256ull << 20;

std::string Problems(const RunResult& run) {
  std::string text;
  for (const std::string& problem : run.problems) text += problem + "\n";
  return text;
}

// Waits for the large entry's temporary to be half way, then tries the swaps.
struct Swapper {
  std::string dest;
  std::string outside;
  std::thread watcher;
  std::atomic<bool> seen{false};
  // What the system answered to renaming each folder away (0: it let it).
  DWORD folder_error = 0, dest_error = 0, parent_error = 0;
  HostResult host;

  static DWORD RenameAway(const std::string& folder) {
    const std::wstring from = Widen(folder), to = Widen(folder + "-fuera");
    if (!MoveFileExW(from.c_str(), to.c_str(), 0)) return GetLastError();
    MoveFileExW(to.c_str(), from.c_str(), 0);  // put back, so that the next try means something
    return ERROR_SUCCESS;
  }

  void Arm() {
    watcher = std::thread([this] {
      const std::string temporary = dest + "\\puente\\spooler.exe.nuevo";
      const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(90);
      while (std::chrono::steady_clock::now() < until) {
        WIN32_FILE_ATTRIBUTE_DATA data{};
        if (GetFileAttributesExW(Widen(temporary).c_str(), GetFileExInfoStandard, &data) &&
            data.nFileSizeLow + (static_cast<uint64_t>(data.nFileSizeHigh) << 32) > 0) {
          seen = true;
          folder_error = RenameAway(dest + "\\puente");
          dest_error = RenameAway(dest);
          parent_error = RenameAway(ParentOf(dest));
          const std::string folder = HostPath(dest + "\\puente");
          host = RunOnHost("mv " + ShellQuote(folder) + " " + ShellQuote(folder + "-fuera") + " && ln -s " +
                           ShellQuote(HostPath(outside)) + " " + ShellQuote(folder));
          return;
        }
        Sleep(1);
      }
    });
  }

  static std::string ParentOf(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

  ~Swapper() {
    if (watcher.joinable()) watcher.join();
  }
};

TEST(FolderSwap, AFolderSwappedForALinkDuringTheCopyIsRefusedAndNothingLandsOutside) {
  Sandbox sandbox = NewSandbox();
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), sandbox.stand_ins + "\\powershell.exe"));
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), sandbox.stand_ins + "\\reg.exe"));
  const std::string outside = sandbox.root + "\\Afuera";
  ASSERT_TRUE(MakeFolders(outside));

  std::optional<std::string> archive = CarriedArchive(BuiltInstaller());
  ASSERT_TRUE(archive);
  std::optional<std::string> large = WithLargeEntry(*archive, kLargeEntry, kLargeEntrySize);
  ASSERT_TRUE(large);
  archive.reset();
  const std::string installer = sandbox.downloads + "\\InstaladorMolveraGrande.exe";
  ASSERT_TRUE(CopyInto(BuiltInstaller(), installer));
  ASSERT_EQ(ReplaceCarriedArchive(installer, *large), "");
  large.reset();

  Swapper swapper{.dest = sandbox.InstallDir(), .outside = outside};
  RunOptions options{.answers = {Answer::kYes, Answer::kOk}, .executable = installer};
  options.on_box = [](const Box& box, void* context) {
    if (box.text.starts_with("Se va a instalar")) static_cast<Swapper*>(context)->Arm();
  };
  options.on_box_context = &swapper;
  options.exit_timeout = std::chrono::milliseconds(120000);
  RunResult run = RunInstaller(sandbox, options);
  if (swapper.watcher.joinable()) swapper.watcher.join();

  ASSERT_TRUE(swapper.seen) << "the large entry was never seen being written\n" << Problems(run);
  // The system refuses to rename a folder the copy holds: the folder written
  // into, the install folder, and the install folder's parent.
  for (const auto& [name, error] : {std::pair{"puente", swapper.folder_error}, std::pair{"Molvera", swapper.dest_error},
                                    std::pair{"KALDEN", swapper.parent_error}}) {
    EXPECT_TRUE(error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED)
        << name << " was renamed away during the copy (error " << error << ")";
  }
  ASSERT_TRUE(swapper.host.finished && swapper.host.status == 0) << swapper.host.output;

  // The swap behind the system's back stops the copy with an error box.
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_EQ(run.exit_code, 1u) << Problems(run);
  ASSERT_EQ(run.boxes.size(), 2u) << Problems(run);
  const std::string& detail = run.boxes[1].text;
  std::printf("the copy stopped with: %s\n", detail.c_str());
  const std::string link_text =
      "no se puede instalar a través de " + sandbox.InstallDir() + "\\puente: es un enlace a otra carpeta";
  const std::string failed_replace = "no se pudo reemplazar " + sandbox.InstallDir() + "\\puente\\";
  EXPECT_TRUE(detail.find(link_text) != std::string::npos || detail.find(failed_replace) != std::string::npos)
      << detail;
  // Nothing the copy made lies outside.
  EXPECT_TRUE(ListTree(outside).empty());
  EXPECT_TRUE(ListFolders(outside).empty());
  RunOnHost("rm -f " + ShellQuote(HostPath(sandbox.InstallDir() + "\\puente")));
}

}  // namespace
}  // namespace molvera::e2e

// Two installers at once would work on the same ".nuevo" files. A second one
// started while the first is still asking only says so, writes nothing and
// ends well; the first then finishes as usual.
#include <gtest/gtest.h>

#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"

namespace molvera::e2e {
namespace {

const std::string kAlreadyRunning =
    "Ya hay un instalador de «Sistema Molvera» abierto.\n\nTerminá esa instalación antes de empezar otra.";

std::string Problems(const RunResult& run) {
  std::string text;
  for (const std::string& problem : run.problems) text += problem + "\n";
  return text;
}

// Every file (size and checksum) and folder under a sandbox.
struct Snapshot {
  std::map<std::string, TreeFile> files;
  std::vector<std::string> folders;
};

Snapshot Take(const std::string& root) { return {ListTree(root), ListFolders(root)}; }

void ExpectSame(const Snapshot& before, const Snapshot& after) {
  EXPECT_EQ(after.folders, before.folders);
  for (const auto& [name, file] : after.files) {
    auto old = before.files.find(name);
    if (old == before.files.end()) {
      ADD_FAILURE() << "written: " << name;
    } else if (old->second.size != file.size || old->second.crc32 != file.crc32) {
      ADD_FAILURE() << "changed: " << name;
    }
  }
  for (const auto& [name, file] : before.files) {
    if (!after.files.count(name)) ADD_FAILURE() << "removed: " << name;
  }
}

struct SecondRun {
  Sandbox sandbox;  // the first one's, started from another copy of the installer
  RunOptions options;
  bool done = false;
  Snapshot before, after;
  RunResult run;
};

TEST(SecondInstance, ASecondInstallerSaysSoWritesNothingAndEndsWell) {
  Sandbox sandbox = NewSandbox();
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), sandbox.stand_ins + "\\powershell.exe"));
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), sandbox.stand_ins + "\\reg.exe"));

  SecondRun second{.sandbox = sandbox};
  second.sandbox.downloads = sandbox.root + "\\Descargas otra vez";
  ASSERT_TRUE(MakeFolders(second.sandbox.downloads));
  ASSERT_TRUE(CopyInto(BuiltInstaller(), second.sandbox.InstallerCopy()));
  second.options.answers = {Answer::kOk};
  second.options.executable = second.sandbox.InstallerCopy();

  // While the first installer's first question is open, the second one runs.
  RunOptions first_options{.answers = {Answer::kYes, Answer::kNo, Answer::kNo}};
  first_options.on_box_context = &second;
  first_options.on_box = [](const Box&, void* context) {
    SecondRun& second = *static_cast<SecondRun*>(context);
    if (second.done) return;
    second.done = true;
    second.before = Take(second.sandbox.root);
    second.run = RunInstaller(second.sandbox, second.options);
    second.after = Take(second.sandbox.root);
  };
  RunResult first = RunInstaller(sandbox, first_options);

  ASSERT_TRUE(second.done);
  ASSERT_TRUE(second.run.exited) << Problems(second.run);
  EXPECT_TRUE(second.run.problems.empty()) << Problems(second.run);
  EXPECT_EQ(second.run.exit_code, 0u);
  ASSERT_EQ(second.run.boxes.size(), 1u);
  const Box& box = second.run.boxes[0];
  EXPECT_EQ(box.caption, kCaption);
  EXPECT_EQ(box.text, kAlreadyRunning);
  EXPECT_TRUE(box.ok && !box.yes && !box.no && !box.cancel) << Describe(box);
  EXPECT_TRUE(box.icon == "information" || box.icon == "shown") << Describe(box);
  ExpectSame(second.before, second.after);

  ASSERT_TRUE(first.exited) << Problems(first);
  EXPECT_TRUE(first.problems.empty()) << Problems(first);
  EXPECT_EQ(first.exit_code, 0u);
  EXPECT_EQ(first.boxes.size(), 3u);
  EXPECT_TRUE(Exists(sandbox.InstallDir() + "\\Molvera.exe"));
  EXPECT_TRUE(Exists(sandbox.LogFile()));
}

}  // namespace
}  // namespace molvera::e2e

// The installer started under another account than the desktop's ("Run as
// administrator" with an administrator's password): it says so before the
// confirmation. Under Wine every process runs under the same account, so the
// other account comes through the test build of the installer
// (InstaladorMolveraPrueba.exe, tests/e2e/desktop_account_for_testing.cpp);
// the shipped installer is run too, to show that it pays the variable no heed.
#include <gtest/gtest.h>

#include "common/utf8.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"

namespace molvera::e2e {
namespace {

const char kDesktopVariable[] = "MOLVERA_DESKTOP_ACCOUNT_FOR_TESTING";

std::string Problems(const RunResult& run) {
  std::string text;
  for (const std::string& problem : run.problems) text += problem + "\n";
  return text;
}

std::string ComputerName() {
  wchar_t name[MAX_COMPUTERNAME_LENGTH + 1];
  DWORD size = MAX_COMPUTERNAME_LENGTH + 1;
  return GetComputerNameW(name, &size) ? Narrow(std::wstring_view(name, size)) : "";
}

std::string UserName() {
  wchar_t name[257];
  DWORD size = 257;
  return GetUserNameW(name, &size) ? Narrow(name) : "";
}

// The desktop belongs to "ana" of this machine; the installer runs as whoever runs the tests.
std::string AnotherLocalDesktop() { return "S-1-5-21-100-200-300-1001|" + ComputerName() + "|ana"; }

std::string ExpectedQuestion() {
  const std::string own = UserName();
  return "Este instalador se abrió con la cuenta «" + own + "», que no es la de este escritorio («ana»).\n\n"
         "Si seguís, «Sistema Molvera» se instala solo para «" + own +
         "» y no va a aparecer en este escritorio. Para instalarlo acá, respondé No y abrí el instalador con doble "
         "clic, sin «Ejecutar como administrador».\n\n¿Instalar igualmente para «" + own + "»?";
}

RunOptions Options(const Sandbox& sandbox, std::vector<Answer> answers, bool test_build) {
  EXPECT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), sandbox.stand_ins + "\\powershell.exe"));
  EXPECT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), sandbox.stand_ins + "\\reg.exe"));
  RunOptions options{.answers = std::move(answers), .environment = {{kDesktopVariable, AnotherLocalDesktop()}}};
  if (test_build) {
    options.executable = sandbox.downloads + "\\InstaladorMolveraPrueba.exe";
    EXPECT_TRUE(CopyInto(WindowsPath(MOLVERA_TEST_INSTALLER_EXE), options.executable));
  }
  return options;
}

void ExpectAccountQuestion(const Box& box) {
  EXPECT_EQ(box.caption, kCaption);
  EXPECT_EQ(box.text, ExpectedQuestion());
  EXPECT_TRUE(box.IsQuestion()) << Describe(box);
  EXPECT_TRUE(box.icon == "question" || box.icon == "shown") << Describe(box);
}

TEST(DesktopAccount, NoEndsTheInstallerWritingNothing) {
  Sandbox sandbox = NewSandbox();
  RunResult run = RunInstaller(sandbox, Options(sandbox, {Answer::kNo}, /*test_build=*/true));
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 1u);
  ExpectAccountQuestion(run.boxes[0]);
  EXPECT_TRUE(ListTree(sandbox.local_app_data).empty());
  EXPECT_TRUE(ListFolders(sandbox.local_app_data).empty());
  EXPECT_FALSE(Exists(sandbox.data_dir));
  EXPECT_TRUE(ListTree(sandbox.user_profile).empty());
}

TEST(DesktopAccount, YesGoesOnToTheConfirmationAndInstalls) {
  Sandbox sandbox = NewSandbox();
  RunResult run =
      RunInstaller(sandbox, Options(sandbox, {Answer::kYes, Answer::kYes, Answer::kNo, Answer::kNo}, true));
  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 4u);
  ExpectAccountQuestion(run.boxes[0]);
  EXPECT_TRUE(run.boxes[1].text.starts_with("Se va a instalar «Sistema Molvera»")) << Describe(run.boxes[1]);
  EXPECT_EQ(ListTree(sandbox.InstallDir()).size(), ReadArchiveListing().files.size());
}

// Asked in the desktop's own account (the test build told so, and the shipped
// installer, which has no such seam, with the variable set): nothing extra.
TEST(DesktopAccount, TheSameAccountOrTheShippedInstallerAsksNothingExtra) {
  for (bool test_build : {true, false}) {
    SCOPED_TRACE(test_build ? "test build, no variable" : "shipped installer, variable set");
    Sandbox sandbox = NewSandbox(test_build ? "prueba" : "entregado");
    RunOptions options = Options(sandbox, {Answer::kYes, Answer::kNo, Answer::kNo}, test_build);
    if (test_build) options.environment = {{kDesktopVariable, std::nullopt}};
    RunResult run = RunInstaller(sandbox, options);
    ASSERT_TRUE(run.exited) << Problems(run);
    EXPECT_TRUE(run.problems.empty()) << Problems(run);
    EXPECT_EQ(run.exit_code, 0u);
    ASSERT_EQ(run.boxes.size(), 3u);
    EXPECT_TRUE(run.boxes[0].text.starts_with("Se va a instalar «Sistema Molvera»")) << Describe(run.boxes[0]);
  }
}

}  // namespace
}  // namespace molvera::e2e

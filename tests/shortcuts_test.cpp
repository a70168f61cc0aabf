#include "installer/desktop/shortcuts.h"

#include <gtest/gtest.h>

namespace molvera {
namespace {

std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string_view::npos; start = end + 1) {
    lines.emplace_back(text.substr(start, end - start));
  }
  lines.emplace_back(text.substr(start));
  return lines;
}

TEST(ShortcutScriptTest, IsTheFixedScriptOfFourShortcuts) {
  ASSERT_FALSE(kShortcutScript.empty());
  EXPECT_EQ(kShortcutScript.front(), '\n');
  EXPECT_EQ(kShortcutScript.find('"'), std::string_view::npos);
  EXPECT_EQ(kShortcutScript.find('\r'), std::string_view::npos);
  std::vector<std::string> lines = Lines(kShortcutScript);
  std::vector<std::string> expected = {
      "",
      "$ErrorActionPreference = 'Stop'",
      "$shell = New-Object -ComObject WScript.Shell",
      "function Make($folder, $name, $target, $icon, $description) {",
      "  New-Item -ItemType Directory -Force -Path $folder | Out-Null",
      "  $link = $shell.CreateShortcut((Join-Path $folder ($name + '.lnk')))",
      "  $link.TargetPath = $target",
      "  $link.WorkingDirectory = $env:MV_DEST",
      "  $link.IconLocation = $icon + ',0'",
      "  $link.Description = $description",
      "  $link.Save()",
      "}",
      "$icon = Join-Path $env:MV_DEST 'icono\\molvera.ico'",
      "$launcher = Join-Path $env:MV_DEST 'Molvera.exe'",
      "$desktop = $env:MV_DESKTOP",
      "if (-not $desktop) { $desktop = [Environment]::GetFolderPath('Desktop') }",
      "$programs = $env:MV_PROGRAMS",
      "if (-not $programs) { $programs = [Environment]::GetFolderPath('Programs') }",
      "$programs = Join-Path $programs 'KALDEN'",
      "Make $desktop $env:MV_NAME $launcher $icon 'Sistema Molvera - KALDEN'",
      "Make $programs $env:MV_NAME $launcher $icon 'Sistema Molvera - KALDEN'",
      "Make $programs 'Configurar impresora' (Join-Path $env:MV_DEST 'ConfigurarImpresora.exe') $icon 'Crea la "
      "impresora de Windows para imprimir sin Zadig'",
      "Make $programs ('Desinstalar ' + $env:MV_NAME) (Join-Path $env:MV_DEST 'Desinstalar.exe') $icon "
      "'Desinstalar Sistema Molvera'",
      ""};
  EXPECT_EQ(lines, expected);
}

TEST(ShortcutScriptTest, TheInstallFolderTravelsOnlyInTheEnvironment) {
  const std::string dest = "C:\\Users\\José Pérez\\AppData\\Local\\KALDEN\\Molvera";
  EXPECT_EQ(shortcutEnvironment(dest), (std::vector<std::string>{"MV_DEST=" + dest, "MV_NAME=Sistema Molvera"}));
  Command command = psCommand(kShortcutScript, shortcutEnvironment(dest));
  for (const std::string& argument : command.arguments) EXPECT_EQ(argument.find(dest), std::string::npos);
}

// The folders the installer asked travel in the environment too, and one it
// could not ask is given empty, so that a variable of the same name in the
// user's own environment does not choose it.
TEST(ShortcutScriptTest, TheShortcutFoldersTravelInTheEnvironmentEmptyWhenUnknown) {
  const std::string dest = "C:\\P";
  EXPECT_EQ(shortcutEnvironment(dest, {"C:\\Users\\ana\\Desktop", "C:\\Users\\ana\\Programs"}),
            (std::vector<std::string>{"MV_DEST=C:\\P", "MV_NAME=Sistema Molvera", "MV_DESKTOP=C:\\Users\\ana\\Desktop",
                                      "MV_PROGRAMS=C:\\Users\\ana\\Programs"}));
  EXPECT_EQ(shortcutEnvironment(dest, {}),
            (std::vector<std::string>{"MV_DEST=C:\\P", "MV_NAME=Sistema Molvera", "MV_DESKTOP=", "MV_PROGRAMS="}));
}

TEST(PsCommandTest, RunsPowerShellHiddenWithTheScriptAsTheLastArgument) {
  Command command = psCommand("\nWrite-Output 'x'\n", {"A=1"});
  EXPECT_EQ(command.program, "powershell.exe");
  EXPECT_EQ(command.arguments, (std::vector<std::string>{"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass",
                                                         "-Command", "\nWrite-Output 'x'\n"}));
  EXPECT_EQ(command.extra_environment, std::vector<std::string>{"A=1"});
  EXPECT_TRUE(command.working_folder.empty());
  ASSERT_TRUE(command.startup.has_value());
  EXPECT_TRUE(command.startup->hide_window);
  EXPECT_EQ(command.startup->creation_flags, 0x08000000u);
  EXPECT_EQ(command.time_limit, std::chrono::milliseconds(120000));
}

struct FailureCase {
  std::string run_error;
  std::string output;
  std::string expected;
};

class PsFailureTest : public testing::TestWithParam<FailureCase> {};

TEST_P(PsFailureTest, JoinsRunErrorAndTrimmedOutput) {
  EXPECT_EQ(psFailure(Error{GetParam().run_error}, GetParam().output).message, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PsFailureTest,
    testing::Values(FailureCase{"powershell.exe terminó con el código de salida 1", "Acceso denegado.\r\n",
                                "powershell.exe terminó con el código de salida 1: Acceso denegado."},
                    FailureCase{"no se encontró powershell.exe en ninguna carpeta del PATH", "",
                                "no se encontró powershell.exe en ninguna carpeta del PATH: "},
                    FailureCase{"e", " \t\r\n línea 1\r\nlínea 2 \r\n\r\n", "e: línea 1\r\nlínea 2"},
                    FailureCase{"e", " \r\n\t ", "e: "}, FailureCase{"e", "100% %s %d", "e: 100% %s %d"}));

}  // namespace
}  // namespace molvera

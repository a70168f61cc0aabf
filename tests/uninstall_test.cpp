#include "installer/uninstall.h"

#include <gtest/gtest.h>

#include "common/process_command_line.h"
#include "tests/support/process_command_line_reference.h"

namespace molvera {
namespace {

constexpr char kDest[] = "C:\\Users\\Ana María\\AppData\\Local\\KALDEN\\Molvera";

TEST(UninstallValuesTest, FiveValuesInOrder) {
  std::vector<UninstallValue> values = uninstallValues(kDest);
  ASSERT_EQ(values.size(), 5u);
  std::vector<std::pair<std::string, std::string>> got;
  for (const UninstallValue& value : values) got.emplace_back(value.name, value.data);
  std::string dest = kDest;
  EXPECT_EQ(got,
            (std::vector<std::pair<std::string, std::string>>{{"DisplayName", "Sistema Molvera"},
                                                              {"Publisher", "KALDEN"},
                                                              {"DisplayIcon", dest + "\\icono\\molvera.ico"},
                                                              {"UninstallString", "\"" + dest + "\\Desinstalar.exe\""},
                                                              {"InstallLocation", dest}}));
}

TEST(UninstallCommandsTest, OneHiddenRegAddPerValueWhoseQuotesSurviveTheCommandLine) {
  std::vector<Command> commands = uninstallCommands(kDest);
  std::vector<UninstallValue> values = uninstallValues(kDest);
  ASSERT_EQ(commands.size(), values.size());
  for (size_t i = 0; i < commands.size(); ++i) {
    const Command& command = commands[i];
    EXPECT_EQ(command.program, "reg.exe");
    std::vector<std::string> expected = {
        "add", "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KALDEN_Molvera",
        "/v",  values[i].name,
        "/t",  "REG_SZ",
        "/d",  values[i].data,
        "/f"};
    EXPECT_EQ(command.arguments, expected);
    ASSERT_TRUE(command.startup.has_value());
    EXPECT_TRUE(command.startup->hide_window);
    EXPECT_EQ(command.startup->creation_flags, 0x08000000u);
    EXPECT_TRUE(command.extra_environment.empty());
    EXPECT_EQ(command.time_limit, std::chrono::milliseconds(10000));
    std::string line = BuildCommandLine("C:\\windows\\system32\\reg.exe", command.arguments);
    EXPECT_EQ(testing_support::SplitArguments(line.substr(line.find("\" ") + 2)), expected);
  }
}

}  // namespace
}  // namespace molvera

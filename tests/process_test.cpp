#include "common/process.h"

#include <gtest/gtest.h>

namespace molvera {
namespace {

TEST(CommandTest, HideAndDetachInstallFreshAttributes) {
  Command command;
  EXPECT_FALSE(command.startup.has_value());
  Detach(command);
  ASSERT_TRUE(command.startup.has_value());
  EXPECT_TRUE(command.startup->hide_window);
  EXPECT_EQ(command.startup->creation_flags, 0x08000200u);
  Hide(command);  // replaces, does not add to, the Detach flags
  EXPECT_TRUE(command.startup->hide_window);
  EXPECT_EQ(command.startup->creation_flags, 0x08000000u);
  command.startup->hide_window = false;
  command.startup->creation_flags |= 0x10;
  Detach(command);
  EXPECT_TRUE(command.startup->hide_window);
  EXPECT_EQ(command.startup->creation_flags, 0x08000200u);
}

TEST(CommandTest, TimeLimitErrorReadsInSecondsOrMilliseconds) {
  using std::chrono::milliseconds;
  EXPECT_EQ(TimeLimitError("powershell.exe", milliseconds(120000)).message, "powershell.exe no terminó en 120 s");
  EXPECT_EQ(TimeLimitError("reg.exe", milliseconds(10000)).message, "reg.exe no terminó en 10 s");
  EXPECT_EQ(TimeLimitError("reg.exe", milliseconds(1500)).message, "reg.exe no terminó en 1500 ms");
}

TEST(CommandTest, ExitCodeErrorNamesProgramAndCode) {
  EXPECT_EQ(ExitCodeError("powershell.exe", 1).message, "powershell.exe terminó con el código de salida 1");
  EXPECT_EQ(ExitCodeError("reg.exe", 0xC0000005u).message, "reg.exe terminó con el código de salida 3221225477");
}

}  // namespace
}  // namespace molvera

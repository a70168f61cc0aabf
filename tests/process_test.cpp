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

TEST(CommandTest, ExitCodeErrorNamesProgramAndCode) {
  EXPECT_EQ(ExitCodeError("powershell.exe", 1).message, "powershell.exe terminó con el código de salida 1");
  EXPECT_EQ(ExitCodeError("reg.exe", 0xC0000005u).message, "reg.exe terminó con el código de salida 3221225477");
}

}  // namespace
}  // namespace molvera

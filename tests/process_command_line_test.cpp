#include "common/process_command_line.h"

#include <gtest/gtest.h>

#include "tests/support/process_command_line_reference.h"

namespace molvera {
namespace {

using testing_support::GeneratedArguments;
using testing_support::SplitArguments;

struct QuoteCase {
  std::string argument;
  std::string quoted;
};

class QuoteArgumentTest : public testing::TestWithParam<QuoteCase> {};

TEST_P(QuoteArgumentTest, QuotesAndRoundTrips) {
  EXPECT_EQ(QuoteArgument(GetParam().argument), GetParam().quoted);
  EXPECT_EQ(SplitArguments(GetParam().quoted), std::vector<std::string>{GetParam().argument});
}

INSTANTIATE_TEST_SUITE_P(
    Table, QuoteArgumentTest,
    testing::Values(QuoteCase{"plain", "plain"}, QuoteCase{"", "\"\""}, QuoteCase{"a b", "\"a b\""},
                    QuoteCase{"a\tb", "\"a\tb\""}, QuoteCase{"a\"b", "a\\\"b"}, QuoteCase{"\"", "\\\""},
                    QuoteCase{"say \"hi\"", "\"say \\\"hi\\\"\""},
                    // Backslashes are doubled only before a quote.
                    QuoteCase{"C:\\dir\\file", "C:\\dir\\file"}, QuoteCase{"C:\\dir\\", "C:\\dir\\"},
                    QuoteCase{"C:\\my dir\\", "\"C:\\my dir\\\\\""}, QuoteCase{"a\\\"b", "a\\\\\\\"b"},
                    QuoteCase{"a\\\\\"b", "a\\\\\\\\\\\"b"}, QuoteCase{"\\\\server\\share", "\\\\server\\share"},
                    QuoteCase{"x \\\\", "\"x \\\\\\\\\""},
                    // Line breaks are written as they are, inside quotes.
                    QuoteCase{"one\ntwo", "\"one\ntwo\""}, QuoteCase{"a\r\nb c", "\"a\r\nb c\""},
                    QuoteCase{"\v", "\"\v\""}, QuoteCase{"Begoña", "Begoña"},
                    QuoteCase{"\"C:\\Archivos de programa\\Desinstalar.exe\"",
                              "\"\\\"C:\\Archivos de programa\\Desinstalar.exe\\\"\""}));

TEST(BuildCommandLineTest, QuotesTheProgramAndJoinsArgumentsWithSpaces) {
  EXPECT_EQ(BuildCommandLine("C:\\Windows\\system32\\reg.exe", {"add", "a b", "", "/f"}),
            "\"C:\\Windows\\system32\\reg.exe\" add \"a b\" \"\" /f");
  EXPECT_EQ(BuildCommandLine("C:\\x.exe", {}), "\"C:\\x.exe\"");
}

TEST(BuildCommandLineTest, GeneratedArgumentsSurviveTheRoundTrip) {
  std::vector<std::string> arguments = GeneratedArguments(20261216, 5000, 12);
  std::string line;
  for (const std::string& argument : arguments) line += QuoteArgument(argument) + " ";
  std::vector<std::string> split = SplitArguments(line);
  ASSERT_EQ(split.size(), arguments.size());
  for (size_t i = 0; i < arguments.size(); ++i) ASSERT_EQ(split[i], arguments[i]) << "argument " << i;
}

}  // namespace
}  // namespace molvera

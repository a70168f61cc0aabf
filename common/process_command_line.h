// The Windows command line of a child: its arguments quoted so that
// CommandLineToArgvW (and the C runtime's parser, which agrees on everything
// this writes) gives each one back unchanged.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace molvera {

// One argument as it appears on a command line. It is enclosed in double
// quotes when it is empty or holds a space, tab, line feed or vertical tab;
// an embedded double quote becomes \" and the backslashes right before a
// double quote (the closing one included) are doubled. Every other character,
// line breaks and backslashes elsewhere among them, is written unchanged.
std::string QuoteArgument(std::string_view argument);

// The full command line: the program path in double quotes (a Windows path
// cannot hold one, and the first word follows simpler rules), then every
// argument quoted, separated by single spaces.
std::string BuildCommandLine(std::string_view program_path, const std::vector<std::string>& arguments);

}  // namespace molvera

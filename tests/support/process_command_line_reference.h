// A plain reading of the rules CommandLineToArgvW and the C runtime apply to
// the arguments after the program name, to check quoting on any platform
// (the Windows tests check against the real function as well).
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace molvera::testing_support {

// Splits the arguments part of a command line (everything after the program).
std::vector<std::string> SplitArguments(std::string_view line);

// Random arguments over the characters that matter to quoting, lengths 0 to
// max_length, deterministic for a seed.
std::vector<std::string> GeneratedArguments(unsigned seed, size_t count, size_t max_length);

}  // namespace molvera::testing_support

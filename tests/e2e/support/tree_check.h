// Comparing an installed tree with what it should hold, as test expectations.
#pragma once

#include <map>
#include <string>

#include "tests/e2e/support/files.h"

namespace molvera::e2e {

// tree holds exactly the files of expected, each with its size and CRC-32;
// every missing, damaged or unexpected file is a failure of its own.
void ExpectTreeIs(const std::map<std::string, TreeFile>& tree, const std::map<std::string, TreeFile>& expected);

}  // namespace molvera::e2e

// Comparing an installed tree with what it should hold, as test expectations.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "tests/e2e/support/files.h"

namespace molvera::e2e {

// tree holds exactly the files of expected, each with its size and CRC-32;
// every missing, damaged or unexpected file is a failure of its own.
void ExpectTreeIs(const std::map<std::string, TreeFile>& tree, const std::map<std::string, TreeFile>& expected);

// The files of tree that still carry the temporary suffix ".nuevo".
std::vector<std::string> Leftovers(const std::map<std::string, TreeFile>& tree);

// What an archive puts in the tree, from its central directory; nothing for
// an archive that cannot be read.
std::map<std::string, TreeFile> ArchiveFiles(const std::string& archive);

// An entry's name with Windows separators.
std::string Backslashed(std::string name);
// A path below the tree as ListTree names it: "/" between its parts.
std::string Slashed(std::string name);

}  // namespace molvera::e2e

#include "tests/e2e/support/tree_check.h"

#include <gtest/gtest.h>

namespace molvera::e2e {

void ExpectTreeIs(const std::map<std::string, TreeFile>& tree, const std::map<std::string, TreeFile>& expected) {
  EXPECT_EQ(tree.size(), expected.size());
  for (const auto& [name, file] : expected) {
    auto it = tree.find(name);
    if (it == tree.end()) {
      ADD_FAILURE() << "missing: " << name;
      continue;
    }
    EXPECT_EQ(it->second.size, file.size) << name;
    EXPECT_EQ(it->second.crc32, file.crc32) << name;
  }
  for (const auto& [name, file] : tree) EXPECT_TRUE(expected.count(name)) << "unexpected: " << name;
}

}  // namespace molvera::e2e

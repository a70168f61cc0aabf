#include "tests/e2e/support/tree_check.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include "installer/archive/zip_reader.h"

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

std::vector<std::string> Leftovers(const std::map<std::string, TreeFile>& tree) {
  std::vector<std::string> found;
  for (const auto& [name, file] : tree) {
    if (name.ends_with(".nuevo")) found.push_back(name);
  }
  return found;
}

std::map<std::string, TreeFile> ArchiveFiles(const std::string& archive) {
  std::map<std::string, TreeFile> files;
  Result<ZipArchive> zip = ZipArchive::Open({reinterpret_cast<const uint8_t*>(archive.data()), archive.size()});
  if (!zip) return files;
  for (const ZipEntry& entry : zip->entries()) {
    if (!entry.is_directory) files[entry.name] = TreeFile{entry.uncompressed_size, entry.crc32};
  }
  return files;
}

std::string Backslashed(std::string name) {
  std::replace(name.begin(), name.end(), '/', '\\');
  return name;
}

std::string Slashed(std::string name) {
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

}  // namespace molvera::e2e

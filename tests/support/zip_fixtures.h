// The archives made by tests/fixtures/make_archives.py before the unit tests
// run, found through MOLVERA_ZIP_FIXTURES.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace molvera::testing_support {

struct ManifestEntry {
  std::string name;
  uint64_t size = 0;
  uint32_t crc32 = 0;
  bool is_directory = false;
};

// The fixture folder, or "" when the variable is unset.
std::string ZipFixturesDir();
// The bytes of a fixture archive; nullopt if it is missing.
std::optional<std::vector<uint8_t>> ReadFixture(const std::string& name);
// Its manifest: the entries as Python's zipfile lists them.
std::vector<ManifestEntry> ReadManifest(const std::string& name);

}  // namespace molvera::testing_support

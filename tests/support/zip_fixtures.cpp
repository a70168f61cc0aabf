/*
 * Finds the fixture archives through the MOLVERA_ZIP_FIXTURES environment variable and reads
 * either an archive's bytes or its manifest. ReadFixture answers nullopt when the variable is
 * unset or the file is absent, while ReadManifest reads the manifest path without checking that it
 * exists.
 */
#include "tests/support/zip_fixtures.h"

#include <cstdlib>
#include <sstream>

#include "common/path.h"
#include "tests/support/temp_dir.h"

namespace molvera::testing_support {

std::string ZipFixturesDir() {
  const char* dir = std::getenv("MOLVERA_ZIP_FIXTURES");
  return dir ? dir : "";
}

std::optional<std::vector<uint8_t>> ReadFixture(const std::string& name) {
  std::string dir = ZipFixturesDir();
  // An unset variable stops here, before JoinPath could build a path relative to the working
  // folder.
  if (dir.empty()) return std::nullopt;
  std::string path = JoinPath({dir, name});
  if (!Exists(path)) return std::nullopt;
  std::string bytes = ReadWholeFile(path);
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

std::vector<ManifestEntry> ReadManifest(const std::string& name) {
  std::vector<ManifestEntry> entries;
  std::istringstream in(ReadWholeFile(JoinPath({ZipFixturesDir(), name + ".manifest"})));
  std::string line;
  // Each line needs name, size, CRC and kind, separated by tabs, with decimal numbers; kind "D"
  // marks a directory and any other kind a file.
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    ManifestEntry entry;
    std::string size, crc, kind;
    std::getline(fields, entry.name, '\t');
    std::getline(fields, size, '\t');
    std::getline(fields, crc, '\t');
    std::getline(fields, kind, '\t');
    entry.size = std::stoull(size);
    entry.crc32 = static_cast<uint32_t>(std::stoull(crc));
    entry.is_directory = kind == "D";
    entries.push_back(entry);
  }
  return entries;
}

}  // namespace molvera::testing_support

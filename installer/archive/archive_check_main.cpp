// molvera_archive_check [--as NAME] [--] PROGRAM_ARCHIVE.zip: the packagers'
// check of a program archive (archive_check.h), built for the machine that
// builds the installer. Prints one line per problem ("name": problem) and the
// closing line "refused: N problems in NAME", and exits 2; or its warnings and
// the closing line "accepted: NAME: ...", and exits 0. NAME names the archive
// in the lines instead of its path (the build checks its own copy of the
// packager's archive); "--" ends the options, for a name that starts with "-".
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "installer/archive/archive_check.h"

namespace {

constexpr int kRefused = 2;

unsigned long long Bytes(uint64_t value) { return static_cast<unsigned long long>(value); }

// Refused: one line per problem, then the closing line.
int Refuse(const std::string& archive, const std::vector<molvera::ArchiveProblem>& problems) {
  for (const molvera::ArchiveProblem& problem : problems) {
    const std::string name = problem.entry.empty() ? archive : "\"" + problem.entry + "\"";
    std::printf("%s: %s\n", name.c_str(), problem.problem.c_str());
  }
  std::printf("refused: %zu %s in %s\n", problems.size(), problems.size() == 1 ? "problem" : "problems",
              archive.c_str());
  return kRefused;
}

// The whole file, or the system's reason why it cannot be read.
bool ReadWhole(const char* path, std::vector<uint8_t>& bytes, std::string& reason) {
  std::FILE* file = std::fopen(path, "rb");
  if (!file) {
    reason = std::strerror(errno);
    return false;
  }
  uint8_t buffer[1 << 16];
  size_t read = 0;
  while ((read = std::fread(buffer, 1, sizeof buffer, file)) > 0) bytes.insert(bytes.end(), buffer, buffer + read);
  const bool failed = std::ferror(file) != 0;
  if (failed) reason = std::strerror(errno);
  std::fclose(file);
  return !failed;
}

}  // namespace

int main(int argc, char** argv) {
  std::string shown;
  std::vector<std::string> archives;
  bool options = true;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    if (options && argument == "--") {
      options = false;
    } else if (options && argument == "--as" && i + 1 < argc) {
      shown = argv[++i];
    } else {
      archives.push_back(argument);
    }
  }
  if (archives.empty()) {
    std::fprintf(stderr, "usage: %s [--as NAME] [--] PROGRAM_ARCHIVE.zip\n",
                 argc > 0 ? argv[0] : "molvera_archive_check");
    return kRefused;
  }
  if (archives.size() > 1) {
    std::string given;
    for (const std::string& archive : archives) given += (given.empty() ? "" : ", ") + archive;
    std::printf("one archive is checked at a time, and %zu were given (%s); check each on its own\n",
                archives.size(), given.c_str());
    return kRefused;
  }
  const std::string path = archives.front();
  if (shown.empty()) shown = path;

  std::error_code error;
  const std::filesystem::file_status status = std::filesystem::status(path, error);
  if (status.type() == std::filesystem::file_type::not_found) return Refuse(shown, {{"", "no such file"}});
  if (status.type() == std::filesystem::file_type::directory) {
    return Refuse(shown, {{"", molvera::FolderGiven(path)}});
  }
  if (!error && status.type() != std::filesystem::file_type::regular) {
    return Refuse(shown, {{"", "is not a file (a device, a pipe or a socket), not a ZIP archive"}});
  }
  std::vector<uint8_t> bytes;
  std::string reason;
  if (error) return Refuse(shown, {{"", "cannot be read: " + error.message()}});
  if (!ReadWhole(path.c_str(), bytes, reason)) return Refuse(shown, {{"", "cannot be read: " + reason}});

  const molvera::ArchiveReport report = molvera::CheckArchive(bytes);
  if (!report.problems.empty()) return Refuse(shown, report.problems);
  for (const molvera::ArchiveProblem& warning : report.warnings) {
    std::printf("\"%s\": warning: %s\n", warning.entry.c_str(), warning.problem.c_str());
  }

  // The archive's size in the build's summary's terms ("archive N bytes").
  const molvera::ArchiveSummary& summary = report.summary;
  std::printf("accepted: %s: archive %llu bytes, %llu entries (%llu files), %llu bytes packed, %llu bytes unpacked, "
              "largest %s (%llu bytes)\n",
              shown.c_str(), Bytes(bytes.size()), Bytes(summary.entries), Bytes(summary.files),
              Bytes(summary.packed_size), Bytes(summary.unpacked_size), summary.largest_file.c_str(),
              Bytes(summary.largest_size));
  return 0;
}

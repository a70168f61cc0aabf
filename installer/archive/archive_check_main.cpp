// molvera_archive_check [--as NAME] PROGRAM_ARCHIVE.zip: the packagers' check
// of a program archive (archive_check.h), built for the machine that builds
// the installer. Prints one line per problem ("name": problem) and a closing
// line, and exits 2; or its warnings and a summary, and exits 0. NAME names
// the archive in the lines instead of its path (the build checks its own copy
// of the packager's archive).
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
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
  std::printf("refused: %zu %s in %s; no installer was built\n", problems.size(),
              problems.size() == 1 ? "problem" : "problems", archive.c_str());
  return kRefused;
}

}  // namespace

int main(int argc, char** argv) {
  std::string shown;
  int first = 1;
  if (argc == 4 && std::strcmp(argv[1], "--as") == 0) {
    shown = argv[2];
    first = 3;
  }
  if (argc != first + 1) {
    std::fprintf(stderr, "usage: %s [--as NAME] PROGRAM_ARCHIVE.zip\n", argc > 0 ? argv[0] : "molvera_archive_check");
    return kRefused;
  }
  const char* path = argv[first];
  if (shown.empty()) shown = path;
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return Refuse(shown, {{"", "cannot be read: not a file"}});
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  if (!in || !in.seekg(0) || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    return Refuse(shown, {{"", "cannot be read"}});
  }

  const molvera::ArchiveReport report = molvera::CheckArchive(bytes);
  if (!report.problems.empty()) return Refuse(shown, report.problems);
  for (const molvera::ArchiveProblem& warning : report.warnings) {
    std::printf("\"%s\": warning: %s\n", warning.entry.c_str(), warning.problem.c_str());
  }

  // The archive's size in the build's summary's terms ("archive N bytes").
  const molvera::ArchiveSummary& summary = report.summary;
  std::printf("%s: archive %llu bytes, %llu entries (%llu files), %llu bytes packed, %llu bytes unpacked, "
              "largest %s (%llu bytes)\n",
              shown.c_str(), Bytes(bytes.size()), Bytes(summary.entries), Bytes(summary.files),
              Bytes(summary.packed_size), Bytes(summary.unpacked_size), summary.largest_file.c_str(),
              Bytes(summary.largest_size));
  return 0;
}

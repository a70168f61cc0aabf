// molvera_archive_check PROGRAM_ARCHIVE.zip: the packagers' check of a program
// archive (archive_check.h), built for the machine that builds the installer.
// Prints one line per problem ("name: problem") and exits 2, or a summary and
// exits 0.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <vector>

#include "installer/archive_check.h"

namespace {

constexpr int kRefused = 2;

unsigned long long Bytes(uint64_t value) { return static_cast<unsigned long long>(value); }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PROGRAM_ARCHIVE.zip\n", argc > 0 ? argv[0] : "molvera_archive_check");
    return kRefused;
  }
  const char* path = argv[1];
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) {
    std::printf("%s: cannot be read: not a file\n", path);
    return kRefused;
  }
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  std::vector<uint8_t> bytes(in ? static_cast<size_t>(in.tellg()) : 0);
  if (!in || !in.seekg(0) || !in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()))) {
    std::printf("%s: cannot be read\n", path);
    return kRefused;
  }

  const molvera::ArchiveReport report = molvera::CheckArchive(bytes);
  for (const molvera::ArchiveProblem& problem : report.problems) {
    std::printf("%s: %s\n", problem.entry.empty() ? path : problem.entry.c_str(), problem.problem.c_str());
  }
  if (!report.problems.empty()) return kRefused;

  const molvera::ArchiveSummary& summary = report.summary;
  std::printf("%s: %llu entries (%llu files), %llu bytes packed, %llu bytes unpacked, largest %s (%llu bytes)\n",
              path, Bytes(summary.entries), Bytes(summary.files), Bytes(summary.packed_size),
              Bytes(summary.unpacked_size), summary.largest_file.c_str(), Bytes(summary.largest_size));
  return 0;
}

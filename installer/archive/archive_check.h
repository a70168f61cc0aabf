// The check a program archive passes before the build embeds it: what the
// installer would refuse, or what would go wrong, on a user's PC, found with
// the installer's own reader and path guard, every entry unpacked and verified.
// All problems are reported, not just the first.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace molvera {

// A problem, or a warning, about one entry or the archive.
struct ArchiveProblem {
  // The entry's name as shownName gives it; "" for the archive as a whole.
  std::string entry;
  std::string problem;  // one line, through shownName too
};

struct ArchiveSummary {
  uint64_t entries = 0;
  uint64_t files = 0;  // entries that are not folders
  uint64_t packed_size = 0;  // of the files' data, as stored
  uint64_t unpacked_size = 0;
  std::string largest_file;  // the most data unpacked; the first such file
  uint64_t largest_size = 0;
};

struct ArchiveReport {
  std::vector<ArchiveProblem> problems;  // none: fit to embed
  // What the installer does, but perhaps not what the packager meant: a name
  // that starts with a separator, which the installer drops.
  std::vector<ArchiveProblem> warnings;
  ArchiveSummary summary;
};

// The install-tree paths the installer relies on (launcher, printer-setup
// tool, uninstaller, icon): each must be a file of the archive.
inline constexpr const char* kInstallTreeFiles[] = {"Molvera.exe", "ConfigurarImpresora.exe", "Desinstalar.exe",
                                                    "icono/molvera.ico"};

ArchiveReport CheckArchive(std::span<const uint8_t> archive);

// The problem of a folder given where the archive was expected, with the
// command that zips its contents into an archive beside it.
std::string FolderGiven(std::string_view folder);

}  // namespace molvera

#include "installer/archive_check.h"

#include <string>
#include <string_view>
#include <vector>

#include "installer/entry_names.h"
#include "installer/extract.h"
#include "installer/shown_name.h"
#include "installer/zip_reader.h"

namespace molvera {
namespace {

class Checker {
 public:
  explicit Checker(ArchiveReport& report) : report_(report) {}

  void Check(const ZipArchive& archive) {
    for (const ZipEntry& entry : archive.entries()) {
      Count(entry);
      if (Result<std::string> place = entryPlace(entry); !place) {
        std::string problem = "refused by the installer's path guard: " + place.error().message;
        if (!entry.name_is_utf8) {
          problem +=
              " (the name is not UTF-8 and no Unicode Path field gives it: a code page's, as Windows' compressed "
              "folders store them; pack with a tool that writes UTF-8)";
        }
        Problem(entry.name, problem);
      }
      if (!entry.is_directory) Unpack(archive, entry);
    }
    // The installer's own pre-pass: it refuses such an archive before writing anything.
    const EntryPlaces places(archive.entries());
    for (const PlaceConflict& conflict : places.conflicts()) Conflict(conflict);
    CheckInstallTree(places);
  }

 private:
  // Every line goes through the one escaper of names: what the installer's
  // messages already show passes unchanged.
  void Problem(const std::string& name, std::string_view text) {
    report_.problems.push_back({shownName(name), shownName(text)});
  }

  void Count(const ZipEntry& entry) {
    ArchiveSummary& summary = report_.summary;
    ++summary.entries;
    if (entry.is_directory) return;
    ++summary.files;
    summary.packed_size += entry.compressed_size;
    summary.unpacked_size += entry.uncompressed_size;
    if (summary.largest_file.empty() || entry.uncompressed_size > summary.largest_size) {
      summary.largest_file = shownName(entry.name);
      summary.largest_size = entry.uncompressed_size;
    }
  }

  // The installer refuses such an archive before it copies anything.
  void Conflict(const PlaceConflict& conflict) {
    const std::string& name = conflict.entry->name;
    const std::string& other = conflict.other->name;
    const std::string refused = "; the installer refuses the archive before copying anything";
    switch (conflict.kind) {
      case PlaceConflict::Kind::kSamePath:
        if (name == other) {
          Problem(name, "appears more than once in the archive" + refused);
        } else {
          Problem(name, "is the same path on Windows as \"" + other + "\" (letter case does not count there)" + refused);
        }
        return;
      case PlaceConflict::Kind::kTemporary:
        Problem(name, "lies at or inside \"" + other + kTemporarySuffix + "\", the temporary name \"" + other +
                          "\" is written under" + refused);
        return;
      case PlaceConflict::Kind::kFileInTheWay:
        Problem(name, "is a file, but \"" + other + "\" needs a folder of that name" + refused);
        return;
    }
  }

  // Unpacks the whole entry through the reader's stream, which verifies its
  // size and CRC-32 at the end.
  void Unpack(const ZipArchive& archive, const ZipEntry& entry) {
    Result<ZipEntryStream> stream = archive.OpenEntry(entry);
    if (!stream) {
      Problem(entry.name, "cannot be unpacked: " + stream.error().message);
      return;
    }
    buffer_.resize(kCopyBufferSize);
    for (;;) {
      Result<size_t> read = stream->Read(buffer_.data(), buffer_.size());
      if (!read) {
        Problem(entry.name, "damaged data: " + read.error().message);
        return;
      }
      if (*read == 0) return;
    }
  }

  void CheckInstallTree(const EntryPlaces& places) {
    for (const char* path : kInstallTreeFiles) {
      const ZipEntry* found = places.EntryAt(path);
      if (found && !found->is_directory) continue;
      if (found || places.HasEntriesInside(path)) {
        Problem(path, "is a folder in the archive; the installer needs this file of the install tree");
      } else {
        Problem(path, "is missing; the installer needs this file of the install tree");
      }
    }
  }

  ArchiveReport& report_;
  std::vector<uint8_t> buffer_;
};

}  // namespace

ArchiveReport CheckArchive(std::span<const uint8_t> bytes) {
  ArchiveReport report;
  Result<ZipArchive> archive = ZipArchive::Open(bytes);
  if (!archive) {
    report.problems.push_back({"", "cannot be read: " + shownName(archive.error().message)});
    return report;
  }
  Checker(report).Check(*archive);
  return report;
}

}  // namespace molvera

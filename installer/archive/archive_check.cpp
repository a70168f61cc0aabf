#include "installer/archive/archive_check.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "installer/archive/entry_names.h"
#include "installer/archive/name_case.h"
#include "installer/archive/shown_name.h"
#include "installer/archive/zip_reader.h"

namespace molvera {
namespace {

// The check only reads each entry through: any buffer will do, and this one
// matches the copy's, so the inflate is driven the same way.
constexpr size_t kUnpackBufferSize = 256 * 1024;

// Appended, not "\"" + text: g++ 12 misreads that insertion as an overlapping copy (-Wrestrict).
std::string Quoted(std::string_view text) {
  std::string quoted(1, '"');
  quoted.append(text);
  quoted += '"';
  return quoted;
}

// The check's own words for the rule of the installer's path guard that a
// name breaks (entryNameRefusal decides, for both).
std::string Reason(const NameRefusal& refusal) {
  using Rule = NameRefusal::Rule;
  const std::string part = Quoted(refusal.part);
  switch (refusal.rule) {
    case Rule::kNotUtf8:
      return "the name is not UTF-8 and no Unicode Path field gives it (a code page's, as Windows' compressed "
             "folders store them); pack with a tool that writes UTF-8";
    case Rule::kUnreadableCharacter:
      return "the name holds U+FFFD, the mark a tool leaves where it could not read a character";
    case Rule::kSymbolicLink:
      return "it is stored as a symbolic link (Unix mode S_IFLNK, as zip -y stores links): the installer would "
             "write the link's target path as the file's content; pack the file it points to instead (zip without "
             "-y, 7z -l, bsdtar -L)";
    case Rule::kDrivePrefix:
      return "it starts with the drive " + part + ": names in the archive are paths inside the install folder";
    case Rule::kClimbsOut:
      return "its \"..\" climbs out of the install folder";
    case Rule::kInstallFolderItself:
      return "it names the install folder itself (\"./\" is what bsdtar -cf x.zip . writes first): from inside "
             "the product's folder, pack with zip -r ../programa.zip . or the README's bsdtar line, which leaves "
             "\"./\" out";
    case Rule::kTrailingDotOrSpace:
      return part + (refusal.detail == "." ? " ends in a dot" : " ends in a space") +
             ", which Windows drops from names: Explorer and ordinary programs could neither open nor delete it";
    case Rule::kControlCharacter:
      return part + " holds a control character, which Windows forbids in names";
    case Rule::kForbiddenCharacter:
      return part + " holds " + Quoted(refusal.detail) + ", which Windows forbids in names" +
             (refusal.detail == ":" ? " (it would open an alternate data stream)" : "");
    case Rule::kDeviceName:
      return part + " is the device name " + refusal.detail +
             " for Windows (with any extension, in any letter case), never a file";
    case Rule::kNameTooLong:
      return part + " is " + std::to_string(refusal.units) + " UTF-16 units long; NTFS keeps at most " +
             std::to_string(kMaxNameUnits) + " in one name";
    case Rule::kNoRoomForTemporary:
      return part + " is " + std::to_string(refusal.units) + " UTF-16 units long; the file is written under its name "
             "plus \"" + kTemporarySuffix + "\" first, which must fit in " + std::to_string(kMaxNameUnits) +
             ", so a file's name may have " + std::to_string(kMaxNameUnits - std::string_view(kTemporarySuffix).size()) +
             " at most";
  }
  return "";
}

// A word as a POSIX shell reads it back.
std::string ShellWord(std::string_view word) {
  if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-+") ==
                           std::string_view::npos) {
    return std::string(word);
  }
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

class Checker {
 public:
  explicit Checker(ArchiveReport& report) : report_(report) {}

  void Check(const ZipArchive& archive) {
    // The figure the installer's uninstall entry shows, from the same sum.
    report_.summary.unpacked_size = UnpackedFileSize(archive.entries());
    for (const ZipEntry& entry : archive.entries()) {
      Count(entry);
      if (std::optional<NameRefusal> refusal = entryNameRefusal(entry)) {
        Result<std::string> guarded = entryPlace(entry);
        Problem(entry.name, "refused: " + Reason(*refusal) + "; the installer's message: " +
                                Quoted(guarded ? std::string() : guarded.error().message));
      } else if (Result<std::string> place = entryPlace(entry)) {
        Placed(entry, *place);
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

  // A name that starts with separators lands inside the install folder all
  // the same; the packager may have meant another place. Notes whether every
  // entry lies under one top folder.
  void Placed(const ZipEntry& entry, const std::string& place) {
    const size_t lead = entry.name.find_first_not_of("/\\");
    if (lead != 0 && lead != std::string::npos) {
      report_.warnings.push_back(
          {shownName(entry.name),
           shownName("starts with " + Quoted(entry.name.substr(0, lead)) +
                     ", which the installer drops: it lands at " + Quoted(place) + " inside the install folder")});
    }
    const size_t separator = place.find('\\');
    if (separator == std::string::npos && !entry.is_directory) {
      one_top_folder_ = false;  // a file at the top
      return;
    }
    const std::string top = place.substr(0, separator);
    if (top_folder_.empty()) {
      top_folder_ = top;
    } else if (WindowsNameKey(top) != WindowsNameKey(top_folder_)) {
      one_top_folder_ = false;
    }
  }

  void Count(const ZipEntry& entry) {
    ArchiveSummary& summary = report_.summary;
    ++summary.entries;
    if (entry.is_directory) return;
    ++summary.files;
    summary.packed_size += entry.compressed_size;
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
    buffer_.resize(kUnpackBufferSize);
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
    bool under_top_folder = false;
    for (const char* path : kInstallTreeFiles) {
      const ZipEntry* found = places.EntryAt(path);
      if (found && !found->is_directory) continue;
      if (found || places.HasEntriesInside(path)) {
        Problem(path, "is a folder in the archive; the installer needs this file of the install tree");
        continue;
      }
      const ZipEntry* below = one_top_folder_ && !top_folder_.empty() ? places.EntryAt(top_folder_ + "/" + path)
                                                                     : nullptr;
      if (below && !below->is_directory) {
        Problem(path, "is missing at the top of the archive, but lies in its one top folder, as " + Quoted(below->name) +
                          "; the installer needs this file of the install tree at the top");
        under_top_folder = true;
      } else {
        Problem(path, "is missing; the installer needs this file of the install tree");
      }
    }
    if (under_top_folder) {
      Problem("", "everything lies in one folder, " + Quoted(top_folder_) +
                      ": the folder was packed instead of its contents; pack its contents, as in: cd " +
                      ShellWord(top_folder_) + " && zip -r ../programa.zip .");
    }
  }

  ArchiveReport& report_;
  std::vector<uint8_t> buffer_;
  std::string top_folder_;  // the first entry's top folder, if it has one
  bool one_top_folder_ = true;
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

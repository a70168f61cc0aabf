#include "installer/archive/archive_check.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/utf8.h"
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

// Info-ZIP's zip 3.0 on a Unix host writes this "version made by"; 7-Zip and
// bsdtar write others, and so do many more writers.
constexpr uint16_t kMadeByInfoZip30 = 0x031E;

// The folder an installed path lies in, on a usual profile: a 20-character
// user name. Paths longer than kMaxUsualPath (MAX_PATH less its terminating
// null) are more than Explorer and many programs can open.
constexpr std::string_view kUsualInstallFolder = "C:\\Users\\12345678901234567890\\AppData\\Local\\KALDEN\\Molvera\\";
constexpr size_t kMaxUsualPath = 259;

// The check's own words for the rule of the installer's path guard that a
// name breaks (entryNameRefusal decides, for both).
std::string Reason(const NameRefusal& refusal, const ZipEntry& entry) {
  using Rule = NameRefusal::Rule;
  const std::string part = Quoted(refusal.part);
  switch (refusal.rule) {
    case Rule::kNotUtf8:
      return "the name is not UTF-8 and no Unicode Path field gives it (a code page's, as Windows' compressed "
             "folders store them); pack with a tool that writes UTF-8";
    case Rule::kUnreadableCharacter:
      return "the name holds U+FFFD, the mark a tool leaves where it could not read a character";
    case Rule::kSymbolicLink:
      // The writer is named only where the entry shows which it was.
      if (entry.made_by == kMadeByInfoZip30) {
        return "it is stored as a symbolic link (Unix mode S_IFLNK, as zip -y stores links): the installer would "
               "write the link's target path as the file's content; pack the file it points to instead (zip without "
               "-y)";
      }
      return "it is stored as a symbolic link (Unix mode S_IFLNK): the installer would write the link's target path "
             "as the file's content; pack the file it points to instead (zip without -y, 7z -l, bsdtar -L)";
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
  if (!word.empty() && word.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789._-+/") ==
                           std::string_view::npos) {
    return std::string(word);
  }
  std::string quoted = "'";
  for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

bool StartsWith(std::span<const uint8_t> bytes, size_t at, std::string_view magic) {
  return bytes.size() >= at + magic.size() && std::equal(magic.begin(), magic.end(), bytes.begin() + at,
                                                         [](char a, uint8_t b) { return static_cast<uint8_t>(a) == b; });
}

// A file the reader cannot open, which holds no ZIP signature at all: in words,
// with what its first bytes make it look like. nullopt for a damaged ZIP
// archive, whose reader's message says what is wrong.
std::optional<std::string> NotZipArchive(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return "is empty (0 bytes), not a ZIP archive";
  struct Kind {
    size_t at;
    std::string_view magic;
    const char* looks_like;
  };
  static constexpr Kind kKinds[] = {
      {0, "\x1F\x8B", "a gzip-compressed file (as a .tar.gz or .tgz is)"},
      {257, "ustar", "a tar archive"},
      {0, "7z\xBC\xAF\x27\x1C", "a 7z archive"},
      {0, "Rar!\x1A\x07", "a RAR archive"},
      {0, "\xFD" "7zXZ", "an xz-compressed file (as a .tar.xz is)"},
      {0, "BZh", "a bzip2-compressed file (as a .tar.bz2 is)"},
  };
  const std::string pack = "; the installer carries a ZIP archive: pack the product's folder with zip, 7z a -tzip or "
                           "bsdtar --format zip (the README's \"How to zip the product\")";
  for (const Kind& kind : kKinds) {
    if (StartsWith(bytes, kind.at, kind.magic)) {
      return std::string("is not a ZIP archive: by its first bytes it is ") + kind.looks_like + pack;
    }
  }
  // A ZIP's records start "PK"; a self-extracting one has its end record further on.
  constexpr std::string_view kEndRecord = "PK\x05\x06";
  if (StartsWith(bytes, 0, "PK")) return std::nullopt;
  for (size_t at = 0; at + kEndRecord.size() <= bytes.size(); ++at) {
    if (StartsWith(bytes, at, kEndRecord)) return std::nullopt;
  }
  std::string first;
  for (size_t i = 0; i < bytes.size() && i < 8; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%s%02X", i == 0 ? "" : " ", bytes[i]);
    first += hex;
  }
  return "is not a ZIP archive: it holds no ZIP signature, and its first bytes (" + first +
         ") are not those of a gzip, tar, 7z, RAR, xz or bzip2 file either" + pack;
}

// A folder for cd: one whose name starts with "-" would be read as an option.
std::string CdWord(std::string_view folder) {
  return ShellWord(folder.starts_with("-") ? "./" + std::string(folder) : std::string(folder));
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
        Problem(entry.name, "refused: " + Reason(*refusal, entry) + "; the installer's message: " +
                                Quoted(guarded ? std::string() : guarded.error().message));
      } else if (Result<std::string> place = entryPlace(entry)) {
        Placed(entry, *place);
      }
      if (!entry.is_directory) Unpack(archive, entry);
    }
    // The installer's own pre-pass: it refuses such an archive before writing anything.
    const EntryPlaces places(archive.entries());
    const Status refused = refusePlaceConflicts(archive.entries());
    for (const PlaceConflict& conflict : places.conflicts()) Conflict(conflict, refused);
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
    const size_t installed = kUsualInstallFolder.size() + Utf8ToUtf16(place).size();
    if (installed > kMaxUsualPath) {
      report_.warnings.push_back(
          {shownName(entry.name),
           shownName("installed under a usual profile (C:\\Users\\, a 20-character name, then "
                     "\\AppData\\Local\\KALDEN\\Molvera\\) its path is " + std::to_string(installed) +
                     " characters long: many programs, Explorer among them, cannot open a path longer than " +
                     std::to_string(kMaxUsualPath) + ", even where the installer can write it; shorten its folders "
                     "or its name")});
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
  // installer_refusal: the installer's own message for the archive.
  void Conflict(const PlaceConflict& conflict, const Status& installer_refusal) {
    const std::string& name = conflict.entry->name;
    const std::string& other = conflict.other->name;
    const std::string refused = "; the installer refuses the archive before copying anything";
    switch (conflict.kind) {
      case PlaceConflict::Kind::kSamePath:
        if (name == other) {
          Problem(name, "appears more than once in the archive" + refused);
        } else {
          Problem(name, "refused: it is the same path on Windows as " + Quoted(other) +
                            ", where letter case does not count, so one would replace the other" + refused +
                            "; rename one of the two; the installer's message: " +
                            Quoted(installer_refusal.ok() ? std::string() : installer_refusal.message()));
        }
        return;
      case PlaceConflict::Kind::kTemporary:
        Problem(name, "lies at or inside \"" + other + kTemporarySuffix + "\", the temporary name \"" + other +
                          "\" is written under" + refused);
        return;
      case PlaceConflict::Kind::kBackup:
        Problem(name, "lies at or inside \"" + other + kBackupSuffix + "\", the name the old \"" + other +
                          "\" keeps while it is replaced" + refused);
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

  // A file of the install tree that lies only in the one top folder says
  // the folder was packed instead of its contents: one problem, with the
  // command that packs them, for all such files.
  void CheckInstallTree(const EntryPlaces& places) {
    std::vector<std::string> missing;
    std::string first_below;  // the first install-tree file found in the top folder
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
        if (first_below.empty()) first_below = below->name;
      } else {
        missing.push_back(path);
      }
    }
    if (!first_below.empty()) {
      Problem("", "everything lies in one folder, " + Quoted(top_folder_) +
                      ", the files the installer needs at the top with it, as " + Quoted(first_below) +
                      ": the folder was packed instead of its contents; pack its contents, as in: cd " +
                      CdWord(top_folder_) + " && zip -r ../programa.zip .");
    }
    for (const std::string& path : missing) {
      Problem(path, first_below.empty() ? "is missing; the installer needs this file of the install tree"
                                        : "is missing, in the top folder too; the installer needs this file of the "
                                          "install tree");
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
    std::optional<std::string> not_zip = NotZipArchive(bytes);
    report.problems.push_back({"", not_zip ? *not_zip : "cannot be read: " + shownName(archive.error().message)});
    return report;
  }
  Checker(report).Check(*archive);
  return report;
}

std::string FolderGiven(std::string_view folder) {
  std::string_view trimmed = folder;
  while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.remove_suffix(1);
  std::string base(trimmed.substr(trimmed.find_last_of('/') == std::string_view::npos ? 0
                                                                                      : trimmed.find_last_of('/') + 1));
  if (base.empty() || base == "." || base == ".." || base == "/") base = "programa";
  return shownName("is a folder, not a ZIP archive; zip its contents and check that archive, as in: cd " +
                   CdWord(folder) + " && zip -r " + ShellWord("../" + base + ".zip") + " .");
}

}  // namespace molvera

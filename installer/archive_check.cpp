#include "installer/archive_check.h"

#include <cstdio>
#include <map>
#include <string_view>
#include <utility>

#include "common/path.h"
#include "common/utf8.h"
#include "installer/entry_names.h"
#include "installer/extract.h"
#include "installer/zip_reader.h"

namespace molvera {
namespace {

// An install folder of the usual form; the guard's verdict depends on the
// names, not on the user's folder.
constexpr const char* kCheckDest = "C:\\Users\\Usuario\\AppData\\Local\\KALDEN\\Molvera";

// The bytes a UTF-8 sequence starting with lead takes; 0 for a byte no sequence starts with.
size_t SequenceLength(unsigned char lead) {
  if (lead < 0x80) return 1;
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 0;
}

// text for one line of a terminal: well-formed UTF-8 as it is, every other
// byte and every control character as \xNN.
std::string Printable(std::string_view text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    const size_t length = SequenceLength(lead);
    const bool control = lead < 0x20 || lead == 0x7F;
    if (length > 0 && !control && i + length <= text.size() && IsValidUtf8(text.substr(i, length))) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", lead);
      out += escaped;
      ++i;
    }
  }
  return out;
}

// Windows compares file names regardless of letter case, by an upper-case
// table of its own. This covers the scripts file names of ours can use: ASCII,
// Latin-1, Latin Extended-A, basic Greek and Cyrillic.
char16_t UpperCase(char16_t c) {
  if (c >= u'a' && c <= u'z') return static_cast<char16_t>(c - 0x20);
  if (c < 0xE0) return c;
  if (c <= 0xFE) return c == 0xF7 ? c : static_cast<char16_t>(c - 0x20);  // U+00F7 is the division sign
  if (c == 0xFF) return 0x178;
  // Latin Extended-A: pairs of capital and small letter, the capital first,
  // except in U+0139-U+0148 and U+0179-U+017E where it comes second.
  if ((c >= 0x100 && c <= 0x12F) || (c >= 0x132 && c <= 0x137) || (c >= 0x14A && c <= 0x177)) {
    return static_cast<char16_t>(c & ~1);
  }
  if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return (c & 1) ? c : static_cast<char16_t>(c - 1);
  if (c == 0x3C2) return 0x3A3;  // final sigma
  if (c >= 0x3B1 && c <= 0x3CB) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x430 && c <= 0x44F) return static_cast<char16_t>(c - 0x20);
  if (c >= 0x450 && c <= 0x45F) return static_cast<char16_t>(c - 0x50);
  return c;
}

// The key under which Windows finds a path inside the install folder.
std::u16string WindowsKey(std::string_view relative_path) {
  std::u16string key = Utf8ToUtf16(relative_path);
  for (char16_t& c : key) c = UpperCase(c);
  return key;
}

class Checker {
 public:
  explicit Checker(ArchiveReport& report) : report_(report) {}

  void Check(const ZipArchive& archive) {
    // The figure the installer's uninstall entry shows, from the same sum.
    report_.summary.unpacked_size = UnpackedFileSize(archive.entries());
    for (const ZipEntry& entry : archive.entries()) {
      Count(entry);
      if (!IsValidUtf8(entry.name)) {
        Problem(entry.name,
                "name is not UTF-8 (a code page's, as Windows' compressed folders store them); the installer would "
                "write a garbled name");
      }
      if (Result<std::string> target = entryTarget(kCheckDest, entry.name); !target) {
        Problem(entry.name, "refused by the installer's path guard: " + target.error().message);
      } else {
        Place(entry, std::string_view(target.value()).substr(guard_size_));
      }
      if (!entry.is_directory) Unpack(archive, entry);
    }
    // A file whose ".nuevo" temporary is another entry's name: the run-time
    // guard refuses such an archive before writing anything.
    if (const ZipEntry* clash = temporaryNameClash(archive.entries())) {
      Problem(clash->name,
              "refused by the installer's path guard: " + refuseTemporaryNameClashes(archive.entries()).message());
    }
    CheckFoldersAreFree();
    CheckInstallTree();
  }

 private:
  void Problem(const std::string& name, std::string_view text) {
    report_.problems.push_back({Printable(name), Printable(text)});
  }

  void Count(const ZipEntry& entry) {
    ArchiveSummary& summary = report_.summary;
    ++summary.entries;
    if (entry.is_directory) return;
    ++summary.files;
    summary.packed_size += entry.compressed_size;
    if (summary.largest_file.empty() || entry.uncompressed_size > summary.largest_size) {
      summary.largest_file = Printable(entry.name);
      summary.largest_size = entry.uncompressed_size;
    }
  }

  // Two entries Windows sees as one path: the later one would replace the
  // earlier (two folders merely meet, which is harmless).
  void Place(const ZipEntry& entry, std::string_view relative) {
    std::u16string key = WindowsKey(relative);
    auto [found, added] = placed_.try_emplace(key, &entry);
    if (!added) {
      const ZipEntry& first = *found->second;
      if (first.is_directory && entry.is_directory) return;
      if (first.name == entry.name) {
        Problem(entry.name, "appears more than once in the archive; the later copy would replace the earlier one");
      } else {
        Problem(entry.name, "is the same path on Windows as \"" + first.name +
                                "\" (letter case does not count there); one would replace the other");
      }
      return;
    }
    if (!entry.is_directory) files_.emplace_back(std::move(key), &entry);
    // The folders that hold it must not be files.
    for (size_t at = relative.find('\\'); at != std::string_view::npos; at = relative.find('\\', at + 1)) {
      folders_needed_.try_emplace(WindowsKey(relative.substr(0, at)), entry.name);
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

  // A file where another entry needs a folder of that name: extraction would
  // fail creating the folder.
  void CheckFoldersAreFree() {
    for (const auto& [key, file] : files_) {
      if (auto needing = folders_needed_.find(key); needing != folders_needed_.end()) {
        Problem(file->name, "is a file, but \"" + needing->second + "\" needs a folder of that name");
      }
    }
  }

  void CheckInstallTree() {
    for (const char* path : kInstallTreeFiles) {
      std::u16string key = WindowsKey(JoinPath({path}));
      auto found = placed_.find(key);
      if (found != placed_.end() && !found->second->is_directory) continue;
      if (found != placed_.end() || folders_needed_.contains(key)) {
        Problem(path, "is a folder in the archive; the installer needs this file of the install tree");
      } else {
        Problem(path, "is missing; the installer needs this file of the install tree");
      }
    }
  }

  ArchiveReport& report_;
  const size_t guard_size_ = CleanPath(kCheckDest).size() + 1;
  std::map<std::u16string, const ZipEntry*> placed_;  // by Windows key
  std::vector<std::pair<std::u16string, const ZipEntry*>> files_;  // placed files, in archive order
  std::map<std::u16string, std::string> folders_needed_;  // Windows key -> first entry inside
  std::vector<uint8_t> buffer_;
};

}  // namespace

ArchiveReport CheckArchive(std::span<const uint8_t> bytes) {
  ArchiveReport report;
  Result<ZipArchive> archive = ZipArchive::Open(bytes);
  if (!archive) {
    report.problems.push_back({"", "cannot be read: " + Printable(archive.error().message)});
    return report;
  }
  Checker(report).Check(*archive);
  return report;
}

}  // namespace molvera

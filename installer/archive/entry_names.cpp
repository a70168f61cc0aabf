#include "installer/archive/entry_names.h"

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/ascii.h"
#include "common/format.h"
#include "common/path.h"
#include "common/utf8.h"
#include "installer/archive/name_case.h"
#include "installer/archive/shown_name.h"

namespace molvera {
namespace {

constexpr const char* kInvalidPathFormat = "ruta no válida en el paquete: %s";
constexpr std::string_view kEncodedReplacement = "\xEF\xBF\xBD";  // U+FFFD

Error InvalidPath(std::string_view name) { return Error{Format(kInvalidPathFormat, shownName(name))}; }

using Rule = NameRefusal::Rule;

// Windows opens a device, not a file, for these names, whatever follows
// their first dot. The superscript digits ¹ ² ³ count as digits for COM and LPT.
// The device's name, or "".
std::string_view DeviceName(std::string_view segment) {
  std::string_view base = segment.substr(0, segment.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);  // "CON .txt" is CON too
  static constexpr std::array<std::string_view, 6> kFixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kFixed) {
    if (AsciiEqualsIgnoringCase(base, device)) return base;
  }
  if (base.size() < 4) return {};
  std::string_view stem = base.substr(0, 3);
  if (!AsciiEqualsIgnoringCase(stem, "COM") && !AsciiEqualsIgnoringCase(stem, "LPT")) return {};
  std::string_view digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9' ? base : std::string_view();
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3" ? base : std::string_view();
}

// Why a folder or file name is not one that Windows keeps exactly as written
// and that ordinary programs can open; nothing when it is.
std::optional<NameRefusal> PlainNameRefusal(std::string_view segment) {
  const auto refusal = [&](Rule rule, std::string detail) {
    return NameRefusal{rule, std::string(segment), std::move(detail)};
  };
  if (segment.back() == '.' || segment.back() == ' ') {  // Windows would drop them
    return refusal(Rule::kTrailingDotOrSpace, std::string(1, segment.back()));
  }
  for (char c : segment) {
    if (static_cast<unsigned char>(c) < 0x20) return refusal(Rule::kControlCharacter, std::string(1, c));
    if (std::string_view(":<>\"|?*").find(c) != std::string_view::npos) {  // ':' opens a stream
      return refusal(Rule::kForbiddenCharacter, std::string(1, c));
    }
  }
  if (std::string_view device = DeviceName(segment); !device.empty()) {
    return refusal(Rule::kDeviceName, AsciiUpper(device));
  }
  return std::nullopt;
}

// A file is written under its name plus the temporary suffix, which must fit too.
std::optional<NameRefusal> LengthRefusal(std::string_view segment, bool is_file_name) {
  const size_t limit = is_file_name ? kMaxNameUnits - std::strlen(kTemporarySuffix) : kMaxNameUnits;
  if (segment.size() <= limit) return std::nullopt;  // never more units than bytes
  const size_t units = Utf8ToUtf16(segment).size();
  if (units <= limit) return std::nullopt;
  const Rule rule = units > kMaxNameUnits ? Rule::kNameTooLong : Rule::kNoRoomForTemporary;
  return NameRefusal{rule, std::string(segment), "", units};
}

bool IsDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// The one walk over an entry's name: its place, or the rule it breaks.
std::optional<NameRefusal> Place(const ZipEntry& entry, std::string& place) {
  const std::string& name = entry.name;
  if (!entry.name_is_utf8) return NameRefusal{Rule::kNotUtf8};
  if (name.find(kEncodedReplacement) != std::string::npos) return NameRefusal{Rule::kUnreadableCharacter};
  if (entry.is_symbolic_link) return NameRefusal{Rule::kSymbolicLink};
  std::vector<std::string_view> segments;
  size_t start = 0;
  for (size_t end = 0; end <= name.size(); ++end) {
    if (end < name.size() && name[end] != '/' && name[end] != '\\') continue;
    const std::string_view segment = std::string_view(name).substr(start, end - start);
    start = end + 1;
    if (segment.empty() || segment == ".") continue;
    if (segment != "..") {
      segments.push_back(segment);
    } else if (segments.empty()) {
      return NameRefusal{Rule::kClimbsOut};  // above the install folder
    } else {
      segments.pop_back();
    }
  }
  if (segments.empty()) return NameRefusal{Rule::kInstallFolderItself};
  place.clear();
  for (size_t i = 0; i < segments.size(); ++i) {
    const bool is_file_name = i + 1 == segments.size() && !entry.is_directory;
    if (std::optional<NameRefusal> refusal = PlainNameRefusal(segments[i])) {
      // "C:" at the very start of the name: a drive, not just a character.
      if (segments[i].data() == name.data() && name.size() >= 2 && IsDriveLetter(name[0]) && name[1] == ':') {
        return NameRefusal{Rule::kDrivePrefix, name.substr(0, 2)};
      }
      return refusal;
    }
    if (std::optional<NameRefusal> refusal = LengthRefusal(segments[i], is_file_name)) return refusal;
    if (i > 0) place += '\\';
    place += segments[i];
  }
  return std::nullopt;
}

bool IsFile(const ZipEntry* entry) { return entry != nullptr && !entry->is_directory; }

// The key of a path given with '/' separators, as places are keyed.
std::u16string PathKey(std::string_view path) {
  std::string windows_path(path);
  for (char& c : windows_path) {
    if (c == '/') c = '\\';
  }
  return WindowsNameKey(windows_path);
}

}  // namespace

Result<std::string> entryPlace(const ZipEntry& entry) {
  std::string place;
  if (Place(entry, place)) return InvalidPath(entry.name);
  return place;
}

std::optional<NameRefusal> entryNameRefusal(const ZipEntry& entry) {
  std::string place;
  return Place(entry, place);
}

Result<std::string> entryTarget(const std::string& dest, const ZipEntry& entry) {
  Result<std::string> place = entryPlace(entry);
  if (!place) return place.error();
  // The place holds plain names only, so the join keeps it below dest.
  std::string target = JoinPath({dest, *place});
  const std::string inside = CleanPath(dest) + "\\";
  if (target.compare(0, inside.size(), inside) != 0) return InvalidPath(entry.name);
  return target;
}

EntryPlaces::EntryPlaces(const std::vector<ZipEntry>& entries) {
  for (const ZipEntry& entry : entries) {
    if (Result<std::string> place = entryPlace(entry)) Add(entry, *place);
  }
}

void EntryPlaces::Add(const ZipEntry& entry, const std::string& place) {
  using Kind = PlaceConflict::Kind;
  static const std::u16string temporary_suffix = WindowsNameKey(kTemporarySuffix);
  static const std::u16string backup_suffix = WindowsNameKey(kBackupSuffix);
  const std::u16string key = WindowsNameKey(place);
  const auto file_at = [this](const std::u16string& at) -> const ZipEntry* {
    auto found = placed_.find(at);
    return found != placed_.end() && IsFile(found->second) ? found->second : nullptr;
  };
  // The file whose temporary (or backup) is at `at`, if any.
  const auto file_named = [&](const std::u16string& at, const std::u16string& suffix) -> const ZipEntry* {
    if (at.size() <= suffix.size() || !at.ends_with(suffix)) return nullptr;
    return file_at(at.substr(0, at.size() - suffix.size()));
  };
  // Both names a file takes besides its own, each with its kind of conflict.
  const std::pair<const std::u16string*, Kind> names[] = {{&temporary_suffix, Kind::kTemporary},
                                                          {&backup_suffix, Kind::kBackup}};

  auto [found, added] = placed_.try_emplace(key, &entry);
  if (!added) {
    if (!(found->second->is_directory && entry.is_directory)) conflicts_.push_back({Kind::kSamePath, &entry, found->second});
    return;
  }
  if (!entry.is_directory) {
    if (auto needing = folders_.find(key); needing != folders_.end()) {
      conflicts_.push_back({Kind::kFileInTheWay, &entry, needing->second});
    }
  }
  // The folders it needs: none may be a file or a file's temporary or
  // backup. Each is looked at when first needed.
  for (size_t at = key.find(u'\\'); at != std::u16string::npos; at = key.find(u'\\', at + 1)) {
    const std::u16string folder = key.substr(0, at);
    if (!folders_.try_emplace(folder, &entry).second) continue;
    if (const ZipEntry* file = file_at(folder)) conflicts_.push_back({Kind::kFileInTheWay, file, &entry});
    for (const auto& [suffix, kind] : names) {
      if (const ZipEntry* file = file_named(folder, *suffix)) conflicts_.push_back({kind, &entry, file});
    }
  }
  for (const auto& [suffix, kind] : names) {
    if (const ZipEntry* file = file_named(key, *suffix)) conflicts_.push_back({kind, &entry, file});
  }
  if (!entry.is_directory) {
    for (const auto& [suffix, kind] : names) {
      const std::u16string other = key + *suffix;
      if (auto taken = placed_.find(other); taken != placed_.end()) {
        conflicts_.push_back({kind, taken->second, &entry});
      } else if (auto needing = folders_.find(other); needing != folders_.end()) {
        conflicts_.push_back({kind, needing->second, &entry});
      }
    }
  }
}

const ZipEntry* EntryPlaces::EntryAt(std::string_view path) const {
  auto found = placed_.find(PathKey(path));
  return found == placed_.end() ? nullptr : found->second;
}

bool EntryPlaces::HasEntriesInside(std::string_view path) const { return folders_.contains(PathKey(path));
}

Status refusePlaceConflicts(const std::vector<ZipEntry>& entries) {
  EntryPlaces places(entries);
  if (places.conflicts().empty()) return Ok();
  return InvalidPath(places.conflicts().front().entry->name);
}

}  // namespace molvera

#include "installer/entry_names.h"

#include <array>
#include <string>
#include <string_view>
#include <unordered_set>

#include "common/ascii.h"
#include "common/format.h"
#include "common/path.h"

namespace molvera {
namespace {

constexpr const char* kInvalidPathFormat = "ruta no válida en el paquete: %s";

Error InvalidPath(std::string_view name) { return Error{Format(kInvalidPathFormat, shownEntryName(name))}; }

std::string WindowsSeparators(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

// Windows opens a device, not a file, for these names, whatever follows
// their first dot. The superscript digits ¹ ² ³ count as digits for COM and LPT.
bool IsDeviceName(std::string_view segment) {
  std::string_view base = segment.substr(0, segment.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);  // "CON .txt" is CON too
  static constexpr std::array<std::string_view, 6> kFixed = {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kFixed) {
    if (AsciiEqualsIgnoringCase(base, device)) return true;
  }
  if (base.size() < 4) return false;
  std::string_view stem = base.substr(0, 3);
  if (!AsciiEqualsIgnoringCase(stem, "COM") && !AsciiEqualsIgnoringCase(stem, "LPT")) return false;
  std::string_view digit = base.substr(3);
  if (digit.size() == 1) return digit[0] >= '0' && digit[0] <= '9';
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

// A folder or file name that Windows keeps exactly as written and that
// ordinary programs can open.
bool IsPlainName(std::string_view segment) {
  if (segment.empty()) return false;
  if (segment.back() == '.' || segment.back() == ' ') return false;  // Windows would drop them
  for (char c : segment) {
    if (static_cast<unsigned char>(c) < 0x20) return false;
    if (std::string_view(":<>\"|?*").find(c) != std::string_view::npos) return false;  // ':' opens a stream
  }
  return !IsDeviceName(segment);
}

// Windows compares file names without regard to letter case: ASCII letters
// and those of Latin-1 (á, Ñ, ...) fold here, which covers the names a
// Spanish product carries.
std::string FoldedCase(std::string_view text) {
  std::string out(text);
  for (size_t i = 0; i < out.size(); ++i) {
    out[i] = AsciiLower(out[i]);
    // U+00C0-U+00DE (C3 80-C3 9E) but U+00D7 (multiplication sign) are capitals of U+00E0-U+00FE.
    if (out[i] == '\xC3' && i + 1 < out.size()) {
      unsigned char next = static_cast<unsigned char>(out[i + 1]);
      if (next >= 0x80 && next <= 0x9E && next != 0x97) out[i + 1] = static_cast<char>(next + 0x20);
      ++i;
    }
  }
  return out;
}

// The entry's place below the install folder as the file system tells names apart.
std::string PlaceKey(std::string_view name) {
  std::string cleaned = CleanPath(WindowsSeparators(name));
  size_t start = cleaned.find_first_not_of('\\');
  return FoldedCase(start == std::string::npos ? std::string_view() : std::string_view(cleaned).substr(start));
}

}  // namespace

std::string shownEntryName(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (char c : name) {
    unsigned char byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      static constexpr char kHex[] = "0123456789abcdef";
      shown += "\\x";
      shown += kHex[byte >> 4];
      shown += kHex[byte & 0xF];
    } else {
      shown += c;
    }
  }
  return shown;
}

Result<std::string> entryTarget(const std::string& dest, const std::string& name) {
  // The join resolves ".." first; what it leaves must start with dest and a
  // separator, so dest itself is refused too.
  std::string target = JoinPath({dest, WindowsSeparators(name)});
  const std::string guard = CleanPath(dest) + "\\";
  if (target.compare(0, guard.size(), guard) != 0) return InvalidPath(name);
  // Only the names that reach the disk count: "a./../b" never creates "a.".
  std::string_view below = std::string_view(target).substr(guard.size());
  while (!below.empty()) {
    size_t end = below.find('\\');
    if (!IsPlainName(below.substr(0, end))) return InvalidPath(name);
    if (end == std::string_view::npos) break;
    below.remove_prefix(end + 1);
  }
  return target;
}

const ZipEntry* temporaryNameClash(const std::vector<ZipEntry>& entries) {
  // Only file entries are written through a temporary.
  std::unordered_set<std::string> files;
  for (const ZipEntry& entry : entries) {
    if (!entry.is_directory) files.insert(PlaceKey(entry.name));
  }
  const std::string_view suffix = kTemporarySuffix;
  for (const ZipEntry& entry : entries) {
    std::string key = PlaceKey(entry.name);
    if (key.size() > suffix.size() && key.ends_with(suffix) &&
        files.count(key.substr(0, key.size() - suffix.size())) != 0) {
      return &entry;
    }
  }
  return nullptr;
}

Status refuseTemporaryNameClashes(const std::vector<ZipEntry>& entries) {
  if (const ZipEntry* clash = temporaryNameClash(entries)) return InvalidPath(clash->name);
  return Ok();
}

}  // namespace molvera

// The names an archive entry may carry. Paths reach the system in their long
// form (\\?\...), which creates names exactly as given, so names that Windows
// itself would refuse or alter (CON, aux.txt, "a.", "a.txt:oculto") must be
// refused here: Explorer and ordinary programs could never open or delete
// such files afterwards. The installer and the packagers' check both decide
// with these functions.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.h"
#include "installer/archive/zip_reader.h"

namespace molvera {

// Suffix of the temporary name a file entry is written under.
inline constexpr const char* kTemporarySuffix = ".nuevo";
// Suffix of the name an old file keeps while the swap replaces it, so that
// it can be put back. No longer than kTemporarySuffix, so that the name
// limits below hold for it too.
inline constexpr const char* kBackupSuffix = ".viejo";
static_assert(std::char_traits<char>::length(kBackupSuffix) <= std::char_traits<char>::length(kTemporarySuffix));
// The UTF-16 units of the longest name NTFS keeps in one folder.
inline constexpr size_t kMaxNameUnits = 255;

// Where the entry lands below the install folder: its name's folder and file
// names joined with '\'. Refused, with "ruta no válida en el paquete: <name>"
// (the name as shownName gives it):
// - a name that is not UTF-8 (ZipEntry::name_is_utf8), or holds U+FFFD, the
//   mark of a name some tool could not read;
// - an entry stored as a symbolic link, whose data is a path, not a file;
// - a name that starts with a drive ("C:");
// - a name whose ".." steps above the install folder, even to come back in,
//   or that names the install folder itself;
// - a folder or file name that is not a plain Windows name: ending in a dot or
//   a space, holding any of : < > " | ? * or a control character, or a device
//   name (CON, PRN, AUX, NUL, COM0-9, LPT0-9, CONIN$, CONOUT$, also with an
//   extension, in any letter case);
// - a name longer than kMaxNameUnits, or a file's name that leaves no room for
//   kTemporarySuffix within it.
// Only the names that reach the disk count: "a./../b" never creates "a.".
// Leading separators are dropped: "/x.txt" lands at "x.txt".
Result<std::string> entryPlace(const ZipEntry& entry);

// Which rule of entryPlace's an entry breaks, and the part of its name that
// breaks it: the one decision, for those who explain it (the packagers' check).
struct NameRefusal {
  enum class Rule {
    kNotUtf8,
    kUnreadableCharacter,  // U+FFFD
    kSymbolicLink,
    kDrivePrefix,          // part: "C:"
    kClimbsOut,            // a ".." above the install folder
    kInstallFolderItself,  // "./", "a/.."
    kTrailingDotOrSpace,   // part: the name; detail: "." or " "
    kControlCharacter,     // part: the name; detail: the character
    kForbiddenCharacter,   // part: the name; detail: the character
    kDeviceName,           // part: the name; detail: the device, as CON
    kNameTooLong,          // part: the name; units: its length
    kNoRoomForTemporary,   // part: the file's name; units: its length
  };
  Rule rule;
  std::string part;    // a folder or file name of the entry's, as stored
  std::string detail;
  size_t units = 0;    // UTF-16 units of part
};

// The rule the entry breaks, or nothing when entryPlace accepts it.
std::optional<NameRefusal> entryNameRefusal(const ZipEntry& entry);

// dest joined with entryPlace(entry).
Result<std::string> entryTarget(const std::string& dest, const ZipEntry& entry);

// Two entries that the install folder cannot hold side by side. Each is
// found when the later of the two comes, so a list of them is in archive order.
struct PlaceConflict {
  enum class Kind {
    // entry lands where other, earlier, already is (letter case aside); the
    // later would replace the earlier. Two folders merely meet and are fine.
    kSamePath,
    // entry lands at, or inside a folder at, file other's temporary:
    // writing other would overwrite it, or fail.
    kTemporary,
    // entry lands at, or inside a folder at, file other's backup name:
    // replacing other would overwrite it, or fail.
    kBackup,
    // entry is a file where other needs a folder of that name.
    kFileInTheWay,
  };
  Kind kind;
  const ZipEntry* entry;
  const ZipEntry* other;
};

// The places of the entries that entryPlace accepts, as Windows tells paths
// apart, and the conflicts between them.
class EntryPlaces {
 public:
  explicit EntryPlaces(const std::vector<ZipEntry>& entries);

  const std::vector<PlaceConflict>& conflicts() const { return conflicts_; }
  // The first entry placed at path ('/' separators), or nullptr.
  const ZipEntry* EntryAt(std::string_view path) const;
  // Whether some entry lies inside path, which it then needs as a folder.
  bool HasEntriesInside(std::string_view path) const;

 private:
  void Add(const ZipEntry& entry, const std::string& place);

  std::map<std::u16string, const ZipEntry*> placed_;   // by Windows key
  std::map<std::u16string, const ZipEntry*> folders_;  // needed folders: key -> first entry inside
  std::vector<PlaceConflict> conflicts_;
};

// The installer's pre-pass, run before anything is written: the first
// conflict of EntryPlaces, as "ruta no válida en el paquete: <name>" naming
// its entry.
Status refusePlaceConflicts(const std::vector<ZipEntry>& entries);

}  // namespace molvera

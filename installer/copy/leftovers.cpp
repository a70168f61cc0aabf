#include "installer/copy/leftovers.h"

#include <set>
#include <vector>

#include "common/path.h"
#include "installer/archive/entry_names.h"
#include "installer/copy/extract.h"
#include "installer/copy/install_folders.h"

namespace molvera {
namespace {

// Whether name ends in suffix, and has more before it (both as the file system compares names).
bool EndsWith(const std::u16string& name, const std::u16string& suffix) {
  return name.size() > suffix.size() && name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0;
}

void FinishFolder(const std::string& folder, const std::set<std::u16string>& entries, FileOps& ops, int depth) {
  Result<std::vector<fs::ListedName>> listed = ops.ListFolder(folder);
  if (!listed || depth > 64) return;
  static const std::u16string temporary = fileSystemKey(kTemporarySuffix);
  static const std::u16string backup = fileSystemKey(kBackupSuffix);
  std::set<std::u16string> names;
  for (const fs::ListedName& name : *listed) names.insert(fileSystemKey(name.name));
  for (const fs::ListedName& name : *listed) {
    // A link is nobody's leftover: removing it may reach what it points to
    // (Wine follows a Unix link even when asked for the link itself).
    if (name.is_link) continue;
    const std::string path = JoinPath({folder, name.name});
    if (name.is_folder) {
      FinishFolder(path, entries, ops, depth + 1);
      continue;
    }
    const std::u16string key = fileSystemKey(name.name);
    if (entries.count(fileSystemKey(path)) != 0) continue;
    if (!EndsWith(key, temporary) && !EndsWith(key, backup)) continue;
    if (fs::NamesALink(path)) continue;  // asked of our names alone: one call each
    if (EndsWith(key, temporary)) {
      (void)ops.RemoveFile(path);  // one held stays; CreateNew makes it new
    } else if (EndsWith(key, backup)) {
      const std::string target = path.substr(0, path.size() - std::char_traits<char>::length(kBackupSuffix));
      if (names.count(key.substr(0, key.size() - backup.size())) != 0) {
        (void)ops.RemoveBackup(path, target);
        continue;
      }
      Result<fs::FolderFile> opened = ops.OpenToMove(path);
      if (opened && opened->is_open()) (void)ops.Move(*opened, path, target);
    }
  }
}

}  // namespace

void finishLeftovers(const std::string& dest, std::span<const StagedFile> files, FileOps& ops) {
  std::set<std::u16string> entries;
  for (const StagedFile& file : files) entries.insert(fileSystemKey(file.target));
  FinishFolder(CleanPath(dest), entries, ops, 0);
}

}  // namespace molvera

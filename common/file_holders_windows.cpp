#include "common/file_holders.h"

#include <windows.h>
#define PSAPI_VERSION 2  // the calls kernel32 itself exports
#include <psapi.h>

#include <algorithm>
#include <cstddef>
#include <optional>

#include "common/folder_processes_windows.h"
#include "common/program_name_windows.h"
#include "common/restart_manager_windows.h"
#include "common/system_error_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"

namespace molvera {
namespace {

std::wstring LeafOf(const std::wstring& path) {
  const size_t separator = path.find_last_of(L"\\/");
  return separator == std::wstring::npos ? path : path.substr(separator + 1);
}

std::string FileName(const std::wstring& image) { return Narrow(LeafOf(image)); }

bool SameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(), static_cast<int>(b.size()), TRUE) ==
         CSTR_EQUAL;
}

// A file as the system tells it from every other: its volume and its
// number there, whatever name or link leads to it.
struct FileIdentity {
  DWORD volume = 0;
  DWORD high = 0, low = 0;
  bool operator==(const FileIdentity&) const = default;
};

std::optional<FileIdentity> IdentityOf(const std::wstring& path) {
  // No access asked: refused by no sharing mode, and no program notices.
  const UniqueKernelHandle file(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                            nullptr, OPEN_EXISTING, 0, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!file || !GetFileInformationByHandle(file.get(), &info)) return std::nullopt;
  return FileIdentity{info.dwVolumeSerialNumber, info.nFileIndexHigh, info.nFileIndexLow};
}

// The long form of path, as the system spells images and modules; path
// itself where there is no file to ask about.
std::wstring LongForm(const std::wstring& path) {
  if (DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0); size > 0) {
    std::wstring long_form(size, L'\0');
    DWORD written = GetLongPathNameW(path.c_str(), long_form.data(), size);
    if (written > 0 && written < size) return long_form.substr(0, written);
  }
  return path;
}

// path as the system spells images and modules. Only a path with a short
// (8.3) name in it is looked up: the lookup reads every folder on the way,
// which under Wine scans each one, and the check asks about every file of
// the product at once.
std::wstring Spelled(const std::wstring& path) {
  return path.find(L'~') == std::wstring::npos ? path : LongForm(path);
}

// One of the held files, as an image or module name is compared with it.
class HeldFile {
 public:
  explicit HeldFile(const std::string& path) : spelled_(Spelled(Widen(path))), leaf_(LeafOf(spelled_)) {}

  // Whether the file at path is this one: the same spelling, or the same
  // leaf name and the same file (a link, an 8.3 name on the way). Only a
  // name on a local drive is opened: never one on a share or a drive
  // mapped to one, whose open may wait for the network.
  bool Is(const std::wstring& path) {
    if (SameName(path, spelled_)) return true;
    if (!SameName(LeafOf(path), leaf_) || !OnLocalDrive(path)) return false;
    if (!looked_) {
      identity_ = OnLocalDrive(spelled_) ? IdentityOf(spelled_) : std::nullopt;
      looked_ = true;
    }
    return identity_ && IdentityOf(path) == identity_;
  }

 private:
  static bool OnLocalDrive(const std::wstring& path) {
    if (path.size() < 3 || path[1] != L':' || path[2] != L'\\') return false;
    const std::wstring device = DriveDevice(path);
    return !device.empty() && !OnNetworkDevice(device + L"\\");
  }

  std::wstring spelled_, leaf_;
  std::optional<FileIdentity> identity_;
  bool looked_ = false;
};

// The files of the modules process has loaded, its image among them; empty
// when it cannot be read (another account's process, one just ending).
std::vector<std::wstring> ModulesOf(DWORD id) {
  std::vector<std::wstring> files;
  const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, id));
  if (!process) return files;
  std::vector<HMODULE> modules(256);
  for (int attempt = 0; attempt < 3; ++attempt) {
    DWORD needed = 0;
    const DWORD bytes = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
    if (!EnumProcessModulesEx(process.get(), modules.data(), bytes, &needed, LIST_MODULES_ALL)) return files;
    if (needed <= bytes) {
      modules.resize(needed / sizeof(HMODULE));
      break;
    }
    modules.resize(needed / sizeof(HMODULE) + 16);  // it may load more meanwhile
    if (attempt == 2) return files;
  }
  std::vector<wchar_t> name(32768);
  for (HMODULE module : modules) {
    const DWORD length = GetModuleFileNameExW(process.get(), module, name.data(), static_cast<DWORD>(name.size()));
    if (length > 0) files.emplace_back(name.data(), length);
  }
  return files;
}

// The earliest of files that a process of the install folder holds the way
// no sharing mode shows and the Restart Manager is not needed to tell: as its
// own image, or as a module it has loaded. A process of the folder that only
// runs beside a file holds nothing of it.
std::optional<size_t> FirstHeldBy(const FolderProcess& process, std::vector<HeldFile>& files) {
  std::optional<size_t> first;
  const auto consider = [&](const std::wstring& path) {
    for (size_t index = 0; index < first.value_or(files.size()); ++index) {
      if (files[index].Is(path)) {
        first = index;
        return;
      }
    }
  };
  consider(process.image);
  for (const std::wstring& module : ModulesOf(process.id)) consider(module);
  return first;
}

bool SameTime(const FILETIME& a, const FILETIME& b) {
  return a.dwLowDateTime == b.dwLowDateTime && a.dwHighDateTime == b.dwHighDateTime;
}

// The image file of the process the Restart Manager named, if it is still
// that process (started at that time, not a later one under a reused id).
std::string ImageFileOf(const RM_UNIQUE_PROCESS& named) {
  const UniqueKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, named.dwProcessId));
  if (!process) return "";
  FILETIME created{}, exited{}, kernel{}, user{};
  if (!GetProcessTimes(process.get(), &created, &exited, &kernel, &user) ||
      !SameTime(created, named.ProcessStartTime)) {
    return "";
  }
  std::vector<wchar_t> image(32768);
  DWORD length = static_cast<DWORD>(image.size());
  if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) return "";
  return FileName(std::wstring(image.data(), length));
}

class Programs {
 public:
  void Add(DWORD id, const std::string& shown) {
    if (shown.empty() || Has(id)) return;
    ids_.push_back(id);
    if (std::find(shown_.begin(), shown_.end(), shown) == shown_.end()) shown_.push_back(shown);
  }
  bool Has(DWORD id) const { return std::find(ids_.begin(), ids_.end(), id) != ids_.end(); }
  std::vector<std::string> Take() { return std::move(shown_); }

 private:
  std::vector<DWORD> ids_;
  std::vector<std::string> shown_;
};


// Whether the Restart Manager names a program other than this one holding
// any of the first count files.
bool RestartManagerHoldsAny(const std::vector<std::wstring>& files, size_t count) {
  const DWORD self = GetCurrentProcessId();
  const std::vector<std::wstring> part(files.begin(), files.begin() + static_cast<std::ptrdiff_t>(count));
  for (const RestartManagerHolder& holder : RestartManagerHolders(part)) {
    if (holder.process.dwProcessId != self) return true;
  }
  return false;
}

// The earliest of the first limit files that the Restart Manager finds held:
// the shortest run of files from the first that it still names a holder for
// ends there. known: it named one for all limit files a moment ago.
std::optional<size_t> FirstHeldByRestartManager(const std::vector<std::wstring>& files, size_t limit, bool known) {
  if (limit == 0) return std::nullopt;
  size_t low = 1, high = limit;  // the shortest run's length lies in [low, high]
  bool high_held = known;
  while (low < high) {
    const size_t middle = low + (high - low) / 2;
    if (RestartManagerHoldsAny(files, middle)) {
      high = middle;
      high_held = true;
    } else {
      low = middle + 1;
    }
  }
  // A hold that ended meanwhile leaves every shorter run free: asked once more.
  if (!high_held && !RestartManagerHoldsAny(files, high)) return std::nullopt;
  return high - 1;
}

// The programs of the install folder that hold files as images or modules,
// then those the Restart Manager names, into programs; the earliest file
// the folder's own hold. unexplained: the Restart Manager named a program
// that the folder's own do not account for.
std::optional<size_t> AskHolders(const std::vector<std::string>& files, const std::vector<std::wstring>& wide,
                                 const std::string& install_folder, Programs& programs, bool& unexplained) {
  std::optional<size_t> first;
  std::vector<HeldFile> held(files.begin(), files.end());
  for (const FolderProcess& process : ProcessesIn({install_folder}, 0)) {
    const std::optional<size_t> index = FirstHeldBy(process, held);
    if (!index) continue;
    if (!first || *index < *first) first = index;
    programs.Add(process.id, ShownProgram(ProgramName(process.image), FileName(process.image)));
  }
  unexplained = false;
  const DWORD self = GetCurrentProcessId();
  for (const RestartManagerHolder& holder : RestartManagerHolders(wide)) {
    const DWORD id = holder.process.dwProcessId;
    if (id == self || programs.Has(id)) continue;
    unexplained = true;
    programs.Add(id, ShownProgram(Narrow(holder.app_name), ImageFileOf(holder.process)));
  }
  return first;
}

std::vector<std::wstring> Wide(const std::vector<std::string>& files) {
  std::vector<std::wstring> wide;
  wide.reserve(files.size());
  for (const std::string& file : files) wide.push_back(Widen(file));
  return wide;
}

}  // namespace

std::vector<std::string> ProgramsHolding(const std::vector<std::string>& files, const std::string& install_folder) {
  Programs programs;
  bool unexplained = false;
  (void)AskHolders(files, Wide(files), install_folder, programs, unexplained);  // who, not which file
  return programs.Take();
}

FileHolds HoldsOn(const std::vector<std::string>& files, const std::string& install_folder) {
  FileHolds holds;
  if (files.empty()) return holds;
  Programs programs;
  bool unexplained = false;
  const std::vector<std::wstring> wide = Wide(files);
  holds.first = AskHolders(files, wide, install_folder, programs, unexplained);
  if (unexplained) {
    // Only a file before the folder's own hold can come first.
    const size_t limit = holds.first.value_or(files.size());
    if (std::optional<size_t> index = FirstHeldByRestartManager(wide, limit, !holds.first)) holds.first = index;
  }
  if (!holds.first) return holds;
  holds.reason = SystemMessage(ERROR_SHARING_VIOLATION);
  holds.programs = programs.Take();
  return holds;
}

}  // namespace molvera

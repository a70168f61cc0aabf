#include "common/folder_processes_windows.h"

#include <windows.h>
#include <tlhelp32.h>

#include "common/deadline_windows.h"
#include "common/folder_processes.h"
#include "common/utf8.h"

namespace molvera {
namespace {

std::wstring WithSeparator(std::wstring path) {
  if (path.empty() || path.back() != L'\\') path += L'\\';
  return path;
}

// The folder as the system spells it in image names (long names instead of
// 8.3 short ones, where the folder exists).
std::wstring LongForm(const std::string& folder) {
  std::wstring path = Widen(folder);
  if (DWORD size = GetLongPathNameW(path.c_str(), nullptr, 0); size > 0) {
    std::wstring long_form(size, L'\0');
    DWORD written = GetLongPathNameW(path.c_str(), long_form.data(), size);
    if (written > 0 && written < size) path.assign(long_form.c_str(), written);
  }
  return path;
}

// Windows compares paths without regard to letter case, by its own case table.
bool Begins(std::wstring_view path, const std::wstring& prefix) {
  return !prefix.empty() && path.size() > prefix.size() &&
         CompareStringOrdinal(path.data(), static_cast<int>(prefix.size()), prefix.data(),
                              static_cast<int>(prefix.size()), TRUE) == CSTR_EQUAL;
}

// What GetFinalPathNameByHandleW gives for file with flags; empty when it cannot.
std::wstring FinalName(HANDLE file, DWORD flags) {
  std::wstring name(MAX_PATH, L'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    const DWORD length = GetFinalPathNameByHandleW(file, name.data(), static_cast<DWORD>(name.size()), flags);
    if (length == 0) return L"";
    if (length < name.size()) {
      name.resize(length);
      return name;
    }
    name.assign(length, L'\0');  // the size it needs, its NUL included
  }
  return L"";
}

// No access asked: enough to name the file, and refused by no sharing mode.
// FILE_FLAG_BACKUP_SEMANTICS opens folders too.
UniqueKernelHandle OpenToName(const std::wstring& path) {
  return UniqueKernelHandle(CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
}

std::wstring WithoutPrefix(const std::wstring& final_path) {
  if (final_path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\" + final_path.substr(7);
  if (final_path.rfind(L"\\\\?\\", 0) == 0) return final_path.substr(4);
  return final_path;
}

// The NT device of the volume an open file lies on: its NT name without the
// part that names it on the volume.
std::wstring VolumeDevice(HANDLE file) {
  const std::wstring nt = FinalName(file, FILE_NAME_NORMALIZED | VOLUME_NAME_NT);
  const std::wstring on_volume = FinalName(file, FILE_NAME_NORMALIZED | VOLUME_NAME_NONE);
  if (nt.empty() || on_volume.empty() || nt.size() <= on_volume.size() ||
      nt.compare(nt.size() - on_volume.size(), on_volume.size(), on_volume) != 0) {
    return L"";
  }
  return nt.substr(0, nt.size() - on_volume.size());
}

// The devices of the network's file systems, whose files may take the
// redirector's time-out to open.
constexpr std::wstring_view kNetworkDevices[] = {L"\\Device\\Mup\\", L"\\Device\\LanmanRedirector\\",
                                                 L"\\Device\\WebDavRedirector\\", L"\\Device\\RdpDr\\"};

}  // namespace

std::wstring DriveDevice(const std::wstring& path) {
  if (path.size() < 2 || path[1] != L':') return L"";
  const wchar_t drive[3] = {path[0], L':', L'\0'};
  wchar_t target[MAX_PATH];
  const DWORD length = QueryDosDeviceW(drive, target, MAX_PATH);
  if (length == 0) return L"";
  std::wstring device(target);
  if (device.rfind(L"\\Device\\", 0) != 0) return L"";
  return device;
}

bool OnNetworkDevice(std::wstring_view nt_path) {
  for (std::wstring_view network : kNetworkDevices) {
    if (nt_path.size() >= network.size() &&
        CompareStringOrdinal(nt_path.data(), static_cast<int>(network.size()), network.data(),
                             static_cast<int>(network.size()), TRUE) == CSTR_EQUAL) {
      return true;
    }
  }
  return false;
}

std::wstring FinalPath(const std::wstring& path) {
  const UniqueKernelHandle file = OpenToName(path);
  if (!file) return L"";
  return WithoutPrefix(FinalName(file.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS));
}

ImageFolder::ImageFolder(const std::string& folder) : spelled_(WithSeparator(LongForm(folder))) {
  if (std::wstring drive = DriveDevice(spelled_); !drive.empty()) volumes_.push_back(std::move(drive));
  const UniqueKernelHandle opened = OpenToName(Widen(folder));
  if (!opened) return;
  if (std::wstring final_path = WithoutPrefix(FinalName(opened.get(), FILE_NAME_NORMALIZED | VOLUME_NAME_DOS));
      !final_path.empty()) {
    final_ = WithSeparator(final_path);
  }
  std::wstring volume = VolumeDevice(opened.get());
  if (!volume.empty() && (volumes_.empty() || CompareStringOrdinal(volume.c_str(), -1, volumes_[0].c_str(), -1,
                                                                   TRUE) != CSTR_EQUAL)) {
    volumes_.push_back(std::move(volume));
  }
}

bool ResolvesFinalPath(std::wstring_view native_image, const std::vector<std::wstring>& volumes) {
  if (OnNetworkDevice(native_image)) return false;
  for (const std::wstring& volume : volumes) {
    if (Begins(native_image, WithSeparator(volume))) return true;
  }
  return false;
}

bool ImageLiesIn(const std::wstring& image, const std::wstring& native_image, const std::vector<ImageFolder>& folders) {
  for (const ImageFolder& folder : folders) {
    if (Begins(image, folder.spelled_)) return true;
  }
  std::wstring final_image;
  bool looked = false;
  for (const ImageFolder& folder : folders) {
    if (folder.final_.empty() || !ResolvesFinalPath(native_image, folder.volumes_)) continue;
    if (!looked) {
      final_image = FinalPath(image);
      looked = true;
    }
    if (Begins(final_image, folder.final_)) return true;
  }
  return false;
}

std::vector<FolderProcess> ProcessesIn(const std::vector<std::string>& folders, DWORD access,
                                       const Deadline* deadline) {
  std::vector<FolderProcess> found;
  if (folders.empty()) return found;
  std::vector<ImageFolder> matched;
  for (const std::string& folder : folders) matched.emplace_back(folder);
  const UniqueKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return found;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  const DWORD self = GetCurrentProcessId();
  std::vector<wchar_t> image(32768), native(32768);
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    if (entry.th32ProcessID == 0 || entry.th32ProcessID == self) continue;
    UniqueKernelHandle process(OpenProcess(access | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) continue;
    // The NT name first: the name the system keeps for the process, which
    // tells where the image lies before any file is opened.
    DWORD native_length = static_cast<DWORD>(native.size());
    if (!QueryFullProcessImageNameW(process.get(), PROCESS_NAME_NATIVE, native.data(), &native_length)) {
      native_length = 0;
    }
    DWORD length = static_cast<DWORD>(image.size());
    if (!QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) continue;
    std::wstring name(image.data(), length);
    const std::wstring native_name(native.data(), native_length);
    // Past the deadline, by the spelling alone: without an NT name no
    // final path is looked up.
    const bool in_time = !deadline || deadline->Remaining() > 0;
    if (ImageLiesIn(name, in_time ? native_name : std::wstring(), matched)) {
      found.push_back({entry.th32ProcessID, std::move(process), std::move(name)});
    }
  }
  return found;
}

void WaitForProcessesIn(const std::vector<std::string>& folders, std::chrono::milliseconds limit) {
  const Deadline deadline(limit);
  // One after the other with what is left of the limit: the same as waiting
  // for all at once, without WaitForMultipleObjects' 64 handles.
  for (const FolderProcess& process : ProcessesIn(folders, SYNCHRONIZE, &deadline)) {
    const DWORD left = deadline.Remaining();
    if (left == 0) return;
    (void)WaitForSingleObject(process.handle.get(), left);
  }
}

}  // namespace molvera

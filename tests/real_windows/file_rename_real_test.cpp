// On Windows 10 1809 and later every replacement of the copy renames with
// FileRenameInfoEx and POSIX semantics, ignoring the read-only mark; Wine
// refuses that call, so only a real Windows machine shows that it works.
// There a refusal is a failure, never a skip: a system that should take the
// call and does not would silently lose the replacement of files that a
// scanner holds, and of read-only ones.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "common/file_system.h"
#include "common/file_system_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "tests/real_windows/under_wine.h"

namespace molvera::fs {
namespace {

using testing_support::UnderWine;

// The first build of Windows 10 1809, which added FILE_RENAME_FLAG_IGNORE_READONLY_ATTRIBUTE.
constexpr DWORD kWindows10Version1809 = 17763;

// The system's own build number (RtlGetVersion; GetVersionExW answers what
// the program's manifest claims).
DWORD BuildNumber() {
  using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
  auto get = reinterpret_cast<RtlGetVersionFunction>(
      reinterpret_cast<void (*)()>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "RtlGetVersion")));
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof(version);
  if (!get || get(&version) != 0) return 0;
  return version.dwMajorVersion >= 10 ? version.dwBuildNumber : 0;
}

// The file system of the volume holding path ("NTFS", "FAT32", ...).
std::wstring FileSystemOf(const std::wstring& path) {
  wchar_t root[MAX_PATH];
  wchar_t name[MAX_PATH + 1] = {};
  if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH) ||
      !GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, name, MAX_PATH + 1)) {
    return L"";
  }
  return name;
}

class PosixRenameOnRealWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    if (UnderWine()) GTEST_SKIP() << "Wine refuses FileRenameInfoEx; the fallback's tests run there";
    wchar_t temp[MAX_PATH];
    ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
    folder_ = std::wstring(temp) + L"molvera-renombre-" + std::to_wstring(GetCurrentProcessId());
    ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS);
    const DWORD build = BuildNumber();
    const std::wstring file_system = FileSystemOf(folder_);
    if (build < kWindows10Version1809 || file_system != L"NTFS") {
      GTEST_SKIP() << "Windows build " << build << " on " << Narrow(file_system)
                   << ": the call is only required from Windows 10 1809 on NTFS";
    }
  }
  void TearDown() override {
    for (const wchar_t* name : {L"node.exe", L"node.exe.nuevo", L"Molvera.exe", L"Molvera.exe.nuevo"}) {
      const std::wstring path = folder_ + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      DeleteFileW(path.c_str());
    }
    if (!folder_.empty()) RemoveDirectoryW(folder_.c_str());
  }

  std::string Path(const wchar_t* name) { return Narrow(folder_ + L"\\" + name); }

  static void Write(const std::string& path, const std::string& content) {
    Result<File> file = CreateTruncate(path);
    ASSERT_TRUE(file) << file.error().message;
    ASSERT_TRUE(file->Write(content.data(), content.size()).ok());
    ASSERT_TRUE(file->Close().ok());
  }

  static std::string Read(HANDLE file) {
    char seen[16] = {};
    DWORD read = 0;
    if (!ReadFile(file, seen, sizeof seen, &read, nullptr)) return "(error " + std::to_string(GetLastError()) + ")";
    return std::string(seen, read);
  }

  static std::string ReadPath(const std::string& path) {
    UniqueKernelHandle file(CreateFileW(SystemPath(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    return file ? Read(file.get()) : "(missing)";
  }

  std::wstring folder_;
};

// A scanner reads with every sharing mode, delete included: the file it
// holds is replaced all the same and the scanner keeps reading the old data.
TEST_F(PosixRenameOnRealWindows, AFileHeldWithDeleteSharingIsReplaced) {
  const std::string target = Path(L"node.exe");
  Write(target, "viejo");
  Write(target + ".nuevo", "nuevo");
  UniqueKernelHandle scanner(CreateFileW(SystemPath(target).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                         FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(scanner);
  ASSERT_EQ(RenameWithPosixSemantics(SystemPath(target + ".nuevo"), SystemPath(target)),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(ReadPath(target), "nuevo");
  EXPECT_EQ(GetFileAttributesW(SystemPath(target + ".nuevo").c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(Read(scanner.get()), "viejo");
}

// The read-only mark of an old file does not stand in the way, and the call
// itself takes it: no fallback is needed.
TEST_F(PosixRenameOnRealWindows, AReadOnlyFileIsReplacedByTheCallItself) {
  const std::string target = Path(L"Molvera.exe");
  Write(target, "viejo");
  ASSERT_TRUE(SetFileAttributesW(SystemPath(target).c_str(), FILE_ATTRIBUTE_READONLY));
  Write(target + ".nuevo", "nuevo");
  ASSERT_EQ(RenameWithPosixSemantics(SystemPath(target + ".nuevo"), SystemPath(target)),
            static_cast<DWORD>(ERROR_SUCCESS));
  EXPECT_EQ(ReadPath(target), "nuevo");
  EXPECT_EQ(GetFileAttributesW(SystemPath(target).c_str()) & FILE_ATTRIBUTE_READONLY, 0u);
}

}  // namespace
}  // namespace molvera::fs

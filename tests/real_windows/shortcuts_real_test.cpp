// The shipped shortcut script under real Windows PowerShell: the four
// shortcuts in the user's own Desktop and Programs\KALDEN, read back through
// the shell's IShellLinkW. The known folders are the real ones (a test
// runner's profile); the test removes what it made.
#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>
#include <wrl/client.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "installer/desktop/shortcuts_windows.h"
#include "tests/real_windows/under_wine.h"

namespace molvera {
namespace {

using Microsoft::WRL::ComPtr;
using testing_support::UnderWine;

std::wstring KnownFolder(REFKNOWNFOLDERID id) {
  PWSTR path = nullptr;
  std::wstring found;
  if (SUCCEEDED(SHGetKnownFolderPath(id, 0, nullptr, &path))) found = path;
  CoTaskMemFree(path);
  return found;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

// Windows compares paths without regard to case.
bool SamePath(const std::string& a, const std::string& b) {
  const std::wstring wa = Widen(a), wb = Widen(b);
  return CompareStringOrdinal(wa.c_str(), static_cast<int>(wa.size()), wb.c_str(), static_cast<int>(wb.size()), TRUE) ==
         CSTR_EQUAL;
}

struct Link {
  std::string target, arguments, working_folder, icon, description;
  int icon_index = -1;
};

// What the shell reads from a shortcut file; the failing call's HRESULT otherwise.
HRESULT ReadLink(const std::wstring& file, Link& link) {
  ComPtr<IShellLinkW> shell_link;
  HRESULT result = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(&shell_link));
  ComPtr<IPersistFile> persist;
  if (SUCCEEDED(result)) result = shell_link.As(&persist);
  if (SUCCEEDED(result)) result = persist->Load(file.c_str(), STGM_READ);
  if (FAILED(result)) return result;
  wchar_t text[INFOTIPSIZE] = {};
  if (FAILED(result = shell_link->GetPath(text, MAX_PATH, nullptr, 0))) return result;
  link.target = Narrow(text);
  if (FAILED(result = shell_link->GetArguments(text, INFOTIPSIZE))) return result;
  link.arguments = Narrow(text);
  if (FAILED(result = shell_link->GetWorkingDirectory(text, MAX_PATH))) return result;
  link.working_folder = Narrow(text);
  if (FAILED(result = shell_link->GetIconLocation(text, MAX_PATH, &link.icon_index))) return result;
  link.icon = Narrow(text);
  if (FAILED(result = shell_link->GetDescription(text, INFOTIPSIZE))) return result;
  link.description = Narrow(text);
  return S_OK;
}

struct ExpectedLink {
  std::wstring file;       // full path of the .lnk
  std::string target;      // relative to dest
  std::string description;
};

class ShortcutsOnRealWindows : public testing::Test {
 protected:
  void SetUp() override {
    if (UnderWine()) {
      GTEST_SKIP() << "under Wine powershell.exe is a stub that runs no script, so it makes no shortcut";
    }
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    com_ = true;
    const std::wstring desktop = KnownFolder(FOLDERID_Desktop), programs = KnownFolder(FOLDERID_Programs);
    ASSERT_FALSE(desktop.empty() || programs.empty()) << "the Desktop or Programs known folder is unknown";
    kalden_ = programs + L"\\KALDEN";
    expected_ = {
        {desktop + L"\\Sistema Molvera.lnk", "Molvera.exe", "Sistema Molvera - KALDEN"},
        {kalden_ + L"\\Sistema Molvera.lnk", "Molvera.exe", "Sistema Molvera - KALDEN"},
        {kalden_ + L"\\Configurar impresora.lnk", "ConfigurarImpresora.exe",
         "Crea la impresora de Windows para imprimir sin Zadig"},
        {kalden_ + L"\\Desinstalar Sistema Molvera.lnk", "Desinstalar.exe", "Desinstalar Sistema Molvera"},
    };
    // This machine's own installation is never overwritten or deleted.
    if (Exists(kalden_)) GTEST_SKIP() << "a Programs\\KALDEN folder is there already; not touching it";
    for (const ExpectedLink& link : expected_) {
      if (Exists(link.file)) GTEST_SKIP() << Narrow(link.file) << " is there already; not touching it";
    }
    owns_shortcuts_ = true;

    // An install folder with spaces and an accent, holding the four paths
    // the shortcuts point at, in its long form as the shell reports it.
    wchar_t temp[MAX_PATH];
    ASSERT_NE(GetTempPathW(MAX_PATH, temp), 0u);
    wchar_t long_temp[MAX_PATH];
    ASSERT_NE(GetLongPathNameW(temp, long_temp, MAX_PATH), 0u);
    std::wstring folder = std::wstring(long_temp) + L"molvera pruebas " + std::to_wstring(GetCurrentProcessId());
    for (const wchar_t* part : {L"", L"\\Local de Ana María", L"\\KALDEN", L"\\Molvera", L"\\icono"}) {
      folder += part;
      ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr)) << "could not make " << Narrow(folder);
      made_folders_.push_back(folder);
    }
    const std::wstring dest = made_folders_[3];
    for (const wchar_t* file : {L"Molvera.exe", L"ConfigurarImpresora.exe", L"Desinstalar.exe", L"icono\\molvera.ico"}) {
      made_files_.push_back(dest + L"\\" + file);
      UniqueKernelHandle created(
          CreateFileW(made_files_.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
      ASSERT_TRUE(created) << "could not make " << Narrow(made_files_.back());
    }
    dest_ = Narrow(dest);
  }

  void TearDown() override {
    if (owns_shortcuts_) {
      for (const ExpectedLink& link : expected_) DeleteFileW(link.file.c_str());
      RemoveDirectoryW(kalden_.c_str());
    }
    // What SetUp made, files first, then the folders from the deepest up.
    for (const std::wstring& file : made_files_) DeleteFileW(file.c_str());
    for (auto folder = made_folders_.rbegin(); folder != made_folders_.rend(); ++folder) {
      RemoveDirectoryW(folder->c_str());
    }
    if (com_) CoUninitialize();
  }

  bool com_ = false;
  bool owns_shortcuts_ = false;
  std::wstring kalden_;
  std::vector<std::wstring> made_folders_, made_files_;
  std::vector<ExpectedLink> expected_;
  std::string dest_;
};

TEST_F(ShortcutsOnRealWindows, TheScriptMakesTheFourShortcuts) {
  Status status = createShortcuts(dest_);
  ASSERT_TRUE(status.ok()) << status.message();

  for (const ExpectedLink& expected : expected_) {
    SCOPED_TRACE(Narrow(expected.file));
    Link link;
    ASSERT_EQ(ReadLink(expected.file, link), S_OK);
    EXPECT_PRED2(SamePath, link.target, dest_ + "\\" + expected.target);
    EXPECT_EQ(link.arguments, "");
    EXPECT_PRED2(SamePath, link.working_folder, dest_);
    EXPECT_PRED2(SamePath, link.icon, dest_ + "\\icono\\molvera.ico");
    EXPECT_EQ(link.icon_index, 0);
    EXPECT_EQ(link.description, expected.description);
  }
}

TEST_F(ShortcutsOnRealWindows, ASecondRunOverwritesTheSameFourShortcuts) {
  Status first = createShortcuts(dest_);
  ASSERT_TRUE(first.ok()) << first.message();
  Status second = createShortcuts(dest_);
  ASSERT_TRUE(second.ok()) << second.message();

  std::vector<std::string> names;
  WIN32_FIND_DATAW found;
  HANDLE find = FindFirstFileW((kalden_ + L"\\*").c_str(), &found);
  ASSERT_NE(find, INVALID_HANDLE_VALUE);
  do {
    if (!(found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(Narrow(found.cFileName));
  } while (FindNextFileW(find, &found));
  FindClose(find);
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Configurar impresora.lnk", "Desinstalar Sistema Molvera.lnk",
                                              "Sistema Molvera.lnk"}));
  EXPECT_TRUE(Exists(expected_[0].file));
}

}  // namespace
}  // namespace molvera

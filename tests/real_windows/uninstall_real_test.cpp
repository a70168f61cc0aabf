// The uninstall entry through the system's own reg.exe, read back with the
// registry API and deleted. Also runs under Wine, whose reg.exe is its own.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "common/utf8.h"
#include "installer/desktop/uninstall_windows.h"

namespace molvera {
namespace {

constexpr wchar_t kSubkey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\KALDEN_Molvera";

// A REG_SZ value of the entry; nullopt when it is missing or of another type.
std::optional<std::string> ReadValue(const char* name) {
  const std::wstring value = Widen(name);
  DWORD type = 0, size = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kSubkey, value.c_str(), RRF_RT_ANY, &type, nullptr, &size) != ERROR_SUCCESS ||
      type != REG_SZ) {
    return std::nullopt;
  }
  std::wstring data(size / sizeof(wchar_t) + 1, L'\0');
  size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
  if (RegGetValueW(HKEY_CURRENT_USER, kSubkey, value.c_str(), RRF_RT_REG_SZ, nullptr, data.data(), &size) !=
      ERROR_SUCCESS) {
    return std::nullopt;
  }
  data.resize(wcslen(data.c_str()));
  return Narrow(data);
}

// A REG_DWORD value of the entry; nullopt when it is missing or of another type.
std::optional<DWORD> ReadDword(const char* name) {
  DWORD data = 0, size = sizeof data, type = 0;
  if (RegGetValueW(HKEY_CURRENT_USER, kSubkey, Widen(name).c_str(), RRF_RT_ANY, &type, &data, &size) != ERROR_SUCCESS ||
      type != REG_DWORD) {
    return std::nullopt;
  }
  return data;
}

bool WriteValue(const wchar_t* name, const std::wstring& data) {
  return RegSetKeyValueW(HKEY_CURRENT_USER, kSubkey, name, REG_SZ, data.c_str(),
                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

bool KeyExists() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSubkey, 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  RegCloseKey(key);
  return true;
}

class UninstallEntryOnRealWindows : public testing::Test {
 protected:
  void SetUp() override {
    // This machine's own installation is never overwritten or deleted.
    if (KeyExists()) GTEST_SKIP() << "HKCU\\" << Narrow(kSubkey) << " is there already; not touching it";
    owns_key_ = true;
  }
  void TearDown() override {
    if (owns_key_) RegDeleteTreeW(HKEY_CURRENT_USER, kSubkey);
  }
  bool owns_key_ = false;
};

// An earlier installation left its own DisplayName and DisplayVersion and a
// value of its own: reg.exe overwrites the first two without asking and
// leaves the third alone. The folder has spaces and an accent, and the
// uninstall command carries its own quotes, so every argument passes through
// the command-line quoting; the size is the largest a REG_DWORD holds.
TEST_F(UninstallEntryOnRealWindows, RegExeWritesTheTenValues) {
  ASSERT_TRUE(WriteValue(L"DisplayName", L"Sistema Molvera (anterior)"));
  ASSERT_TRUE(WriteValue(L"DisplayVersion", L"1.0.0"));
  ASSERT_TRUE(WriteValue(L"Comments", L"de otro programa"));
  const std::string dest = "C:\\Users\\Ana María\\AppData\\Local\\KALDEN\\Molvera";

  registerUninstall(dest, ListingFacts{"2.4.1", uint64_t{5} << 40, "20261217"});

  EXPECT_EQ(ReadValue("DisplayName"), "Sistema Molvera");
  EXPECT_EQ(ReadValue("Publisher"), "KALDEN");
  EXPECT_EQ(ReadValue("DisplayIcon"), dest + "\\icono\\molvera.ico");
  EXPECT_EQ(ReadValue("UninstallString"), "\"" + dest + "\\Desinstalar.exe\"");
  EXPECT_EQ(ReadValue("InstallLocation"), dest);
  EXPECT_EQ(ReadValue("DisplayVersion"), "2.4.1");
  EXPECT_EQ(ReadDword("EstimatedSize"), DWORD{0xFFFFFFFF});
  EXPECT_EQ(ReadValue("InstallDate"), "20261217");
  EXPECT_EQ(ReadDword("NoModify"), DWORD{1});
  EXPECT_EQ(ReadDword("NoRepair"), DWORD{1});
  EXPECT_EQ(ReadValue("Comments"), "de otro programa");
}

}  // namespace
}  // namespace molvera

// A setup program runs from the Downloads folder, where a web page can drop
// files beside it. DLLs planted beside the installer or in its current folder
// must never be loaded, neither for its own imports nor by the system DLLs it
// loads later.
#include <gtest/gtest.h>

#include <sstream>

#include "common/utf8.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"

#ifndef MOLVERA_PLANTED_DIR
#error "the build defines MOLVERA_PLANTED_DIR and MOLVERA_PLANTED_DLLS"
#endif

namespace molvera::e2e {
namespace {

std::vector<std::string> PlantedNames() {
  std::vector<std::string> names;
  std::stringstream list(MOLVERA_PLANTED_DLLS);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name + ".dll");
  return names;
}

// Copies every planted DLL into folder.
void Plant(const std::string& folder) {
  for (const std::string& name : PlantedNames()) {
    ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_PLANTED_DIR) + "\\" + name, folder + "\\" + name)) << name;
  }
}

// Wine prefers its own built-in DLLs; asking it (for one program) to prefer
// native ones for the planted names makes it search for them the way Windows
// does: beside the program first. The key means nothing to Windows itself.
class PreferNativeFor {
 public:
  explicit PreferNativeFor(const std::string& exe_name)
      : key_(L"Software\\Wine\\AppDefaults\\" + Widen(exe_name) + L"\\DllOverrides") {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, key_.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr)) return;
    const std::wstring order = L"native,builtin";
    for (const std::string& name : PlantedNames()) {
      RegSetValueExW(key, Widen(name.substr(0, name.size() - 4)).c_str(), 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(order.c_str()), static_cast<DWORD>((order.size() + 1) * 2));
    }
    RegCloseKey(key);
  }
  ~PreferNativeFor() { RegDeleteKeyW(HKEY_CURRENT_USER, key_.c_str()); }

 private:
  std::wstring key_;
};

std::vector<std::string> Loads(const std::string& record) {
  std::optional<std::string> text = ReadWholeFile(record);
  return text ? CrLfLines(*text) : std::vector<std::string>{};
}

TEST(DllPlanting, TheProbeSeesAPlantedDllThatIsLoaded) {
  // Proof that the planted DLLs and their record work under these settings:
  // a program without defences, loading by bare name, picks them up.
  Sandbox sandbox = NewSandbox();
  Plant(sandbox.downloads);
  const std::string probe = sandbox.downloads + "\\planting_probe.exe";
  ASSERT_TRUE(CopyInto(WindowsPath(MOLVERA_PLANTED_DIR) + "\\planting_probe.exe", probe));
  const std::string record = sandbox.root + "\\cargas.txt";

  std::wstring command = L"\"" + Widen(probe) + L"\" version.dll uxtheme.dll";
  SetEnvironmentVariableW(L"MOLVERA_PLANTED_RECORD", Widen(record).c_str());
  PreferNativeFor native("planting_probe.exe");
  STARTUPINFOW startup{sizeof startup};
  PROCESS_INFORMATION process{};
  std::wstring current = Widen(sandbox.work);
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, current.c_str(), &startup,
                             &process));
  WaitForSingleObject(process.hProcess, 30000);
  DWORD loaded = 0;
  GetExitCodeProcess(process.hProcess, &loaded);
  EXPECT_EQ(loaded, 2u);
  CloseHandle(process.hThread);
  CloseHandle(process.hProcess);
  SetEnvironmentVariableW(L"MOLVERA_PLANTED_RECORD", nullptr);

  std::vector<std::string> loads = Loads(record);
  ASSERT_EQ(loads.size(), 2u);
  for (const std::string& line : loads) {
    EXPECT_TRUE(line.starts_with(sandbox.downloads + "\\")) << line;
    std::printf("probe loaded: %s\n", line.c_str());
  }
}

TEST(DllPlanting, DllsBesideTheInstallerOrInItsCurrentFolderAreNeverLoaded) {
  Sandbox sandbox = NewSandbox();
  Plant(sandbox.downloads);
  Plant(sandbox.work);
  const std::string record = sandbox.root + "\\cargas.txt";
  PreferNativeFor native("InstaladorMolvera.exe");
  RunResult run = RunInstaller(sandbox, {.answers = {Answer::kYes, Answer::kNo, Answer::kNo},
                                         .environment = {{"MOLVERA_PLANTED_RECORD", record}}});
  std::string problems;
  for (const std::string& problem : run.problems) problems += problem + "\n";
  ASSERT_TRUE(run.exited) << problems;
  EXPECT_TRUE(run.problems.empty()) << problems;
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.boxes.size(), 3u);
  for (const std::string& line : Loads(record)) ADD_FAILURE() << "planted DLL loaded: " << line;
}

}  // namespace
}  // namespace molvera::e2e

#include "tests/e2e/support/update_scenario.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <mutex>

#include "common/utf8.h"
#include "installer/archive/zip_reader.h"
#include "tests/e2e/support/large_archive.h"
#include "tests/e2e/support/tree_check.h"
#include "tests/support/dialog_boxes_windows.h"
#include "tests/support/zip_writer.h"

namespace molvera::e2e {
namespace {

const std::string kCopyFailedBefore = "No se pudieron copiar los archivos del programa.\n\nDetalle: ";
const std::string kCopyFailedAfter =
    "\n\nCerrá el programa si está abierto, verificá que haya espacio en el disco y probá de nuevo.";
const std::string kFinishedStart = "¡Listo! Se instaló «Sistema Molvera».";

std::optional<std::string> EntryBytes(const ZipArchive& zip, const ZipEntry& entry) {
  Result<ZipEntryStream> stream = zip.OpenEntry(entry);
  if (!stream) return std::nullopt;
  std::string data;
  uint8_t buffer[65536];
  for (;;) {
    Result<size_t> read = stream->Read(buffer, sizeof buffer);
    if (!read) return std::nullopt;
    if (*read == 0) return data;
    data.append(reinterpret_cast<const char*>(buffer), *read);
  }
}

std::string MakeArchiveWithModules(size_t count) {
  std::optional<std::string> carried = CarriedArchive(BuiltInstaller());
  if (!carried) return "";
  Result<ZipArchive> zip = ZipArchive::Open({reinterpret_cast<const uint8_t*>(carried->data()), carried->size()});
  if (!zip) return "";
  testing_support::ZipWriter writer;
  for (size_t i = 0; i < count; ++i) {
    std::string data = "// " + ModuleName(i) + "\n";
    for (size_t line = 0; line < 4 + i % 13; ++line) {
      data += "export const valor" + std::to_string(line) + " = " + std::to_string(i * 31 + line) + ";\n";
    }
    writer.Add(ModuleName(i), data);
  }
  for (const ZipEntry& entry : zip->entries()) {
    std::optional<std::string> data = EntryBytes(*zip, entry);
    if (!data) return "";
    if (!entry.is_directory) writer.Add(entry.name, *data);
  }
  std::vector<uint8_t> bytes = writer.Finish();
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace

std::string RunProblems(const RunResult& run) {
  std::string text;
  for (const std::string& problem : run.problems) text += problem + "\n";
  return text;
}

std::optional<std::string> CopyFailureDetailOf(const Box& box) {
  if (!box.IsError() || !box.text.starts_with(kCopyFailedBefore) || !box.text.ends_with(kCopyFailedAfter)) {
    return std::nullopt;
  }
  return box.text.substr(kCopyFailedBefore.size(), box.text.size() - kCopyFailedBefore.size() - kCopyFailedAfter.size());
}

void ExpectCopyFailed(const RunResult& run, std::string& detail) {
  ASSERT_TRUE(run.exited) << RunProblems(run);
  EXPECT_TRUE(run.problems.empty()) << RunProblems(run);
  EXPECT_EQ(run.exit_code, 1u);
  ASSERT_EQ(run.boxes.size(), 2u) << (run.boxes.empty() ? "no box" : Describe(run.boxes.back()));
  std::optional<std::string> found = CopyFailureDetailOf(run.boxes[1]);
  ASSERT_TRUE(found) << Describe(run.boxes[1]);
  detail = *found;
  std::printf("detail: %s\n", detail.c_str());
}

void ExpectUpdated(const RunResult& run) {
  ASSERT_TRUE(run.exited) << RunProblems(run);
  EXPECT_TRUE(run.problems.empty()) << RunProblems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 3u) << (run.boxes.empty() ? "no box" : Describe(run.boxes.back()));
  EXPECT_TRUE(run.boxes[2].text.starts_with(kFinishedStart)) << run.boxes[2].text;
}

std::string OlderBytes(const std::string& name) { return "viejo: " + name; }

void WriteOlderRelease(const std::string& dest, const std::map<std::string, TreeFile>& files) {
  ASSERT_FALSE(files.empty());
  for (const auto& [name, file] : files) {
    const std::string path = dest + "\\" + Backslashed(name);
    ASSERT_TRUE(MakeFolders(path.substr(0, path.find_last_of('\\')))) << path;
    ASSERT_TRUE(WriteWholeFile(path, OlderBytes(name))) << path;
  }
}

std::string InstallerCarrying(const Sandbox& sandbox, const std::string& archive) {
  const std::string installer = sandbox.downloads + "\\InstaladorMolveraNuevo.exe";
  if (!CopyInto(BuiltInstaller(), installer)) {
    ADD_FAILURE() << "cannot copy the installer to " << installer;
    return "";
  }
  const std::string replaced = ReplaceCarriedArchive(installer, archive);
  if (!replaced.empty()) {
    ADD_FAILURE() << replaced;
    return "";
  }
  return installer;
}

std::string ModuleName(size_t i) {
  char name[96];
  std::snprintf(name, sizeof name, "app/node_modules/paquete-%03zu/modulo-%02zu.js", i / 20, i % 20);
  return name;
}

const std::string& ArchiveWithModules(size_t count) {
  static std::mutex lock;
  static std::map<size_t, std::string> made;
  std::lock_guard<std::mutex> guard(lock);
  auto it = made.find(count);
  if (it == made.end()) it = made.emplace(count, MakeArchiveWithModules(count)).first;
  return it->second;
}

std::map<std::string, std::string> EveryFile(const std::string& root) {
  std::map<std::string, std::string> contents;
  for (const auto& [name, file] : ListTree(root)) {
    contents[name] = ReadWholeFile(root + "\\" + Backslashed(name)).value_or("<unreadable>");
  }
  return contents;
}

std::vector<std::string> NamesOfNeitherVersion(const std::string& dest,
                                               const std::map<std::string, TreeFile>& archive_files) {
  const std::map<std::string, TreeFile> tree = ListTree(dest);
  std::vector<std::string> neither;
  for (const auto& [name, file] : archive_files) {
    auto found = tree.find(name);
    if (found == tree.end()) {
      neither.push_back(name + " (missing)");
      continue;
    }
    if (found->second.size == file.size && found->second.crc32 == file.crc32) continue;
    if (ReadWholeFile(dest + "\\" + Backslashed(name)) != OlderBytes(name)) neither.push_back(name);
  }
  return neither;
}

std::string JoinedNames(const std::vector<std::string>& names) {
  std::string text;
  for (const std::string& name : names) text += (text.empty() ? "" : ", ") + name;
  return text;
}

std::vector<std::string> ChangedFiles(const std::map<std::string, std::string>& before,
                                      const std::map<std::string, std::string>& after) {
  std::vector<std::string> changed;
  for (const auto& [name, bytes] : after) {
    auto old = before.find(name);
    if (old == before.end()) {
      changed.push_back(name + " (new)");
    } else if (old->second != bytes) {
      changed.push_back(name);
    }
  }
  for (const auto& [name, bytes] : before) {
    if (!after.count(name)) changed.push_back(name + " (gone)");
  }
  return changed;
}

StandIn::StandIn(const std::string& program, const std::wstring& arguments, const std::string& record)
    : record_(record) {
  const std::wstring image = Widen(WindowsPath(program));
  std::wstring command = L"\"" + image + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (CreateProcessW(image.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                     &started)) {
    CloseHandle(started.hThread);
    process_.reset(started.hProcess);
  }
}

StandIn::~StandIn() {
  if (process_.valid() && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 9);
  if (process_.valid()) WaitForSingleObject(process_.get(), 10000);
}

bool StandIn::WaitReady() const {
  for (int i = 0; i < 3000 && started(); ++i) {
    if (!Lines().empty()) return true;
    if (WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0) return !Lines().empty();
    Sleep(10);
  }
  return false;
}

std::vector<std::string> StandIn::Lines() const {
  std::optional<std::string> text = ReadWholeFile(record_);
  return text ? CrLfLines(*text) : std::vector<std::string>{};
}

std::optional<DWORD> StandIn::Wait(DWORD milliseconds) const {
  if (!process_.valid() || WaitForSingleObject(process_.get(), milliseconds) != WAIT_OBJECT_0) return std::nullopt;
  DWORD code = 0;
  GetExitCodeProcess(process_.get(), &code);
  return code;
}

void AtAMomentOfTheCopy::Hook(RunOptions& options) {
  options.on_box = [](const Box& box, void* self) {
    if (box.text.starts_with("Se va a instalar")) static_cast<AtAMomentOfTheCopy*>(self)->Arm();
  };
  options.on_box_context = this;
}

// Called with the confirmation box, before it is answered.
void AtAMomentOfTheCopy::Arm() {
  DWORD pid = 0;
  if (HWND box = testing_support::FindDialog(
          [](HWND window) { return testing_support::WindowText(window) == kCaption; })) {
    GetWindowThreadProcessId(box, &pid);
  }
  if (pid) process_.reset(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid));
  if (!process_) return;
  watcher_ = std::thread([this] {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(180);
    while (std::chrono::steady_clock::now() < deadline && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
      if (moment_()) {
        act_(process_.get());
        acted_ = true;
        return;
      }
      Sleep(1);
    }
  });
}

}  // namespace molvera::e2e

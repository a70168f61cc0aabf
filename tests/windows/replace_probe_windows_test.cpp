// The check before the copy against the real system: files held the ways
// programs hold them, a file mapped by another program and a running
// program's own image; then, through the call that marks the file, the
// answers of a Windows that knows FileDispositionInfoEx (Wine does not).
#include "common/replace_probe.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <thread>
#include <vector>

#include "common/file_holders.h"
#include "common/replace_probe_windows.h"
#include "common/system_error_windows.h"
#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "tests/windows/running_copy.h"

namespace molvera::fs {
namespace {

namespace stdfs = std::filesystem;

class ReplaceProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = stdfs::temp_directory_path() / stdfs::path(Widen("molvera sonda " + std::to_string(GetCurrentProcessId())));
    stdfs::remove_all(root_);
    stdfs::create_directories(root_);
    file_ = root_ / L"Molvera.exe";
    std::ofstream(file_) << "viejo";
  }
  void TearDown() override {
    SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_NORMAL);
    std::error_code ignored;
    stdfs::remove_all(root_, ignored);
  }
  std::string File() const { return Narrow(file_.wstring()); }

  stdfs::path root_, file_;
};

// The marking call as a Windows answers it, scripted: what each form of
// the call answers to the mark (the undoing always succeeds unless told),
// and every call made, without touching the file.
struct ScriptedDisposition {
  static inline DWORD extended = ERROR_SUCCESS;  // FileDispositionInfoEx's answer to the mark
  static inline DWORD older = ERROR_SUCCESS;     // FileDispositionInfo's
  static inline DWORD undo = ERROR_SUCCESS;
  static inline std::vector<std::string> calls;

  static void Reset() {
    extended = older = undo = ERROR_SUCCESS;
    calls.clear();
  }

  static BOOL WINAPI Call(HANDLE, FILE_INFO_BY_HANDLE_CLASS kind, LPVOID info, DWORD size) {
    DWORD answer = ERROR_SUCCESS;
    if (kind == kFileDispositionInfoEx && size == sizeof(DWORD)) {
      const DWORD flags = *static_cast<const DWORD*>(info);
      calls.push_back("ex " + std::to_string(flags));
      answer = flags == kDispositionDoNotDelete ? undo : extended;
    } else if (kind == FileDispositionInfo && size == sizeof(FILE_DISPOSITION_INFO)) {
      const bool mark = static_cast<const FILE_DISPOSITION_INFO*>(info)->DeleteFile;
      calls.push_back(mark ? "older mark" : "older undo");
      answer = mark ? older : undo;
    } else {
      calls.push_back("unexpected");
      answer = ERROR_INVALID_PARAMETER;
    }
    if (answer == ERROR_SUCCESS) return TRUE;
    SetLastError(answer);
    return FALSE;
  }
};

constexpr DWORD kMark = kDispositionDelete | kDispositionPosixSemantics | kDispositionForceImageSectionCheck |
                        kDispositionIgnoreReadOnly;
const std::string kExMark = "ex " + std::to_string(kMark);

struct HoldCase {
  const char* what;
  std::optional<DWORD> share;  // how another handle holds the file; nullopt: nobody
  bool read_only;
  // Whether the probe refuses it, as a passing hold: where renames have
  // POSIX semantics, and where they do not (MoveFileExW replaces only a
  // file nobody has open).
  bool refused_posix, refused_older;
};

// Whether this system takes the mark a POSIX-semantics rename asks
// (Windows 10 1809 and later on NTFS; not Wine).
bool SystemTakesTheExtendedMark(const stdfs::path& scratch) {
  std::ofstream(scratch) << "x";
  bool taken = false;
  {
    UniqueKernelHandle file(CreateFileW(scratch.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, 0, nullptr));
    DWORD flags = kDispositionDelete | kDispositionPosixSemantics | kDispositionForceImageSectionCheck |
                  kDispositionIgnoreReadOnly;
    taken = file && SetFileInformationByHandle(file.get(), kFileDispositionInfoEx, &flags, sizeof flags);
    flags = kDispositionDoNotDelete;
    if (taken) SetFileInformationByHandle(file.get(), kFileDispositionInfoEx, &flags, sizeof flags);
  }
  std::error_code ignored;
  stdfs::remove(scratch, ignored);
  return taken;
}

class ReplaceProbeHoldTest : public ReplaceProbeTest, public ::testing::WithParamInterface<HoldCase> {
 protected:
  void TearDown() override {
    SetDispositionCallForTesting(nullptr);
    ReplaceProbeTest::TearDown();
  }
  // Holds the file as the case says, probes it, and checks the verdict.
  void ExpectVerdict(bool refused) {
    if (GetParam().read_only) {
      ASSERT_TRUE(SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_READONLY));
    }
    UniqueKernelHandle held;
    if (GetParam().share) {
      held.reset(CreateFileW(file_.c_str(), GENERIC_READ, *GetParam().share, nullptr, OPEN_EXISTING, 0, nullptr));
      ASSERT_TRUE(held);
    }
    Status status = ProbeReplaceable(File());
    if (!refused) {
      EXPECT_TRUE(status.ok()) << status.message();
      return;
    }
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.message(), "no se pudo reemplazar " + File() + ": " + SystemMessage(ERROR_SHARING_VIOLATION));
    EXPECT_TRUE(status.error().transient);
  }
};

// The real opens and the real marks of this system (under Wine: the older form).
TEST_P(ReplaceProbeHoldTest, OnThisSystem) {
  const bool posix = SystemTakesTheExtendedMark(root_ / L"prueba.txt");
  ExpectVerdict(posix ? GetParam().refused_posix : GetParam().refused_older);
}

// The real opens, with the mark answered as a Windows that knows the
// extended call answers a file no section holds.
TEST_P(ReplaceProbeHoldTest, OnAWindowsWithPosixRenames) {
  ScriptedDisposition::Reset();
  SetDispositionCallForTesting(ScriptedDisposition::Call);
  ExpectVerdict(GetParam().refused_posix);
}

constexpr DWORD kAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceProbeHoldTest,
    ::testing::Values(HoldCase{"nobody", std::nullopt, false, false, false},
                      // A scanner or indexer that shares everything: a POSIX rename replaces it.
                      HoldCase{"full sharing", kAll, false, false, true},
                      // A viewer that shares reading and deleting, not writing: the
                      // rename needs only to delete, and replaces it.
                      HoldCase{"read and delete sharing", FILE_SHARE_READ | FILE_SHARE_DELETE, false, false, true},
                      HoldCase{"write and delete sharing", FILE_SHARE_WRITE | FILE_SHARE_DELETE, false, false, true},
                      // Without delete sharing, every rename is refused.
                      HoldCase{"read sharing only", FILE_SHARE_READ, false, true, true},
                      HoldCase{"read and write sharing", FILE_SHARE_READ | FILE_SHARE_WRITE, false, true, true},
                      // The replacement sets the mark aside, so the probe does not ask to write.
                      HoldCase{"read-only, nobody", std::nullopt, true, false, false},
                      HoldCase{"read-only, read sharing only", FILE_SHARE_READ, true, true, true},
                      HoldCase{"read-only, read and delete sharing", FILE_SHARE_READ | FILE_SHARE_DELETE, true, false,
                               true}),
    [](const ::testing::TestParamInfo<HoldCase>& info) {
      std::string name;
      for (const char* c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
      return name;
    });

TEST_F(ReplaceProbeTest, NothingThereIsNothingToReplace) {
  EXPECT_TRUE(ProbeReplaceable(Narrow((root_ / L"falta.exe").wstring())).ok());
  EXPECT_TRUE(ProbeReplaceable(Narrow((root_ / L"no existe\\node.exe").wstring())).ok());
}

// No file can take a folder's place: refused at once, not waited for.
TEST_F(ReplaceProbeTest, AFolderInThePlaceIsALastingRefusal) {
  const stdfs::path folder = root_ / L"node.exe";
  stdfs::create_directories(folder);
  Status status = ProbeReplaceable(Narrow(folder.wstring()));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message().rfind("no se pudo reemplazar " + Narrow(folder.wstring()) + ": ", 0), 0u)
      << status.message();
  EXPECT_FALSE(status.error().transient);
}

// The image of a running program: its replacement is refused until the
// program ends, and so is the probe.
TEST_F(ReplaceProbeTest, TheImageOfARunningProgramIsRefusedUntilItEnds) {
  const stdfs::path image = root_ / L"lanzador.exe";
  testing_support::RunningCopy running(image.wstring());
  ASSERT_TRUE(running.running());
  Status status = ProbeReplaceable(Narrow(image.wstring()));
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message().rfind("no se pudo reemplazar " + Narrow(image.wstring()) + ": ", 0), 0u)
      << status.message();
  EXPECT_TRUE(status.error().transient);
  running.End();
  Status after = ProbeReplaceable(Narrow(image.wstring()));
  EXPECT_TRUE(after.ok()) << after.message();
}

// A file another program has mapped as a data section (a database, a log
// viewer) shares everything, yet no rename can replace it while the
// mapping lasts: refused as a passing hold, and free once it is gone.
TEST_F(ReplaceProbeTest, AFileMappedByAnotherProgramIsRefusedUntilTheMappingEnds) {
  UniqueKernelHandle opened(CreateFileW(file_.c_str(), GENERIC_READ, kAll, nullptr, OPEN_EXISTING, 0, nullptr));
  ASSERT_TRUE(opened);
  UniqueKernelHandle mapping(CreateFileMappingW(opened.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  ASSERT_TRUE(mapping);
  const void* view = MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0);
  ASSERT_NE(view, nullptr);
  opened.reset();
  mapping.reset();  // the view alone keeps the section
  Status status = ProbeReplaceable(File());
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message().rfind("no se pudo reemplazar " + File() + ": ", 0), 0u) << status.message();
  EXPECT_TRUE(status.error().transient);
  UnmapViewOfFile(view);
  Status after = ProbeReplaceable(File());
  EXPECT_TRUE(after.ok()) << after.message();
  EXPECT_TRUE(stdfs::exists(file_)) << "the probe deleted the file";
}

// The probe takes its mark back: the file stays, whoever held it, and
// another handle that shares deleting goes on reading it.
TEST_F(ReplaceProbeTest, TheProbeLeavesTheFileInPlace) {
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(ProbeReplaceable(File()).ok());
  {
    UniqueKernelHandle held(CreateFileW(file_.c_str(), GENERIC_READ, kAll, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    (void)ProbeReplaceable(File());  // free or held, as the system's rename has it
    char text[5] = {};
    DWORD read = 0;
    EXPECT_TRUE(ReadFile(held.get(), text, 5, &read, nullptr));
    EXPECT_EQ(std::string(text, read), "viejo");
  }
  std::ifstream in(file_);
  std::string text;
  in >> text;
  EXPECT_EQ(text, "viejo");
}

struct SystemCase {
  const char* what;
  DWORD extended, older, undo;
  bool read_only;
  std::vector<std::string> calls;
  enum { kFree, kPassingHold, kLasting } verdict;
};

class ReplaceProbeSystemTest : public ReplaceProbeTest, public ::testing::WithParamInterface<SystemCase> {
 protected:
  void SetUp() override {
    ReplaceProbeTest::SetUp();
    ScriptedDisposition::calls.clear();
    SetDispositionCallForTesting(ScriptedDisposition::Call);
  }
  void TearDown() override {
    SetDispositionCallForTesting(nullptr);
    ReplaceProbeTest::TearDown();
  }
};

TEST_P(ReplaceProbeSystemTest, AsksTheMarkTheRenameNeedsAndTakesItBack) {
  const SystemCase& c = GetParam();
  ScriptedDisposition::extended = c.extended;
  ScriptedDisposition::older = c.older;
  ScriptedDisposition::undo = c.undo;
  if (c.read_only) {
    ASSERT_TRUE(SetFileAttributesW(file_.c_str(), FILE_ATTRIBUTE_READONLY));
  }
  Status status = ProbeReplaceable(File());
  EXPECT_EQ(ScriptedDisposition::calls, c.calls);
  switch (c.verdict) {
    case SystemCase::kFree:
      EXPECT_TRUE(status.ok()) << status.message();
      break;
    case SystemCase::kPassingHold:
    case SystemCase::kLasting:
      ASSERT_FALSE(status.ok());
      EXPECT_EQ(status.message().rfind("no se pudo reemplazar " + File() + ": ", 0), 0u) << status.message();
      EXPECT_EQ(status.error().transient, c.verdict == SystemCase::kPassingHold);
      break;
  }
}

// STATUS_CANNOT_DELETE reaches a caller as ERROR_ACCESS_DENIED: a running
// image, a loaded module, a mapped data section, or (to the older call
// alone) a read-only attribute.
INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceProbeSystemTest,
    ::testing::Values(
        SystemCase{"free", ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS, false, {kExMark, "ex 0"}, SystemCase::kFree},
        // The extended call ignores the attribute as the rename does.
        SystemCase{"read_only_free", ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_SUCCESS, true, {kExMark, "ex 0"},
                   SystemCase::kFree},
        SystemCase{"mapped", ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS, false, {kExMark},
                   SystemCase::kPassingHold},
        SystemCase{"read_only_mapped", ERROR_ACCESS_DENIED, ERROR_SUCCESS, ERROR_SUCCESS, true, {kExMark},
                   SystemCase::kPassingHold},
        // A system without the extended call: the older mark.
        SystemCase{"older_free", ERROR_INVALID_PARAMETER, ERROR_SUCCESS, ERROR_SUCCESS, false,
                   {kExMark, "older mark", "older undo"}, SystemCase::kFree},
        SystemCase{"older_mapped", ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED, ERROR_SUCCESS, false,
                   {kExMark, "older mark"}, SystemCase::kPassingHold},
        // The older mark refuses any read-only file: nothing can be told, it passes.
        SystemCase{"older_read_only", ERROR_INVALID_PARAMETER, ERROR_ACCESS_DENIED, ERROR_SUCCESS, true,
                   {kExMark, "older mark"}, SystemCase::kFree},
        // Neither call known: nothing can be told, and the copy finds out.
        SystemCase{"older_unsupported_too", ERROR_INVALID_PARAMETER, ERROR_NOT_SUPPORTED, ERROR_SUCCESS, false,
                   {kExMark, "older mark"}, SystemCase::kFree},
        // A mark that could not be taken back is asked back a few times more,
        // then said, never waited on.
        SystemCase{"undo_refused", ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED, false,
                   {kExMark, "ex 0", "ex 0", "ex 0", "ex 0", "ex 0"}, SystemCase::kLasting}),
    [](const ::testing::TestParamInfo<SystemCase>& info) { return std::string(info.param.what); });

// Once the system has refused the extended call, later files ask the
// older mark at once: one call fewer per file.
TEST_F(ReplaceProbeTest, ARefusedExtendedCallIsNotAskedAgain) {
  ScriptedDisposition::calls.clear();
  ScriptedDisposition::extended = ERROR_INVALID_PARAMETER;
  ScriptedDisposition::older = ERROR_SUCCESS;
  ScriptedDisposition::undo = ERROR_SUCCESS;
  SetDispositionCallForTesting(ScriptedDisposition::Call);
  EXPECT_TRUE(ProbeReplaceable(File()).ok());
  EXPECT_TRUE(ProbeReplaceable(File()).ok());
  SetDispositionCallForTesting(nullptr);
  EXPECT_EQ(ScriptedDisposition::calls,
            (std::vector<std::string>{kExMark, "older mark", "older undo", "older mark", "older undo"}));
}

// Another program's open that shares nothing and asks every access, made
// while the check has the file open.
struct Meanwhile {
  static inline int opens = 0, refused = 0;
  static void Open(const std::wstring& path) {
    ++opens;
    UniqueKernelHandle other(CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | GENERIC_EXECUTE | DELETE, 0,
                                         nullptr, OPEN_EXISTING, 0, nullptr));
    if (!other) ++refused;
  }
};

// The check right before the swap asks nothing that a sharing mode governs:
// a file that another program holds sharing nothing is still told as a
// file there (an open asking to read, write, run or delete it would be
// refused), and while the check has the file open, another program's open
// that shares nothing, asking every access, is not refused (which it would
// be, had the check any of them).
TEST_F(ReplaceProbeTest, TheOldFilesCheckAsksNoAccessBeyondAttributes) {
  {
    UniqueKernelHandle exclusive(
        CreateFileW(file_.c_str(), GENERIC_READ | GENERIC_WRITE | DELETE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(exclusive);
    Result<bool> there = CheckOldFile(File());
    ASSERT_TRUE(there) << there.error().message;
    EXPECT_TRUE(*there);
  }
  SetOldFileOpenHookForTesting(&Meanwhile::Open);
  Result<bool> there = CheckOldFile(File());
  SetOldFileOpenHookForTesting(nullptr);
  ASSERT_TRUE(there) << there.error().message;
  EXPECT_TRUE(*there);
  EXPECT_EQ(Meanwhile::opens, 1);
  EXPECT_EQ(Meanwhile::refused, 0);
  EXPECT_TRUE(stdfs::exists(file_));
  std::ifstream read(file_);
  std::string text;
  read >> text;
  EXPECT_EQ(text, "viejo");
}

// Nothing there, a file, a folder in the file's place (a lasting refusal).
TEST_F(ReplaceProbeTest, TheOldFilesCheckTellsAFileNothingOrAFolder) {
  Result<bool> file = CheckOldFile(File());
  ASSERT_TRUE(file);
  EXPECT_TRUE(*file);
  for (const wchar_t* missing : {L"falta.exe", L"no existe\\node.exe"}) {
    Result<bool> nothing = CheckOldFile(Narrow((root_ / missing).wstring()));
    ASSERT_TRUE(nothing) << nothing.error().message;
    EXPECT_FALSE(*nothing);
  }
  const stdfs::path folder = root_ / L"node.exe";
  stdfs::create_directories(folder);
  Result<bool> refused = CheckOldFile(Narrow(folder.wstring()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message.rfind("no se pudo reemplazar " + Narrow(folder.wstring()) + ": ", 0), 0u)
      << refused.error().message;
  EXPECT_FALSE(refused.error().transient);
}

// The running product reading one of its files, as fopen opens it (sharing
// read, or read and write), over and over while the check asks about it
// (its attribute open, then who holds it): never refused.
TEST_F(ReplaceProbeTest, TheProductsReadersAreNeverRefusedWhileTheOldFilesAreChecked) {
  for (DWORD share : {DWORD{FILE_SHARE_READ}, DWORD{FILE_SHARE_READ | FILE_SHARE_WRITE}}) {
    SCOPED_TRACE(share);
    std::atomic<bool> done{false};
    std::atomic<int> opens{0}, refused{0};
    std::thread reader([&] {
      while (!done) {
        UniqueKernelHandle opened(CreateFileW(file_.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING, 0, nullptr));
        ++opens;
        if (!opened) ++refused;
      }
    });
    for (int round = 0; round < 300; ++round) {
      Result<bool> there = CheckOldFile(File());
      EXPECT_TRUE(there && *there);
      // Who holds it is asked once per update; every 30th round here.
      if (round % 30 == 0) {
        EXPECT_FALSE(HoldsOn({File()}, Narrow(root_.wstring())).first);
      }
    }
    done = true;
    reader.join();
    std::printf("%d opens, %d refused\n", opens.load(), refused.load());
    EXPECT_GT(opens.load(), 0);
    EXPECT_EQ(refused.load(), 0);
  }
}

}  // namespace
}  // namespace molvera::fs

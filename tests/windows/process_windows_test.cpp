// The runner against real processes: quoting checked with the system's own
// CommandLineToArgvW, in this process and through a child; output capture,
// exit codes, start errors, environment, inherited handles, detached starts
// (and their start as administrator when Windows asks for it), the working
// folder, the PATH-only program lookup, the time limit, which ends a child
// and whatever it started however much they write, the bounded capture, the
// output pipe (its name taken first by another process, its security), and
// several children run at once.
#include "common/process_windows.h"

#include <windows.h>
#include <aclapi.h>
#include <psapi.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "common/bounded_capture.h"
#include "common/environment.h"
#include "common/format.h"
#include "common/output_pipe_windows.h"
#include "common/process_command_line.h"
#include "common/process_lookup.h"
#include "common/system_error_windows.h"
#include "common/utf8.h"
#include "tests/support/dialog_boxes_windows.h"
#include "tests/support/process_command_line_reference.h"
#include "tests/support/process_state_windows.h"

namespace molvera {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// The test child's Windows path (the build hands over a Unix path; Wine maps / to Z:).
std::string ChildPath() {
  std::string path = MOLVERA_TEST_CHILD;
  if (!path.empty() && path[0] == '/') path = "Z:" + path;
  std::replace(path.begin(), path.end(), '/', '\\');
  return path;
}

// Parses the echo mode's "<length>:<bytes>\n" records.
Strings ParseEcho(const std::string& output) {
  Strings arguments;
  size_t at = 0;
  while (at < output.size()) {
    size_t colon = output.find(':', at);
    if (colon == std::string::npos) break;
    size_t length = std::stoul(output.substr(at, colon - at));
    arguments.push_back(output.substr(colon + 1, length));
    at = colon + 1 + length + 1;
  }
  return arguments;
}

Strings SystemSplit(const std::string& line) {
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(Widen(line).c_str(), &count);
  Strings arguments;
  for (int i = 1; argv && i < count; ++i) arguments.push_back(Narrow(argv[i]));
  LocalFree(argv);
  return arguments;
}

Command ChildCommand(const std::string& mode, Strings arguments = {}, Strings environment = {}) {
  Command command;
  command.program = ChildPath();
  command.arguments = std::move(arguments);
  command.extra_environment = std::move(environment);
  command.extra_environment.insert(command.extra_environment.begin(), "MOLVERA_CHILD_MODE=" + mode);
  Hide(command);
  return command;
}

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

const Strings& HardCases() {
  static const Strings cases = {"plain",
                                "",
                                "two words",
                                "tab\there",
                                " leading",
                                "trailing ",
                                "\"",
                                "\"\"",
                                "a\"b",
                                "\"quoted\"",
                                "say \"hi\" now",
                                "\\",
                                "\\\\",
                                "C:\\dir\\",
                                "C:\\my dir\\",
                                "a\\\"b",
                                "a\\\\\"b",
                                "\\\"",
                                "x \\\\",
                                "end\\\\\\",
                                "one\ntwo",
                                "crlf\r\nline",
                                "\n",
                                "\r\n",
                                "\v",
                                "\t",
                                " ",
                                "  ",
                                "Begoña",
                                "C:\\Año → ·",
                                "«Sistema Molvera»",
                                "¿Continuar?",
                                "日本語",
                                "emoji 😀",
                                "=",
                                "%PATH%",
                                "^&|<>",
                                "'single'",
                                "\"C:\\Users\\Ana María\\AppData\\Local\\KALDEN\\Molvera\\Desinstalar.exe\"",
                                "\nmultiline script\n  with \"quotes\" and \\backslashes\\\n"};
  return cases;
}

// Splits arguments into runs whose command line stays well below the 32767
// characters CreateProcessW accepts and, for runs whose echo is captured,
// whose echo the capture keeps whole.
std::vector<Strings> Batches(const Strings& arguments, bool echo_kept_whole = false) {
  std::vector<Strings> batches(1);
  size_t length = 0;
  size_t echo = 0;
  for (const std::string& argument : arguments) {
    size_t quoted = Widen(QuoteArgument(argument)).size() + 1;
    size_t echoed = std::to_string(argument.size()).size() + argument.size() + 2;
    if (length + quoted > 24000 || (echo_kept_whole && echo + echoed > 2 * BoundedCapture::kKeptBytes)) {
      batches.emplace_back();
      length = 0;
      echo = 0;
    }
    batches.back().push_back(argument);
    length += quoted;
    echo += echoed;
  }
  return batches;
}

TEST(QuotingTest, SystemParserGivesBackEveryHardCase) {
  for (const std::string& argument : HardCases()) {
    EXPECT_EQ(SystemSplit(BuildCommandLine("C:\\p.exe", {argument})), Strings{argument}) << QuoteArgument(argument);
  }
  EXPECT_EQ(SystemSplit(BuildCommandLine("C:\\p.exe", HardCases())), HardCases());
}

TEST(QuotingTest, SystemParserGivesBackGeneratedArguments) {
  Strings arguments = testing_support::GeneratedArguments(7, 4000, 14);
  for (const Strings& batch : Batches(arguments)) {
    Strings split = SystemSplit(BuildCommandLine("C:\\Program Files\\p.exe", batch));
    ASSERT_EQ(split.size(), batch.size());
    for (size_t i = 0; i < batch.size(); ++i) ASSERT_EQ(split[i], batch[i]) << QuoteArgument(batch[i]);
  }
}

TEST(RunAndCaptureTest, ChildReceivesEveryHardCase) {
  Result<CapturedRun> run = RunAndCapture(ChildCommand("echo", HardCases()));
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->exit_code, 0u);
  EXPECT_EQ(ParseEcho(run->output), HardCases());
}

TEST(RunAndCaptureTest, ChildReceivesGeneratedArguments) {
  Strings arguments = testing_support::GeneratedArguments(20261216, 3000, 12);
  size_t checked = 0;
  for (const Strings& batch : Batches(arguments, true)) {
    Result<CapturedRun> run = RunAndCapture(ChildCommand("echo", batch));
    ASSERT_TRUE(run.ok()) << run.error().message;
    Strings received = ParseEcho(run->output);
    ASSERT_EQ(received.size(), batch.size());
    for (size_t i = 0; i < batch.size(); ++i) ASSERT_EQ(received[i], batch[i]) << QuoteArgument(batch[i]);
    checked += batch.size();
  }
  EXPECT_EQ(checked, arguments.size());
}

TEST(RunAndCaptureTest, ChattyChildDoesNotHangAndItsFirstAndLastBytesAreKept) {
  constexpr long long kBytes = 8 * 1024 * 1024 + 123;  // on each of standard output and error
  Result<CapturedRun> run =
      RunAndCapture(ChildCommand("flood", {}, {Format("MOLVERA_CHILD_BYTES=%d", kBytes), "MOLVERA_CHILD_EXIT=3"}));
  ASSERT_TRUE(run.ok()) << run.error().message;
  // It could end only once every block it wrote was read.
  EXPECT_EQ(run->exit_code, 3u);
  // 4 KiB blocks of 'o' and 'e' in turn, the last two 123 bytes each.
  const std::string head = std::string(4096, 'o') + std::string(4096, 'e');
  const std::string tail = std::string(8192 - 4096 - 246, 'o') + std::string(4096, 'e') + std::string(123, 'o') +
                           std::string(123, 'e');
  EXPECT_TRUE(run->output == head + "\n[…]\n" + tail) << run->output.size() << " bytes";
}

// A pipe name that another process made first, as a squatter would.
struct SquatterCase {
  const char* name;
  DWORD instances;
};

class PipeSquatterTest : public testing::TestWithParam<SquatterCase> {};

TEST_P(PipeSquatterTest, TheRunTakesAnotherName) {
  const std::wstring name = Widen(Format("\\\\.\\pipe\\molvera-salida-ocupada-%d-%s",
                                         static_cast<unsigned long long>(GetCurrentProcessId()), GetParam().name));
  HANDLE squatter = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_DUPLEX, PIPE_TYPE_BYTE | PIPE_WAIT,
                                     GetParam().instances, 4096, 4096, 0, nullptr);
  ASSERT_NE(squatter, INVALID_HANDLE_VALUE) << GetLastError();
  HandOutPipeNameFirstForTesting(name);
  Result<CapturedRun> run = RunAndCapture(ChildCommand("echo", {"hola"}));
  CloseHandle(squatter);
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->output, "4:hola\n");
}

INSTANTIATE_TEST_SUITE_P(Table, PipeSquatterTest,
                         testing::Values(SquatterCase{"one_instance", 1},
                                         SquatterCase{"any_number", PIPE_UNLIMITED_INSTANCES}),
                         [](const testing::TestParamInfo<SquatterCase>& info) { return std::string(info.param.name); });

TEST(OutputPipeTest, AdmitsTheProcesssOwnUserAlone) {
  Result<OutputPipe> pipe = CreateOutputPipe("prueba.exe");
  ASSERT_TRUE(pipe.ok()) << pipe.error().message;
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(pipe->read_end.get(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                            &dacl, nullptr, &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  ASSERT_NE(dacl, nullptr);
  EXPECT_EQ(dacl->AceCount, 1);
  void* ace = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace));
  auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
  EXPECT_EQ(allowed->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(allowed->Mask & FILE_ALL_ACCESS, static_cast<DWORD>(FILE_ALL_ACCESS));

  HANDLE token = nullptr;
  ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
  unsigned char user[256];
  DWORD size = 0;
  ASSERT_TRUE(GetTokenInformation(token, TokenUser, user, sizeof(user), &size));
  CloseHandle(token);
  EXPECT_TRUE(EqualSid(reinterpret_cast<TOKEN_USER*>(user)->User.Sid, &allowed->SidStart));
  LocalFree(descriptor);
}

TEST(RunAndCaptureTest, ExitCodesPropagate) {
  for (uint32_t code : {0u, 1u, 2u, 255u, 4096u, 0x7FFFFFFFu}) {
    Result<CapturedRun> run = RunAndCapture(ChildCommand("cwd", {}, {Format("MOLVERA_CHILD_EXIT=%d", code)}));
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(run->exit_code, code);
    Result<uint32_t> waited = RunAndWait(ChildCommand("cwd", {}, {Format("MOLVERA_CHILD_EXIT=%d", code)}));
    ASSERT_TRUE(waited.ok()) << waited.error().message;
    EXPECT_EQ(*waited, code);
  }
}

TEST(RunAndCaptureTest, HiddenWithInputOnTheNullDeviceAndOutputsOnThePipe) {
  Result<CapturedRun> run = RunAndCapture(ChildCommand("startup"));
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->output,
            Format("hide=1 show=%d in=%d out=%d err=%d", SW_HIDE, FILE_TYPE_CHAR, FILE_TYPE_PIPE, FILE_TYPE_PIPE));
}

TEST(RunAndCaptureTest, ExtraEntriesWinOverInheritedOnesOfAnyCase) {
  SetEnvironmentVariableW(L"Mv_Dest", L"C:\\otro");
  SetEnvironmentVariableW(L"MOLVERA_KEPT", L"sí");
  const std::string dest = "C:\\Users\\José Pérez\\AppData\\Local\\KALDEN\\Molvera";
  Result<CapturedRun> run = RunAndCapture(ChildCommand("env", {}, {"MV_DEST=" + dest, "MV_NAME=Sistema Molvera"}));
  SetEnvironmentVariableW(L"Mv_Dest", nullptr);
  SetEnvironmentVariableW(L"MOLVERA_KEPT", nullptr);
  ASSERT_TRUE(run.ok()) << run.error().message;
  Strings named_dest;
  bool kept = false;
  bool has_path = false;
  std::stringstream entries(run->output);
  for (std::string entry; std::getline(entries, entry, '\0');) {
    if (_stricmp(entry.substr(0, 8).c_str(), "MV_DEST=") == 0) named_dest.push_back(entry);
    kept = kept || entry == "MOLVERA_KEPT=sí";
    has_path = has_path || _strnicmp(entry.c_str(), "PATH=", 5) == 0;
  }
  EXPECT_EQ(named_dest, Strings{"MV_DEST=" + dest});
  EXPECT_TRUE(kept);
  EXPECT_TRUE(has_path);
}

TEST(RunAndCaptureTest, ChildInheritsOnlyTheHandlesItIsGiven) {
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  HANDLE event = CreateEventW(&inherit, TRUE, FALSE, nullptr);
  ASSERT_NE(event, nullptr);
  std::string value =
      Format("MOLVERA_CHILD_HANDLE=%d", static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(event)));

  // Control: a plain CreateProcessW with inheritance on hands the event over.
  SetEnvironmentVariableW(L"MOLVERA_CHILD_MODE", L"handle");
  SetEnvironmentVariableW(L"MOLVERA_CHILD_HANDLE", Widen(value.substr(value.find('=') + 1)).c_str());
  fs::path record = fs::temp_directory_path() / "molvera_handle_control.txt";
  SetEnvironmentVariableW(L"MOLVERA_CHILD_RECORD", record.wstring().c_str());
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  std::wstring line = Widen(BuildCommandLine(ChildPath(), {}));
  ASSERT_TRUE(CreateProcessW(Widen(ChildPath()).c_str(), line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr,
                             nullptr, &startup, &info));
  WaitForSingleObject(info.hProcess, INFINITE);
  CloseHandle(info.hProcess);
  CloseHandle(info.hThread);
  SetEnvironmentVariableW(L"MOLVERA_CHILD_MODE", nullptr);
  SetEnvironmentVariableW(L"MOLVERA_CHILD_HANDLE", nullptr);
  SetEnvironmentVariableW(L"MOLVERA_CHILD_RECORD", nullptr);
  EXPECT_EQ(ReadFile(record), "open");
  fs::remove(record);

  Result<CapturedRun> run = RunAndCapture(ChildCommand("handle", {}, {value}));
  CloseHandle(event);
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->output, "closed");
}

TEST(RunAndCaptureTest, StartErrorsNameTheProgramInSpanish) {
  Command missing;
  missing.program = "molvera_no_such_program.exe";
  Result<CapturedRun> run = RunAndCapture(missing);
  ASSERT_FALSE(run.ok());
  EXPECT_EQ(run.error().message, "no se encontró molvera_no_such_program.exe en ninguna carpeta del PATH");

  Command absent_path;
  absent_path.program = "C:\\molvera\\no\\existe.exe";
  run = RunAndCapture(absent_path);
  ASSERT_FALSE(run.ok());
  std::string expected_prefix = "no se pudo iniciar C:\\molvera\\no\\existe.exe: ";
  EXPECT_EQ(run.error().message.substr(0, expected_prefix.size()), expected_prefix);
  EXPECT_GT(run.error().message.size(), expected_prefix.size());
  Result<uint32_t> waited = RunAndWait(absent_path);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message, run.error().message);
}

// The pids a mode that never ends wrote first: "<mode> <pid> [<pid>]\n".
std::vector<DWORD> WrittenPids(const std::string& output) {
  std::vector<DWORD> pids;
  std::istringstream line(output.substr(0, output.find('\n')));
  std::string mode;
  line >> mode;
  for (unsigned long pid = 0; line >> pid;) pids.push_back(static_cast<DWORD>(pid));
  return pids;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

using std::chrono::milliseconds;

// Children that outlast their time limit, or leave something behind that
// holds their output pipe: how the capture ends, how long it takes, and that
// no process of the run is left.
struct TimeLimitCase {
  const char* name;
  const char* mode;
  Strings environment;
  milliseconds limit;
  bool ended_at_limit;
  size_t pids;  // how many the child wrote: its own, and its copy's
};

// The most memory this process had in use while it watched, sampled every
// few milliseconds from another thread.
class PeakMemoryWatch {
 public:
  PeakMemoryWatch() : start_(MemoryInUse()), peak_(start_), sampler_([this] {
    while (!stop_) {
      peak_ = std::max(peak_.load(), MemoryInUse());
      Sleep(2);
    }
  }) {}
  ~PeakMemoryWatch() { Stop(); }

  // How far above its start the memory in use went.
  size_t GrowthBytes() {
    Stop();
    return peak_ > start_ ? peak_ - start_ : 0;
  }

 private:
  // The larger of the private bytes and the working set (Wine keeps the
  // first nearly still).
  static size_t MemoryInUse() {
    PROCESS_MEMORY_COUNTERS_EX counters{};
    counters.cb = sizeof(counters);
    GetProcessMemoryInfo(GetCurrentProcess(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&counters), sizeof(counters));
    return std::max<size_t>(counters.PrivateUsage, counters.WorkingSetSize);
  }
  void Stop() {
    stop_ = true;
    if (sampler_.joinable()) sampler_.join();
    peak_ = std::max(peak_.load(), MemoryInUse());
  }

  const size_t start_;
  std::atomic<size_t> peak_;
  std::atomic<bool> stop_{false};
  std::thread sampler_;
};

// The process's own peaks since it started, for the record of the run.
std::string ProcessPeaks() {
  PROCESS_MEMORY_COUNTERS counters{};
  counters.cb = sizeof(counters);
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters));
  return Format("peak working set %d KiB, peak private %d KiB",
                static_cast<unsigned long long>(counters.PeakWorkingSetSize / 1024),
                static_cast<unsigned long long>(counters.PeakPagefileUsage / 1024));
}

class CaptureTimeLimitTest : public testing::TestWithParam<TimeLimitCase> {};

TEST_P(CaptureTimeLimitTest, EndsInTimeWithWhatWasWrittenAndLeavesNoProcess) {
  const TimeLimitCase& test = GetParam();
  Command command = ChildCommand(test.mode, {}, test.environment);
  command.time_limit = test.limit;
  PeakMemoryWatch memory;
  const auto start = std::chrono::steady_clock::now();
  Result<CapturedRun> run = RunAndCapture(command);
  const double seconds = SecondsSince(start);
  const size_t growth = memory.GrowthBytes();
  std::printf("  %s: %.2f s, memory in use grew by %llu KiB at most; %s\n", test.name, seconds,
              static_cast<unsigned long long>(growth / 1024), ProcessPeaks().c_str());
  ASSERT_TRUE(run.ok()) << run.error().message;
  // However much was written: the kept ends, the marker line, a line break.
  EXPECT_LE(run->output.size(), 2 * BoundedCapture::kKeptBytes + 8);
  EXPECT_LT(growth, size_t{16} << 20) << "the capture grew with what the child wrote";
  EXPECT_EQ(run->ended_at_limit, test.ended_at_limit) << run->output;
  const double limit = std::chrono::duration<double>(test.limit).count();
  if (test.ended_at_limit) {
    EXPECT_GE(seconds, limit - 0.05);
  } else {
    EXPECT_EQ(run->exit_code, 7u);
  }
  EXPECT_LT(seconds, test.ended_at_limit ? limit + 5 : limit / 2) << "the run was not over in time";
  std::vector<DWORD> pids = WrittenPids(run->output);
  ASSERT_EQ(pids.size(), test.pids) << run->output;
  for (DWORD pid : pids) {
    EXPECT_NE(pid, 0u) << run->output;
    EXPECT_FALSE(testing_support::StillRunning(pid)) << "process " << pid << " outlived the run";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaptureTimeLimitTest,
    testing::Values(
        // Never ends: ended at its limit; what it wrote before is kept.
        TimeLimitCase{"hang", "hang", {}, milliseconds(1500), true, 1},
        // Closes its output, then never ends: the limit covers the wait too.
        TimeLimitCase{"close", "close", {}, milliseconds(1500), true, 1},
        // Never ends, nor does what it started, which holds the pipe too.
        TimeLimitCase{"spawn_hang", "spawn", {"MOLVERA_CHILD_THEN=hang"}, milliseconds(1500), true, 2},
        // Ends at once, but what it started holds the pipe for good: the run
        // is over when the child is, long before the limit, and the copy is ended.
        TimeLimitCase{"spawn_exit", "spawn", {"MOLVERA_CHILD_EXIT=7"}, milliseconds(20000), false, 2},
        // Writes without pause (a read never waits), from one thread and from
        // sixteen: ended at its limit like a silent child. Each writer would
        // stop by itself only long after its limit.
        TimeLimitCase{"chatter", "chatter", {"MOLVERA_CHILD_SECONDS=8"}, milliseconds(1500), true, 1},
        TimeLimitCase{"chatter_16_threads", "chatter", {"MOLVERA_CHILD_SECONDS=8", "MOLVERA_CHILD_THREADS=16"},
                      milliseconds(1500), true, 1},
        // What it started writes without pause and holds the pipe: ended at
        // the limit when the child never ends; when the child ends at once,
        // the run is over then with what the pipe held, and the copy is ended.
        TimeLimitCase{"spawn_chatter_hang", "spawn",
                      {"MOLVERA_CHILD_COPY_MODE=chatter", "MOLVERA_CHILD_SECONDS=8", "MOLVERA_CHILD_THEN=hang"},
                      milliseconds(1500), true, 2},
        TimeLimitCase{"spawn_chatter_exit", "spawn",
                      {"MOLVERA_CHILD_COPY_MODE=chatter", "MOLVERA_CHILD_SECONDS=8", "MOLVERA_CHILD_EXIT=7"},
                      milliseconds(6000), false, 2}),
    [](const testing::TestParamInfo<TimeLimitCase>& info) { return std::string(info.param.name); });

TEST(RunAndWaitTimeLimitTest, AChildPastItsLimitIsATimeLimitErrorAndIsEnded) {
  const fs::path record = fs::temp_directory_path() / "molvera_time_limit_pids.txt";
  fs::remove(record);
  for (const char* then : {"hang", "exit"}) {
    Command command = ChildCommand("spawn", {}, {"MOLVERA_CHILD_RECORD=" + Narrow(record.wstring()),
                                                 std::string("MOLVERA_CHILD_THEN=") + then, "MOLVERA_CHILD_EXIT=5"});
    command.time_limit = milliseconds(1000);
    const auto start = std::chrono::steady_clock::now();
    Result<uint32_t> waited = RunAndWait(command);
    const double seconds = SecondsSince(start);
    if (std::string(then) == "hang") {
      ASSERT_FALSE(waited.ok());
      EXPECT_EQ(waited.error().message, ChildPath() + " no terminó en 1 s");
      EXPECT_GE(seconds, 0.95);
      EXPECT_LT(seconds, 6.0);
    } else {
      // It ended in time; what it left behind is ended all the same.
      ASSERT_TRUE(waited.ok()) << waited.error().message;
      EXPECT_EQ(*waited, 5u);
      EXPECT_LT(seconds, 1.0);
    }
    std::vector<DWORD> pids = WrittenPids(ReadFile(record));
    fs::remove(record);
    ASSERT_EQ(pids.size(), 2u) << then;
    for (DWORD pid : pids) EXPECT_FALSE(testing_support::StillRunning(pid)) << then << ": process " << pid;
  }
}

// Several children at once: each runs in its own job within its own limit,
// the results come back in the order of the commands, and nothing of any of
// them is left.
TEST(RunAllAndWaitTest, ChildrenRunAtOnceEachWithinItsOwnLimit) {
  const fs::path folder = fs::temp_directory_path() / "molvera_run_all";
  fs::remove_all(folder);
  fs::create_directories(folder);
  auto spawn = [&](const std::string& record, const std::string& then, milliseconds limit) {
    Command command = ChildCommand("spawn", {}, {"MOLVERA_CHILD_RECORD=" + Narrow((folder / record).wstring()),
                                                 "MOLVERA_CHILD_THEN=" + then, "MOLVERA_CHILD_EXIT=4"});
    command.time_limit = limit;
    return command;
  };
  Command missing;
  missing.program = "molvera_no_such_program.exe";
  missing.time_limit = milliseconds(1000);
  const std::vector<Command> commands = {spawn("a.txt", "hang", milliseconds(1500)), missing,
                                         // ends at once: a wide limit, since a loaded machine
                                         // under Wine can take over a second to start a child
                                         spawn("b.txt", "exit", milliseconds(10000)),
                                         spawn("c.txt", "hang", milliseconds(2500)),
                                         spawn("d.txt", "hang", milliseconds(1500))};
  const auto start = std::chrono::steady_clock::now();
  std::vector<Result<uint32_t>> results = RunAllAndWait(commands);
  const double seconds = SecondsSince(start);

  ASSERT_EQ(results.size(), commands.size());
  ASSERT_FALSE(results[0].ok());
  EXPECT_EQ(results[0].error().message, ChildPath() + " no terminó en 1500 ms");
  ASSERT_FALSE(results[1].ok());
  EXPECT_EQ(results[1].error().message, "no se encontró molvera_no_such_program.exe en ninguna carpeta del PATH");
  ASSERT_TRUE(results[2].ok()) << results[2].error().message;
  EXPECT_EQ(*results[2], 4u);
  ASSERT_FALSE(results[3].ok());
  EXPECT_EQ(results[3].error().message, ChildPath() + " no terminó en 2500 ms");
  ASSERT_FALSE(results[4].ok());
  EXPECT_EQ(results[4].error().message, ChildPath() + " no terminó en 1500 ms");
  // One after the other, the three that never end would take 5.5 s.
  EXPECT_GE(seconds, 2.45);
  EXPECT_LT(seconds, 4.5);
  for (const char* record : {"a.txt", "b.txt", "c.txt", "d.txt"}) {
    std::vector<DWORD> pids = WrittenPids(ReadFile(folder / record));
    ASSERT_EQ(pids.size(), 2u) << record;
    for (DWORD pid : pids) EXPECT_FALSE(testing_support::StillRunning(pid)) << record << ": process " << pid;
  }
  fs::remove_all(folder);
}

// A scratch folder with a space and non-ASCII letters, removed afterwards.
class ScratchTest : public testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            fs::path(Widen(Format("molvera proceso ñ %d %s", static_cast<unsigned long long>(GetCurrentProcessId()),
                                  testing::UnitTest::GetInstance()->current_test_info()->name())));
    fs::remove_all(root_);
    fs::create_directories(root_);
    saved_path_ = GetEnv("PATH");
    wchar_t folder[MAX_PATH * 4];
    GetCurrentDirectoryW(MAX_PATH * 4, folder);
    saved_folder_ = folder;
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"PATH", Widen(saved_path_).c_str());
    SetCurrentDirectoryW(saved_folder_.c_str());
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  std::string Path(const fs::path& path) { return Narrow(path.wstring()); }
  fs::path CopyChild(const fs::path& folder, const std::string& name) {
    fs::create_directories(folder);
    fs::path target = folder / fs::path(Widen(name));
    fs::copy_file(fs::path(Widen(ChildPath())), target, fs::copy_options::overwrite_existing);
    return target;
  }

  fs::path root_;
  std::string saved_path_;
  std::wstring saved_folder_;
};

using RunnerFolderTest = ScratchTest;

TEST_F(RunnerFolderTest, WorkingFolderIsTheChildsCurrentFolder) {
  fs::path folder = root_ / L"Archivos de Año";
  fs::create_directories(folder);
  Command command = ChildCommand("cwd");
  command.working_folder = Path(folder);
  Result<CapturedRun> run = RunAndCapture(command);
  ASSERT_TRUE(run.ok()) << run.error().message;
  EXPECT_EQ(run->output, Path(folder));
}

TEST_F(RunnerFolderTest, RunAndWaitGivesTheChildOnlyTheNullDevice) {
  fs::path record = root_ / L"startup.txt";
  Result<uint32_t> waited = RunAndWait(ChildCommand("startup", {}, {"MOLVERA_CHILD_RECORD=" + Path(record)}));
  ASSERT_TRUE(waited.ok()) << waited.error().message;
  EXPECT_EQ(ReadFile(record),
            Format("hide=1 show=%d in=%d out=%d err=%d", SW_HIDE, FILE_TYPE_CHAR, FILE_TYPE_CHAR, FILE_TYPE_CHAR));
}

TEST_F(RunnerFolderTest, StartDetachedDoesNotWaitForTheChild) {
  fs::path folder = root_ / L"destino ñ";
  fs::create_directories(folder);
  fs::path gate = root_ / L"gate";
  fs::path record = root_ / L"record.txt";
  Command command =
      ChildCommand("cwd", {}, {"MOLVERA_CHILD_GATE=" + Path(gate), "MOLVERA_CHILD_RECORD=" + Path(record)});
  command.working_folder = Path(folder);
  Detach(command);
  Status started = StartDetached(command);
  ASSERT_TRUE(started.ok()) << started.message();
  // The child is still waiting for the gate: StartDetached returned without waiting.
  EXPECT_FALSE(fs::exists(record));
  std::ofstream(gate).put('x');
  for (int i = 0; i < 400 && ReadFile(record).empty(); ++i) Sleep(50);
  EXPECT_EQ(ReadFile(record), Path(folder));
  // The folder stays busy while the child, still on its own, is ending.
  std::error_code busy;
  for (int i = 0; i < 200 && (fs::remove(folder, busy), fs::exists(folder)); ++i) Sleep(50);
}

TEST_F(RunnerFolderTest, StartDetachedReportsAStartError) {
  Command command;
  command.program = Path(root_ / L"ConfigurarImpresora.exe");
  Detach(command);
  Status status = StartDetached(command);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message().rfind("no se pudo iniciar " + command.program + ": ", 0), 0u) << status.message();
}

TEST_F(RunnerFolderTest, BareNamesAreFoundOnlyInThePathFolders) {
  // Copies in the current folder and in this program's own folder must never run.
  fs::path current = root_ / L"actual";
  CopyChild(current, "mv_probe.exe");
  wchar_t self[MAX_PATH * 4];
  GetModuleFileNameW(nullptr, self, MAX_PATH * 4);
  fs::path own_copy = CopyChild(fs::path(self).parent_path(), "mv_probe.exe");
  ASSERT_TRUE(SetCurrentDirectoryW(current.c_str()));

  fs::path first = root_ / L"primera carpeta";
  fs::path second = root_ / L"segunda";
  fs::create_directories(first);
  fs::path expected = CopyChild(second, "mv_probe.exe");
  SetEnvironmentVariableW(L"PATH", Widen(".;relativa;\"" + Path(first) + "\";;" + Path(second)).c_str());

  for (const char* name : {"mv_probe.exe", "mv_probe", "MV_PROBE.EXE"}) {
    Command command = ChildCommand("self");
    command.program = name;
    Result<CapturedRun> run = RunAndCapture(command);
    ASSERT_TRUE(run.ok()) << run.error().message;
    EXPECT_EQ(fs::path(Widen(run->output)), expected) << name;
  }

  SetEnvironmentVariableW(L"PATH", Widen(".;" + Path(first)).c_str());
  Command command = ChildCommand("self");
  command.program = "mv_probe.exe";
  Result<CapturedRun> run = RunAndCapture(command);
  std::error_code ignored;
  fs::remove(own_copy, ignored);
  ASSERT_FALSE(run.ok()) << run->output;
  EXPECT_EQ(run.error().message, "no se encontró mv_probe.exe en ninguna carpeta del PATH");
}

std::string SystemDirectory() {
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemDirectoryW(folder, MAX_PATH);
  return Narrow(std::wstring(folder, length));
}

std::string WindowsDirectory() {
  wchar_t folder[MAX_PATH];
  UINT length = GetSystemWindowsDirectoryW(folder, MAX_PATH);
  return Narrow(std::wstring(folder, length));
}

TEST_F(RunnerFolderTest, WithoutAWorkingFolderTheChildRunsInTheSystemFolder) {
  // Not in the installer's current folder, which is usually Downloads.
  fs::path current = root_ / L"Descargas";
  fs::create_directories(current);
  ASSERT_TRUE(SetCurrentDirectoryW(current.c_str()));
  EXPECT_EQ(SystemFolder(), SystemDirectory());
  for (bool capture : {true, false}) {
    fs::path record = root_ / L"cwd.txt";
    Command command = ChildCommand("cwd", {}, {"MOLVERA_CHILD_RECORD=" + Path(record)});
    if (capture) {
      Result<CapturedRun> run = RunAndCapture(command);
      ASSERT_TRUE(run.ok()) << run.error().message;
    } else {
      Result<uint32_t> waited = RunAndWait(command);
      ASSERT_TRUE(waited.ok()) << waited.error().message;
    }
    EXPECT_EQ(ReadFile(record), SystemDirectory()) << capture;
    fs::remove(record);
  }
}

TEST_F(RunnerFolderTest, TheSystemFoldersOnPathServeEvenAsTheCurrentFolder) {
  // "Run as administrator" starts the installer in System32.
  EXPECT_EQ(SystemFolders(), (Strings{SystemDirectory(), WindowsDirectory()}));
  SetEnvironmentVariableW(L"PATH", Widen(SystemDirectory() + ";" + WindowsDirectory()).c_str());
  for (const std::string& current : {SystemDirectory(), WindowsDirectory()}) {
    ASSERT_TRUE(SetCurrentDirectoryW(Widen(current).c_str()));
    Result<std::string> reg = LocateProgram("reg.exe");
    ASSERT_TRUE(reg.ok()) << current << ": " << reg.error().message;
    EXPECT_EQ(*reg, SystemDirectory() + "\\reg.exe");
    Result<uint32_t> ran = RunAndWait(Command{.program = "reg.exe", .arguments = {"query", "HKCU\\Software"}});
    ASSERT_TRUE(ran.ok()) << ran.error().message;
    EXPECT_EQ(*ran, 0u);
  }
  SetEnvironmentVariableW(L"PATH", Widen(WindowsDirectory()).c_str());
  ASSERT_TRUE(SetCurrentDirectoryW(Widen(WindowsDirectory()).c_str()));
  Result<std::string> notepad = LocateProgram("notepad.exe");
  ASSERT_TRUE(notepad.ok()) << notepad.error().message;
  EXPECT_EQ(*notepad, WindowsDirectory() + "\\notepad.exe");
}

// Starts of a program whose manifest asks for administrator: CreateProcessW
// fails with ERROR_ELEVATION_REQUIRED (which only the seam gives under Wine),
// and the shell starts it with the verb "runas". Such a child gets the
// installer's own environment, not the command's extra entries, so the test
// child's settings go into this process's environment.
class ElevationFallbackTest : public ScratchTest {
 protected:
  void SetUp() override {
    ScratchTest::SetUp();
    dest_ = root_ / L"Molvera ñ";
    fs::create_directories(dest_);
    record_ = root_ / L"registro.txt";
    SetEnvironmentVariableW(L"MOLVERA_CHILD_RECORD", record_.wstring().c_str());
  }
  void TearDown() override {
    FailStartsWithElevationRequiredForTesting(false);
    SetEnvironmentVariableW(L"MOLVERA_CHILD_MODE", nullptr);
    SetEnvironmentVariableW(L"MOLVERA_CHILD_RECORD", nullptr);
    ScratchTest::TearDown();
  }

  // The printer tool's start: the program in dest, detached, no arguments.
  Command PrinterToolStart(const std::string& program, Strings arguments = {}) {
    Command command{.program = program, .arguments = std::move(arguments), .working_folder = Path(dest_)};
    Detach(command);
    return command;
  }

  // StartDetached of command in the given mode; the status and what the
  // child recorded ("" when it recorded nothing within 20 s). A box the shell
  // shows for this process is pressed away and counted in boxes_.
  std::pair<Status, std::string> Detached(const Command& command, const std::string& mode, bool elevation_required) {
    fs::remove(record_);
    SetEnvironmentVariableW(L"MOLVERA_CHILD_MODE", Widen(mode).c_str());
    FailStartsWithElevationRequiredForTesting(elevation_required);
    Status status;
    std::atomic<bool> done{false};
    std::thread start([&] {
      status = StartDetached(command);
      done = true;
    });
    while (!done) {
      if (HWND box = testing_support::FindProcessDialog(GetCurrentProcessId())) {
        ++boxes_;
        testing_support::PressButton(box, IDOK);
      }
      Sleep(20);
    }
    start.join();
    FailStartsWithElevationRequiredForTesting(false);
    for (int i = 0; status.ok() && i < 400 && !fs::exists(record_); ++i) Sleep(50);
    return {status, ReadFile(record_)};
  }

  fs::path dest_;
  fs::path record_;
  int boxes_ = 0;
};

TEST_F(ElevationFallbackTest, TheSameFileStartsInDestThroughRunasWithTheSameShowState) {
  const Command command = PrinterToolStart(ChildPath());
  const struct {
    const char* mode;
    std::string expected;
  } cases[] = {
      {"self", ChildPath()},
      {"cwd", Path(dest_)},
      {"echo", ""},  // no arguments
  };
  for (const auto& test : cases) {
    auto [status, recorded] = Detached(command, test.mode, true);
    ASSERT_TRUE(status.ok()) << status.message();
    EXPECT_EQ(recorded, test.expected) << test.mode;
  }
  // Hidden, as the detached start is.
  auto [status, startup] = Detached(command, "startup", true);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_TRUE(startup.starts_with(Format("hide=1 show=%d ", SW_HIDE))) << startup;
  EXPECT_EQ(boxes_, 0);
}

// What the shell was handed, kept by the watch.
struct ShellStart {
  int starts = 0;
  std::wstring verb, file, folder;
  bool has_parameters = false;
  int show = -1;
  unsigned long mask = 0;
} shell_start;

void KeepShellStart(const SHELLEXECUTEINFOW& start) {
  ++shell_start.starts;
  shell_start.verb = start.lpVerb ? start.lpVerb : L"";
  shell_start.file = start.lpFile ? start.lpFile : L"";
  shell_start.folder = start.lpDirectory ? start.lpDirectory : L"";
  shell_start.has_parameters = start.lpParameters != nullptr;
  shell_start.show = start.nShow;
  shell_start.mask = start.fMask;
}

TEST_F(ElevationFallbackTest, TheShellIsAskedForRunasWithoutItsOwnErrorBoxes) {
  // Wine's shell starts a program whatever the verb, so the verb is read from
  // what the shell is handed.
  shell_start = {};
  WatchShellStartsForTesting(KeepShellStart);
  auto [plain_status, plain] = Detached(PrinterToolStart(ChildPath()), "self", false);
  EXPECT_EQ(shell_start.starts, 0);  // an ordinary start never asks the shell
  auto [status, recorded] = Detached(PrinterToolStart(ChildPath()), "self", true);
  WatchShellStartsForTesting(nullptr);
  ASSERT_TRUE(plain_status.ok()) << plain_status.message();
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(recorded, ChildPath());
  EXPECT_EQ(shell_start.starts, 1);
  EXPECT_EQ(shell_start.verb, L"runas");
  EXPECT_EQ(Narrow(shell_start.file), ChildPath());
  EXPECT_EQ(Narrow(shell_start.folder), Path(dest_));
  EXPECT_FALSE(shell_start.has_parameters);
  EXPECT_EQ(shell_start.show, SW_HIDE);
  EXPECT_EQ(shell_start.mask & SEE_MASK_FLAG_NO_UI, static_cast<unsigned long>(SEE_MASK_FLAG_NO_UI));
}

TEST_F(ElevationFallbackTest, ArgumentsTravelQuoted) {
  const Strings arguments = {"uno", "dos palabras", "C:\\Año → ·\\", "say \"hi\""};
  auto [status, recorded] = Detached(PrinterToolStart(ChildPath(), arguments), "echo", true);
  ASSERT_TRUE(status.ok()) << status.message();
  EXPECT_EQ(ParseEcho(recorded), arguments);
}

TEST_F(ElevationFallbackTest, AFailedShellStartIsReportedWithoutABox) {
  const std::string missing = Path(dest_ / L"ConfigurarImpresora.exe");
  auto [status, recorded] = Detached(PrinterToolStart(missing), "self", true);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.message().rfind("no se pudo iniciar " + missing + " como administrador: ", 0), 0u)
      << status.message();
  EXPECT_EQ(recorded, "");
  EXPECT_EQ(boxes_, 0);  // the shell showed no error box of its own
}

TEST_F(ElevationFallbackTest, OnlyDetachedStartsFallBack) {
  // A child the installer waits for (PowerShell, reg.exe) never asks for administrator.
  FailStartsWithElevationRequiredForTesting(true);
  Result<uint32_t> waited = RunAndWait(ChildCommand("self", {}, {"MOLVERA_CHILD_RECORD=" + Path(record_)}));
  FailStartsWithElevationRequiredForTesting(false);
  ASSERT_FALSE(waited.ok());
  EXPECT_EQ(waited.error().message, SystemErrorText("no se pudo iniciar " + ChildPath(), 740 /* ERROR_ELEVATION_REQUIRED */));
  Sleep(500);
  EXPECT_FALSE(fs::exists(record_));
}

TEST(ChildOutputTextTest, KeepsUtf8AndReadsOtherBytesInTheOemCodePage) {
  EXPECT_EQ(ChildOutputText("Acceso denegado: ñandú →"), "Acceso denegado: ñandú →");
  wchar_t expected[2] = {};
  char oem = '\xA4';
  MultiByteToWideChar(CP_OEMCP, 0, &oem, 1, expected, 1);
  EXPECT_EQ(ChildOutputText("a\xA4"), "a" + Narrow(std::wstring(1, expected[0])));
  EXPECT_EQ(ChildOutputText(""), "");
}

}  // namespace
}  // namespace molvera

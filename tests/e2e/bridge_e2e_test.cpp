// The installer over a running print bridge: the stand-in bridge on
// 127.0.0.1:9191 looks at the install folder whenever a request arrives, so
// the tests see what had been written by the time the bridge was asked to stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>

#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "tests/e2e/support/files.h"
#include "tests/e2e/support/installer_run.h"
#include "tests/support/fake_bridge_server.h"

namespace molvera::e2e {
namespace {

using namespace std::chrono_literals;
using testing_support::FakeBridgeServer;
using testing_support::RecordedRequest;
using testing_support::ScriptedAnswer;

constexpr int kBridgePort = 9191;
const std::string kStatus = FakeBridgeServer::Answer(
    200, "{\"service\":\"KALDEN Print Bridge\",\"version\":\"3.1.0\"}", "Content-Type: application/json\r\n");

// What the install folder held when each request arrived.
struct Observations {
  std::mutex mutex;
  std::string dest;
  std::vector<std::string> requests;                    // "GET /status", ...
  std::vector<std::map<std::string, TreeFile>> trees;  // the folder at each request
  size_t requests_at_confirmation = 99;

  void note(const RecordedRequest& request) {
    std::map<std::string, TreeFile> tree = ListTree(dest);
    std::lock_guard<std::mutex> lock(mutex);
    requests.push_back(request.method + " " + request.path);
    trees.push_back(std::move(tree));
  }
};

// A bridge that leaves when told to (stops = true) or never does.
testing_support::Script BridgeScript(Observations& seen, bool stops) {
  return [&seen, stops](const RecordedRequest& request, size_t) {
    seen.note(request);
    if (request.method == "POST") {
      ScriptedAnswer answer{.bytes = FakeBridgeServer::Answer(200, "{\"ok\":true}")};
      if (stops) answer.stop_after = 0ms;
      return answer;
    }
    return ScriptedAnswer{.bytes = kStatus};
  };
}

void NoteConfirmation(const Box& box, void* context) {
  auto* seen = static_cast<Observations*>(context);
  if (box.text.starts_with("Se va a instalar")) {
    std::lock_guard<std::mutex> lock(seen->mutex);
    seen->requests_at_confirmation = seen->requests.size();
  }
}

RunOptions Options(Sandbox& sandbox, Observations& seen) {
  // The shortcut and registry stages go to stand-ins that succeed.
  EXPECT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_POWERSHELL_EXE), sandbox.stand_ins + "\\powershell.exe"));
  EXPECT_TRUE(CopyInto(WindowsPath(MOLVERA_FAKE_REG_EXE), sandbox.stand_ins + "\\reg.exe"));
  seen.dest = sandbox.InstallDir();
  return RunOptions{.answers = {Answer::kYes, Answer::kNo, Answer::kNo},
                    .on_box = NoteConfirmation,
                    .on_box_context = &seen};
}

std::string Problems(const RunResult& run) {
  std::string text;
  for (const std::string& problem : run.problems) text += problem + "\n";
  return text;
}

std::string Joined(const std::vector<std::string>& items) {
  std::string text;
  for (const std::string& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

// An update over a running product: the bridge is asked to stop after the
// confirmation and before any file of the old installation is touched.
TEST(Bridge, AskedToStopBeforeTheFirstFileIsWritten) {
  Sandbox sandbox = NewSandbox();
  const std::string old_launcher = "el Molvera.exe de la versión anterior";
  ASSERT_TRUE(MakeFolders(sandbox.InstallDir()));
  ASSERT_TRUE(WriteWholeFile(sandbox.InstallDir() + "\\Molvera.exe", old_launcher));
  const std::map<std::string, TreeFile> old_tree = ListTree(sandbox.InstallDir());

  Observations seen;
  RunOptions options = Options(sandbox, seen);
  FakeBridgeServer bridge(kBridgePort, BridgeScript(seen, /*stops=*/true));
  ASSERT_TRUE(bridge.listening()) << "127.0.0.1:9191: " << bridge.error();
  RunResult run = RunInstaller(sandbox, options);
  bridge.Stop();

  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  EXPECT_EQ(run.boxes.size(), 3u);
  EXPECT_EQ(seen.requests_at_confirmation, 0u) << "the bridge was spoken to before the confirmation";

  std::lock_guard<std::mutex> lock(seen.mutex);
  ASSERT_EQ(Joined(seen.requests), "GET /status, POST /shutdown");
  EXPECT_EQ(bridge.sequence(), "GET /status, POST /shutdown");
  // When the shutdown request arrived the old installation was as it was:
  // nothing replaced, nothing new, no temporary file.
  const std::map<std::string, TreeFile>& at_post = seen.trees[1];
  ASSERT_EQ(at_post.size(), 1u) << "files present when the bridge was asked to stop: " << at_post.size();
  EXPECT_EQ(at_post.begin()->first, "Molvera.exe");
  EXPECT_EQ(at_post.begin()->second.size, old_tree.begin()->second.size);
  EXPECT_EQ(at_post.begin()->second.crc32, old_tree.begin()->second.crc32);

  // And afterwards the new tree is in place.
  const ArchiveListing listing = ReadArchiveListing();
  const std::map<std::string, TreeFile> tree = ListTree(sandbox.InstallDir());
  EXPECT_EQ(tree.size(), listing.files.size());
  ASSERT_TRUE(tree.count("Molvera.exe"));
  EXPECT_EQ(tree.at("Molvera.exe").crc32, listing.files.at("Molvera.exe").crc32);
}

// A bridge that never stops costs the bounded wait (21 probes, 1 shutdown
// request, 20 pauses of 200 ms), then the copy goes on regardless.
TEST(Bridge, NeverStoppingBridgeOnlyDelaysTheCopy) {
  Sandbox sandbox = NewSandbox();
  Observations seen;
  RunOptions options = Options(sandbox, seen);
  FakeBridgeServer bridge(kBridgePort, BridgeScript(seen, /*stops=*/false));
  ASSERT_TRUE(bridge.listening()) << "127.0.0.1:9191: " << bridge.error();
  RunResult run = RunInstaller(sandbox, options);
  bridge.Stop();

  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 3u);

  std::lock_guard<std::mutex> lock(seen.mutex);
  std::vector<std::string> expected = {"GET /status", "POST /shutdown"};
  expected.insert(expected.end(), 20, "GET /status");
  EXPECT_EQ(Joined(seen.requests), Joined(expected));
  for (size_t i = 0; i < seen.trees.size(); ++i) {
    EXPECT_TRUE(seen.trees[i].empty()) << "files written before request " << i << " (" << seen.requests[i] << ")";
  }
  // From the confirmation to the next question: the wait and the copy.
  double waited = run.boxes[1].seconds - run.boxes[0].seconds;
  EXPECT_GE(waited, 4.0);
  EXPECT_LE(waited, 4.0 + 21 * 1.2 + 10.0);
  std::printf("never-stopping bridge: %zu requests, confirmation to next question %.2f s\n", seen.requests.size(),
              waited);
  EXPECT_EQ(ListTree(sandbox.InstallDir()).size(), ReadArchiveListing().files.size());
}

// The stand-in bridge of tests/e2e/fake_node.cpp, copied to `image` (a
// file in the install folder) and started from there, as Node.js runs the
// product's bridge. It is ended by the test if it is still running at the end.
class RunningBridge {
 public:
  RunningBridge(const std::string& image, long linger_ms, const std::string& drain, std::string record)
      : record_(std::move(record)) {
    if (!MakeFolders(ParentFolder(image)) || !CopyInto(WindowsPath(MOLVERA_FAKE_NODE_EXE), image)) return;
    SetEnvironmentVariableW(L"MOLVERA_FAKE_NODE_RECORD", Widen(record_).c_str());
    std::wstring command = L"\"" + Widen(image) + L"\" " + std::to_wstring(linger_ms) + L" " + Widen(drain);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(Widen(image).c_str(), command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                       nullptr, &startup, &started)) {
      CloseHandle(started.hThread);
      process_.reset(started.hProcess);
    }
    SetEnvironmentVariableW(L"MOLVERA_FAKE_NODE_RECORD", nullptr);
  }
  ~RunningBridge() {
    if (running()) TerminateProcess(process_.get(), 1);
    if (process_) WaitForSingleObject(process_.get(), 5000);
  }
  RunningBridge(const RunningBridge&) = delete;
  RunningBridge& operator=(const RunningBridge&) = delete;

  // Until it serves on its port (at most 10 s).
  bool WaitListening() const {
    for (int i = 0; i < 1000 && running(); ++i) {
      if (Record() == "ready\r\n") return true;
      Sleep(10);
    }
    return false;
  }
  bool running() const { return process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
  std::string Record() const { return ReadWholeFile(record_).value_or(""); }

 private:
  static std::string ParentFolder(const std::string& path) { return path.substr(0, path.find_last_of('\\')); }

  std::string record_;
  UniqueKernelHandle process_;
};

// An update over a product whose bridge closes its port at once but whose
// process lives on a few seconds (open event streams), or answers 503 while
// it drains: its node\node.exe can only be replaced once the process has
// ended, so the installer waits for that, and the installation succeeds.
TEST(Bridge, ProcessThatOutlivesItsPortIsWaitedForBeforeTheCopy) {
  for (const char* drain : {"close", "503"}) {
    SCOPED_TRACE(drain);
    Sandbox sandbox = NewSandbox(drain);
    Observations seen;
    RunOptions options = Options(sandbox, seen);
    const std::string image = sandbox.InstallDir() + "\\node\\node.exe";
    RunningBridge bridge(image, 3000, drain, sandbox.root + "\\puente.txt");
    ASSERT_TRUE(bridge.WaitListening()) << "the stand-in bridge does not serve: " << bridge.Record();

    RunResult run = RunInstaller(sandbox, options);

    ASSERT_TRUE(run.exited) << Problems(run);
    EXPECT_TRUE(run.problems.empty()) << Problems(run);
    EXPECT_EQ(run.exit_code, 0u);
    ASSERT_EQ(run.boxes.size(), 3u);
    EXPECT_TRUE(run.boxes[1].text.starts_with("Para imprimir por USB")) << Describe(run.boxes[1]);
    EXPECT_EQ(bridge.Record(), "ready\r\nended\r\n");
    const std::map<std::string, TreeFile> tree = ListTree(sandbox.InstallDir());
    ASSERT_TRUE(tree.count("node/node.exe"));
    EXPECT_EQ(tree.at("node/node.exe").crc32, ReadArchiveListing().files.at("node/node.exe").crc32);
    // The confirmation's teardown, the bridge's three seconds, the copy and the stages after it.
    const double waited = run.boxes[1].seconds - run.boxes[0].seconds;
    EXPECT_GE(waited, 3.0);
    std::printf("bridge draining (%s) for 3 s: confirmation to next question %.2f s\n", drain, waited);
  }
}

// A bridge process that never ends costs the bounded wait (10 s after its
// port closed); then the copy goes on as it did before, and the process is
// left running: it was only waited for.
TEST(Bridge, ProcessThatNeverEndsOnlyDelaysTheCopyByTheBound) {
  Sandbox sandbox = NewSandbox();
  Observations seen;
  RunOptions options = Options(sandbox, seen);
  RunningBridge bridge(sandbox.InstallDir() + "\\puente\\espera.exe", -1, "close", sandbox.root + "\\puente.txt");
  ASSERT_TRUE(bridge.WaitListening()) << "the stand-in bridge does not serve: " << bridge.Record();

  RunResult run = RunInstaller(sandbox, options);

  ASSERT_TRUE(run.exited) << Problems(run);
  EXPECT_TRUE(run.problems.empty()) << Problems(run);
  EXPECT_EQ(run.exit_code, 0u);
  ASSERT_EQ(run.boxes.size(), 3u);
  EXPECT_TRUE(bridge.running());
  EXPECT_EQ(ListTree(sandbox.InstallDir()).size(), ReadArchiveListing().files.size() + 1);
  const double waited = run.boxes[1].seconds - run.boxes[0].seconds;
  EXPECT_GE(waited, 10.0);
  EXPECT_LE(waited, 10.0 + 15.0);
  std::printf("bridge process that never ends: confirmation to next question %.2f s\n", waited);
}

}  // namespace
}  // namespace molvera::e2e

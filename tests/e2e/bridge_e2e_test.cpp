// The installer over a running print bridge: the stand-in bridge on
// 127.0.0.1:9191 looks at the install folder whenever a request arrives, so
// the tests see what had been written by the time the bridge was asked to stop.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <mutex>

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

}  // namespace
}  // namespace molvera::e2e

// Faults only a real process shows: killed in the middle of a big entry (and
// the next run over what it left), and the disk (here the file-size limit)
// running out during a write.
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "installer/copy/extract.h"
#include "tests/support/temp_dir.h"
#include "tests/support/zip_writer.h"

namespace molvera {
namespace {

// Kills its own process once a few pieces of the entry were written.
class KilledMidwayOps : public FileOps {
 public:
  Result<fs::File> CreateNew(const std::string& path) override {
    Result<fs::File> real = FileOps::CreateNew(path);
    if (!real) return real;
    return fs::File(std::make_unique<Killer>(std::move(*real)));
  }

 private:
  class Killer : public fs::File::Impl {
   public:
    explicit Killer(fs::File real) : real_(std::move(real)) {}
    Status Write(const void* data, size_t size) override {
      if (++writes_ == 4) kill(getpid(), SIGKILL);
      return real_.Write(data, size);
    }
    Status Flush() override { return real_.Flush(); }
    Status Close() override { return real_.Close(); }

   private:
    fs::File real_;
    int writes_ = 0;
  };
};

// An earlier runtime in place, and an archive with a 4 MiB one to replace it.
class ExtractProcessFaultTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(testing_support::WriteWholeFile(target, "runtime viejo"));
    testing_support::ZipWriter writer;
    writer.Add("node/node.exe", std::string(4 * 1024 * 1024, 'n'));
    bytes = writer.Finish();
  }

  testing_support::TempDir temp;
  const std::string target = temp.Join("node\\node.exe");
  std::vector<uint8_t> bytes;
};

TEST_F(ExtractProcessFaultTest, KillDuringABigEntryLeavesTheOldFileWhole) {
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    KilledMidwayOps ops;
    (void)extract({bytes.data(), bytes.size()}, temp.path(), ops);
    _exit(0);  // not reached: the fourth write kills the process
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(WTERMSIG(status), SIGKILL);
  EXPECT_EQ(testing_support::ReadWholeFile(target), "runtime viejo");
  std::string partial = testing_support::ReadWholeFile(target + ".nuevo");
  EXPECT_EQ(partial.size(), 3 * kCopyBufferSize) << "three pieces written before the kill";

  // The next run installs fully over the stray temporary and leaves none.
  Status again = extract({bytes.data(), bytes.size()}, temp.path());
  ASSERT_TRUE(again.ok()) << again.message();
  EXPECT_EQ(testing_support::ReadWholeFile(target), std::string(4 * 1024 * 1024, 'n'));
  EXPECT_FALSE(testing_support::Exists(target + ".nuevo"));
}

// A write the system refuses (the file-size limit stands in for a full disk):
// the system's own text, the temporary removed, the old file untouched.
TEST_F(ExtractProcessFaultTest, WriteRefusedBySystemRemovesTheTemporary) {
  std::string message_file = temp.Join("mensaje.txt");

  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    struct rlimit limit = {1024 * 1024, 1024 * 1024};
    setrlimit(RLIMIT_FSIZE, &limit);
    Status status = extract({bytes.data(), bytes.size()}, temp.path());
    FILE* out = fopen(testing_support::NativePath(message_file).c_str(), "wb");
    if (out && !status.ok()) fputs(status.message().c_str(), out);
    if (out) fclose(out);
    _exit(status.ok() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_EQ(testing_support::ReadWholeFile(message_file),
            "no se pudo escribir el archivo " + target + ".nuevo: " + std::strerror(EFBIG));
  EXPECT_EQ(testing_support::ReadWholeFile(target), "runtime viejo");
  EXPECT_FALSE(testing_support::Exists(target + ".nuevo"));
}

}  // namespace
}  // namespace molvera

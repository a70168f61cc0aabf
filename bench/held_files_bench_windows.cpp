// What the checks for held files cost an update, Windows build (run under
// Wine here): the archive is installed once into a scratch folder, then
// updated over itself round after round, alternately with the checks (the
// old files and the temporaries, right before the swap) and without them (a
// FileOps whose probe always answers "free"), and one pass over the old
// files is timed alone on the installed tree. Prints the medians.
//
//   held_files_bench.exe ARCHIVE [--runs N] [--scratch DIR]
//
// ARCHIVE and DIR are Windows paths (under Wine, Z:\tmp\product.zip); DIR
// defaults to %TEMP%\held-files-bench.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/mapped_archive_windows.h"
#include "common/utf8.h"
#include "installer/copy/extract.h"
#include "installer/copy/held_files.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The copy as it was before the check: every file answers "free".
class WithoutCheck : public molvera::FileOps {
 public:
  molvera::Status ProbeReplaceable(const std::string&) override { return molvera::Ok(); }
};

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

template <typename Step>
double Seconds(Step step, bool& failed) {
  const auto start = Clock::now();
  molvera::Status status = step();
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!status.ok()) {
    std::fprintf(stderr, "%s\n", status.message().c_str());
    failed = true;
  }
  return seconds;
}

int Run(const std::wstring& archive, const std::wstring& scratch, int runs) {
  bench::MappedArchive mapped;
  if (!mapped.Open(archive)) return 2;
  const std::span<const uint8_t> bytes = mapped.bytes();
  molvera::Result<molvera::ZipArchive> zip = molvera::ZipArchive::Open(bytes);
  if (!zip) {
    std::fprintf(stderr, "%s\n", zip.error().message.c_str());
    return 2;
  }

  const stdfs::path folder = stdfs::path(scratch) / L"dest";
  const std::string dest = molvera::Narrow(folder.wstring());
  std::error_code error;
  stdfs::remove_all(folder, error);
  bool failed = false;
  molvera::FileOps with_check;
  WithoutCheck without_check;
  Seconds([&] { return molvera::extract(bytes, dest, with_check); }, failed);  // the installation to update

  std::vector<std::string> targets;
  for (const molvera::ZipEntry& entry : zip->entries()) {
    molvera::Result<std::string> target = molvera::entryTarget(dest, entry);
    if (target && !entry.is_directory) targets.push_back(*target);
  }
  std::vector<double> with, without, check;
  for (int run = 0; run < runs && !failed; ++run) {
    // Alternated, so that neither side always follows the other.
    auto with_step = [&] { with.push_back(Seconds([&] { return molvera::extract(bytes, dest, with_check); }, failed)); };
    auto without_step = [&] {
      without.push_back(Seconds([&] { return molvera::extract(bytes, dest, without_check); }, failed));
    };
    if (run % 2 == 0) {
      with_step();
      without_step();
    } else {
      without_step();
      with_step();
    }
    check.push_back(Seconds(
        [&] {
          molvera::HoldRetry retry;
          for (const std::string& target : targets) {
            if (molvera::Status held = molvera::waitForOldFile(target, retry, with_check); !held.ok()) return held;
          }
          return molvera::Ok();
        },
        failed));
    std::printf("run %d: update with check %.3f s, without %.3f s, check alone %.4f s\n", run + 1, with.back(),
                without.back(), check.back());
  }
  stdfs::remove_all(folder, error);
  if (failed) return 1;
  const size_t files = std::count_if(zip->entries().begin(), zip->entries().end(),
                                     [](const molvera::ZipEntry& entry) { return !entry.is_directory; });
  std::printf("archive %.1f MB, %zu files, %d runs, medians: update with check %.3f s, without %.3f s "
              "(difference %+.3f s); check alone %.4f s, %.1f us a file\n",
              bytes.size() / 1e6, files, runs, Median(with), Median(without), Median(with) - Median(without),
              Median(check), Median(check) * 1e6 / static_cast<double>(files));
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring archive;
  std::wstring scratch;
  int runs = 5;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--runs" && i + 1 < argc) {
      runs = std::max(1, _wtoi(argv[++i]));
    } else if (arg == L"--scratch" && i + 1 < argc) {
      scratch = argv[++i];
    } else {
      archive = arg;
    }
  }
  if (archive.empty()) {
    std::fprintf(stderr, "usage: held_files_bench.exe ARCHIVE [--runs N] [--scratch DIR]\n");
    return 2;
  }
  if (scratch.empty()) scratch = (stdfs::temp_directory_path() / L"held-files-bench").wstring();
  return Run(archive, scratch, runs);
}

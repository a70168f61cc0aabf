// What the checks for held files cost an update, Windows build (run under
// Wine here): the archive is installed once into a scratch folder, then
// updated over itself round after round, alternately with the checks (the
// old files and the temporaries, right before the swap) and without them (a
// FileOps whose checks always answer "free"), and one pass over the old
// files is timed alone on the installed tree, alternated, in three forms:
// the check as it is (each old file opened for its attributes on the pool,
// then who holds any of them asked once), the probe it replaced (each old
// file opened for deleting and marked for deletion for an instant, on the
// pool), and the form before that (each old file opened for deleting and
// writing, and closed at once, one after another). Prints the medians.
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
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "bench/mapped_archive_windows.h"
#include "common/file_system_windows.h"
#include "common/utf8.h"
#include "installer/copy/extract.h"
#include "installer/copy/held_files.h"
#include "installer/copy/ordered_pool.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The copy as it was before the check: every file answers "free".
class WithoutCheck : public molvera::FileOps {
 public:
  molvera::Status ProbeReplaceable(const std::string&) override { return molvera::Ok(); }
  molvera::Result<bool> CheckOldFile(const std::string&) override { return true; }
  molvera::FileHolds HoldsOn(const std::vector<std::string>&, const std::string&) override { return {}; }
};

// The check's earlier form, kept here only to compare its cost: each old
// file opened for deleting and writing with full sharing (for deleting
// alone where writing is denied) and closed at once.
class WithEarlierCheck : public molvera::FileOps {
 public:
  molvera::Status ProbeReplaceable(const std::string& path) override {
    const std::wstring wide = molvera::fs::SystemPath(path);
    DWORD code = Open(wide, DELETE | FILE_WRITE_DATA);
    if (code == ERROR_ACCESS_DENIED) code = Open(wide, DELETE);
    if (code == ERROR_SUCCESS || code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return molvera::Ok();
    return molvera::Error{"no se pudo reemplazar " + path, true};
  }

 private:
  static DWORD Open(const std::wstring& path, DWORD access) {
    HANDLE file = CreateFileW(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(file);
    return ERROR_SUCCESS;
  }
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
  WithEarlierCheck earlier_check;
  Seconds([&] { return molvera::extract(bytes, dest, with_check); }, failed);  // the installation to update

  std::vector<std::string> targets;
  for (const molvera::ZipEntry& entry : zip->entries()) {
    molvera::Result<std::string> target = molvera::entryTarget(dest, entry);
    if (target && !entry.is_directory) targets.push_back(*target);
  }
  std::vector<molvera::StagedFile> staged;
  for (const molvera::ZipEntry& entry : zip->entries()) {
    molvera::Result<std::string> target = molvera::entryTarget(dest, entry);
    if (target && !entry.is_directory) staged.push_back(molvera::StagedFile{&entry, *target});
  }
  std::vector<double> with, without, check, holders, probed, earlier;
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
    // The forms of one pass over the old files, alternated too (rotated).
    auto current = [&] {
      std::optional<molvera::OrderedFailure> held = molvera::checkOldFiles(staged, dest, with_check);
      return held ? held->status : molvera::Ok();
    };
    auto probe = [&](molvera::FileOps& ops, size_t threads) {
      std::optional<molvera::OrderedFailure> held =
          molvera::runInOrder(targets.size(), threads, [&](size_t index, size_t, const molvera::OrderedRun&) {
            return ops.ProbeReplaceable(targets[index]);
          });
      return held ? held->status : molvera::Ok();
    };
    auto holders_alone = [&] { return molvera::HoldsOn(targets, dest).first ? molvera::Fail("held") : molvera::Ok(); };
    const std::function<void()> steps[] = {
        [&] { check.push_back(Seconds(current, failed)); },
        [&] { probed.push_back(Seconds([&] { return probe(with_check, molvera::copyThreadsFor(targets.size())); }, failed)); },
        [&] { earlier.push_back(Seconds([&] { return probe(earlier_check, 1); }, failed)); },
        [&] { holders.push_back(Seconds(holders_alone, failed)); },
    };
    for (size_t step = 0; step < std::size(steps); ++step) steps[(step + static_cast<size_t>(run)) % std::size(steps)]();
    std::printf("run %d: update with check %.3f s, without %.3f s; check alone %.4f s (of which who holds what "
                "%.4f s), the marking probe it replaced %.4f s, the form before %.4f s\n",
                run + 1, with.back(), without.back(), check.back(), holders.back(), probed.back(), earlier.back());
  }
  stdfs::remove_all(folder, error);
  if (failed) return 1;
  const size_t files = std::count_if(zip->entries().begin(), zip->entries().end(),
                                     [](const molvera::ZipEntry& entry) { return !entry.is_directory; });
  const auto per_file = [&](const std::vector<double>& values) {
    return Median(values) * 1e6 / static_cast<double>(files);
  };
  std::printf("archive %.1f MB, %zu files, %d runs, medians: update with check %.3f s, without %.3f s "
              "(difference %+.3f s); check alone %.4f s, %.1f us a file (who holds what %.4f s); the marking probe "
              "it replaced %.4f s, %.1f us a file; the form before %.4f s, %.1f us a file\n",
              bytes.size() / 1e6, files, runs, Median(with), Median(without), Median(with) - Median(without),
              Median(check), per_file(check), Median(holders), Median(probed), per_file(probed), Median(earlier),
              per_file(earlier));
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

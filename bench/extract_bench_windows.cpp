// Extraction benchmark, Windows build (run under Wine here): our extract of
// an archive mapped read-only and touched first, as the loader maps the
// installer's image, against the naive loop with the same durability
// (bench/naive_extract_windows.h), each as a first install into an emptied
// folder and as an update over what it left, the four cases in turns that
// change from round to round. Prints each round's times and the medians.
// The native build (extract_bench.cpp) also measures other unpackers and the
// zlib floor.
//
//   extract_bench.exe ARCHIVE [--runs N] [--scratch DIR] [--breakdown] [--slow-close MS] [--peaks]
//
// --slow-close MS adds two first installs through a stand-in whose every
// file's Close sleeps MS milliseconds first (bench/slow_close_windows.h): our
// copy, and the one-by-one copy (writeEntry for each entry in turn).
// --peaks prints instead the most threads, handles and private memory our
// copy has, first install and update (bench/copy_peaks_windows.h).
// --breakdown prints instead where one file's time goes
// (bench/file_operations_breakdown_windows.h), with the allocation hint and
// without. ARCHIVE and DIR are Windows paths (under Wine, Z:\tmp\product.zip);
// DIR defaults to %TEMP%\extract-bench.
#include <windows.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "bench/copy_peaks_windows.h"
#include "bench/file_operations_breakdown_windows.h"
#include "bench/slow_close_windows.h"
#include "bench/naive_extract_windows.h"
#include "bench/mapped_archive_windows.h"
#include "common/utf8.h"
#include "installer/copy/extract.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

int Peaks(std::span<const uint8_t> archive, const std::wstring& scratch) {
  const stdfs::path dest = stdfs::path(scratch) / L"peaks";
  std::error_code error;
  stdfs::remove_all(dest, error);
  std::printf("peaks of our copy beyond the process before it:\n");
  for (const char* name : {"first install", "update"}) {
    bench::CountingOps ops;
    bench::PeakSampler sampler;
    molvera::Status status = molvera::extract(archive, molvera::Narrow(dest.wstring()), ops);
    const bench::Peaks peaks = sampler.Stop();
    if (!status.ok()) {
      std::fprintf(stderr, "%s: %s\n", name, status.message().c_str());
      return 1;
    }
    std::printf("  %-14s threads %ld, handles %ld, files open %ld, private memory %.0f KiB, working set %.0f KiB\n",
                name, peaks.threads, peaks.handles, ops.peak(), peaks.private_bytes / 1024.0,
                peaks.working_set_bytes / 1024.0);
  }
  stdfs::remove_all(dest, error);
  return 0;
}

int Run(std::span<const uint8_t> archive, const std::wstring& scratch, int runs, int slow_close_ms) {
  const stdfs::path ours = stdfs::path(scratch) / L"ours";
  const stdfs::path naive = stdfs::path(scratch) / L"naive";
  using Tool = std::function<std::string(const stdfs::path&)>;
  const Tool extract_ours = [&](const stdfs::path& dest) {
    molvera::Status status = molvera::extract(archive, molvera::Narrow(dest.wstring()));
    return status.ok() ? std::string() : status.message();
  };
  const Tool extract_naive = [&](const stdfs::path& dest) { return bench::NaiveExtract(archive, dest.wstring()); };
  const std::chrono::milliseconds close_delay(slow_close_ms);
  const Tool slow_ours = [&](const stdfs::path& dest) {
    bench::SlowCloseOps ops(close_delay);
    molvera::Status status = molvera::extract(archive, molvera::Narrow(dest.wstring()), ops);
    return status.ok() ? std::string() : status.message();
  };
  const Tool slow_one_by_one = [&](const stdfs::path& dest) {
    bench::SlowCloseOps ops(close_delay);
    return bench::OneByOneExtract(archive, molvera::Narrow(dest.wstring()), ops);
  };
  struct Case {
    const char* name;
    const Tool* tool;
    const stdfs::path* dest;
    bool update;
    std::vector<double> seconds;
  };
  std::vector<Case> cases = {Case{"ours, first install", &extract_ours, &ours, false, {}},
                             Case{"naive, first install", &extract_naive, &naive, false, {}},
                             Case{"ours, update", &extract_ours, &ours, true, {}},
                             Case{"naive, update", &extract_naive, &naive, true, {}}};
  if (slow_close_ms > 0) {
    cases.push_back(Case{"ours, slow close", &slow_ours, &ours, false, {}});
    cases.push_back(Case{"one by one, slow close", &slow_one_by_one, &naive, false, {}});
  }
  std::error_code error;
  for (int run = 0; run < runs; ++run) {
    // Ours first in one round, the other copy first in the next.
    std::vector<int> order = {0, 1, 2, 3};
    if (run % 2 != 0) order = {1, 0, 3, 2};
    if (slow_close_ms > 0) {
      order.push_back(run % 2 == 0 ? 4 : 5);
      order.push_back(run % 2 == 0 ? 5 : 4);
    }
    std::printf("run %d:", run + 1);
    for (int index : order) {
      Case& c = cases[index];
      if (!c.update) {
        stdfs::remove_all(*c.dest, error);
        stdfs::create_directories(*c.dest, error);
      }
      const auto start = Clock::now();
      std::string failed = (*c.tool)(*c.dest);
      c.seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
      if (!failed.empty()) {
        std::fprintf(stderr, "%s: %s\n", c.name, failed.c_str());
        return 1;
      }
      std::printf("  %s %.3f s", c.name, c.seconds.back());
    }
    std::printf("\n");
  }
  stdfs::remove_all(ours, error);
  stdfs::remove_all(naive, error);
  std::printf("medians of %d runs:\n", runs);
  for (const Case& c : cases) std::printf("  %-22s %.3f s\n", c.name, Median(c.seconds));
  std::printf("  ours / naive: first install %.3f, update %.3f\n", Median(cases[0].seconds) / Median(cases[1].seconds),
              Median(cases[2].seconds) / Median(cases[3].seconds));
  if (slow_close_ms > 0) {
    std::printf("  with a close of %d ms more, ours / one by one: %.3f (target <= 0.25)\n", slow_close_ms,
                Median(cases[4].seconds) / Median(cases[5].seconds));
  }
  return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  std::wstring archive_path;
  std::wstring scratch;
  int runs = 5;
  bool breakdown = false;
  bool peaks = false;
  int slow_close_ms = 0;
  for (int i = 1; i < argc; ++i) {
    std::wstring arg = argv[i];
    if (arg == L"--slow-close" && i + 1 < argc) {
      slow_close_ms = std::max(0, _wtoi(argv[++i]));
    } else if (arg == L"--peaks") {
      peaks = true;
    } else if (arg == L"--runs" && i + 1 < argc) {
      runs = std::max(1, _wtoi(argv[++i]));
    } else if (arg == L"--scratch" && i + 1 < argc) {
      scratch = argv[++i];
    } else if (arg == L"--breakdown") {
      breakdown = true;
    } else {
      archive_path = arg;
    }
  }
  if (archive_path.empty()) {
    std::fprintf(stderr,
                 "usage: extract_bench.exe ARCHIVE [--runs N] [--scratch DIR] [--breakdown] [--slow-close MS] "
                 "[--peaks]\n");
    return 2;
  }
  if (scratch.empty()) scratch = (stdfs::temp_directory_path() / L"extract-bench").wstring();

  bench::MappedArchive archive;
  if (!archive.Open(archive_path)) return 2;
  const uint8_t* bytes = archive.bytes().data();
  const size_t length = archive.bytes().size();
  std::printf("archive %.1f MB\n", length / 1e6);

  std::error_code error;
  stdfs::create_directories(scratch, error);
  if (breakdown) {
    for (bool hint : {true, false}) {
      if (std::string failed = bench::PrintFileOperationsBreakdown({bytes, length}, scratch, hint); !failed.empty()) {
        std::fprintf(stderr, "breakdown: %s\n", failed.c_str());
        return 1;
      }
    }
    return 0;
  }
  if (peaks) return Peaks({bytes, length}, scratch);
  return Run({bytes, length}, scratch, runs, slow_close_ms);
}

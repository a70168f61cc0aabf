// Extraction benchmark, Windows build (run under Wine here): our extract of
// an archive mapped read-only and touched first, as the loader maps the
// installer's image, into an emptied folder, round after round. Prints each
// round's wall time, the best and the median. The native build
// (extract_bench.cpp) also measures other unpackers and the zlib floor.
//
//   extract_bench.exe ARCHIVE [--runs N] [--scratch DIR]
//
// ARCHIVE and DIR are Windows paths (under Wine, Z:\tmp\product.zip); DIR
// defaults to %TEMP%\extract-bench.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "common/unique_handle_windows.h"
#include "common/utf8.h"
#include "installer/extract.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct ViewTraits {
  using Value = const void*;
  static Value Invalid() { return nullptr; }
  static bool IsValid(Value view) { return view != nullptr; }
  static bool Close(Value view) { return UnmapViewOfFile(view) != FALSE; }
};

int Run(const std::wstring& archive, const std::wstring& scratch, int runs) {
  molvera::UniqueKernelHandle file(
      CreateFileW(archive.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER size{};
  if (!file || !GetFileSizeEx(file.get(), &size)) {
    std::fprintf(stderr, "cannot open the archive (error %lu)\n", GetLastError());
    return 2;
  }
  molvera::UniqueKernelHandle mapping(CreateFileMappingW(file.get(), nullptr, PAGE_READONLY, 0, 0, nullptr));
  molvera::UniqueHandle<ViewTraits> view(mapping ? MapViewOfFile(mapping.get(), FILE_MAP_READ, 0, 0, 0) : nullptr);
  if (!view) {
    std::fprintf(stderr, "cannot map the archive (error %lu)\n", GetLastError());
    return 2;
  }
  const auto* bytes = static_cast<const uint8_t*>(view.get());
  const size_t length = static_cast<size_t>(size.QuadPart);
  volatile uint8_t sink = 0;
  for (size_t i = 0; i < length; i += 4096) sink = sink + bytes[i];

  const stdfs::path dest = stdfs::path(scratch) / L"dest";
  std::vector<double> seconds;
  for (int run = 0; run < runs; ++run) {
    std::error_code error;
    stdfs::remove_all(dest, error);
    stdfs::create_directories(dest, error);
    const auto start = Clock::now();
    molvera::Status status = molvera::extract({bytes, length}, molvera::Narrow(dest.wstring()));
    seconds.push_back(std::chrono::duration<double>(Clock::now() - start).count());
    if (!status.ok()) {
      std::fprintf(stderr, "extract: %s\n", status.message().c_str());
      return 1;
    }
    std::printf("run %d: %.3f s\n", run + 1, seconds.back());
  }
  std::error_code error;
  stdfs::remove_all(dest, error);
  std::sort(seconds.begin(), seconds.end());
  std::printf("archive %.1f MB, %d runs: best %.3f s, median %.3f s\n", length / 1e6, runs, seconds.front(),
              seconds[seconds.size() / 2]);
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
    std::fprintf(stderr, "usage: extract_bench.exe ARCHIVE [--runs N] [--scratch DIR]\n");
    return 2;
  }
  if (scratch.empty()) scratch = (stdfs::temp_directory_path() / L"extract-bench").wstring();
  return Run(archive, scratch, runs);
}

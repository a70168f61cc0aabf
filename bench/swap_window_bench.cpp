// The swap's window: how long an update leaves the install folder part old,
// part new, from the first target renamed to the last. Measured from the
// files themselves, whatever the copy's code: after an update over a tree,
// every file was replaced by a rename, its last status change, so the
// spread of the files' change times is the window (to the file system's
// clock step: a few milliseconds on ext4). The whole update is timed too.
// Builds of different code run in turns from bench/swap_window.sh.
//
//   swap_window_bench ARCHIVE --scratch DIR [--runs N]
//
// A first install into DIR\tree when it holds none yet (not counted), then
// N updates over it, each printed: "update <copy s> window <s> files <n>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bench/swap_window_times.h"
#include "installer/copy/extract.h"

namespace {

namespace stdfs = std::filesystem;

struct Window {
  double seconds = 0;
  size_t files = 0;
};

// The spread of the change times of every file under root.
Window ChangeTimeSpread(const stdfs::path& root) {
  Window window;
  int64_t first = INT64_MAX, last = INT64_MIN;
  std::error_code error;
  for (auto it = stdfs::recursive_directory_iterator(root, error); !error && it != stdfs::recursive_directory_iterator();
       it.increment(error)) {
    if (!it->is_regular_file(error)) continue;
    std::optional<int64_t> changed = bench::ChangeTimeNs(it->path().string());
    if (!changed) continue;
    first = std::min(first, *changed);
    last = std::max(last, *changed);
    ++window.files;
  }
  if (window.files > 0) window.seconds = double(last - first) / 1e9;
  return window;
}

}  // namespace

int main(int argc, char** argv) {
  std::string archive_path, scratch;
  int runs = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--scratch" && i + 1 < argc) {
      scratch = argv[++i];
    } else {
      archive_path = arg;
    }
  }
  if (archive_path.empty() || scratch.empty()) {
    std::fprintf(stderr, "usage: swap_window_bench ARCHIVE --scratch DIR [--runs N]\n");
    return 2;
  }
  std::ifstream in(archive_path, std::ios::binary);
  const std::vector<uint8_t> archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (archive.empty()) {
    std::fprintf(stderr, "cannot read %s\n", archive_path.c_str());
    return 2;
  }
  const stdfs::path tree = stdfs::path(scratch) / "tree";
  std::error_code error;
  if (!stdfs::exists(tree, error)) {
    stdfs::create_directories(tree, error);
    if (molvera::Status status = molvera::extract(archive, tree.string()); !status.ok()) {
      std::fprintf(stderr, "first install: %s\n", status.message().c_str());
      return 1;
    }
  }
  for (int run = 0; run < runs; ++run) {
    const auto start = std::chrono::steady_clock::now();
    molvera::Status status = molvera::extract(archive, tree.string());
    const double copy = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (!status.ok()) {
      std::fprintf(stderr, "update: %s\n", status.message().c_str());
      return 1;
    }
    const Window window = ChangeTimeSpread(tree);
    std::printf("update %.3f window %.3f files %zu\n", copy, window.seconds, window.files);
  }
  return 0;
}

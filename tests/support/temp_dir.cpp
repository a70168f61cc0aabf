#include "tests/support/temp_dir.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <random>
#include <system_error>

#include "common/path.h"

namespace molvera::testing_support {
namespace {

std::string FromNative(const std::filesystem::path& path) {
  std::u8string text = path.u8string();
  std::string out(text.begin(), text.end());
  return CleanPath(out);
}

}  // namespace

std::filesystem::path NativePath(const std::string& path) {
  std::string text = path;
#ifndef _WIN32
  std::replace(text.begin(), text.end(), '\\', '/');
#endif
  return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

TempDir::TempDir() {
  static std::atomic<unsigned> counter{0};
  std::error_code error;
  std::filesystem::path base = std::filesystem::temp_directory_path(error);
  std::mt19937_64 random(static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count()) +
                         counter++);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = base / ("molvera-test-" + std::to_string(random() % 100000000));
    if (std::filesystem::create_directory(candidate, error)) {
      path_ = FromNative(candidate);
      return;
    }
  }
  path_ = FromNative(base / "molvera-test-fallback");
  std::filesystem::create_directories(NativePath(path_), error);
}

TempDir::~TempDir() {
  std::error_code error;
  std::filesystem::remove_all(NativePath(path_), error);
}

std::string TempDir::Join(const std::string& relative) const { return JoinPath({path_, relative}); }

bool Exists(const std::string& path) {
  std::error_code error;
  return std::filesystem::exists(NativePath(path), error);
}

bool IsDirectory(const std::string& path) {
  std::error_code error;
  return std::filesystem::is_directory(NativePath(path), error);
}

std::string ReadWholeFile(const std::string& path) {
  std::ifstream in(NativePath(path), std::ios::binary);
  if (!in) return "";
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool WriteWholeFile(const std::string& path, const std::string& content) {
  std::error_code error;
  std::filesystem::path native = NativePath(path);
  std::filesystem::create_directories(native.parent_path(), error);
  std::ofstream out(native, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(content.data(), static_cast<std::streamsize>(content.size()));
  return static_cast<bool>(out);
}

std::vector<std::string> ListTree(const std::string& root) {
  std::vector<std::string> names;
  std::error_code error;
  std::filesystem::path base = NativePath(root);
  for (auto it = std::filesystem::recursive_directory_iterator(base, error);
       !error && it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    std::u8string relative = it->path().lexically_relative(base).generic_u8string();
    std::string name(relative.begin(), relative.end());
    if (it->is_directory()) name += '/';
    names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace molvera::testing_support

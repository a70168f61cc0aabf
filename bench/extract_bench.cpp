// Extraction benchmark. In one run, on the same archive: our extract (from a
// mapping of the archive, as the image holds it), bsdtar, unzip, 7z, Python's
// zipfile, and the zlib floor (inflate and CRC-32 of every entry in memory,
// nothing written). Prints wall time and peak memory per tool and the ratios
// to ours. Each tool runs in a child process, best of --runs; 7z may use
// several threads, so its cpu time can exceed its wall time.
//
//   extract_bench ARCHIVE [--runs N] [--scratch DIR]
//   extract_bench --memory ARCHIVE...   peak memory of our extract beyond the mapping
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "installer/copy/extract.h"
#include "installer/archive/zip_reader.h"

namespace {

namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The archive mapped read-only and touched, as the loader maps the image.
struct Mapping {
  const uint8_t* data = nullptr;
  size_t size = 0;
};

Mapping MapArchive(const char* path) {
  int fd = open(path, O_RDONLY);
  if (fd < 0) {
    perror(path);
    exit(2);
  }
  struct stat info;
  fstat(fd, &info);
  Mapping mapping;
  mapping.size = static_cast<size_t>(info.st_size);
  void* data = mmap(nullptr, mapping.size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (data == MAP_FAILED) {
    perror("mmap");
    exit(2);
  }
  mapping.data = static_cast<const uint8_t*>(data);
  volatile uint8_t sink = 0;
  for (size_t i = 0; i < mapping.size; i += 4096) sink = sink + mapping.data[i];
  return mapping;
}

// Peak resident memory of this process so far, in KiB.
long PeakKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

void ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

std::string WindowsForm(const std::string& path) {
  std::string out = path;
  for (char& c : out) {
    if (c == '/') c = '\\';
  }
  return out;
}

int RunOurs(const char* archive, const char* dest) {
  Mapping mapping = MapArchive(archive);
  ResetPeak();
  long before = PeakKiB();
  molvera::Status status = molvera::extract({mapping.data, mapping.size}, WindowsForm(dest));
  long after = PeakKiB();
  if (!status.ok()) {
    fprintf(stderr, "extract: %s\n", status.message().c_str());
    return 1;
  }
  printf("%ld\n", after - before);
  return 0;
}

// The floor: every entry inflated and checksummed in memory, nothing written.
int RunFloor(const char* archive) {
  Mapping mapping = MapArchive(archive);
  molvera::Result<molvera::ZipArchive> zip = molvera::ZipArchive::Open({mapping.data, mapping.size});
  if (!zip) return 1;
  std::unique_ptr<uint8_t[]> buffer(new uint8_t[molvera::kCopyBufferSize]);
  for (const molvera::ZipEntry& entry : zip->entries()) {
    const uint8_t* local = mapping.data + entry.local_header_offset;
    size_t start = 30 + (local[26] | local[27] << 8) + (local[28] | local[29] << 8);
    z_stream zs{};
    inflateInit2(&zs, -MAX_WBITS);
    zs.next_in = const_cast<Bytef*>(local + start);
    zs.avail_in = static_cast<uInt>(entry.compressed_size);
    uLong crc = crc32(0, nullptr, 0);
    int result;
    do {
      zs.next_out = buffer.get();
      zs.avail_out = molvera::kCopyBufferSize;
      result = inflate(&zs, Z_NO_FLUSH);
      crc = crc32_z(crc, buffer.get(), molvera::kCopyBufferSize - zs.avail_out);
    } while (result == Z_OK);
    inflateEnd(&zs);
    if (result != Z_STREAM_END || crc != entry.crc32 || zs.total_out != entry.uncompressed_size) {
      fprintf(stderr, "floor: %s is damaged\n", entry.name.c_str());
      return 1;
    }
  }
  return 0;
}

struct Measure {
  bool ok = false;
  double seconds = 0;
  double cpu_seconds = 0;  // user + system: less sensitive to a busy machine than wall time
  long peak_kib = 0;
  std::string output;
};

Measure Run(const std::vector<std::string>& command) {
  Measure measure;
  char out_path[] = "/tmp/extract-bench-XXXXXX";
  int out = mkstemp(out_path);
  auto start = Clock::now();
  pid_t child = fork();
  if (child == 0) {
    dup2(out, 1);
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 2);
    std::vector<char*> argv;
    for (const std::string& arg : command) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  struct rusage usage {};
  wait4(child, &status, 0, &usage);
  measure.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  measure.peak_kib = usage.ru_maxrss;
  measure.cpu_seconds = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
                        usage.ru_stime.tv_usec / 1e6;
  measure.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
  lseek(out, 0, SEEK_SET);
  char text[256] = {};
  ssize_t got = read(out, text, sizeof text - 1);
  if (got > 0) measure.output.assign(text, static_cast<size_t>(got));
  close(out);
  unlink(out_path);
  return measure;
}

bool Found(const char* program) {
  std::string command = std::string("command -v ") + program + " >/dev/null 2>&1";
  return system(command.c_str()) == 0;
}

struct Tool {
  std::string name;
  std::vector<std::string> command;  // "{A}" archive, "{D}" destination
  bool writes = true;
};

std::vector<std::string> Fill(const std::vector<std::string>& pattern, const std::string& archive,
                              const std::string& dest) {
  std::vector<std::string> out;
  for (std::string arg : pattern) {
    for (auto [key, value] : {std::pair<std::string, std::string>{"{A}", archive}, {"{D}", dest}}) {
      size_t at;
      while ((at = arg.find(key)) != std::string::npos) arg.replace(at, key.size(), value);
    }
    out.push_back(arg);
  }
  return out;
}

int Benchmark(const std::string& self, const std::string& archive, int runs, const std::string& scratch) {
  std::vector<Tool> tools = {
      {"ours (extract)", {self, "--ours", "{A}", "{D}"}},
      {"zlib floor", {self, "--floor", "{A}"}, false},
  };
  if (Found("bsdtar")) tools.push_back({"bsdtar -xf", {"bsdtar", "-xf", "{A}", "-C", "{D}"}});
  if (Found("unzip")) tools.push_back({"unzip -o", {"unzip", "-o", "-q", "{A}", "-d", "{D}"}});
  if (Found("7z")) tools.push_back({"7z x", {"7z", "x", "-y", "-bd", "-o{D}", "{A}"}});
  if (Found("python3")) {
    tools.push_back({"python zipfile", {"python3", "-c", "import sys,zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])", "{A}", "{D}"}});
  }

  std::vector<Measure> best(tools.size());
  std::string ours_beyond = "?";
  for (int run = 0; run < runs; ++run) {
    for (size_t i = 0; i < tools.size(); ++i) {
      std::string dest = scratch + "/" + std::to_string(i);
      std::error_code error;
      stdfs::remove_all(dest, error);
      stdfs::create_directories(dest, error);
      sync();
      Measure measure = Run(Fill(tools[i].command, archive, dest));
      if (!measure.ok) {
        fprintf(stderr, "%s failed\n", tools[i].name.c_str());
        continue;
      }
      if (i == 0) ours_beyond = measure.output.substr(0, measure.output.find('\n'));
      if (!best[i].ok) {
        best[i] = measure;
      } else {
        best[i].seconds = std::min(best[i].seconds, measure.seconds);
        best[i].cpu_seconds = std::min(best[i].cpu_seconds, measure.cpu_seconds);
        best[i].peak_kib = std::max(best[i].peak_kib, measure.peak_kib);
      }
      stdfs::remove_all(dest, error);
    }
  }

  printf("archive %s (%.1f MB), best of %d runs\n", archive.c_str(), stdfs::file_size(archive) / 1e6, runs);
  printf("%-18s %10s %12s %10s %12s %12s\n", "tool", "wall s", "wall/ours", "cpu s", "cpu/ours", "peak MiB");
  for (size_t i = 0; i < tools.size(); ++i) {
    if (!best[i].ok) {
      printf("%-18s %10s\n", tools[i].name.c_str(), "failed");
      continue;
    }
    printf("%-18s %10.3f %12.2f %10.3f %12.2f %12.1f\n", tools[i].name.c_str(), best[i].seconds,
           best[i].seconds / best[0].seconds, best[i].cpu_seconds, best[i].cpu_seconds / best[0].cpu_seconds,
           best[i].peak_kib / 1024.0);
  }
  if (best[0].ok && best[1].ok) {
    printf("ours / zlib floor: wall %.3f, cpu %.3f (target <= 1.10)\n", best[0].seconds / best[1].seconds,
           best[0].cpu_seconds / best[1].cpu_seconds);
  }
  printf("ours, peak memory beyond the mapped archive: %s KiB (target < 8192)\n", ours_beyond.c_str());
  return 0;
}

int Memory(const std::string& self, const std::vector<std::string>& archives, const std::string& scratch) {
  printf("%-40s %14s %22s\n", "archive", "largest entry", "peak beyond map KiB");
  for (const std::string& archive : archives) {
    std::error_code error;
    std::string dest = scratch + "/memory";
    stdfs::remove_all(dest, error);
    stdfs::create_directories(dest, error);
    Measure measure = Run({self, "--ours", archive, dest});
    stdfs::remove_all(dest, error);
    uint64_t largest = 0;
    {
      Mapping mapping = MapArchive(archive.c_str());
      molvera::Result<molvera::ZipArchive> zip = molvera::ZipArchive::Open({mapping.data, mapping.size});
      if (zip) {
        for (const molvera::ZipEntry& entry : zip->entries()) largest = std::max(largest, entry.uncompressed_size);
      }
      munmap(const_cast<uint8_t*>(mapping.data), mapping.size);
    }
    printf("%-40s %14llu %22s\n", stdfs::path(archive).filename().c_str(), static_cast<unsigned long long>(largest),
           measure.ok ? measure.output.substr(0, measure.output.find('\n')).c_str() : "failed");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string self = stdfs::canonical("/proc/self/exe").string();
  if (argc >= 4 && std::strcmp(argv[1], "--ours") == 0) return RunOurs(argv[2], argv[3]);
  if (argc >= 3 && std::strcmp(argv[1], "--floor") == 0) return RunFloor(argv[2]);
  std::string scratch = "/tmp/extract-bench";
  int runs = 3;
  std::vector<std::string> archives;
  bool memory = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (arg == "--scratch" && i + 1 < argc) {
      scratch = argv[++i];
    } else if (arg == "--memory") {
      memory = true;
    } else {
      archives.push_back(stdfs::absolute(arg).string());
    }
  }
  if (archives.empty()) {
    fprintf(stderr, "usage: extract_bench ARCHIVE [--runs N] [--scratch DIR] | --memory ARCHIVE...\n");
    return 2;
  }
  if (memory) return Memory(self, archives, scratch);
  return Benchmark(self, archives[0], runs, scratch);
}

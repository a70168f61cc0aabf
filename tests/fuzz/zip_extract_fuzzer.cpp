// libFuzzer target: the ZIP reader and extraction into a scratch folder.
// Any input may fail, but none may crash, trip a sanitizer, or leave a file
// outside the install folder.
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <system_error>

#include "installer/copy/extract.h"
#include "installer/archive/zip_reader.h"

namespace {

namespace stdfs = std::filesystem;

// <scratch>/a/b/dest: an entry that climbs out of dest lands in b, a or scratch.
struct Scratch {
  stdfs::path root;
  stdfs::path dest;
  std::string dest_text;  // in the program's '\' form

  Scratch() {
    const char* base = getenv("MOLVERA_FUZZ_SCRATCH");
    std::string pattern = std::string(base && *base ? base : "/dev/shm") + "/molvera-fuzz-XXXXXX";
    if (!mkdtemp(pattern.data())) abort();
    root = pattern;
    dest = root / "a" / "b" / "dest";
    dest_text = dest.string();
    for (char& c : dest_text) {
      if (c == '/') c = '\\';
    }
  }
};

Scratch& TheScratch() {
  static Scratch scratch;
  return scratch;
}

// Everything under root must be dest itself, its two parents, or inside dest.
void CheckNothingEscaped(const Scratch& scratch) {
  std::error_code error;
  for (auto it = stdfs::recursive_directory_iterator(scratch.root, error);
       !error && it != stdfs::recursive_directory_iterator(); it.increment(error)) {
    const stdfs::path& path = it->path();
    if (path == scratch.root / "a" || path == scratch.root / "a" / "b" || path == scratch.dest) continue;
    std::string text = path.string();
    std::string inside = scratch.dest.string() + "/";
    if (text.compare(0, inside.size(), inside) != 0) {
      fprintf(stderr, "escaped the install folder: %s\n", text.c_str());
      abort();
    }
  }
}

void ReadAllEntries(std::span<const uint8_t> bytes) {
  molvera::Result<molvera::ZipArchive> archive = molvera::ZipArchive::Open(bytes);
  if (!archive) return;
  static uint8_t buffer[16384];
  for (const molvera::ZipEntry& entry : archive->entries()) {
    molvera::Result<molvera::ZipEntryStream> stream = archive->OpenEntry(entry);
    if (!stream) continue;
    // Bounded: a hostile entry may claim gigabytes.
    for (int i = 0; i < 4096; ++i) {
      molvera::Result<size_t> read = stream->Read(buffer, sizeof buffer);
      if (!read || *read == 0) break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Scratch& scratch = TheScratch();
  std::error_code error;
  stdfs::remove_all(scratch.root / "a", error);
  std::span<const uint8_t> bytes(data, size);
  ReadAllEntries(bytes);
  (void)molvera::extract(bytes, scratch.dest_text);
  CheckNothingEscaped(scratch);
  return 0;
}

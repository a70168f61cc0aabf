// libFuzzer target: the packagers' check and the installer's copy judge an
// archive alike. The input spells entry names from a small alphabet of the
// pieces that decide (".", "..", "nuevo", separators, letters that differ in
// case only, device names, long runs); the archive holds the install tree
// and those entries. The check must find a problem exactly when extract into
// a fresh folder fails; a disagreement aborts with both verdicts.
//
// The native file system keeps 255 bytes per name where NTFS keeps 255 UTF-16
// units: inputs with a name segment longer than 249 bytes that holds a
// letter beyond ASCII are skipped, since there the two differ.
#include <stdlib.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "installer/archive/archive_check.h"
#include "installer/copy/extract.h"
#include "tests/support/zip_writer.h"

namespace {

namespace stdfs = std::filesystem;

// Each input byte picks one piece (its low bits) or ends the entry.
constexpr std::array<std::string_view, 30> kPieces = {
    "a", "A", "b", ".", "..", "/", "/", "\\", "nuevo", ".nuevo", ".NUEVO", "cfg", "CFG",
    "\u03a9", "\u03c9", "\u03a3", "\u03c2", "\u0416", "\u0436", "\u00d1", "\u00f1", "\u0141", "\u0142",
    " ", ":", "con", "Molvera.exe", "icono", "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL",
    "\xA4"};  // CP437 "ñ": not UTF-8
constexpr uint8_t kEndFile = 0xFF;
constexpr uint8_t kEndFolder = 0xFE;
constexpr uint8_t kRepeat = 0xFD;  // the next piece 4 times
constexpr size_t kMaxEntries = 24;

bool BytesAndUnitsDisagree(const std::string& name) {
  size_t start = 0;
  for (size_t end = 0; end <= name.size(); ++end) {
    if (end < name.size() && name[end] != '/' && name[end] != '\\') continue;
    std::string_view segment = std::string_view(name).substr(start, end - start);
    start = end + 1;
    if (segment.size() <= 249) continue;
    for (char c : segment) {
      if (static_cast<unsigned char>(c) >= 0x80) return true;
    }
  }
  return false;
}

std::string NewScratchFolder() {
  const char* base = getenv("MOLVERA_FUZZ_SCRATCH");
  std::string pattern = std::string(base && *base ? base : "/dev/shm") + "/molvera-verdict-XXXXXX";
  if (!mkdtemp(pattern.data())) abort();
  return pattern;
}

const std::string& Scratch() {
  static const std::string scratch = NewScratchFolder();
  return scratch;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  molvera::testing_support::ZipWriter writer;
  for (const char* path : molvera::kInstallTreeFiles) writer.Add(path, "MZ");
  std::string name;
  size_t entries = 0;
  int repeat = 1;
  for (size_t i = 0; i < size && entries < kMaxEntries; ++i) {
    const uint8_t byte = data[i];
    if (byte == kEndFile || byte == kEndFolder) {
      if (!name.empty()) {
        if (BytesAndUnitsDisagree(name)) return 0;
        writer.Add(byte == kEndFolder ? name + "/" : name, byte == kEndFolder ? "" : "x", 0);
        ++entries;
      }
      name.clear();
    } else if (byte == kRepeat) {
      repeat = 4;
    } else {
      for (int k = 0; k < repeat; ++k) name += kPieces[byte % kPieces.size()];
      repeat = 1;
    }
  }
  const std::vector<uint8_t> bytes = writer.Finish();

  const molvera::ArchiveReport report = molvera::CheckArchive(bytes);
  std::error_code error;
  const stdfs::path root = Scratch();
  stdfs::remove_all(root / "dest", error);
  std::string dest = (root / "dest").string();
  for (char& c : dest) {
    if (c == '/') c = '\\';
  }
  const molvera::Status copied = molvera::extract(bytes, dest);
  if (report.problems.empty() != copied.ok()) {
    fprintf(stderr, "the check and the installer disagree:\n  extract: %s\n", copied.ok() ? "copied" : copied.message().c_str());
    for (const molvera::ArchiveProblem& problem : report.problems) {
      fprintf(stderr, "  check: %s: %s\n", problem.entry.c_str(), problem.problem.c_str());
    }
    abort();
  }
  return 0;
}

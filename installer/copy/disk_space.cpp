#include "installer/copy/disk_space.h"

#include <algorithm>
#include <limits>

#include "common/format.h"
#include "installer/copy/extract.h"

namespace molvera {
namespace {

constexpr uint64_t kDeflateMaximumRatio = 1032;
constexpr uint64_t kMost = std::numeric_limits<uint64_t>::max();
constexpr unsigned __int128 kMegabyte = 1024 * 1024;

uint64_t Sum(uint64_t a, uint64_t b) { return b > kMost - a ? kMost : a + b; }

// "1.234.567": groups of three digits, a dot between them.
std::string Grouped(unsigned __int128 value) {
  std::string digits;
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
    value /= 10;
  } while (value != 0);
  for (size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, 1, '.');
  return digits;
}

}  // namespace

uint64_t roomFor(const ZipEntry& entry) {
  if (entry.compressed_size > kMost / kDeflateMaximumRatio) return entry.uncompressed_size;
  return std::min(entry.uncompressed_size, entry.compressed_size * kDeflateMaximumRatio);
}

uint64_t spaceNeeded(std::span<const ZipEntry> entries, uint64_t cluster_bytes) {
  const uint64_t cluster = std::max<uint64_t>(1, cluster_bytes);
  uint64_t need = kSpaceMargin;
  for (const ZipEntry& entry : entries) {
    need = Sum(need, kSpacePerEntry);
    if (entry.is_directory) continue;
    const uint64_t room = roomFor(entry);
    const uint64_t clusters = room / cluster + (room % cluster != 0 ? 1 : 0);
    need = clusters > kMost / cluster ? kMost : Sum(need, clusters * cluster);
  }
  return need;
}

std::string shownMegabytes(uint64_t bytes, Rounding rounding) {
  const unsigned __int128 scaled = static_cast<unsigned __int128>(bytes) * 10;
  unsigned __int128 tenths = scaled / kMegabyte;
  if (rounding == Rounding::kUp && scaled % kMegabyte != 0) ++tenths;
  return Grouped(tenths / 10) + "," + static_cast<char>('0' + static_cast<int>(tenths % 10)) + " MB";
}

Status refuseShortSpace(std::span<const ZipEntry> entries, const std::string& dest, FileOps& ops) {
  Result<fs::DiskSpace> space = ops.DiskSpaceAt(dest);
  if (!space) return Ok();
  const uint64_t need = spaceNeeded(entries, space->cluster_bytes);
  if (need <= space->free_bytes) return Ok();
  return Fail(Format("no hay espacio suficiente en el disco: hacen falta %s y hay %s libres",
                     shownMegabytes(need, Rounding::kUp), shownMegabytes(space->free_bytes, Rounding::kDown)));
}

}  // namespace molvera

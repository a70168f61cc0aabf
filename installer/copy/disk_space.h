// The room a copy needs on the disk, asked for before anything is written:
// every new file is staged beside the old one it replaces, so the whole new
// tree must fit while the old one still stands.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "common/error.h"
#include "installer/archive/zip_reader.h"

namespace molvera {

class FileOps;

// The bytes an entry's data can take: its declared size, but never more
// than its compressed data can give (Deflate gives at most 1032 bytes for
// each), so that a damaged directory cannot claim the disk.
uint64_t roomFor(const ZipEntry& entry);

// Beyond the files' own clusters: folders, the file system's records of
// each entry, the log line.
inline constexpr uint64_t kSpaceMargin = 1024 * 1024;
inline constexpr uint64_t kSpacePerEntry = 1024;  // an NTFS file record

// What staging every file entry needs on a volume of that allocation unit:
// each file's roomFor rounded up to whole clusters, plus the margin. A sum
// past 2^64 - 1 stays at that value.
uint64_t spaceNeeded(std::span<const ZipEntry> entries, uint64_t cluster_bytes);

// bytes in MB of 1,048,576 bytes (as Explorer shows them), to one decimal,
// with a decimal comma and a dot between thousands: "41,2 MB", "1.234,5 MB".
// Rounded up (a need, never shown as less than it is) or down (what is free).
enum class Rounding { kUp, kDown };
std::string shownMegabytes(uint64_t bytes, Rounding rounding);

// Whether the volume of dest (its nearest existing parent on a first
// install) has the room spaceNeeded says, free to this user (quotas count):
// "no hay espacio suficiente en el disco: hacen falta <need> y hay <free>
// libres". Where the system does not tell, the copy goes on: its writes
// still report a full disk.
Status refuseShortSpace(std::span<const ZipEntry> entries, const std::string& dest, FileOps& ops);

}  // namespace molvera

// installer/archive/: what the program archive holds and which names it may
// carry. The archive in the image, this reader and its CRC-32, the entry
// names and the path guard, names as NTFS folds them and as the user is
// shown them, and the packagers' check, which is built from the same files.
// Nothing here writes to the install folder; it includes only common/.
//
// A ZIP reader over a block of bytes held in memory (the program archive in
// the executable image). Stored and Deflate entries, ZIP64 records, entries
// with a data descriptor. Every offset and length read from the archive is
// checked against the block: a damaged or hostile archive gives an Error.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/error.h"

namespace molvera {

// One entry as the central directory describes it.
struct ZipEntry {
  // UTF-8, '/' separators, read as APPNOTE says: the stored bytes when flag
  // bit 11 says they are UTF-8; otherwise the Info-ZIP Unicode Path field's
  // name when its CRC-32 matches the stored name, else the stored bytes when
  // they are well-formed UTF-8. When none of these gives UTF-8, the stored
  // bytes and name_is_utf8 false: no code page is guessed.
  std::string name;
  uint16_t flags = 0;
  uint16_t method = 0;
  uint32_t crc32 = 0;
  uint64_t compressed_size = 0;
  uint64_t uncompressed_size = 0;
  uint64_t local_header_offset = 0;
  bool is_directory = false;
  // Stored as a symbolic link (a Unix host's mode S_IFLNK, as `zip -y`
  // writes): its data is the link's target path, not a file's content.
  bool is_symbolic_link = false;
  bool name_is_utf8 = true;
  // "Version made by": the writer's host system (high byte) and the ZIP
  // version it follows (low byte), which some writers leave as a mark.
  uint16_t made_by = 0;
};

// The decompressed data of one entry, read in pieces into the caller's
// buffer. Its own state has a fixed size whatever the entry's size. Once the
// data ends, its size and CRC-32 are checked against the central directory;
// Read returns 0 only after both matched.
class ZipEntryStream {
 public:
  struct State;
  ZipEntryStream();
  explicit ZipEntryStream(std::unique_ptr<State> state);
  ZipEntryStream(ZipEntryStream&&) noexcept;
  ZipEntryStream& operator=(ZipEntryStream&&) noexcept;
  ~ZipEntryStream();

  // Fills buffer with up to size bytes (size > 0); 0 means the whole entry
  // was read and verified. After an error every later call fails too.
  Result<size_t> Read(uint8_t* buffer, size_t size);

  // Releases the decompressor; later calls are no-ops.
  void Close();
  bool is_open() const { return state_ != nullptr; }

 private:
  std::unique_ptr<State> state_;
};

class ZipArchive {
 public:
  // Reads the central directory of the archive in data, which must outlive
  // the archive and every stream opened from it.
  static Result<ZipArchive> Open(std::span<const uint8_t> data);

  // In central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Locates the entry's data through its local header and starts reading it.
  // Encrypted entries and methods other than stored and Deflate are refused.
  Result<ZipEntryStream> OpenEntry(const ZipEntry& entry) const;

 private:
  std::span<const uint8_t> data_;
  std::vector<ZipEntry> entries_;
};

// The bytes the file entries unpack to, by their central-directory sizes;
// folders count nothing. A sum past 2^64 - 1 stays at that value.
uint64_t UnpackedFileSize(std::span<const ZipEntry> entries);

}  // namespace molvera

/*
 * Builds ZIP archives in memory with little-endian helpers and zlib. Finish writes each added
 * entry in the order added: its local header, extra fields, payload and optional data descriptor.
 * Then it writes the central directory, an optional ZIP64 end record with its locator, and the
 * classic end record. It records those offsets in layout_ and end_record_, so a test can patch
 * chosen bytes with PutU16 or PutU32 afterwards.
 */
#include "tests/support/zip_writer.h"

#include <zlib.h>

namespace molvera::testing_support {
namespace {

// Low byte first: 0x1234 is written as 34 12.
void U16(std::vector<uint8_t>& out, uint16_t value) {
  out.push_back(static_cast<uint8_t>(value));
  out.push_back(static_cast<uint8_t>(value >> 8));
}
void U32(std::vector<uint8_t>& out, uint32_t value) {
  U16(out, static_cast<uint16_t>(value));
  U16(out, static_cast<uint16_t>(value >> 16));
}
void U64(std::vector<uint8_t>& out, uint64_t value) {
  U32(out, static_cast<uint32_t>(value));
  U32(out, static_cast<uint32_t>(value >> 32));
}
void Append(std::vector<uint8_t>& out, const std::string& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); }

}  // namespace

// Overwrites in place and does not check bounds, so at+1 (at+3 for PutU32) must lie inside out.
void PutU16(std::vector<uint8_t>& out, size_t at, uint16_t value) {
  out[at] = static_cast<uint8_t>(value);
  out[at + 1] = static_cast<uint8_t>(value >> 8);
}
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value) {
  PutU16(out, at, static_cast<uint16_t>(value));
  PutU16(out, at + 2, static_cast<uint16_t>(value >> 16));
}

// zlib's crc32 seeded with 0 gives the CRC-32 that ZIP headers carry.
uint32_t Crc32(const std::string& data) {
  return static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

// Data size 5 counts the version byte and the 4-byte CRC, so a 6-byte UTF-8 name gives 11.
std::string UnicodePathExtra(const std::string& stored_name, const std::string& utf8_name) {
  std::vector<uint8_t> field;
  U16(field, 0x7075);
  U16(field, static_cast<uint16_t>(5 + utf8_name.size()));
  field.push_back(1);
  U32(field, Crc32(stored_name));
  Append(field, utf8_name);
  return std::string(field.begin(), field.end());
}

ZipWriterEntry CodePageEntry(const std::string& stored_name, const std::string& utf8_name, const std::string& data) {
  ZipWriterEntry entry;
  entry.name = stored_name;
  entry.data = data;
  entry.extra = UnicodePathExtra(stored_name, utf8_name);
  return entry;
}

// Negative window bits make zlib emit raw Deflate with no header or Adler-32. A buffer of
// deflateBound size lets one Z_FINISH call finish, and the buffer is then trimmed to total_out.
std::string Deflate(const std::string& data, int level) {
  z_stream zs{};
  deflateInit2(&zs, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&zs, data.size()), '\0');
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  zs.next_out = reinterpret_cast<Bytef*>(out.data());
  zs.avail_out = static_cast<uInt>(out.size());
  deflate(&zs, Z_FINISH);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

ZipWriter& ZipWriter::Add(ZipWriterEntry entry) {
  entries_.push_back(std::move(entry));
  return *this;
}

ZipWriter& ZipWriter::Add(const std::string& name, const std::string& data, uint16_t method) {
  ZipWriterEntry entry;
  entry.name = name;
  entry.data = data;
  entry.method = method;
  // A trailing slash marks a directory: Unix mode 040755 goes in the high 16 bits and the MS-DOS
  // directory bit 0x10 in the low ones.
  if (!name.empty() && name.back() == '/') entry.external_attributes = (040755u << 16) | 0x10;
  return Add(std::move(entry));
}

std::vector<uint8_t> ZipWriter::Finish(bool zip64_end, const std::string& comment) {
  std::vector<uint8_t> out;
  // layout_ is rebuilt on every call. The payloads are kept so that the central directory reuses
  // the compressed sizes without deflating again.
  layout_.clear();
  std::vector<std::string> payloads;
  for (const ZipWriterEntry& entry : entries_) {
    ZipLayout place;
    place.local_header = out.size();
    // Every method but 8 stores the data unchanged, and the CRC is always taken over the
    // uncompressed data.
    std::string payload = entry.method == 8 ? Deflate(entry.data) : entry.data;
    uint32_t crc = Crc32(entry.data);
    bool descriptor = entry.flags & 0x8;
    U32(out, 0x04034b50);
    U16(out, entry.zip64 ? 45 : 20);
    U16(out, entry.flags);
    U16(out, entry.method);
    // The DOS time is 0 and the date is 0x21 (1 January 1980), so the output never depends on the
    // clock.
    U16(out, 0);
    U16(out, 0x21);
    // With flag bit 3 set, the CRC and sizes are zero here and follow the data in the descriptor.
    U32(out, descriptor ? 0 : crc);
    U32(out, descriptor ? 0 : (entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(payload.size())));
    U32(out, descriptor ? 0 : (entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(entry.data.size())));
    U16(out, static_cast<uint16_t>(entry.name.size()));
    // 20 is the 4-byte field header plus the two 8-byte sizes.
    U16(out, static_cast<uint16_t>((entry.zip64 ? 20 : 0) + entry.extra.size()));
    Append(out, entry.name);
    if (entry.zip64) {
      U16(out, 0x0001);
      U16(out, 16);
      U64(out, entry.data.size());
      U64(out, payload.size());
    }
    Append(out, entry.extra);
    place.data = out.size();
    Append(out, payload);
    if (descriptor) {
      U32(out, 0x08074b50);
      U32(out, crc);
      if (entry.zip64) {
        U64(out, payload.size());
        U64(out, entry.data.size());
      } else {
        U32(out, static_cast<uint32_t>(payload.size()));
        U32(out, static_cast<uint32_t>(entry.data.size()));
      }
    }
    layout_.push_back(place);
    payloads.push_back(std::move(payload));
  }

  // This is the offset of the central directory, used by both end records.
  size_t directory = out.size();
  for (size_t i = 0; i < entries_.size(); ++i) {
    const ZipWriterEntry& entry = entries_[i];
    layout_[i].central_header = out.size();
    U32(out, 0x02014b50);
    U16(out, entry.made_by);
    U16(out, entry.zip64 ? 45 : 20);
    U16(out, entry.flags);
    U16(out, entry.method);
    U16(out, 0);
    U16(out, 0x21);
    U32(out, Crc32(entry.data));
    U32(out, entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(payloads[i].size()));
    U32(out, entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(entry.data.size()));
    U16(out, static_cast<uint16_t>(entry.name.size()));
    // 28 is the 4-byte header plus the two sizes and the local header offset, 8 bytes each.
    U16(out, static_cast<uint16_t>((entry.zip64 ? 28 : 0) + entry.extra.size()));
    // These zeros are the comment length, the starting disk and the internal attributes.
    U16(out, 0);
    U16(out, 0);
    U16(out, 0);
    U32(out, entry.external_attributes);
    U32(out, entry.zip64 ? 0xFFFFFFFF : static_cast<uint32_t>(layout_[i].local_header));
    Append(out, entry.name);
    if (entry.zip64) {
      U16(out, 0x0001);
      U16(out, 24);
      U64(out, entry.data.size());
      U64(out, payloads[i].size());
      U64(out, layout_[i].local_header);
    }
    Append(out, entry.extra);
  }
  size_t directory_size = out.size() - directory;

  if (zip64_end) {
    size_t record = out.size();
    U32(out, 0x06064b50);
    // 44 counts the bytes of the record after this size field.
    U64(out, 44);
    U16(out, 45);
    U16(out, 45);
    U32(out, 0);
    U32(out, 0);
    U64(out, entries_.size());
    U64(out, entries_.size());
    U64(out, directory_size);
    U64(out, directory);
    U32(out, 0x07064b50);
    U32(out, 0);
    U64(out, record);
    U32(out, 1);
  }
  // This offset falls after any ZIP64 records, at the classic end record.
  end_record_ = out.size();
  U32(out, 0x06054b50);
  U16(out, 0);
  U16(out, 0);
  // The 0xFFFF and 0xFFFFFFFF values send readers to the ZIP64 record for the real counts and
  // offsets.
  U16(out, zip64_end ? 0xFFFF : static_cast<uint16_t>(entries_.size()));
  U16(out, zip64_end ? 0xFFFF : static_cast<uint16_t>(entries_.size()));
  U32(out, zip64_end ? 0xFFFFFFFF : static_cast<uint32_t>(directory_size));
  U32(out, zip64_end ? 0xFFFFFFFF : static_cast<uint32_t>(directory));
  U16(out, static_cast<uint16_t>(comment.size()));
  Append(out, comment);
  return out;
}

}  // namespace molvera::testing_support

// A small ZIP writer for tests: builds archives in memory, entry by entry,
// and remembers where each header lies so that a test can damage precisely
// the byte it means to.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace molvera::testing_support {

struct ZipWriterEntry {
  std::string name;
  std::string data;
  uint16_t method = 8;           // 0 stored, 8 Deflate, anything else written as stored bytes
  uint16_t flags = 0;            // bit 3 adds a data descriptor after the data
  uint16_t made_by = 0x031E;     // Unix, version 3.0
  uint32_t external_attributes = 0100644u << 16;
  bool zip64 = false;            // sizes and offset through the ZIP64 extra field
  std::string extra;             // further extra fields, in the local and the central header alike
};

struct ZipLayout {
  size_t local_header = 0;       // per entry
  size_t data = 0;
  size_t central_header = 0;
};

class ZipWriter {
 public:
  ZipWriter& Add(ZipWriterEntry entry);
  ZipWriter& Add(const std::string& name, const std::string& data, uint16_t method = 8);
  // The finished archive; zip64_end adds the ZIP64 end record and locator.
  std::vector<uint8_t> Finish(bool zip64_end = false, const std::string& comment = "");

  const std::vector<ZipLayout>& layout() const { return layout_; }
  size_t end_record() const { return end_record_; }

 private:
  std::vector<ZipWriterEntry> entries_;
  std::vector<ZipLayout> layout_;
  size_t end_record_ = 0;
};

void PutU16(std::vector<uint8_t>& out, size_t at, uint16_t value);
void PutU32(std::vector<uint8_t>& out, size_t at, uint32_t value);
uint32_t Crc32(const std::string& data);
// The Info-ZIP Unicode Path extra field (0x7075, version 1) that gives
// utf8_name for an entry stored under stored_name, with the CRC-32 of
// stored_name that tells readers the field belongs to it.
std::string UnicodePathExtra(const std::string& stored_name, const std::string& utf8_name);
// An entry named as ZIP writers with a code-page option store names: flag
// bit 11 clear, the name in the code page's bytes, and the Unicode Path field
// with the UTF-8 name.
ZipWriterEntry CodePageEntry(const std::string& stored_name, const std::string& utf8_name, const std::string& data);
// Raw Deflate (no zlib header) at the given level.
std::string Deflate(const std::string& data, int level = 6);

}  // namespace molvera::testing_support

#include "installer/archive/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <optional>
#include <utility>

#include "common/format.h"
#include "common/utf8.h"
#include "installer/archive/crc32.h"
#include "installer/archive/shown_name.h"

namespace molvera {
namespace {

// Record signatures and fixed sizes, in the order the records are read
// (PKWARE APPNOTE 6.3: 4.3.16, 4.3.15, 4.3.14, 4.3.12, 4.3.7).
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kLocalHeaderSignature = 0x04034b50;

constexpr size_t kEndSize = 22;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kMaxCommentSize = 0xFFFF;
constexpr size_t kExtraHeaderSize = 4;  // id and size before each extra field's data

// A 16- or 32-bit field at its maximum means: the value is in the ZIP64 records.
constexpr uint16_t kSaturated16 = 0xFFFF;
constexpr uint32_t kSaturated32 = 0xFFFFFFFF;

constexpr uint16_t kZip64ExtraId = 0x0001;
constexpr uint16_t kUnicodePathExtraId = 0x7075;  // Info-ZIP: version, CRC-32 of the stored name, UTF-8 name
constexpr uint8_t kUnicodePathVersion = 1;
constexpr size_t kUnicodePathHeaderSize = 5;
constexpr uint16_t kFlagUtf8Names = 0x0800;  // bit 11, the language encoding flag
constexpr uint16_t kFlagEncrypted = 0x0001;
constexpr uint16_t kFlagStrongEncryption = 0x0040;
constexpr uint16_t kMethodStored = 0;
constexpr uint16_t kMethodDeflate = 8;

// Hosts of the "version made by" field whose external attributes we read.
constexpr uint8_t kHostMsDos = 0;
constexpr uint8_t kHostUnix = 3;
constexpr uint8_t kHostNtfs = 10;
constexpr uint8_t kHostVfat = 14;
constexpr uint8_t kHostMacOsX = 19;
constexpr uint32_t kDosDirectory = 0x10;
constexpr uint32_t kUnixTypeMask = 0170000;
constexpr uint32_t kUnixDirectory = 0040000;
constexpr uint32_t kUnixSymbolicLink = 0120000;

Error Damaged(std::string_view what) { return Error{Format("el paquete ZIP está dañado: %s", what)}; }

Error DamagedEntry(std::string_view what, const std::string& name) {
  return Error{Format("el paquete ZIP está dañado: %s en la entrada %s", what, shownName(name))};
}

// Any record that says the archive spans disks.
Error SeveralParts() { return Error{"los archivos ZIP de varias partes no se admiten"}; }

// Bounds-checked little-endian reads over the whole block.
class Bytes {
 public:
  explicit Bytes(std::span<const uint8_t> data) : data_(data) {}

  uint64_t size() const { return data_.size(); }
  // Whether [offset, offset + length) lies inside the block, without overflow.
  bool Has(uint64_t offset, uint64_t length) const { return offset <= size() && length <= size() - offset; }

  // The callers check Has() first.
  uint16_t U16(uint64_t at) const { return static_cast<uint16_t>(data_[at] | data_[at + 1] << 8); }
  uint32_t U32(uint64_t at) const {
    return static_cast<uint32_t>(data_[at]) | static_cast<uint32_t>(data_[at + 1]) << 8 |
           static_cast<uint32_t>(data_[at + 2]) << 16 | static_cast<uint32_t>(data_[at + 3]) << 24;
  }
  uint64_t U64(uint64_t at) const { return U32(at) | static_cast<uint64_t>(U32(at + 4)) << 32; }
  const uint8_t* At(uint64_t at) const { return data_.data() + at; }

 private:
  std::span<const uint8_t> data_;
};

// Where the central directory is, as the end records describe it.
struct Directory {
  uint64_t entry_count = 0;
  uint64_t size = 0;
  uint64_t offset = 0;
  uint64_t limit = 0;  // the end record that describes it, which the directory must end before
};

// The end of central directory record is the last thing in the file but for
// a comment of up to 64 KiB. A signature whose comment ends exactly at the end
// of the block is the record; one inside a comment rarely is. Failing that,
// the last one whose comment fits.
Result<uint64_t> FindEndRecord(const Bytes& bytes) {
  if (bytes.size() < kEndSize) return Damaged("es demasiado corto para ser un archivo ZIP");
  const uint64_t last = bytes.size() - kEndSize;
  const uint64_t first = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
  std::optional<uint64_t> fitting;
  for (uint64_t at = last + 1; at-- > first;) {
    if (bytes.U32(at) != kEndSignature) continue;
    const uint64_t comment_room = last - at;
    const uint16_t comment_size = bytes.U16(at + 20);
    if (comment_size == comment_room) return at;
    if (comment_size < comment_room && !fitting) fitting = at;
  }
  if (!fitting) return Damaged("no se encontró el fin del directorio central");
  return *fitting;
}

// The end record at `at` (found by FindEndRecord) of an archive without
// ZIP64 records: its own fields must hold every value.
Result<Directory> ReadEndRecord(const Bytes& bytes, uint64_t at) {
  const uint16_t disk = bytes.U16(at + 4);
  const uint16_t directory_disk = bytes.U16(at + 6);
  const uint16_t disk_entries = bytes.U16(at + 8);
  Directory directory{.entry_count = bytes.U16(at + 10),
                      .size = bytes.U32(at + 12),
                      .offset = bytes.U32(at + 16),
                      .limit = at};
  if (directory.entry_count == kSaturated16 || directory.size == kSaturated32 ||
      directory.offset == kSaturated32) {
    return Damaged("falta el registro final ZIP64");
  }
  if (disk != 0 || directory_disk != 0 || disk_entries != directory.entry_count) return SeveralParts();
  return directory;
}

// A ZIP64 archive has its locator just before the end record.
bool HasZip64Locator(const Bytes& bytes, uint64_t end_record) {
  return end_record >= kZip64LocatorSize && bytes.U32(end_record - kZip64LocatorSize) == kZip64LocatorSignature;
}

// The locator at `at`, found by HasZip64Locator: where the ZIP64 end record is.
Result<uint64_t> ReadZip64Locator(const Bytes& bytes, uint64_t at) {
  const uint32_t record_disk = bytes.U32(at + 4);
  const uint64_t record = bytes.U64(at + 8);
  const uint32_t disk_count = bytes.U32(at + 16);
  if (record_disk != 0 || disk_count > 1) return SeveralParts();
  return record;
}

// The ZIP64 end record at `at`, which must end before its locator.
Result<Directory> ReadZip64EndRecord(const Bytes& bytes, uint64_t at, uint64_t locator) {
  if (!bytes.Has(at, kZip64EndSize) || at + kZip64EndSize > locator || bytes.U32(at) != kZip64EndSignature) {
    return Damaged("el registro final ZIP64 no está donde indica su localizador");
  }
  const uint32_t disk = bytes.U32(at + 16);
  const uint32_t directory_disk = bytes.U32(at + 20);
  const uint64_t disk_entries = bytes.U64(at + 24);
  Directory directory{.entry_count = bytes.U64(at + 32),
                      .size = bytes.U64(at + 40),
                      .offset = bytes.U64(at + 48),
                      .limit = at};
  if (disk != 0 || directory_disk != 0 || disk_entries != directory.entry_count) return SeveralParts();
  return directory;
}

// The end record at `end`, or the ZIP64 records when its locator precedes it.
Result<Directory> ReadEndRecords(const Bytes& bytes, uint64_t end) {
  if (!HasZip64Locator(bytes, end)) return ReadEndRecord(bytes, end);
  const uint64_t locator = end - kZip64LocatorSize;
  Result<uint64_t> record = ReadZip64Locator(bytes, locator);
  if (!record) return record.error();
  return ReadZip64EndRecord(bytes, *record, locator);
}

// The central directory, which must lie inside the block before the record
// that describes it, with room for the headers it claims.
Result<Directory> FindDirectory(const Bytes& bytes) {
  Result<uint64_t> end = FindEndRecord(bytes);
  if (!end) return end.error();
  Result<Directory> directory = ReadEndRecords(bytes, *end);
  if (!directory) return directory.error();
  if (!bytes.Has(directory->offset, directory->size) || directory->offset + directory->size > directory->limit) {
    return Damaged("el directorio central queda fuera del archivo");
  }
  if (directory->entry_count > directory->size / kCentralHeaderSize) {
    return Damaged("el directorio central es demasiado corto para sus entradas");
  }
  return directory;
}

// A stretch of the block.
struct Range {
  uint64_t at = 0;
  uint64_t size = 0;
};

// The data of the extra field with this id (each field: id, size, data;
// APPNOTE 4.5.1), if the fields before it are well formed: a malformed field
// only matters when ZIP64 values are needed.
std::optional<Range> FindExtraField(const Bytes& bytes, Range extra, uint16_t id) {
  uint64_t at = extra.at;
  const uint64_t end = extra.at + extra.size;
  while (end - at >= kExtraHeaderSize) {
    const uint16_t field_id = bytes.U16(at);
    const uint64_t field_size = bytes.U16(at + 2);
    at += kExtraHeaderSize;
    if (field_size > end - at) return std::nullopt;
    if (field_id == id) return Range{at, field_size};
    at += field_size;
  }
  return std::nullopt;
}

// Saturated 32-bit sizes and offset take their values from the ZIP64 extra
// field, which holds only those, as 64-bit values in this fixed order (4.5.3).
Status ReadZip64Extra(const Bytes& bytes, Range extra, ZipEntry& entry) {
  uint64_t* wide[3] = {};
  size_t wide_count = 0;
  for (uint64_t* value : {&entry.uncompressed_size, &entry.compressed_size, &entry.local_header_offset}) {
    if (*value == kSaturated32) wide[wide_count++] = value;
  }
  if (wide_count == 0) return Ok();
  std::optional<Range> field = FindExtraField(bytes, extra, kZip64ExtraId);
  if (!field) return DamagedEntry("falta el campo ZIP64", entry.name);
  if (field->size < 8 * wide_count) return DamagedEntry("el campo ZIP64 es demasiado corto", entry.name);
  for (size_t i = 0; i < wide_count; ++i) *wide[i] = bytes.U64(field->at + 8 * i);
  return Ok();
}

// The entry's name in UTF-8 (APPNOTE 4.4.4 bit 11, 4.6.9), or nothing when
// the archive gives none. A Unicode Path field whose CRC-32 does not match was
// written for another name, by a tool that renamed the entry since: the
// stored name is the current one.
std::optional<std::string> Utf8Name(const Bytes& bytes, std::string_view stored, uint16_t flags, Range extra) {
  if (flags & kFlagUtf8Names) return IsValidUtf8(stored) ? std::optional<std::string>(stored) : std::nullopt;
  std::optional<Range> field = FindExtraField(bytes, extra, kUnicodePathExtraId);
  if (field && field->size >= kUnicodePathHeaderSize && *bytes.At(field->at) == kUnicodePathVersion &&
      bytes.U32(field->at + 1) ==
          Crc32(0, reinterpret_cast<const uint8_t*>(stored.data()), stored.size())) {
    std::string_view unicode(reinterpret_cast<const char*>(bytes.At(field->at + kUnicodePathHeaderSize)),
                             field->size - kUnicodePathHeaderSize);
    return IsValidUtf8(unicode) ? std::optional<std::string>(unicode) : std::nullopt;
  }
  return IsValidUtf8(stored) ? std::optional<std::string>(stored) : std::nullopt;
}

// Whether the entry is a folder: a trailing '/', or the folder bit of hosts
// whose external attributes we know.
bool IsDirectoryEntry(const std::string& name, uint16_t made_by, uint32_t external_attributes) {
  if (!name.empty() && name.back() == '/') return true;
  uint8_t host = static_cast<uint8_t>(made_by >> 8);
  if ((host == kHostUnix || host == kHostMacOsX) &&
      ((external_attributes >> 16) & kUnixTypeMask) == kUnixDirectory) {
    return true;
  }
  if (host == kHostMsDos || host == kHostUnix || host == kHostNtfs || host == kHostVfat || host == kHostMacOsX) {
    return (external_attributes & kDosDirectory) != 0;
  }
  return false;
}

bool IsSymbolicLinkEntry(uint16_t made_by, uint32_t external_attributes) {
  const uint8_t host = static_cast<uint8_t>(made_by >> 8);
  return (host == kHostUnix || host == kHostMacOsX) &&
         ((external_attributes >> 16) & kUnixTypeMask) == kUnixSymbolicLink;
}

// The central directory header at `at`, the number-th, which must end before
// directory_end; `at` moves past it.
Result<ZipEntry> ReadCentralHeader(const Bytes& bytes, uint64_t& at, uint64_t directory_end, uint64_t number) {
  if (directory_end - at < kCentralHeaderSize || bytes.U32(at) != kCentralHeaderSignature) {
    return Damaged(Format("la entrada %v del directorio central no es válida", number));
  }
  const uint64_t name_size = bytes.U16(at + 28);
  const uint64_t extra_size = bytes.U16(at + 30);
  const uint64_t comment_size = bytes.U16(at + 32);
  if (name_size + extra_size + comment_size > directory_end - at - kCentralHeaderSize) {
    return Damaged(Format("la entrada %v del directorio central se sale de él", number));
  }
  const uint16_t made_by = bytes.U16(at + 4);
  ZipEntry entry;
  entry.flags = bytes.U16(at + 8);
  entry.method = bytes.U16(at + 10);
  entry.crc32 = bytes.U32(at + 16);
  entry.compressed_size = bytes.U32(at + 20);
  entry.uncompressed_size = bytes.U32(at + 24);
  const uint16_t disk = bytes.U16(at + 34);
  const uint32_t external_attributes = bytes.U32(at + 38);
  entry.local_header_offset = bytes.U32(at + 42);
  const std::string_view stored(reinterpret_cast<const char*>(bytes.At(at + kCentralHeaderSize)), name_size);
  const Range extra{at + kCentralHeaderSize + name_size, extra_size};
  std::optional<std::string> utf8_name = Utf8Name(bytes, stored, entry.flags, extra);
  entry.name_is_utf8 = utf8_name.has_value();
  entry.name = utf8_name ? std::move(*utf8_name) : std::string(stored);
  if (Status status = ReadZip64Extra(bytes, extra, entry); !status.ok()) return status.error();
  if (disk != 0 && disk != kSaturated16) return SeveralParts();
  entry.is_directory = IsDirectoryEntry(entry.name, made_by, external_attributes);
  entry.is_symbolic_link = !entry.is_directory && IsSymbolicLinkEntry(made_by, external_attributes);
  entry.made_by = made_by;
  at += kCentralHeaderSize + name_size + extra_size + comment_size;
  return entry;
}

// The entry's local header, where the central directory says it is, gives
// where the entry's data starts; the data must lie inside the block.
Result<uint64_t> FindEntryData(const Bytes& bytes, const ZipEntry& entry) {
  const uint64_t at = entry.local_header_offset;
  if (!bytes.Has(at, kLocalHeaderSize) || bytes.U32(at) != kLocalHeaderSignature) {
    return DamagedEntry("la cabecera local no está donde indica el directorio central", entry.name);
  }
  const uint64_t data = at + kLocalHeaderSize + bytes.U16(at + 26) + bytes.U16(at + 28);
  if (!bytes.Has(data, entry.compressed_size)) return DamagedEntry("los datos se salen del archivo", entry.name);
  return data;
}

}  // namespace

struct ZipEntryStream::State {
  std::string name;
  uint16_t method = 0;
  uint32_t expected_crc = 0;
  uint64_t expected_size = 0;
  const uint8_t* input = nullptr;  // the compressed data not yet consumed
  uint64_t input_left = 0;
  uint64_t produced = 0;
  uint32_t crc = 0;
  bool inflating = false;  // inflateInit2 succeeded; inflateEnd is owed
  bool finished = false;
  Status failure;
  z_stream zs{};

  ~State() {
    if (inflating) inflateEnd(&zs);
  }

  Error Fail(Error error) {
    failure = error;
    return error;
  }

  // The data ended: its size and checksum must be those of the directory.
  Result<size_t> Finish() {
    if (produced != expected_size) {
      return Fail(Error{Format("el archivo %s del paquete está dañado: su tamaño no coincide (%v bytes en lugar de %v)",
                               name, produced, expected_size)});
    }
    if (crc != expected_crc) {
      return Fail(Error{Format("el archivo %s del paquete está dañado: error de suma de verificación (CRC-32)", name)});
    }
    finished = true;
    return size_t{0};
  }

  Result<size_t> ReadStored(uint8_t* buffer, size_t size) {
    if (input_left == 0) return Finish();
    size_t count = static_cast<size_t>(std::min<uint64_t>(size, input_left));
    std::memcpy(buffer, input, count);
    input += count;
    input_left -= count;
    produced += count;
    crc = Crc32(crc, buffer, count);
    return count;
  }

  Result<size_t> ReadDeflate(uint8_t* buffer, size_t size) {
    // zlib counts in 32 bits; larger requests are served in pieces.
    const uInt limit = std::numeric_limits<uInt>::max();
    zs.next_out = buffer;
    zs.avail_out = size > limit ? limit : static_cast<uInt>(size);
    for (;;) {
      if (zs.avail_in == 0 && input_left > 0) {
        zs.next_in = const_cast<Bytef*>(input);
        zs.avail_in = input_left > limit ? limit : static_cast<uInt>(input_left);
        input += zs.avail_in;
        input_left -= zs.avail_in;
      }
      uInt room = zs.avail_out;
      int result = inflate(&zs, Z_NO_FLUSH);
      size_t count = room - zs.avail_out;
      if (count > 0) {
        produced += count;
        crc = Crc32(crc, buffer, count);
        if (produced > expected_size) {
          return Fail(Error{Format("el archivo %s del paquete está dañado: tiene más datos que los declarados", name)});
        }
      }
      if (result == Z_STREAM_END) {
        inflateEnd(&zs);
        inflating = false;
        if (count > 0) return count;
        return Finish();
      }
      if (result == Z_DATA_ERROR || result == Z_NEED_DICT) {
        return Fail(Error{Format("el archivo %s del paquete está dañado: datos comprimidos no válidos", name)});
      }
      if (result == Z_MEM_ERROR) return Fail(Error{"no hay memoria suficiente para descomprimir " + name});
      if (count > 0) return count;
      if (result == Z_BUF_ERROR && zs.avail_in == 0 && input_left == 0) {
        return Fail(Error{Format("el archivo %s del paquete está dañado: los datos comprimidos terminan antes de tiempo",
                                 name)});
      }
      if (result != Z_OK && result != Z_BUF_ERROR) {
        return Fail(Error{Format("no se pudo descomprimir %s (zlib %d)", name, result)});
      }
    }
  }
};

ZipEntryStream::ZipEntryStream() = default;
ZipEntryStream::ZipEntryStream(std::unique_ptr<State> state) : state_(std::move(state)) {}
ZipEntryStream::ZipEntryStream(ZipEntryStream&&) noexcept = default;
ZipEntryStream& ZipEntryStream::operator=(ZipEntryStream&&) noexcept = default;
ZipEntryStream::~ZipEntryStream() = default;

Result<size_t> ZipEntryStream::Read(uint8_t* buffer, size_t size) {
  if (!state_) return Error{"el flujo de la entrada ya está cerrado"};
  State& state = *state_;
  if (!state.failure.ok()) return state.failure.error();
  if (state.finished) return size_t{0};
  if (size == 0) return Error{"lectura de tamaño cero"};
  if (state.method == kMethodStored) return state.ReadStored(buffer, size);
  if (!state.inflating) return state.Finish();
  return state.ReadDeflate(buffer, size);
}

void ZipEntryStream::Close() { state_.reset(); }

Result<ZipArchive> ZipArchive::Open(std::span<const uint8_t> data) {
  Bytes bytes(data);
  Result<Directory> directory = FindDirectory(bytes);
  if (!directory) return directory.error();
  ZipArchive archive;
  archive.data_ = data;
  archive.entries_.reserve(static_cast<size_t>(directory->entry_count));
  uint64_t at = directory->offset;
  const uint64_t directory_end = directory->offset + directory->size;
  for (uint64_t i = 0; i < directory->entry_count; ++i) {
    Result<ZipEntry> entry = ReadCentralHeader(bytes, at, directory_end, i + 1);
    if (!entry) return entry.error();
    archive.entries_.push_back(std::move(*entry));
  }
  return archive;
}

Result<ZipEntryStream> ZipArchive::OpenEntry(const ZipEntry& entry) const {
  if (entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) {
    return Error{Format("la entrada %s del paquete está cifrada; no se admiten entradas cifradas", shownName(entry.name))};
  }
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
    return Error{Format("la entrada %s usa el método de compresión %d, que no se admite", shownName(entry.name),
                        static_cast<int>(entry.method))};
  }
  Bytes bytes(data_);
  Result<uint64_t> data_start = FindEntryData(bytes, entry);
  if (!data_start) return data_start.error();
  if (entry.method == kMethodStored && entry.compressed_size != entry.uncompressed_size) {
    return DamagedEntry("los tamaños de una entrada sin comprimir no coinciden", entry.name);
  }

  auto state = std::make_unique<ZipEntryStream::State>();
  state->name = shownName(entry.name);
  state->method = entry.method;
  state->expected_crc = entry.crc32;
  state->expected_size = entry.uncompressed_size;
  state->input = bytes.At(*data_start);
  state->input_left = entry.compressed_size;
  state->crc = 0;
  if (entry.method == kMethodDeflate) {
    if (inflateInit2(&state->zs, -MAX_WBITS) != Z_OK) {
      return Error{"no hay memoria suficiente para descomprimir " + shownName(entry.name)};
    }
    state->inflating = true;
  }
  return ZipEntryStream(std::move(state));
}

uint64_t UnpackedFileSize(std::span<const ZipEntry> entries) {
  uint64_t total = 0;
  for (const ZipEntry& entry : entries) {
    if (entry.is_directory) continue;
    total = entry.uncompressed_size > UINT64_MAX - total ? UINT64_MAX : total + entry.uncompressed_size;
  }
  return total;
}

}  // namespace molvera

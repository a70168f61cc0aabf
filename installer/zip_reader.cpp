#include "installer/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>

#include "common/format.h"
#include "installer/crc32.h"

namespace molvera {
namespace {

constexpr uint32_t kLocalHeaderSignature = 0x04034b50;
constexpr uint32_t kCentralHeaderSignature = 0x02014b50;
constexpr uint32_t kEndSignature = 0x06054b50;
constexpr uint32_t kZip64EndSignature = 0x06064b50;
constexpr uint32_t kZip64LocatorSignature = 0x07064b50;

constexpr size_t kLocalHeaderSize = 30;
constexpr size_t kCentralHeaderSize = 46;
constexpr size_t kEndSize = 22;
constexpr size_t kZip64EndSize = 56;
constexpr size_t kZip64LocatorSize = 20;
constexpr size_t kMaxCommentSize = 0xFFFF;

constexpr uint16_t kZip64ExtraId = 0x0001;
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

Error Damaged(std::string_view what) { return Error{Format("el paquete ZIP está dañado: %s", what)}; }

Error DamagedEntry(std::string_view what, const std::string& name) {
  return Error{Format("el paquete ZIP está dañado: %s en la entrada %s", what, name)};
}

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

struct EndRecord {
  uint64_t position = 0;  // of the end-of-central-directory record
  uint64_t entry_count = 0;
  uint64_t directory_size = 0;
  uint64_t directory_offset = 0;
};

Result<EndRecord> FindEnd(const Bytes& bytes) {
  if (bytes.size() < kEndSize) return Damaged("es demasiado corto para ser un archivo ZIP");
  // The record is the last thing in the file but for a comment of up to 64 KiB.
  uint64_t last = bytes.size() - kEndSize;
  uint64_t first = last > kMaxCommentSize ? last - kMaxCommentSize : 0;
  // A signature whose comment ends exactly at the end of the block is the
  // record; one inside a comment rarely is. Failing that, any whose comment fits.
  uint64_t candidate = bytes.size();
  for (uint64_t at = last + 1; at-- > first;) {
    if (bytes.U32(at) != kEndSignature) continue;
    uint64_t comment_room = bytes.size() - at - kEndSize;
    if (bytes.U16(at + 20) == comment_room) {
      candidate = at;
      break;
    }
    if (bytes.U16(at + 20) < comment_room && candidate == bytes.size()) candidate = at;
  }
  if (candidate != bytes.size()) {
    uint64_t at = candidate;
    EndRecord end;
    end.position = at;
    uint16_t disk = bytes.U16(at + 4);
    uint16_t directory_disk = bytes.U16(at + 6);
    uint16_t disk_entries = bytes.U16(at + 8);
    end.entry_count = bytes.U16(at + 10);
    end.directory_size = bytes.U32(at + 12);
    end.directory_offset = bytes.U32(at + 16);
    bool wants_zip64 = end.entry_count == 0xFFFF || end.directory_size == 0xFFFFFFFF ||
                       end.directory_offset == 0xFFFFFFFF;

    // A ZIP64 locator sits just before the record.
    if (at >= kZip64LocatorSize && bytes.U32(at - kZip64LocatorSize) == kZip64LocatorSignature) {
      uint64_t locator = at - kZip64LocatorSize;
      uint64_t record = bytes.U64(locator + 8);
      if (bytes.U32(locator + 4) != 0 || bytes.U32(locator + 16) > 1) {
        return Error{"los archivos ZIP de varias partes no se admiten"};
      }
      if (!bytes.Has(record, kZip64EndSize) || record + kZip64EndSize > locator ||
          bytes.U32(record) != kZip64EndSignature) {
        return Damaged("el registro final ZIP64 no está donde indica su localizador");
      }
      if (bytes.U32(record + 16) != 0 || bytes.U32(record + 20) != 0) {
        return Error{"los archivos ZIP de varias partes no se admiten"};
      }
      if (bytes.U64(record + 24) != bytes.U64(record + 32)) {
        return Error{"los archivos ZIP de varias partes no se admiten"};
      }
      end.entry_count = bytes.U64(record + 32);
      end.directory_size = bytes.U64(record + 40);
      end.directory_offset = bytes.U64(record + 48);
      end.position = record;
      return end;
    }
    if (wants_zip64) return Damaged("falta el registro final ZIP64");
    if (disk != 0 || directory_disk != 0 || disk_entries != end.entry_count) {
      return Error{"los archivos ZIP de varias partes no se admiten"};
    }
    return end;
  }
  return Damaged("no se encontró el fin del directorio central");
}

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

// Replaces the 32-bit sizes and offset that are saturated with the values of
// the ZIP64 extra field, in the field's fixed order.
Status ApplyZip64Extra(const Bytes& bytes, uint64_t extra, uint64_t extra_size, bool wide_size,
                       bool wide_compressed, bool wide_offset, ZipEntry& entry) {
  uint64_t end = extra + extra_size;
  uint64_t at = extra;
  while (end - at >= 4) {
    uint16_t id = bytes.U16(at);
    uint16_t size = bytes.U16(at + 2);
    at += 4;
    if (size > end - at) break;  // a malformed field only matters if ZIP64 values are needed
    if (id == kZip64ExtraId) {
      uint64_t field = at;
      uint64_t field_end = at + size;
      auto take = [&](uint64_t& value) -> bool {
        if (field_end - field < 8) return false;
        value = bytes.U64(field);
        field += 8;
        return true;
      };
      if ((wide_size && !take(entry.uncompressed_size)) || (wide_compressed && !take(entry.compressed_size)) ||
          (wide_offset && !take(entry.local_header_offset))) {
        return DamagedEntry("el campo ZIP64 es demasiado corto", entry.name);
      }
      return Ok();
    }
    at += size;
  }
  if (wide_size || wide_compressed || wide_offset) return DamagedEntry("falta el campo ZIP64", entry.name);
  return Ok();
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
  Result<EndRecord> found = FindEnd(bytes);
  if (!found) return found.error();
  const EndRecord& end = *found;
  if (!bytes.Has(end.directory_offset, end.directory_size) ||
      end.directory_offset + end.directory_size > end.position) {
    return Damaged("el directorio central queda fuera del archivo");
  }
  if (end.entry_count > end.directory_size / kCentralHeaderSize) {
    return Damaged("el directorio central es demasiado corto para sus entradas");
  }

  ZipArchive archive;
  archive.data_ = data;
  archive.entries_.reserve(static_cast<size_t>(end.entry_count));
  uint64_t at = end.directory_offset;
  const uint64_t directory_end = end.directory_offset + end.directory_size;
  for (uint64_t i = 0; i < end.entry_count; ++i) {
    if (directory_end - at < kCentralHeaderSize || bytes.U32(at) != kCentralHeaderSignature) {
      return Damaged(Format("la entrada %v del directorio central no es válida", i + 1));
    }
    uint16_t made_by = bytes.U16(at + 4);
    ZipEntry entry;
    entry.flags = bytes.U16(at + 8);
    entry.method = bytes.U16(at + 10);
    entry.crc32 = bytes.U32(at + 16);
    entry.compressed_size = bytes.U32(at + 20);
    entry.uncompressed_size = bytes.U32(at + 24);
    uint64_t name_size = bytes.U16(at + 28);
    uint64_t extra_size = bytes.U16(at + 30);
    uint64_t comment_size = bytes.U16(at + 32);
    uint16_t disk = bytes.U16(at + 34);
    uint32_t external_attributes = bytes.U32(at + 38);
    entry.local_header_offset = bytes.U32(at + 42);
    uint64_t variable = name_size + extra_size + comment_size;
    if (variable > directory_end - at - kCentralHeaderSize) {
      return Damaged(Format("la entrada %v del directorio central se sale de él", i + 1));
    }
    entry.name.assign(reinterpret_cast<const char*>(bytes.At(at + kCentralHeaderSize)), name_size);
    if (Status status = ApplyZip64Extra(bytes, at + kCentralHeaderSize + name_size, extra_size,
                                        entry.uncompressed_size == 0xFFFFFFFF, entry.compressed_size == 0xFFFFFFFF,
                                        entry.local_header_offset == 0xFFFFFFFF, entry);
        !status.ok()) {
      return status.error();
    }
    if (disk != 0 && disk != 0xFFFF) return Error{"los archivos ZIP de varias partes no se admiten"};
    entry.is_directory = IsDirectoryEntry(entry.name, made_by, external_attributes);
    archive.entries_.push_back(std::move(entry));
    at += kCentralHeaderSize + variable;
  }
  return archive;
}

Result<ZipEntryStream> ZipArchive::OpenEntry(const ZipEntry& entry) const {
  if (entry.flags & (kFlagEncrypted | kFlagStrongEncryption)) {
    return Error{Format("la entrada %s del paquete está cifrada; no se admiten entradas cifradas", entry.name)};
  }
  if (entry.method != kMethodStored && entry.method != kMethodDeflate) {
    return Error{Format("la entrada %s usa el método de compresión %d, que no se admite", entry.name,
                        static_cast<int>(entry.method))};
  }
  Bytes bytes(data_);
  uint64_t at = entry.local_header_offset;
  if (!bytes.Has(at, kLocalHeaderSize) || bytes.U32(at) != kLocalHeaderSignature) {
    return DamagedEntry("la cabecera local no está donde indica el directorio central", entry.name);
  }
  uint64_t data_start = at + kLocalHeaderSize + bytes.U16(at + 26) + bytes.U16(at + 28);
  if (!bytes.Has(data_start, entry.compressed_size)) {
    return DamagedEntry("los datos se salen del archivo", entry.name);
  }
  if (entry.method == kMethodStored && entry.compressed_size != entry.uncompressed_size) {
    return DamagedEntry("los tamaños de una entrada sin comprimir no coinciden", entry.name);
  }

  auto state = std::make_unique<ZipEntryStream::State>();
  state->name = entry.name;
  state->method = entry.method;
  state->expected_crc = entry.crc32;
  state->expected_size = entry.uncompressed_size;
  state->input = bytes.At(data_start);
  state->input_left = entry.compressed_size;
  state->crc = 0;
  if (entry.method == kMethodDeflate) {
    if (inflateInit2(&state->zs, -MAX_WBITS) != Z_OK) {
      return Error{"no hay memoria suficiente para descomprimir " + entry.name};
    }
    state->inflating = true;
  }
  return ZipEntryStream(std::move(state));
}

}  // namespace molvera

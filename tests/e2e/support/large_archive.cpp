#include "tests/e2e/support/large_archive.h"

#include <windows.h>
#include <zlib.h>

#include <span>
#include <vector>

#include "common/utf8.h"
#include "installer/resources/resource_ids.h"
#include "installer/archive/zip_reader.h"

namespace molvera::e2e {
namespace {

void Put16(std::string& out, uint32_t value) {
  out += static_cast<char>(value & 0xFF);
  out += static_cast<char>((value >> 8) & 0xFF);
}

void Put32(std::string& out, uint32_t value) {
  Put16(out, value & 0xFFFF);
  Put16(out, value >> 16);
}

// Bytes in the proportions of machine code: mostly a few common values,
// some runs of zeros, the rest spread out.
class ProgramLikeBytes {
 public:
  void Fill(uint8_t* out, size_t size) {
    static constexpr uint8_t kCommon[16] = {0x00, 0x48, 0x89, 0x8B, 0xE8, 0xFF, 0x24, 0x0F,
                                            0x85, 0x74, 0xC3, 0x4C, 0x45, 0x01, 0x83, 0xC0};
    for (size_t i = 0; i < size; ++i) {
      state_ = state_ * 6364136223846793005ull + 1442695040888963407ull;
      const uint32_t bits = static_cast<uint32_t>(state_ >> 33);
      if (zeros_ > 0) {
        out[i] = 0;
        --zeros_;
      } else if ((bits & 0x3FF) == 0) {
        zeros_ = (bits >> 10) & 0xFF;
        out[i] = 0;
      } else if ((bits & 3) != 0) {
        out[i] = kCommon[(bits >> 2) & 15];
      } else {
        out[i] = static_cast<uint8_t>(bits >> 8);
      }
    }
  }

 private:
  uint64_t state_ = 0x9E3779B97F4A7C15ull;
  uint32_t zeros_ = 0;
};

struct Packed {
  std::string data;
  uint32_t crc = 0;
  uint64_t size = 0;
};

// Raw Deflate of what next() hands out, chunk by chunk, until it gives nothing.
template <typename Next>
std::optional<Packed> Deflate(Next next, int level) {
  Packed packed;
  z_stream stream{};
  if (deflateInit2(&stream, level, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::vector<uint8_t> out(1 << 20);
  int flush = Z_NO_FLUSH;
  while (flush != Z_FINISH) {
    std::span<const uint8_t> chunk = next();
    flush = chunk.empty() ? Z_FINISH : Z_NO_FLUSH;
    packed.crc = static_cast<uint32_t>(crc32(packed.crc, chunk.data(), static_cast<uInt>(chunk.size())));
    packed.size += chunk.size();
    stream.next_in = const_cast<Bytef*>(chunk.data());
    stream.avail_in = static_cast<uInt>(chunk.size());
    int status;
    do {
      stream.next_out = out.data();
      stream.avail_out = static_cast<uInt>(out.size());
      status = deflate(&stream, flush);
      if (status == Z_STREAM_ERROR) {
        deflateEnd(&stream);
        return std::nullopt;
      }
      packed.data.append(reinterpret_cast<const char*>(out.data()), out.size() - stream.avail_out);
    } while (stream.avail_out == 0 || (flush == Z_FINISH && status != Z_STREAM_END));
  }
  deflateEnd(&stream);
  return packed;
}

}  // namespace

std::optional<std::string> CarriedArchive(const std::string& installer) {
  HMODULE module = LoadLibraryExW(Widen(installer).c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  if (!module) return std::nullopt;
  std::optional<std::string> bytes;
  if (HRSRC info = FindResourceW(module, MAKEINTRESOURCEW(IDR_PROGRAM_ARCHIVE), RT_RCDATA)) {
    HGLOBAL loaded = LoadResource(module, info);
    if (const void* data = loaded ? LockResource(loaded) : nullptr) {
      bytes.emplace(static_cast<const char*>(data), SizeofResource(module, info));
    }
  }
  FreeLibrary(module);
  return bytes;
}

std::optional<std::string> WithLargeEntry(const std::string& archive, const std::string& name, uint64_t size) {
  std::span<const uint8_t> bytes(reinterpret_cast<const uint8_t*>(archive.data()), archive.size());
  Result<ZipArchive> zip = ZipArchive::Open(bytes);
  if (!zip) return std::nullopt;

  std::string out, central;
  uint16_t count = 0;
  for (const ZipEntry& entry : zip->entries()) {
    std::vector<uint8_t> buffer(1 << 20);
    std::optional<Packed> packed;
    if (entry.name == name) {
      ProgramLikeBytes source;
      uint64_t left = size;
      packed = Deflate(
          [&]() -> std::span<const uint8_t> {
            size_t take = left < buffer.size() ? static_cast<size_t>(left) : buffer.size();
            source.Fill(buffer.data(), take);
            left -= take;
            return {buffer.data(), take};
          },
          1);
    } else {
      Result<ZipEntryStream> stream = zip->OpenEntry(entry);
      if (!stream) return std::nullopt;
      bool failed = false;
      packed = Deflate(
          [&]() -> std::span<const uint8_t> {
            Result<size_t> got = stream->Read(buffer.data(), buffer.size());
            if (!got) failed = true;
            return {buffer.data(), got ? *got : 0};
          },
          6);
      if (failed) return std::nullopt;
    }
    if (!packed || packed->data.size() > 0xFFFFFFFFu || packed->size > 0xFFFFFFFFu || out.size() > 0xFFFFFFFFu) {
      return std::nullopt;
    }
    const uint32_t offset = static_cast<uint32_t>(out.size());
    // Local header: version 2.0, UTF-8 names, Deflate, a fixed time stamp.
    Put32(out, 0x04034B50);
    Put16(out, 20);
    Put16(out, 0x0800);
    Put16(out, 8);
    Put16(out, 0x2000);
    Put16(out, 0x5822);
    Put32(out, packed->crc);
    Put32(out, static_cast<uint32_t>(packed->data.size()));
    Put32(out, static_cast<uint32_t>(packed->size));
    Put16(out, static_cast<uint32_t>(entry.name.size()));
    Put16(out, 0);
    out += entry.name;
    out += packed->data;

    Put32(central, 0x02014B50);
    Put16(central, 20);
    Put16(central, 20);
    Put16(central, 0x0800);
    Put16(central, 8);
    Put16(central, 0x2000);
    Put16(central, 0x5822);
    Put32(central, packed->crc);
    Put32(central, static_cast<uint32_t>(packed->data.size()));
    Put32(central, static_cast<uint32_t>(packed->size));
    Put16(central, static_cast<uint32_t>(entry.name.size()));
    Put16(central, 0);  // extra
    Put16(central, 0);  // comment
    Put16(central, 0);  // disk
    Put16(central, 0);  // internal attributes
    Put32(central, 0);  // external attributes
    Put32(central, offset);
    central += entry.name;
    ++count;
  }
  const uint32_t central_offset = static_cast<uint32_t>(out.size());
  out += central;
  Put32(out, 0x06054B50);
  Put16(out, 0);
  Put16(out, 0);
  Put16(out, count);
  Put16(out, count);
  Put32(out, static_cast<uint32_t>(central.size()));
  Put32(out, central_offset);
  Put16(out, 0);
  return out;
}

std::string ReplaceCarriedArchive(const std::string& path, const std::string& archive) {
  // The resource keeps the language it was compiled with.
  WORD language = 0;
  {
    HMODULE module = LoadLibraryExW(Widen(path).c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (!module) return "could not load " + path + " as data: error " + std::to_string(GetLastError());
    EnumResourceLanguagesW(
        module, RT_RCDATA, MAKEINTRESOURCEW(IDR_PROGRAM_ARCHIVE),
        [](HMODULE, LPCWSTR, LPCWSTR, WORD found, LONG_PTR context) -> BOOL {
          *reinterpret_cast<WORD*>(context) = found;
          return FALSE;
        },
        reinterpret_cast<LONG_PTR>(&language));
    FreeLibrary(module);
  }
  HANDLE update = BeginUpdateResourceW(Widen(path).c_str(), FALSE);
  if (!update) return "BeginUpdateResourceW failed: error " + std::to_string(GetLastError());
  if (!UpdateResourceW(update, RT_RCDATA, MAKEINTRESOURCEW(IDR_PROGRAM_ARCHIVE), language,
                       const_cast<char*>(archive.data()), static_cast<DWORD>(archive.size()))) {
    DWORD code = GetLastError();
    EndUpdateResourceW(update, TRUE);
    return "UpdateResourceW failed: error " + std::to_string(code);
  }
  if (!EndUpdateResourceW(update, FALSE)) return "EndUpdateResourceW failed: error " + std::to_string(GetLastError());
  std::optional<std::string> carried = CarriedArchive(path);
  if (!carried || *carried != archive) return "the updated image does not carry the new archive";
  return "";
}

}  // namespace molvera::e2e

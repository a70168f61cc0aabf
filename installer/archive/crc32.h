// CRC-32 of the ZIP format (the reflected polynomial 0xEDB88320), with the
// same meaning as zlib's crc32_z: Crc32(Crc32(0, a), b) is the checksum of a
// followed by b. On x86-64 processors with carry-less multiplication it folds
// 64 bytes per step, several times faster than zlib's table method; elsewhere
// it is zlib's.
#pragma once

#include <cstddef>
#include <cstdint>

namespace molvera {

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size);

}  // namespace molvera

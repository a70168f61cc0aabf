#include "installer/archive/crc32.h"

#include <zlib.h>

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#define MOLVERA_CRC32_FOLDING 1
#include <immintrin.h>
#endif

namespace molvera {
namespace {

uint32_t TableCrc32(uint32_t crc, const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc, data, size));
}

#if MOLVERA_CRC32_FOLDING

// Folding after Intel's "Fast CRC Computation for Generic Polynomials Using
// PCLMULQDQ". The running remainder is kept as 128-bit lanes; multiplying a
// lane's halves by x^(n+32) and x^n modulo the polynomial moves it n bits
// further on, where it is added to the data found there. What is left at the
// end is a 16-byte message with the same checksum, which the table method
// finishes, so no Barrett reduction is needed.

// x^(4*128+32) and x^(4*128-32) mod P, bit-reflected: four lanes on by 64 bytes.
constexpr uint64_t kFold64Low = 0x154442bd4;
constexpr uint64_t kFold64High = 0x1c6e41596;
// x^(128+32) and x^(128-32) mod P: one lane on by 16 bytes.
constexpr uint64_t kFold16Low = 0x1751997d0;
constexpr uint64_t kFold16High = 0x0ccaa009e;

// The smallest input worth the vector set-up.
constexpr size_t kFoldingMinimum = 64;

__attribute__((target("pclmul"))) inline __m128i FoldInto(__m128i lane, __m128i constants, __m128i data) {
  __m128i low = _mm_clmulepi64_si128(lane, constants, 0x00);
  __m128i high = _mm_clmulepi64_si128(lane, constants, 0x11);
  return _mm_xor_si128(_mm_xor_si128(low, high), data);
}

__attribute__((target("pclmul"))) inline __m128i Load(const uint8_t* at) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
}

// size >= kFoldingMinimum.
__attribute__((target("pclmul"))) uint32_t FoldingCrc32(uint32_t crc, const uint8_t* data, size_t size) {
  // The pre-inverted register enters as the first 32 bits of the message.
  __m128i lane0 = _mm_xor_si128(Load(data), _mm_cvtsi32_si128(static_cast<int>(~crc)));
  __m128i lane1 = Load(data + 16);
  __m128i lane2 = Load(data + 32);
  __m128i lane3 = Load(data + 48);
  data += 64;
  size -= 64;

  const __m128i fold64 = _mm_set_epi64x(static_cast<long long>(kFold64High), static_cast<long long>(kFold64Low));
  while (size >= 64) {
    lane0 = FoldInto(lane0, fold64, Load(data));
    lane1 = FoldInto(lane1, fold64, Load(data + 16));
    lane2 = FoldInto(lane2, fold64, Load(data + 32));
    lane3 = FoldInto(lane3, fold64, Load(data + 48));
    data += 64;
    size -= 64;
  }

  const __m128i fold16 = _mm_set_epi64x(static_cast<long long>(kFold16High), static_cast<long long>(kFold16Low));
  __m128i rest = FoldInto(lane0, fold16, lane1);
  rest = FoldInto(rest, fold16, lane2);
  rest = FoldInto(rest, fold16, lane3);
  while (size >= 16) {
    rest = FoldInto(rest, fold16, Load(data));
    data += 16;
    size -= 16;
  }

  // rest, read as 16 message bytes with a zero register, has the checksum of
  // everything so far; the table method takes it and the last bytes.
  alignas(16) uint8_t remainder[16];
  _mm_store_si128(reinterpret_cast<__m128i*>(remainder), rest);
  uint32_t folded = TableCrc32(0xffffffffu, remainder, sizeof remainder);
  return TableCrc32(folded, data, size);
}

bool HasCarrylessMultiply() {
  static const bool supported = __builtin_cpu_supports("pclmul");
  return supported;
}

#endif

}  // namespace

uint32_t Crc32(uint32_t crc, const uint8_t* data, size_t size) {
#if MOLVERA_CRC32_FOLDING
  if (size >= kFoldingMinimum && HasCarrylessMultiply()) return FoldingCrc32(crc, data, size);
#endif
  return TableCrc32(crc, data, size);
}

}  // namespace molvera

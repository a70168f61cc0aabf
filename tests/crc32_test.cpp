#include "installer/archive/crc32.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <vector>

namespace molvera {
namespace {

uint32_t ZlibCrc(uint32_t crc, const uint8_t* data, size_t size) {
  return static_cast<uint32_t>(crc32_z(crc, data, size));
}

std::vector<uint8_t> RandomBytes(size_t size, uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<uint8_t> bytes(size);
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random());
  return bytes;
}

TEST(Crc32, KnownCheckValue) {
  const char* check = "123456789";
  EXPECT_EQ(Crc32(0, reinterpret_cast<const uint8_t*>(check), 9), 0xCBF43926u);
  EXPECT_EQ(Crc32(0, nullptr, 0), 0u);
}

// Every length around the vector widths and step sizes, at every alignment
// of a 16-byte lane, from several running values: the folding and table
// methods must agree with zlib exactly.
TEST(Crc32, AgreesWithZlibAcrossLengthsAlignmentsAndRunningValues) {
  const std::vector<uint8_t> bytes = RandomBytes(4096 + 64, 7);
  for (uint32_t running : {0u, 0xFFFFFFFFu, 0x12345678u, 0xCBF43926u}) {
    for (size_t offset = 0; offset < 16; ++offset) {
      for (size_t size = 0; size <= 300; ++size) {
        ASSERT_EQ(Crc32(running, bytes.data() + offset, size), ZlibCrc(running, bytes.data() + offset, size))
            << "running " << running << " offset " << offset << " size " << size;
      }
      for (size_t size : {1023u, 1024u, 1025u, 4095u, 4096u}) {
        ASSERT_EQ(Crc32(running, bytes.data() + offset, size), ZlibCrc(running, bytes.data() + offset, size))
            << "running " << running << " offset " << offset << " size " << size;
      }
    }
  }
}

// Data without entropy is where a wrong folding constant can cancel out.
TEST(Crc32, AgreesWithZlibOnZerosAndOnes) {
  for (uint8_t fill : {uint8_t{0x00}, uint8_t{0xFF}}) {
    std::vector<uint8_t> bytes(1 << 20, fill);
    EXPECT_EQ(Crc32(0, bytes.data(), bytes.size()), ZlibCrc(0, bytes.data(), bytes.size())) << int{fill};
  }
}

// Pieces of any size chained through the running value give the checksum of
// the whole, as the reader feeds it one buffer at a time.
TEST(Crc32, ChainedPiecesGiveTheChecksumOfTheWhole) {
  const std::vector<uint8_t> bytes = RandomBytes(3 << 20, 11);
  const uint32_t whole = ZlibCrc(0, bytes.data(), bytes.size());
  std::mt19937 random(13);
  for (int round = 0; round < 20; ++round) {
    uint32_t crc = 0;
    size_t at = 0;
    while (at < bytes.size()) {
      size_t piece = std::min<size_t>(bytes.size() - at, random() % 300000);
      crc = Crc32(crc, bytes.data() + at, piece);
      at += piece;
    }
    ASSERT_EQ(crc, whole) << "round " << round;
  }
}

}  // namespace
}  // namespace molvera

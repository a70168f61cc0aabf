/*
 * Checks BoundedCapture, which keeps input of up to twice kKeptBytes unchanged and otherwise keeps
 * the first and last kKeptBytes around a marker line. Every case feeds the same bytes whole, in
 * 4096-byte slices and one byte at a time, and expects the same text each way.
 */
#include "common/bounded_capture.h"

#include <gtest/gtest.h>

#include <string>

#include "common/utf8.h"

namespace molvera {
namespace {

constexpr size_t kKept = BoundedCapture::kKeptBytes;

// total_bytes must count every appended byte, including the dropped ones.
std::string Captured(const std::string& bytes, size_t piece) {
  BoundedCapture capture;
  for (size_t at = 0; at < bytes.size(); at += piece) capture.Append(std::string_view(bytes).substr(at, piece));
  EXPECT_EQ(capture.total_bytes(), bytes.size());
  return capture.Text();
}

// Appended whole, in pipe-sized reads, and byte by byte: the same text.
std::string CapturedEveryWay(const std::string& bytes) {
  // Using size + 1 keeps the slice length nonzero. For empty input the loop runs zero times and
  // Append is never called.
  const std::string whole = Captured(bytes, bytes.size() + 1);
  EXPECT_EQ(Captured(bytes, 4096), whole);
  EXPECT_EQ(Captured(bytes, 1), whole);
  return whole;
}

TEST(BoundedCaptureTest, UpToTwiceTheKeptSizeEverythingIsKept) {
  // At exactly 2 * kKept the two kept ends meet, so nothing is dropped yet.
  for (size_t size : {size_t{0}, size_t{1}, kKept - 1, kKept, kKept + 1, 2 * kKept}) {
    std::string bytes(size, 'x');
    // A letter every seventh byte makes a shifted or reordered byte show up.
    for (size_t i = 0; i < size; i += 7) bytes[i] = static_cast<char>('a' + i % 26);
    EXPECT_EQ(CapturedEveryWay(bytes), bytes) << size;
  }
}

TEST(BoundedCaptureTest, PastItTheFirstAndLastBytesAreKeptAroundAMarkerLine) {
  const std::string head(kKept, 'h');
  const std::string tail(kKept, 't');
  // Dropping a single byte is enough to bring in the marker; 3 * kKept + 5 drops more than is
  // kept.
  for (size_t dropped : {size_t{1}, size_t{100}, 3 * kKept + 5}) {
    const std::string bytes = head + std::string(dropped, 'm') + tail;
    EXPECT_EQ(CapturedEveryWay(bytes), head + "\n[…]\n" + tail) << dropped;
  }
  // A head that ends a line gets no second line break.
  const std::string line_head = std::string(kKept - 1, 'h') + "\n";
  EXPECT_EQ(CapturedEveryWay(line_head + "mmm" + tail), line_head + "[…]\n" + tail);
}

TEST(BoundedCaptureTest, ACharacterAcrossACutIsLeftOutWhole) {
  for (std::string character : {"ñ", "…", "\xF0\x9F\x96\xA8"}) {
    for (size_t inside = 1; inside < character.size(); ++inside) {
      // The head's last character and the tail's first each straddle a cut,
      // inside bytes before it.
      const std::string head = std::string(kKept - inside, 'h');
      // With "ñ" and inside 1, the head is kKept - 1 bytes, so the first ñ's lead byte sits at the
      // head's last kept position.
      const std::string tail = std::string(kKept - (character.size() - inside), 't');
      const std::string bytes = head + character + std::string(50, 'm') + character + tail;
      const std::string text = CapturedEveryWay(bytes);
      EXPECT_EQ(text, head + "\n[…]\n" + tail) << character << " " << inside;
      EXPECT_TRUE(IsValidUtf8(text));
    }
  }
}

TEST(BoundedCaptureTest, CharactersEndingAtTheCutsAreKept) {
  // This ñ ends exactly at byte kKept, so it lies wholly inside the head.
  const std::string head = std::string(kKept - 2, 'h') + "ñ";
  const std::string tail = "ñ" + std::string(kKept - 2, 't');
  EXPECT_EQ(CapturedEveryWay(head + "mm" + tail), head + "\n[…]\n" + tail);
}

TEST(BoundedCaptureTest, DecodeReadsEachKeptEndButNotTheMarker) {
  // A lambda without captures converts to a plain function pointer.
  std::string (*size_of)(const std::string&) = [](const std::string& bytes) {
    return std::string("<").append(std::to_string(bytes.size())).append(">");
  };
  BoundedCapture small;
  small.Append("hola");
  EXPECT_EQ(small.Text(size_of), "<4>");
  BoundedCapture large;
  large.Append(std::string(3 * kKept, 'x'));
  const std::string kept = std::string("<").append(std::to_string(kKept)).append(">");
  // Each end is decoded on its own as kKept bytes.
  EXPECT_EQ(large.Text(size_of), kept + "\n[…]\n" + kept);
}

}  // namespace
}  // namespace molvera

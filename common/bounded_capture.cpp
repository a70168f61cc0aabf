#include "common/bounded_capture.h"

namespace molvera {
namespace {

// The longest UTF-8 sequence less its lead byte: how far a cut may move.
constexpr size_t kLongestTrail = 3;

bool IsContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// head without a character that the byte after it would have completed.
std::string_view WholeHead(std::string_view head, unsigned char next) {
  if (!IsContinuation(next)) return head;
  size_t cut = head.size();
  while (cut > 0 && head.size() - cut < kLongestTrail && IsContinuation(static_cast<unsigned char>(head[cut - 1]))) {
    --cut;
  }
  if (cut > 0 && !IsContinuation(static_cast<unsigned char>(head[cut - 1]))) --cut;  // its lead byte
  return head.substr(0, cut);
}

// tail without the end of a character that began before it.
std::string_view WholeTail(std::string_view tail) {
  size_t start = 0;
  while (start < tail.size() && start < kLongestTrail && IsContinuation(static_cast<unsigned char>(tail[start]))) {
    ++start;
  }
  return tail.substr(start);
}

}  // namespace

void BoundedCapture::Append(std::string_view bytes) {
  total_ += bytes.size();
  if (head_.size() < kKeptBytes) {
    const size_t room = kKeptBytes - head_.size();
    head_.append(bytes.substr(0, room));
    bytes.remove_prefix(bytes.size() < room ? bytes.size() : room);
  }
  if (bytes.empty()) return;
  if (total_ - bytes.size() == kKeptBytes) after_head_ = static_cast<unsigned char>(bytes.front());
  // Trimmed only once twice the kept size is reached, so that a run of
  // small appends moves the kept bytes seldom.
  if (bytes.size() >= kKeptBytes) {
    tail_.assign(bytes.substr(bytes.size() - kKeptBytes));
    return;
  }
  tail_.append(bytes);
  if (tail_.size() >= 2 * kKeptBytes) tail_.erase(0, tail_.size() - kKeptBytes);
}

std::string BoundedCapture::Text(std::string (*decode)(const std::string& bytes)) const {
  auto read = [decode](std::string_view bytes) {
    std::string text(bytes);
    return decode ? decode(text) : text;
  };
  const uint64_t kept = head_.size() + tail_.size();
  if (total_ == kept && tail_.size() <= kKeptBytes) return read(head_ + tail_);
  std::string text = read(WholeHead(head_, after_head_));
  if (!text.empty() && text.back() != '\n') text += '\n';
  text += "[…]\n";
  const std::string_view last = std::string_view(tail_).substr(tail_.size() - kKeptBytes);
  text += read(WholeTail(last));
  return text;
}

}  // namespace molvera

// The block and unblock rules over the file's bytes as they come
// (hosts::EntryScan, store/hosts_text.h).
#include <cstdint>
#include <cstring>

#include "text/ascii.h"
#include "store/hosts_text.h"

namespace hosts {

namespace {

// Where the last byte beyond ASCII of s[0..n) stands; npos where none does.
std::size_t LastBeyondAscii(const unsigned char* s, std::size_t n) {
  std::size_t i = n;
  for (; i >= 8; i -= 8) {
    std::uint64_t w;
    std::memcpy(&w, s + i - 8, 8);
    if (w & 0x8080808080808080ull) break;
  }
  while (i > 0 && s[i - 1] < 0x80) --i;
  return i == 0 ? std::string::npos : i - 1;
}

}  // namespace

EntryScan::EntryScan(std::u16string_view host) {
  const std::u16string entry = BlockEntry(host);
  entry_.assign(entry.begin(), entry.end());  // ASCII
}

char EntryScan::ByteAt(std::size_t at, std::string_view piece, std::size_t start) const {
  if (at >= start) return piece[at - start];
  return tail_[tail_.size() - (start - at)];
}

// Decides the line end after every hit whose two bytes after it have come.
void EntryScan::Decide(std::string_view piece, std::size_t start) {
  const std::size_t end = start + piece.size();
  for (; decided_ < hits_.size(); ++decided_) {
    Hit& h = hits_[decided_];
    const std::size_t after = h.at + entry_.size();
    if (after + 2 > end) break;
    h.lineEnd = ByteAt(after, piece, start) == '\r' && ByteAt(after + 1, piece, start) == '\n';
  }
}

void EntryScan::Feed(std::string_view piece) {
  const std::size_t m = entry_.size();
  const std::size_t start = size_;
  // An entry that began in what came before and ends in this piece.
  if (!tail_.empty()) {
    const std::size_t from = tail_.size() > m - 1 ? tail_.size() - (m - 1) : 0;
    const std::string joined = tail_.substr(from) + std::string(piece.substr(0, m - 1));
    const std::size_t before = tail_.size() - from;  // of `joined`, in what came before
    for (std::size_t hit = platform::ascii::FindBytes(joined, entry_, 0); hit != std::string::npos && hit < before;
         hit = platform::ascii::FindBytes(joined, entry_, hit + 1))
      hits_.push_back(Hit{start - before + hit});
  }
  for (std::size_t hit = platform::ascii::FindBytes(piece, entry_, 0); hit != std::string::npos;
       hit = platform::ascii::FindBytes(piece, entry_, hit + 1))
    hits_.push_back(Hit{start + hit});
  size_ += piece.size();
  Decide(piece, start);
  const std::size_t beyond = LastBeyondAscii(reinterpret_cast<const unsigned char*>(piece.data()), piece.size());
  if (beyond != std::string::npos) lastBeyondAscii_ = start + beyond;
  // Enough of the end kept for an entry that goes on and the line end after it.
  const std::size_t keep = m + 2;
  if (piece.size() >= keep) {
    tail_.assign(piece.substr(piece.size() - keep));
  } else {
    tail_ += piece;
    if (tail_.size() > keep) tail_.erase(0, tail_.size() - keep);
  }
}

std::size_t EntryScan::TextSize() const {
  const bool lineEnd = size_ >= 2 && tail_[tail_.size() - 2] == '\r' && tail_[tail_.size() - 1] == '\n';
  return lineEnd ? size_ - 2 : size_;
}

std::optional<TextEdit> EntryScan::Added() const {
  if (!hits_.empty()) return std::nullopt;
  const std::size_t text = TextSize();
  // The text's last two bytes: where the file ended with a line end, the two
  // before it.
  const std::size_t drop = size_ - text;
  const bool endsWithLineEnd = text >= 2 && tail_.size() >= drop + 2 && tail_[tail_.size() - drop - 2] == '\r' &&
                               tail_[tail_.size() - drop - 1] == '\n';
  std::u16string inserted = endsWithLineEnd ? std::u16string() : std::u16string(u"\r\n");
  inserted.append(entry_.begin(), entry_.end());
  return TextEdit{Splice{text, 0, std::move(inserted)}};
}

std::optional<TextEdit> EntryScan::Removed() const {
  if (hits_.empty()) return std::nullopt;
  // As the rule on the text: a line end is appended to the text where it
  // has none at its end (where the file ended with one, then, it is that
  // one), and every entry that a line end follows is taken out with it.
  const std::size_t text = TextSize();
  const bool appended = [&] {
    const std::size_t drop = size_ - text;
    return !(text >= 2 && tail_.size() >= drop + 2 && tail_[tail_.size() - drop - 2] == '\r' &&
             tail_[tail_.size() - drop - 1] == '\n');
  }();
  const std::size_t n = text + (appended ? 2 : 0);
  TextEdit edit;
  std::size_t read = 0;
  for (const Hit& h : hits_) {
    if (h.at < read) continue;
    const std::size_t end = h.at + entry_.size();
    const bool lineEnd = end + 2 <= text ? h.lineEnd : appended && end == text;
    if (!lineEnd) continue;
    read = end + 2;
    edit.push_back(Splice{h.at, std::min(read, text) - h.at, {}});
  }
  if (appended && read != n) edit.push_back(Splice{text, 0, std::u16string(u"\r\n")});
  return edit;
}

bool EntryScan::AsciiFrom(std::size_t at) const {
  if (lastBeyondAscii_ == std::string::npos) return true;
  return at > 0 && lastBeyondAscii_ < at - 1;
}

}  // namespace hosts

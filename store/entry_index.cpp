#include "store/entry_index.h"

#include "platform/ascii.h"

namespace hosts {

namespace {
constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::string_view kMark = " #";
}  // namespace

std::uint32_t EntryIndex::Hash(std::string_view name) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (const char c : name) h = (h ^ static_cast<unsigned char>(c)) * 16777619u;
  return h == 0 ? 1 : h;
}

void EntryIndex::Note(std::uint32_t hash) {
  if ((taken_ + 1) * 2 > slots_.size()) {
    std::vector<std::uint32_t> old = std::move(slots_);
    slots_.assign(old.empty() ? 64 : old.size() * 2, 0);
    taken_ = 0;
    for (const std::uint32_t h : old)
      if (h != 0) Note(h);
  }
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
    if (slots_[k] == hash) return;
    if (slots_[k] == 0) {
      slots_[k] = hash;
      ++taken_;
      return;
    }
  }
}

bool EntryIndex::MayHold(std::string_view host) const {
  if (host.size() > kLongestHost || host.find('\n') != std::string_view::npos) return true;
  if (slots_.empty()) return false;
  const std::uint32_t hash = Hash(host);
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t k = hash & mask;; k = (k + 1) & mask) {
    if (slots_[k] == hash) return true;
    if (slots_[k] == 0) return false;
  }
}

void EntryIndex::NoteAt(std::string_view bytes, std::size_t at) {
  // Within the line, and within reach of the mark.
  const std::size_t from = at > kReach ? at - kReach : 0;
  std::string_view line = bytes.substr(from, at - from);
  if (const std::size_t end = line.rfind('\n'); end != std::string_view::npos) line.remove_prefix(end + 1);
  for (std::size_t tab = line.find('\t', kLoopback.size()); tab != std::string_view::npos;
       tab = line.find('\t', tab + 1)) {
    if (line.substr(tab - kLoopback.size(), kLoopback.size()) == kLoopback) Note(Hash(line.substr(tab + 1)));
  }
}

void EntryIndex::Feed(std::string_view piece) {
  if (piece.empty()) return;
  fingerprint_.Feed(piece);
  size_ += piece.size();
  constexpr std::size_t kLast = platform::kLastBytesChecked;
  if (piece.size() >= kLast) {
    last_.assign(piece.substr(piece.size() - kLast));
  } else {
    last_.append(piece);
    if (last_.size() > kLast) last_.erase(0, last_.size() - kLast);
  }
  // A mark whose blank stands before the piece's first kReach bytes is
  // looked at with the bytes that came before; one after them, in the
  // piece alone.
  const std::string head = carry_ + std::string(piece.substr(0, kReach + 1));
  for (std::size_t at = platform::ascii::FindBytes(head, kMark, carry_.empty() ? 0 : carry_.size() - 1);
       at != std::string_view::npos; at = platform::ascii::FindBytes(head, kMark, at + 1))
    NoteAt(head, at);
  if (piece.size() > kReach) {
    for (std::size_t at = platform::ascii::FindBytes(piece, kMark, kReach); at != std::string_view::npos;
         at = platform::ascii::FindBytes(piece, kMark, at + 1))
      NoteAt(piece, at);
  }
  if (piece.size() >= kReach + 1) {
    carry_.assign(piece.substr(piece.size() - (kReach + 1)));
  } else {
    carry_.append(piece);
    if (carry_.size() > kReach + 1) carry_.erase(0, carry_.size() - (kReach + 1));
  }
}

}  // namespace hosts

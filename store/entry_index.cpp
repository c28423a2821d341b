#include "store/entry_index.h"

#include <algorithm>
#include <cstring>

#include "text/ascii.h"

namespace hosts {

namespace {
constexpr std::string_view kLoopback = "127.0.0.1";
constexpr std::string_view kMark = " #";
}  // namespace

std::uint32_t EntryIndex::Hash(std::string_view name) {
  // Eight bytes at a time, each word mixed in by a multiply.
  constexpr std::uint64_t kOdd = 0x9E3779B97F4A7C15ull;
  std::uint64_t h = kOdd ^ name.size();
  const char* p = name.data();
  std::size_t n = name.size();
  for (; n >= 8; n -= 8, p += 8) {
    std::uint64_t w;
    std::memcpy(&w, p, 8);
    h = (h ^ w) * kOdd;
    h ^= h >> 31;
  }
  std::uint64_t w = 0;
  std::memcpy(&w, p, n);
  h = (h ^ w) * 0xFF51AFD7ED558CCDull;
  h ^= h >> 32;
  return static_cast<std::uint32_t>(h);
}

void EntryIndex::Note(std::uint32_t hash) {
  if (buckets_.empty()) buckets_.resize(kBuckets);
  buckets_[hash >> kBucketShift].push_back(hash);
}

bool EntryIndex::MayHold(std::string_view host) const {
  if (host.size() > kLongestHost || host.find('\n') != std::string_view::npos) return true;
  if (buckets_.empty()) return false;
  const std::uint32_t hash = Hash(host);
  const std::vector<std::uint32_t>& bucket = buckets_[hash >> kBucketShift];
  return std::find(bucket.begin(), bucket.end(), hash) != bucket.end();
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

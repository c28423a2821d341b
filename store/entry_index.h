// What the store keeps of the file's bytes after a whole read or write of
// them, so that a block can go on at the file's end without reading the
// file again: which block entries the bytes may hold, their fingerprint and
// their last bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/file.h"
#include "text/fingerprint.h"

namespace hosts {

// Fed the bytes of a file (where they stand for its text) in order, a piece
// at a time. A host's entry (BlockEntry) occurs in them only where the index
// says it may: every "127.0.0.1" TAB, then up to kLongestHost bytes of the
// same line, then " #", is noted by a short hash of the bytes between. A
// hash that two names share makes the index say "may" for both: the whole
// file then tells.
class EntryIndex {
 public:
  // The longest name the index answers for.
  static constexpr std::size_t kLongestHost = 253;

  void Feed(std::string_view piece);

  // Whether the entry of `host`, ASCII, may occur in the bytes fed: false
  // only where it surely does not. True also for a name the index does not
  // answer for (longer than kLongestHost, or with a line end in it).
  bool MayHold(std::string_view host) const;

  std::uint64_t Size() const { return size_; }
  const platform::Fingerprint& Fingerprint() const { return fingerprint_; }
  // The last bytes fed, as many as platform::kLastBytesChecked (all of
  // fewer), and their length and fingerprint.
  std::string_view Last() const { return last_; }
  platform::Written LastWritten() const { return platform::WrittenOf(last_); }
  // Whether the bytes fed are those `seen` saw: as many, of the same
  // fingerprint.
  bool Of(const platform::FileSeen& seen) const {
    return seen.stamp.length == size_ && seen.fingerprint == fingerprint_.Value();
  }

 private:
  // The notes of the entries that end with the " #" at `at` in `bytes`,
  // which holds at least kReach bytes before it where the file has them.
  void NoteAt(std::string_view bytes, std::size_t at);
  static std::uint32_t Hash(std::string_view name);
  void Note(std::uint32_t hash);

  static constexpr std::size_t kLoopbackTab = 10;  // "127.0.0.1" TAB
  static constexpr std::size_t kReach = kLoopbackTab + kLongestHost;

  std::uint64_t size_ = 0;
  platform::Fingerprint fingerprint_;
  std::string last_;
  std::string carry_;  // the last kReach + 1 bytes fed
  // The hashes noted, by their top bits: each bucket is looked through
  // whole, a few hundred of them in a file of a million entries.
  static constexpr std::size_t kBucketShift = 20;
  static constexpr std::size_t kBuckets = std::size_t(1) << (32 - kBucketShift);
  std::vector<std::vector<std::uint32_t>> buckets_;
};

}  // namespace hosts

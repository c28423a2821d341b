// What the parts of the file layer's policy (platform/file_*.cpp) share:
// reading an open file a piece at a time, and the rewrite in place with its
// journal, which every write, copy and start defers to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/result.h"

namespace platform::policy {

// The pieces files are read in.
inline constexpr std::size_t kPiece = std::size_t(1) << 20;

// A buffer of kPiece bytes to read pieces into, at the start of a page. The
// system copies a file's bytes into one that starts 16 bytes past the start
// of a page, as the C library places a large allocation of its own, three to
// four times slower on some processors (measured on AMD EPYC: 17 against
// 5 ms for 37 MB).
class PieceBuffer {
 public:
  PieceBuffer() : block_(new char[kPiece + kPage]) {
    const auto at = reinterpret_cast<std::uintptr_t>(block_.get());
    data_ = block_.get() + ((kPage - at % kPage) % kPage);
  }
  char* get() const { return data_; }

 private:
  static constexpr std::size_t kPage = 4096;
  std::unique_ptr<char[]> block_;
  char* data_;
};

// The refusal of a file of `length` bytes, beyond kLargestFile
// (Refusal::TooLarge, EFBIG or ERROR_FILE_TOO_LARGE); nothing where it is not.
Status WithinLargest(std::uint64_t length);

// Reads the whole file into `out` (less, where it shrank meanwhile); refused
// beyond kLargestFile.
Status ReadAll(const sys::File& file, std::string& out);

// Reads the first `length` bytes of the file a piece at a time, handing each
// to `piece` until it returns false; returns how many bytes it handed over
// (fewer where the file shrank meanwhile).
Result<std::uint64_t> EachPiece(const sys::File& file, std::uint64_t length,
                                const std::function<bool(std::string_view)>& piece);

// The fingerprint of the first `length` bytes of the file; another value
// where the file is shorter by now.
Result<std::uint64_t> FingerprintOf(const sys::File& file, std::uint64_t length);

// Whether the file `now` is still the one `expected` saw: the same stamp and,
// where its times cannot tell, the same content; else Refusal::Overtaken,
// naming `location`. Sets `checked` to its stamp.
Status StillAsSeen(const sys::FileLocation& location, const sys::File& now, const FileSeen& expected, FileStamp& checked);

// What the swap asks of the policy, at its two moments. `before`: with the
// file that has the name (open for reading), whether that is still the file
// to be replaced, just before the new file takes the name, and again with
// the file the swap took it from, once it has: where it fails nothing is
// swapped (the swap is undone), and with `inPlace` set the file is to be
// rewritten in place instead (Swap's `fallBack`). `after`: once the new file
// has the name, with the old one (open for reading, for the policy to
// close), whatever was written to the old one since.
struct SwapCheck {
  std::function<Status(const sys::File& now, bool& inPlace)> before;
  std::function<Status(sys::File& old)> after;
};

// Makes a new file beside the file at `location`, has `fill` write its
// content, and swaps it in, so that the name holds exactly the old or exactly
// the new file at every moment: on Linux one exchange of the two names, then
// a look at the file swapped out (SwapCheck); elsewhere on POSIX one rename;
// ReplaceFileW on Windows, the file it moved aside looked at the same way.
// `current` is the file there now, open for writing (nullptr: none), which
// the new file must be in everything but its content: else the swap fails.
// It is closed before the check. On failure, `fallBack` says whether the old
// file is there as it was, so that it may be rewritten in place instead.
// The order of steps, over the primitives of platform/file_system.h.
Status Swap(const sys::FileLocation& location, sys::File* current,
            const std::function<Status(const sys::File& out)>& fill, const SwapCheck& check, bool& fallBack);

// Before any write of the file at `location`: a rewrite of it in place that was
// cut short is rolled back from its journal, and where the journal cannot be
// applied nothing is written (the error says why: Refusal::JournalStands).
// With `parts`, journals killed as they were written are removed too, under
// the file's lock, where no journal stands.
Status RollBackCutShort(const sys::FileLocation& location, bool parts);

// Removes what copies of the file at `location` cut short left: their temporary
// files beside it and in the user's data folder (where that is the user's
// own), those that no live process holds.
void ClearCopyLeftovers(const sys::FileLocation& location);

// Adds `added` at the end of the file, where it is still as `expected`
// saw it, under a journal that tells how long it was (AppendToFile).
Result<Appended> AppendInPlace(const sys::FileLocation& location, std::string_view added, const FileSeen& expected,
                               const Written* last);

// Rewrites the existing file at `location` in place with the bytes of `source`,
// for where the swap cannot be used. Its old content is kept in a journal
// first; where the write fails all the same the old content is put back at
// once, and where the process dies meanwhile RollBackCutShort() puts it back at the
// next start. `expected` and `written` as for WriteWholeFile; the file is
// checked just before it is written.
Status RewriteInPlace(const sys::FileLocation& location, const Source& source, const FileSeen* expected, Written* written);

}  // namespace platform::policy

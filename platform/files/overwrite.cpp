// The rewrite in place's writing of the file (platform/files/overwrite.h).
#include "platform/files/overwrite.h"

#include <algorithm>
#include <chrono>
#include <thread>

namespace platform::policy {

// Makes the file hold exactly `bytes`, flushed to disk. The new content goes
// in before the file is cut to its length.
Status Overwrite(const sys::File& file, std::string_view bytes) {
  if (Status written = file.WriteAt(0, bytes); !written) return written;
  if (Status cut = file.Truncate(bytes.size()); !cut) return cut;
  return file.Flush();
}

namespace {

// Reads what the file holds at [from, its end) onto `tail`, until its length
// stays as it was a moment before.
Status TakeTail(const sys::File& file, std::uint64_t from, std::string& tail) {
  for (;;) {
    const Result<std::uint64_t> length = file.Length();
    if (!length) return length.error();
    if (length.value() <= from) return Done{};
    const std::size_t had = tail.size();
    tail.resize(had + static_cast<std::size_t>(length.value() - from));
    for (std::uint64_t at = from; at < length.value();) {
      const Result<std::size_t> n = file.ReadAt(at, tail.data() + had + (at - from), length.value() - at);
      if (!n) {
        tail.resize(had);  // only what was read whole
        return n.error();
      }
      if (n.value() == 0) {  // cut meanwhile: not an append
        tail.resize(had + static_cast<std::size_t>(at - from));
        return Done{};
      }
      at += n.value();
    }
    from = length.value();
  }
}

// How many times the hold of the file's opens is asked for before a cut,
// 0.1 ms apart.
constexpr int kHoldTries = 20;

// Makes the file hold `bytes` followed by what another program appended to
// it, where the file can take bytes out of its front in one step
// (sys::File::CutFront): nothing is ever cut from its end, where another
// program's append lands. Its first part, `theirs.upTo` bytes long, is made
// a whole number of units longer than `bytes` and what was taken of theirs
// by zeros appended to it (what another program appends before them lies
// before them, and is taken too); then those units go from the front, what
// follows moving up with every append that lands meanwhile, and the new
// bytes and theirs go over what is left of the first part.
// Another program's bytes are text: never a zero.
Status OverwriteByCuttingFront(const sys::File& file, std::string_view bytes, std::uint64_t unit, Carried& theirs) {
  const std::uint64_t keep = bytes.size() + theirs.bytes.size();
  const std::uint64_t over = theirs.upTo > keep ? theirs.upTo - keep : 1;
  const std::uint64_t front = (over + unit - 1) / unit * unit;
  const std::uint64_t zeros = front + keep - theirs.upTo;
  if (zeros > 0) {
    if (Status padded = file.Append(std::string(static_cast<std::size_t>(zeros), '\0')); !padded) return padded;
    std::string after;
    if (Status read = TakeTail(file, theirs.upTo, after); !read) return read;
    const std::size_t at = after.find('\0');
    if (at == std::string::npos || after.size() - at < zeros ||
        after.find_first_not_of('\0', at) < at + static_cast<std::size_t>(zeros))
      return SystemErrorFor(OwnError::Changed);  // not an append of text
    theirs.bytes.append(after, 0, at);
    theirs.upTo += at + zeros;
  }
  sys::AtMoment(sys::Moment::InPlaceCutting);
  if (Status cut = file.CutFront(front); !cut) {
    // Refused after all (a file system whose unit is larger than it told,
    // ext4 with clusters): cut from the end instead, once what came past
    // the zeros is taken too.
    const std::size_t had = theirs.bytes.size();
    const Status read = TakeTail(file, theirs.upTo, theirs.bytes);
    theirs.upTo += theirs.bytes.size() - had;
    if (!read) return read;
    if (Status written = file.WriteAt(bytes.size(), theirs.bytes); !written) return written;
    if (Status written = file.WriteAt(0, bytes); !written) return written;
    if (Status shortened = file.Truncate(bytes.size() + theirs.bytes.size()); !shortened) return shortened;
    theirs.upTo = bytes.size() + theirs.bytes.size();
    return file.Flush();
  }
  theirs.upTo -= front;
  sys::AtMoment(sys::Moment::InPlaceCut);
  // Theirs first: until the new bytes are all in, the file does not begin
  // with them, and the journal's roll-back takes it for a rewrite cut short.
  if (Status written = file.WriteAt(bytes.size(), theirs.bytes); !written) return written;
  if (Status written = file.WriteAt(0, bytes); !written) return written;
  sys::AtMoment(sys::Moment::InPlaceWritten);
  return file.Flush();
}

}  // namespace

// As Overwrite, over a file `was` bytes long when it was checked, where
// another program may append to it meanwhile through a descriptor of its
// own: what it appends goes on after the new content. What it appended
// since the check is read first, and goes back at the end; `theirs` tells
// what was taken of it, whatever the outcome. Where the file can take bytes
// out of its front, nothing is cut from its end (OverwriteByCuttingFront);
// elsewhere a file that shrinks is cut before the new bytes go in, so that
// what is appended from then on lands past them (even a write that waited
// for theirs), and what a program that keeps the file open appends in the
// moment between the last look and the cut is lost with it. A file that
// grows is then never cut unless appended to past its new length: the new
// bytes over what was seen go in first, then it grows to the new length
// (zeros past its end) and the rest go in; what was appended before it
// grew lies before those zeros, a line ending with a line end, never a zero.
Status OverwriteKeepingAppends(const sys::File& file, std::string_view bytes, std::uint64_t was, Carried& theirs) {
  sys::AtMoment(sys::Moment::InPlaceChecked);
  theirs = Carried{{}, was};
  std::string& tail = theirs.bytes;
  const Status read = TakeTail(file, was, tail);
  const std::uint64_t seen = was + tail.size();
  theirs.upTo = seen;
  if (!read) return read;
  if (bytes.size() != seen && !bytes.empty()) {
    if (const std::uint64_t unit = file.CutUnit(); unit > 0) return OverwriteByCuttingFront(file, bytes, unit, theirs);
  }
  std::uint64_t from = 0;  // where the new bytes still to go in start
  if (bytes.size() < seen) {
    // Where no one else has the file open, no one opens it until it is cut:
    // nothing lands in the moment between the last look and the cut. A
    // program that opens the file for each line has it open for a moment
    // only: waited for a little.
    bool held = false;
    for (int tries = 0; tries < kHoldTries; ++tries) {
      const Result<bool> hold = file.TakeLease();
      held = hold && hold.value();
      if (held || !hold) break;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    Status cut = TakeTail(file, seen, tail);  // what came while the hold was asked for
    theirs.upTo = was + tail.size();
    if (!held) sys::AtMoment(sys::Moment::InPlaceCutting);
    if (cut) cut = file.Truncate(bytes.size());
    if (held) file.ReleaseLease();
    if (!cut) return cut;
    theirs.upTo = bytes.size();
  } else if (bytes.size() > seen) {
    sys::AtMoment(sys::Moment::InPlaceCutting);
    if (Status written = file.WriteAt(0, bytes.substr(0, seen)); !written) return written;
    from = seen;
    if (Status grown = file.Extend(bytes.size()); !grown) return grown;
    std::string gap;
    if (Status read = TakeTail(file, seen, gap); !read) return read;
    const std::size_t room = static_cast<std::size_t>(bytes.size() - seen);
    const std::size_t zeros = gap.size() < room ? std::string::npos : gap.find('\0');
    const std::size_t ends = gap.find_last_not_of('\0', std::min(room, gap.size()) - 1);
    if (zeros == std::string::npos && gap.size() > room) {
      // Appended past the new length before the file grew: all of it is
      // theirs, in order, and the file is cut back to the new length.
      tail += gap;
      if (Status cut = file.Truncate(bytes.size()); !cut) return cut;
    } else if (ends != std::string::npos) {
      tail.append(gap, 0, ends + 1);
    }
    theirs.upTo = bytes.size();
  }
  sys::AtMoment(sys::Moment::InPlaceCut);
  if (Status written = file.WriteAt(from, bytes.substr(from)); !written) return written;
  sys::AtMoment(sys::Moment::InPlaceWritten);
  if (!tail.empty()) {
    if (Status appended = file.Append(tail); !appended) return appended;
    // What lands before the tail meanwhile would be put back without it:
    // only where the flush fails now.
    const Result<std::uint64_t> length = file.Length();
    if (!length) return length.error();
    theirs.upTo = length.value();
  }
  return file.Flush();
}

// Puts the old content back into a file whose rewrite in place failed part
// way, with what was taken of another program's appends (`theirs`) and what
// it appended since after it: without zeros, which are what the rewrite
// appended of its own (OverwriteByCuttingFront), never theirs.
Status PutBack(const sys::File& file, std::string_view old, const Carried& theirs) {
  std::string later;
  if (Status read = TakeTail(file, theirs.upTo, later); !read) return read;
  std::erase(later, '\0');
  return Overwrite(file, std::string(old) + theirs.bytes + later);
}

}  // namespace platform::policy

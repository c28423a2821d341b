// The rewrite in place and its journal (platform/files/rewrite_journal.h): the
// journal is written whole before the file is touched and goes once the new
// content is on disk; a journal found before a write is applied first, or
// stops the write where it cannot be.
#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "platform/file.h"
#include "platform/files/file_policy.h"
#include "platform/files/rewrite_journal.h"
#include "platform/files/trust.h"
#include "text/utf8.h"

namespace platform::policy {
namespace {

// Makes the file hold exactly `bytes`, flushed to disk. The new content goes
// in before the file is cut to its length.
Status Overwrite(const sys::File& file, std::string_view bytes) {
  if (Status written = file.WriteAt(0, bytes); !written) return written;
  if (Status cut = file.Truncate(bytes.size()); !cut) return cut;
  return file.Flush();
}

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

// What a rewrite in place has taken of another program's appends so far:
// their bytes, in order, and the length of the file's first part, in which
// every byte is the rewrite's own or among them; what lies past it is
// theirs, come since.
struct Carried {
  std::string bytes;
  std::uint64_t upTo = 0;
};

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

// Where the journal of rewrites of one file is kept.
struct JournalPlace {
  sys::DataFolder data;  // the user's data folder
  std::string key;       // the file's name in the journals
  std::u16string name;   // the journal's name in the folder

  JournalPlace(sys::DataFolder folder, std::string fileKey)
      : data(std::move(folder)), key(std::move(fileKey)), name(FromUtf8(journal::NameFor(key))) {}
  const sys::Folder& Folder() const { return data.folder; }
  std::string Path() const { return ToUtf8(data.folder.PathOf(name)); }
  // Journals killed as they were written.
  sys::NamePattern Parts() const { return {name + u"-", static_cast<int>(journal::kPartTail.size()) - 1, u""}; }
};

// Why the journal, judged as `judged`, may not be used: nothing in a folder
// that is not the user's own is, nor a journal that is not.
std::optional<Error> Distrusted(const JournalPlace& place, const sys::Judged& judged) {
  if (place.data.untrusted) return trust::JournalStands(place.Path(), *place.data.untrusted);
  if (judged.refused) return trust::JournalStands(place.Path(), *judged.refused);
  return std::nullopt;
}

// The journal, read whole where it is there and may be trusted.
Result<std::optional<std::string>> ReadJournal(const JournalPlace& place) {
  const Result<sys::Judged> judged = sys::Judge(place.Folder(), place.name, sys::Rule::UserData);
  if (!judged) return trust::JournalStands(place.Path(), judged.error());
  if (!judged.value().exists) return std::optional<std::string>();
  if (std::optional<Error> refused = Distrusted(place, judged.value())) return *refused;
  sys::File in;
  if (Status opened = sys::OpenJudged(place.Folder(), place.name, judged.value(), in); !opened) {
    if (sys::Missing(opened.error())) return std::optional<std::string>();  // gone meanwhile
    return trust::JournalStands(place.Path(), opened.error());
  }
  std::string bytes;
  if (Status read = ReadAll(in, bytes); !read) return trust::JournalStands(place.Path(), read.error());
  return std::optional<std::string>(std::move(bytes));
}

// Whether the open file holds exactly the content `content` names, or,
// with `orMore`, begins with it.
Result<bool> HoldsContent(const sys::File& file, const Written& content, bool orMore = false) {
  const Result<std::uint64_t> length = file.Length();
  if (!length) return length.error();
  if (orMore ? length.value() < content.length : length.value() != content.length) return false;
  const Result<std::uint64_t> fingerprint = FingerprintOf(file, content.length);
  if (!fingerprint) return fingerprint.error();
  return fingerprint.value() == content.fingerprint;
}

// The length and fingerprint of the last bytes of the file's first
// `length` bytes, as many as journal::kTail.
Result<journal::Appended> TailOf(const sys::File& file, std::uint64_t length) {
  const std::uint64_t from = length > journal::kTail ? length - journal::kTail : 0;
  std::string tail(static_cast<std::size_t>(length - from), '\0');
  for (std::size_t at = 0; at < tail.size();) {
    const Result<std::size_t> n = file.ReadAt(from + at, tail.data() + at, tail.size() - at);
    if (!n) return n.error();
    if (n.value() == 0) break;
    at += n.value();
  }
  return journal::Appended{length, WrittenOf(tail)};
}

// Puts back the file an append was made to, as its journal `r` tells: cut
// back to the length it had, where its last bytes before are still the ones
// named and what follows is some or all of the bytes added. A file with more
// after them has been appended to by another program since, which is kept,
// with the bytes added before it; one that holds anything else is not the
// file the bytes were added to, and is left as it is.
Status PutBackAppended(const sys::File& file, const journal::Contents& r) {
  const journal::Appended& was = *r.appended;
  const Result<std::uint64_t> length = file.Length();
  if (!length) return length.error();
  if (length.value() <= was.length || length.value() > was.length + r.old.size()) return Done{};
  const Result<journal::Appended> now = TailOf(file, was.length);
  if (!now) return now.error();
  if (now.value().tail.length != was.tail.length || now.value().tail.fingerprint != was.tail.fingerprint)
    return Done{};
  std::string after(static_cast<std::size_t>(length.value() - was.length), '\0');
  for (std::size_t at = 0; at < after.size();) {
    const Result<std::size_t> n = file.ReadAt(was.length + at, after.data() + at, after.size() - at);
    if (!n) return n.error();
    if (n.value() == 0) return Done{};  // cut meanwhile
    at += n.value();
  }
  if (r.old.substr(0, after.size()) != after) return Done{};
  if (Status cut = file.Truncate(was.length); !cut) return cut;
  return file.Flush();
}

// Whether the name at `location` still leads to the open file `file`.
Result<bool> StillNamed(const sys::FileLocation& location, const sys::File& file) {
  sys::File named;
  if (Status opened = sys::OpenRegular(location, sys::Access::Read, named); !opened) {
    if (sys::Missing(opened.error())) return false;
    return opened.error();
  }
  const Result<FileStamp> there = named.Stamp();
  if (!there) return there.error();
  const Result<FileStamp> mine = file.Stamp();
  if (!mine) return mine.error();
  return there.value().volume == mine.value().volume && there.value().number == mine.value().number;
}

// Removes the journal, durably; a removal that fails is tried twice more
// before its error is the answer. A journal that is gone already is no error.
Status RemoveJournal(const JournalPlace& place) {
  Status removed = Done{};
  for (int attempt = 0; attempt < 3; ++attempt) {
    removed = sys::Remove(place.Folder(), place.name);
    if (removed || sys::Missing(removed.error())) return Done{};
  }
  return removed;
}

// Rolls back a rewrite of `file` (open for reading and writing, locked) that
// was cut short, if its journal is there (an append's, PutBackAppended), and removes journals killed as they
// were written. The journal is the rewrite's commit point: a file that holds
// the new content it names, alone or followed by lines carried over, is left
// as it is (the rewrite went through, only the journal's removal did not),
// and so is one that holds the old content
// still; any other gets the old content back. The journal goes only once the
// file holds one or the other, on disk. A journal of another file that once
// had this name is removed. A journal that cannot be applied stays, and is
// the error.
Status RollBack(const sys::File& file, const JournalPlace& place) {
  if (!place.data.untrusted) sys::RemoveUnheld(place.Folder(), place.Parts());
  Result<std::optional<std::string>> read = ReadJournal(place);
  if (!read) return read.error();
  if (!read.value()) return Done{};
  const std::optional<journal::Contents> r = journal::Parse(*read.value());
  if (!r) return trust::DamagedJournal(place.Path());
  if (r->path == place.key && r->fileNumber == file.Number() && r->appended) {
    if (Status back = PutBackAppended(file, *r); !back) return trust::JournalStands(place.Path(), back.error());
  } else if (r->path == place.key && r->fileNumber == file.Number()) {
    // The new content may be followed by what another program appended
    // meanwhile, which the rewrite carried over; the old content must be
    // whole and alone, since a rewrite cut short may have left it with a
    // tail of the new bytes.
    Result<bool> done = r->fresh ? HoldsContent(file, *r->fresh, true) : Result<bool>(false);
    if (done && !done.value()) done = HoldsContent(file, WrittenOf(r->old));
    if (!done) return trust::JournalStands(place.Path(), done.error());
    if (!done.value()) {
      if (Status back = Overwrite(file, r->old); !back) return trust::JournalStands(place.Path(), back.error());
    }
  }
  if (Status removed = RemoveJournal(place); !removed) return trust::JournalStands(place.Path(), removed.error());
  return Done{};
}

// Writes the journal, `header` then `body`, whole under a name of its own,
// flushed, then given the journal's name.
Status PutJournal(const JournalPlace& place, std::string_view header, std::string_view body) {
  Result<sys::OwnFile> made = sys::MakeOwnFile(place.Folder(), place.Parts());
  if (!made) return made.error();
  sys::OwnFile& part = made.value();
  Status kept = part.file.WriteAt(0, header);
  if (kept) kept = part.file.WriteAt(header.size(), body);
  if (kept) kept = part.file.Flush();
  if (kept) kept = sys::RenameIntoPlace(place.Folder(), part, place.name);
  if (!kept) {
    part.file.Reset();
    // A part that stays is no journal: the next write or start removes it
    // (RemoveUnheld), and the failure to keep the journal is the answer.
    (void)sys::Remove(place.Folder(), part.name);
  }
  return kept;
}

// Keeps the old content in a journal, with what names the new content
// (`fresh`): written whole under a name of its own, flushed, then given the
// journal's name.
Status WriteJournal(const JournalPlace& place, const sys::File& file, std::string_view old, const Written& fresh) {
  return PutJournal(place, journal::Header(place.key, file.Number(), old.size(), fresh), old);
}

}  // namespace

Status RollBackCutShort(const sys::FileLocation& location, bool parts) {
  Result<sys::DataFolder> data = sys::OpenDataFolder(false);
  if (!data) {
    // A data folder that is not there holds no journal. Anything else, a
    // refusal on the way or the system's failure to open it, leaves no
    // telling whether a journal stands there.
    if (sys::Missing(data.error()) && data.error().refusal.kind == Refusal::Kind::None) return Done{};
    return data.error();
  }
  Result<std::string> key = sys::JournalKey(location);
  if (!key) return Done{};  // no file there to put anything back into
  const JournalPlace place(std::move(data).value(), std::move(key).value());
  const Result<sys::Judged> judged = sys::Judge(place.Folder(), place.name, sys::Rule::UserData);
  if (!judged) return trust::JournalStands(place.Path(), judged.error());
  if (!judged.value().exists) {
    // No rewrite to roll back. A journal killed as it was written may be
    // left; only the holder of the file's lock may take it for dead.
    if (!parts || place.data.untrusted || sys::NamesOf(place.Folder(), place.Parts()).empty()) return Done{};
    sys::File file;
    if (sys::OpenRegular(location, sys::Access::Read, file) && file.Lock()) sys::RemoveUnheld(place.Folder(), place.Parts());
    return Done{};
  }
  if (std::optional<Error> refused = Distrusted(place, judged.value())) return *refused;
  sys::File file;
  if (Status opened = sys::OpenRegular(location, sys::Access::ReadWrite, file); !opened) {
    if (sys::Missing(opened.error())) return Done{};  // nothing to put the old content back into
    return trust::JournalStands(place.Path(), opened.error());
  }
  if (Status locked = file.Lock(); !locked) return trust::JournalStands(place.Path(), locked.error());
  return RollBack(file, place);
}

Result<Appended> AppendInPlace(const sys::FileLocation& location, std::string_view added, const FileSeen& expected,
                               const Written* last) {
  // A file that may not be written as it is (missing, or marked read-only,
  // which binds root and the administrator too) is left to the whole-file
  // write, which says why.
  sys::File file;
  if (!sys::OpenToReplace(location, file)) return Appended::NotAsSeen;
  file.Reset();
  if (!sys::OpenRegular(location, sys::Access::ReadWrite, file)) return Appended::NotAsSeen;
  sys::AtMoment(sys::Moment::AppendOpened);
  if (Status locked = file.Lock(); !locked) return locked.error();
  Result<sys::DataFolder> data = sys::OpenDataFolder(true);
  if (!data) return data.error();
  Result<std::string> key = sys::JournalKey(location);
  if (!key) return key.error();
  const JournalPlace place(std::move(data).value(), std::move(key).value());
  if (Status earlier = RollBack(file, place); !earlier) return earlier.error();
  FileStamp checked;
  // Where the times cannot tell, the last bytes do in place of all of them.
  FileSeen byStamp = expected;
  if (last) byStamp.stamp.timesTell = true;
  if (Status still = StillAsSeen(location, file, byStamp, checked); !still) {
    if (still.error().refusal.kind == Refusal::Kind::Overtaken) return Appended::NotAsSeen;
    return still.error();
  }
  const Result<journal::Appended> was = TailOf(file, checked.length);
  if (!was) return was.error();
  static_assert(journal::kTail == kLastBytesChecked);
  if (last && !expected.stamp.timesTell &&
      (was.value().tail.length != last->length || was.value().tail.fingerprint != last->fingerprint))
    return Appended::NotAsSeen;
  if (Status journaled = PutJournal(place, journal::AppendHeader(place.key, file.Number(), was.value(), added.size()), added);
      !journaled)
    return journaled.error();
  // The journal is the append's commit point: while it stands the file goes
  // back to its old length. Whatever stops the append, or the journal's
  // removal, cuts the file back at once where it takes it; else the journal
  // stays, and the next start cuts it back.
  const journal::Contents journal{place.key, file.Number(), std::nullopt, was.value(), added};
  const auto failed = [&](const Error& failure) -> Result<Appended> {
    if (!PutBackAppended(file, journal)) return failure;
    if (Status removed = RemoveJournal(place); !removed) return trust::JournalLeft(place.Path(), removed.error(), false);
    return failure;
  };
  if (Status appended = file.Append(added); !appended) return failed(appended.error());
  if (Status flushed = file.Flush(); !flushed) return failed(flushed.error());
  // A file put in its place by rename since it was opened has the name now:
  // the bytes went to one that is gone, and the whole file is written.
  const Result<bool> named = StillNamed(location, file);
  if (!named) return failed(named.error());
  if (!named.value()) {
    const Result<Appended> back = failed(OvertakenError(location.path));
    if (back.error().refusal.kind != Refusal::Kind::Overtaken) return back;
    return Appended::NotAsSeen;
  }
  // Another program's append in the moment since the check goes before
  // the bytes, which the journal's cut back then leaves as they are.
  std::string landed(added.size(), '\0');
  for (std::size_t at = 0; at < landed.size();) {
    const Result<std::size_t> n = file.ReadAt(checked.length + at, landed.data() + at, landed.size() - at);
    if (!n) return failed(n.error());
    if (n.value() == 0) break;
    at += n.value();
  }
  if (Status removed = RemoveJournal(place); !removed) return failed(removed.error());
  // The bytes are on disk and the journal gone: the write has happened.
  (void)file.Close();
  return landed == added ? Appended::Right : Appended::AfterAnother;
}

Status RewriteInPlace(const sys::FileLocation& location, const Source& source, const FileSeen* expected, Written* written) {
  sys::File file;
  if (Status opened = sys::OpenRegular(location, sys::Access::ReadWrite, file); !opened) {
    if (expected && sys::Missing(opened.error())) return OvertakenError(location.path);
    return opened;
  }
  // One in-place rewrite of a file at a time, and no roll-back while one runs.
  if (Status locked = file.Lock(); !locked) return locked;
  Result<sys::DataFolder> data = sys::OpenDataFolder(true);
  if (!data) return data.error();
  Result<std::string> key = sys::JournalKey(location);
  if (!key) return key.error();
  const JournalPlace place(std::move(data).value(), std::move(key).value());
  if (Status earlier = RollBack(file, place); !earlier) return earlier;

  // What the journal keeps is what the file holds until it is overwritten:
  // read for it, the file must be what `expected` saw, and so once more just
  // before it is overwritten.
  const Result<FileStamp> stamp = file.Stamp();
  if (!stamp) return stamp.error();
  if (expected && !stamp.value().SameAs(expected->stamp)) return OvertakenError(location.path);
  std::string old;
  if (Status read = ReadAll(file, old); !read) return read;
  const FileSeen seen{stamp.value(), WrittenOf(old).fingerprint};
  if (expected && seen.fingerprint != expected->fingerprint) return OvertakenError(location.path);
  // The new bytes are made whole before the file is touched: a source may
  // read the very file they replace.
  std::string bytes;
  Status made = source.Pieces([&bytes](std::string_view piece) {
    bytes.append(piece);
    return true;
  });
  if (!made) return made;
  const Written fresh = WrittenOf(bytes);
  if (Status journaled = WriteJournal(place, file, old, fresh); !journaled) return journaled;
  // Until the file is overwritten it holds its old content, and the journal
  // is removed with whatever stops the rewrite; where it cannot be, the
  // rewrite's failure gives way to that (the next start leaves the file as
  // it is while it holds its old content).
  const auto failed = [&place](Status failure) -> Status {
    if (Status removed = RemoveJournal(place); !removed) return trust::JournalLeft(place.Path(), removed.error(), false);
    return failure;
  };
  FileStamp kept;
  if (Status still = StillAsSeen(location, file, seen, kept); !still) return failed(still);
  if (bytes.size() > old.size()) {
    if (Status room = file.Reserve(bytes.size()); !room) return failed(room);
  }
  Carried theirs;
  if (Status overwritten = OverwriteKeepingAppends(file, bytes, kept.length, theirs); !overwritten) {
    // Put back at once where the file takes it, with another program's
    // appends; else the journal stays for the next start, which rolls the
    // file back.
    if (PutBack(file, old, theirs)) return failed(overwritten);
    return overwritten;
  }
  // The new content is on disk: from here on the write has happened.
  if (written) *written = fresh;
  // The journal goes under the file's lock: the next rewrite's journal takes
  // the same name.
  Status removed = RemoveJournal(place);
  // The content was flushed: a close that fails now loses nothing of it,
  // and must not make a write that happened look like one that did not.
  (void)file.Close();
  if (!removed) return trust::JournalLeft(place.Path(), removed.error(), true);
  return Done{};
}

}  // namespace platform::policy

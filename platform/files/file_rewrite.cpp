// The rewrite in place and its journal (platform/files/rewrite_journal.h): the
// journal is written whole before the file is touched and goes once the new
// content is on disk; a journal found before a write is applied first, or
// stops the write where it cannot be.
#include <optional>

#include "platform/file.h"
#include "platform/files/file_policy.h"
#include "platform/files/overwrite.h"
#include "platform/files/rewrite_journal.h"
#include "platform/files/trust.h"
#include "text/utf8.h"

namespace platform::policy {
namespace {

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

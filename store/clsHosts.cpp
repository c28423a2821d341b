#include "store/clsHosts.h"

#include <algorithm>

#include "text/ascii.h"
#include "text/codepage.h"
#include "text/fingerprint.h"
#include "platform/system_error.h"
#include "text/utf16.h"
#include "text/utf8.h"
#include "store/clsHosts_steps.h"
#include "store/file_sources.h"
#include "store/hosts_text.h"
#include "threads/beside.h"

using store_steps::Release;
using store_steps::Retried;

namespace {

constexpr std::u16string_view kCrLf = u"\r\n";

HostsFailure Unrepresentable(const std::u16string& path, std::u16string_view text, std::size_t at) {
  HostsFailure f;
  f.kind = HostsFailure::Kind::Unrepresentable;
  f.path = path;
  const auto lineStart = at == 0 ? std::u16string_view::npos : text.rfind(u'\n', at - 1);
  const std::size_t from = lineStart == std::u16string_view::npos ? 0 : lineStart + 1;
  f.line = 1;
  for (std::size_t i = 0; i < from; ++i) f.line += text[i] == u'\n';
  f.column = 1;
  for (std::size_t i = from; i < at; ++i) f.column += !(i > from && platform::PairAt(text, i - 1));  // a pair is one column
  f.character = platform::CharacterAt(text, at);
  return f;
}

// Whether an edit of a text can be told to a view that shows the text, to
// make the same change there: the character before every splice's place is
// ASCII, so that no splice joins it with what follows into another
// character. `changed`: the edited text.
bool TellsInText(std::u16string_view changed, const hosts::TextEdit& edit) {
  for (std::size_t k = 0; k < edit.size(); ++k) {
    const std::size_t at = edit[k].at;
    if (at == 0) continue;
    if (k > 0 && at == edit[k - 1].at + edit[k - 1].removed && edit[k - 1].removed > 0) continue;  // a line end before
    // Where the character before stands now: moved by the splices before it.
    std::ptrdiff_t shift = 0;
    for (std::size_t j = 0; j < k; ++j)
      shift += static_cast<std::ptrdiff_t>(edit[j].inserted.size()) - static_cast<std::ptrdiff_t>(edit[j].removed);
    if (changed[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) - 1 + shift)] >= 0x80) return false;
  }
  return true;
}

}  // namespace

HostsStatus clsHosts::AddHost(std::u16string_view strHost, platform::WriteMode mode) {
  return ChangeEntry(hosts::WithHostAdded, strHost, mode);
}

HostsStatus clsHosts::RemoveHost(std::u16string_view strHost, platform::WriteMode mode) {
  return ChangeEntry(hosts::WithHostRemoved, strHost, mode);
}

bool clsHosts::BytesServe(std::u16string_view host) {
  return platform::AnsiBytesStandForText() &&
         std::all_of(host.begin(), host.end(), [](char16_t c) { return c < 0x80; });
}

HostsStatus clsHosts::ChangeEntry(EntryRule rule, std::u16string_view host, platform::WriteMode mode) {
  ForgetLastCommand();
  looked_ = false;
  const std::optional<std::uint64_t> before = seenOwn_ ? SeenFingerprint() : std::nullopt;
  const bool add = rule == &hosts::WithHostAdded;
  const bool bytes = BytesServe(host);
  return Retried(kTries, [&] {
    return bytes ? ChangeEntryOnBytes(add, host, mode, before) : ChangeEntryOnText(rule, host, mode, before);
  });
}

HostsStatus clsHosts::ChangeEntryOnText(EntryRule rule, std::u16string_view host, platform::WriteMode mode,
                                        std::optional<std::uint64_t> before) {
  HostsText content = ReadHosts();
  if (!content) return content.error();
  const bool same = before && before == SeenFingerprint();
  const platform::FileSeen seen = *sight_;
  const std::size_t size = content.value().size();
  hosts::TextEdit edit;
  std::optional<std::u16string> changed = rule(std::move(content).value(), host, &edit);
  if (!changed) {  // nothing to change: nothing is written
    if (same) lastEdit_.emplace();
    return platform::Done{};
  }
  const bool placed = TellsInText(*changed, edit);
  HostsStatus written = WriteHostsOver(std::move(*changed), mode, seen);
  if (written && same && placed) lastEdit_ = hosts::FromEnd(edit, size);
  return written;
}

bool clsHosts::Indexed() { return platform::AnsiBytesStandForText(); }

HostsStatus clsHosts::ChangeEntryOnBytes(bool add, std::u16string_view host, platform::WriteMode mode,
                                         std::optional<std::uint64_t> before) {
  // Only after the run's first write, which keeps the copies, may an entry
  // go on at the end alone.
  const bool mayAppend = add && copiesKept_ && mode == platform::WriteMode::Normal;
  if (mayAppend && seenOwn_ && sight_ && index_ && index_->Of(*sight_)) {
    if (std::optional<HostsStatus> added = AddFromIndex(host, before == SeenFingerprint())) return std::move(*added);
  }
  // The bytes are only looked at as they come: the new ones are the file's
  // own, read again as they are written.
  Release(spare_);
  sight_.reset();
  index_.reset();
  hosts::EntryScan scan(host);
  // A block notes what the next one needs to know of the bytes.
  std::optional<hosts::EntryIndex> index;
  if (add) index.emplace();
  platform::FileSeen seen;
  const platform::Status read = files_.ReadPieces(
      HostsPath, [](std::uint64_t) {},
      [&](std::string_view piece) {
        scan.Feed(piece);
        if (index) index->Feed(piece);
      },
      &seen);
  if (!read) return HostsFailure{HostsFailure::Kind::Read, HostsPath, read.error()};
  sight_ = seen;
  index_ = std::move(index);
  const bool same = before && before == SeenFingerprint();
  const std::optional<hosts::TextEdit> edit = add ? scan.Added() : scan.Removed();
  if (!edit) {
    if (same) lastEdit_.emplace();
    return platform::Done{};
  }
  const bool placed = edit->empty() || scan.AsciiFrom(edit->front().at);
  std::optional<HostsStatus> appended;
  if (mayAppend && index_) appended = AppendEdit(seen, scan.TextSize(), *edit);
  HostsStatus written = appended ? std::move(*appended)
                                 : WriteSource(hosts::EditedFile(files_, HostsPath, seen, scan.TextSize(), *edit), mode, &seen, add);
  if (written && same && placed) lastEdit_ = hosts::FromEnd(*edit, scan.TextSize());
  return written;
}

std::optional<HostsStatus> clsHosts::AddFromIndex(std::u16string_view host, bool same) {
  const std::u16string entry = hosts::BlockEntry(host);
  const std::string name(host.begin(), host.end());  // ASCII
  const hosts::EntryIndex& index = *index_;
  if (index.MayHold(name)) return std::nullopt;
  // The edit the rule makes (hosts::EntryScan::Added), from the last bytes:
  // the text is the bytes less the file's last line end; the entry goes on
  // a line of its own.
  const std::string_view last = index.Last();
  const std::uint64_t size = index.Size();
  const auto endsInLineEnd = [&](std::uint64_t end) {
    const std::uint64_t from = size - last.size();
    return end >= from + 2 && last.substr(static_cast<std::size_t>(end - from) - 2, 2) == "\r\n";
  };
  const std::size_t text = static_cast<std::size_t>(endsInLineEnd(size) ? size - 2 : size);
  std::u16string inserted = endsInLineEnd(text) ? std::u16string() : std::u16string(u"\r\n");
  inserted += entry;
  const hosts::TextEdit edit{hosts::Splice{text, 0, std::move(inserted)}};
  // As hosts::EntryScan::AsciiFrom tells: the byte before the entry and all
  // after it ASCII (all of them lie among the last bytes).
  const std::size_t before = text > 0 ? text - 1 : 0;
  const std::size_t kept = static_cast<std::size_t>(size) - last.size();
  const bool placed = before >= kept && platform::ascii::AsciiBytes(
                                            reinterpret_cast<const unsigned char*>(last.data()) + (before - kept),
                                            last.size() - (before - kept)) == last.size() - (before - kept);
  const platform::FileSeen seen = *sight_;
  std::optional<HostsStatus> written = AppendEdit(seen, text, edit);
  if (written && *written && same && placed) lastEdit_ = hosts::FromEnd(edit, text);
  return written;
}

HostsStatus clsHosts::SetHostContent(std::u16string HostNewContent, platform::WriteMode mode) {
  ForgetLastCommand();
  const std::optional<platform::FileSeen> expected = sight_;
  HostsStatus written = WriteHosts(std::move(HostNewContent), mode, expected ? &*expected : nullptr);
  // A text that comes from elsewhere need not read back as itself (bytes the
  // code page gives another character for): no view holds the text the file
  // holds now.
  seenOwn_ = false;
  return written;
}

HostsStatus clsHosts::SetHostContent(const Utf8Text& text, platform::WriteMode mode) {
  if (text.shownFrom && mode == platform::WriteMode::Normal) {
    if (std::optional<HostsStatus> written = WriteIfStillAsShown(text.utf8, *text.shownFrom)) return std::move(*written);
  }
  // Otherwise in two steps, nothing written before the second: the look at
  // the file on a thread of its own while the text is looked through.
  std::optional<platform::Result<bool, HostsFailure>> same;
  HostsStatus prepared = platform::Done{};
  const auto prepare = [&] { prepared = PrepareHostContentUtf8(text.utf8); };
  if (text.shownFrom)
    platform::RunBeside([&] { same.emplace(StillHolds(*text.shownFrom)); }, prepare);
  else
    prepare();
  if (same && !(*same && same->value())) {
    if (text.notAsShown) *text.notAsShown = *same;
    if (!*same) return same->error();
    return HostsFailure{HostsFailure::Kind::Write, HostsPath, platform::OvertakenError(HostsPath)};
  }
  if (!prepared) return prepared;
  return WritePrepared(text.utf8, mode);
}

HostsStatus clsHosts::PrepareHostContentUtf8(std::string_view utf8) {
  ForgetLastCommand();
  Release(spare_);  // one text's memory at a time
  // Only looked through: the bytes are made again as they are written.
  if (!hosts::EachHasAForm(utf8)) {
    // Through the text, which says where a character has no form.
    const std::u16string text = platform::FromUtf8(utf8);
    platform::AnsiText ansi = platform::UnicodeToAnsi(text, "\r\n");
    if (!ansi.ok()) return Unrepresentable(HostsPath, text, ansi.bad);
    preparedBytes_ = std::move(ansi.bytes);  // a code page not reached from UTF-8
  }
  prepared_ = true;
  return platform::Done{};
}

HostsStatus clsHosts::WritePrepared(std::string_view utf8, platform::WriteMode mode) {
  if (!prepared_) return platform::Done{};
  // Over the file as the look before the write saw it (StillHolds), else
  // as the store last saw it.
  const std::optional<platform::FileSeen> expected = looked_ ? checked_ : sight_;
  looked_ = false;
  checked_.reset();
  const hosts::EncodedUtf8 encoded(utf8);
  const platform::BytesSource made(preparedBytes_ ? *preparedBytes_ : std::string_view());
  const platform::Source& source = preparedBytes_ ? static_cast<const platform::Source&>(made) : encoded;
  HostsStatus written = WriteSource(source, mode, expected ? &*expected : nullptr);
  seenOwn_ = false;  // as for SetHostContent
  if (written) DropPrepared();
  return written;
}

std::optional<HostsStatus> clsHosts::WriteIfStillAsShown(std::string_view utf8, const platform::FileSeen& shown) {
  // The copies come before the first write, and only for one that is due.
  if (!copiesKept_) return std::nullopt;
  ForgetLastCommand();
  Release(spare_);  // one text's memory at a time
  looked_ = false;
  checked_.reset();
  // What the file must be when the new one takes its place: as `shown` saw
  // it, and once the look has found it so, as the look saw it, whose times
  // may tell where those of `shown` did not. The write never looks at it
  // while the pieces are made (WriteWholeFile).
  platform::FileSeen expected = shown;
  bool held = true;  // the file as `shown` saw it, as far as the look knows
  const hosts::EncodedUtf8 encoded(utf8);
  const hosts::SourceWithSideTask source(encoded, [&]() -> platform::Status {
    std::optional<platform::FileSeen> now;
    const platform::Result<bool, HostsFailure> same = LookAt(shown, now);
    if (same && same.value()) {
      expected = *now;
      return platform::Done{};
    }
    held = false;
    return same ? platform::Status(platform::OvertakenError(HostsPath)) : platform::Status(same.error().error);
  });
  HostsStatus written = WriteSource(source, platform::WriteMode::Normal, &expected);
  seenOwn_ = false;  // as for SetHostContent
  if (encoded.refused || !held) return std::nullopt;
  if (!written) {
    looked_ = true;
    checked_ = expected;
  }
  return written;
}

HostsText clsHosts::HostContent() {
  looked_ = false;
  return ReadHosts();
}

void clsHosts::ForgetLastCommand() {
  lastEdit_.reset();
  DropPrepared();
}

void clsHosts::DropPrepared() {
  prepared_ = false;
  preparedBytes_.reset();
}

void clsHosts::ReuseMemoryOf(std::u16string text) {
  if (text.capacity() > spare_.capacity()) spare_ = std::move(text);
}

platform::Result<bool, HostsFailure> clsHosts::StillHolds(const platform::FileSeen& seen) {
  looked_ = true;
  checked_.reset();
  return LookAt(seen, checked_);
}

platform::Result<bool, HostsFailure> clsHosts::LookAt(const platform::FileSeen& seen,
                                                      std::optional<platform::FileSeen>& now) const {
  if (seen.stamp.timesTell) {
    // Any change since would bear later times: the same times, the same bytes.
    const platform::Result<platform::FileStamp> stamp = files_.Stamp(HostsPath);
    if (stamp && stamp.value().SameAs(seen.stamp)) {
      now = platform::FileSeen{stamp.value(), seen.fingerprint};
      return true;
    }
  }
  platform::FileSeen read;
  const platform::Status status = files_.ReadPieces(
      HostsPath, [](std::uint64_t) {}, [](std::string_view) {}, &read);
  if (!status) return HostsFailure{HostsFailure::Kind::Read, HostsPath, status.error()};
  now = read;
  return read.fingerprint == seen.fingerprint;
}

HostsText clsHosts::ReadHosts(ReadFacts* facts) {
  // A piece at a time, decoded as it comes: a large file needs no buffer of
  // its bytes beside its text.
  sight_.reset();
  index_.reset();
  std::optional<platform::AnsiDecoder> decoder;
  std::optional<hosts::EntryIndex> index;
  if (Indexed()) index.emplace();
  platform::FileSeen seen;
  const platform::Status read = files_.ReadPieces(
      HostsPath,
      [this, &decoder](std::uint64_t length) { decoder.emplace(static_cast<std::size_t>(length), std::move(spare_)); },
      [&](std::string_view piece) {
        decoder->Feed(piece);
        if (index) index->Feed(piece);
      },
      &seen);
  if (!read) return HostsFailure{HostsFailure::Kind::Read, HostsPath, read.error()};
  index_ = std::move(index);
  std::u16string text = decoder ? decoder->Finish() : std::u16string();
  const bool crLf = text.size() >= 2 && std::u16string_view(text).substr(text.size() - 2) == kCrLf;
  if (crLf) text.resize(text.size() - 2);
  if (facts) facts->endedWithCrLf = crLf;
  seenOwn_ = true;
  sight_ = seen;
  return text;
}

std::optional<HostsStatus> clsHosts::AppendEdit(const platform::FileSeen& seen, std::size_t text,
                                                const hosts::TextEdit& edit) {
  const std::string_view last = index_->Last();
  // Only an edit at the text's end, whose bytes and the line end after them
  // begin with what the file holds past its text: the rest only adds to it.
  const std::uint64_t length = seen.stamp.length;
  if (text > length || length - text > last.size()) return std::nullopt;
  std::string tail;
  for (const hosts::Splice& s : edit) {
    if (s.at != text || s.removed != 0) return std::nullopt;
    tail.append(s.inserted.begin(), s.inserted.end());  // ASCII
  }
  tail += "\r\n";
  const std::string_view past = last.substr(last.size() - static_cast<std::size_t>(length - text));
  if (tail.size() <= past.size() || tail.compare(0, past.size(), past) != 0) return std::nullopt;
  return AppendBytes(seen, index_->Fingerprint(), index_->LastWritten(), std::string_view(tail).substr(past.size()));
}

HostsStatus clsHosts::WriteHostsOver(std::u16string text, platform::WriteMode mode, const platform::FileSeen& seen) {
  const platform::AnsiInPlace ansi = platform::UnicodeToAnsiInPlace(text, "\r\n");
  if (!ansi.ok()) return Unrepresentable(HostsPath, text, ansi.bad);
  // New bytes that begin with the file's own, as read, only add to it.
  std::optional<HostsStatus> appended;
  const std::uint64_t had = seen.stamp.length;
  if (copiesKept_ && mode == platform::WriteMode::Normal && ansi.bytes.size() > had) {
    const std::string_view old = std::string_view(ansi.bytes).substr(0, static_cast<std::size_t>(had));
    platform::Fingerprint before;
    before.Feed(old);
    const platform::Written last = platform::WrittenOf(old.substr(old.size() - std::min(old.size(), platform::kLastBytesChecked)));
    if (before.Value() == seen.fingerprint)
      appended = AppendBytes(seen, before, last, ansi.bytes.substr(static_cast<std::size_t>(had)));
  }
  HostsStatus written = appended ? std::move(*appended) : WriteSource(platform::BytesSource(ansi.bytes), mode, &seen);
  if (written) ReuseMemoryOf(std::move(text));
  return written;
}

std::optional<HostsStatus> clsHosts::AppendBytes(const platform::FileSeen& seen, const platform::Fingerprint& before,
                                                 const platform::Written& last, std::string_view added) {
  sight_.reset();
  const platform::Result<platform::Appended> put = files_.Append(HostsPath, added, seen, &last);
  if (!put) {
    index_.reset();
    return HostsStatus(HostsFailure{HostsFailure::Kind::Write, HostsPath, put.error()});
  }
  if (put.value() == platform::Appended::NotAsSeen) return std::nullopt;  // the whole file, which tells
  (void)nameCache_.Flush();
  // After another program's lines, which came in the moment before: the
  // file is not the one seen, and the block tries again over it as it is
  // now, which finds the entry in place.
  if (put.value() == platform::Appended::AfterAnother) {
    index_.reset();
    return HostsStatus(HostsFailure{HostsFailure::Kind::Write, HostsPath, platform::OvertakenError(HostsPath)});
  }
  platform::Fingerprint after = before;
  after.Feed(added);
  const platform::Written made{seen.stamp.length + added.size(), after.Value()};
  // Only what was added is read back: the bytes before it are the ones the
  // append found there.
  platform::FileSeen back;
  const platform::Result<bool> holds = files_.HoldsAppended(HostsPath, made, seen.stamp.length, added, &back);
  const bool indexed = index_ && index_->Of(seen);
  if (indexed) index_->Feed(added);
  if (!indexed || !holds || !holds.value()) index_.reset();
  if (!holds) return HostsStatus(HostsFailure{HostsFailure::Kind::Changed, HostsPath, holds.error()});
  if (!holds.value()) return HostsStatus(HostsFailure{HostsFailure::Kind::Changed, HostsPath, {}});
  seenOwn_ = true;
  sight_ = back;
  return HostsStatus(platform::Done{});
}

HostsStatus clsHosts::WriteHosts(std::u16string text, platform::WriteMode mode, const platform::FileSeen* expected) {
  // Encoded in the text's own memory: the text is gone once this succeeds.
  const platform::AnsiInPlace ansi = platform::UnicodeToAnsiInPlace(text, "\r\n");
  if (!ansi.ok()) return Unrepresentable(HostsPath, text, ansi.bad);
  HostsStatus written = WriteSource(platform::BytesSource(ansi.bytes), mode, expected);
  if (written) ReuseMemoryOf(std::move(text));
  return written;
}

HostsStatus clsHosts::WriteSource(const platform::Source& source, platform::WriteMode mode,
                                  const platform::FileSeen* expected, bool index) {
  sight_.reset();
  index_.reset();
  bool kept = false;
  platform::Written made;
  platform::FileSeen back;
  std::optional<hosts::EntryIndex> fresh;
  const HostsStatus written = WriteAndReadBack(source, mode, expected, !copiesKept_, kept, made, back, index ? &fresh : nullptr);
  if (kept) copiesKept_ = true;
  if (!written) return written;
  seenOwn_ = true;
  sight_ = back;
  index_ = std::move(fresh);
  return platform::Done{};
}

HostsStatus clsHosts::WriteAndReadBack(const platform::Source& source, platform::WriteMode mode,
                                       const platform::FileSeen* expected, bool keep, bool& kept,
                                       platform::Written& made, platform::FileSeen& back,
                                       std::optional<hosts::EntryIndex>* index) {
  // Before the first write of the run, the file as it was is kept: beside
  // the new file's pieces, so before the new file takes its place, and not
  // at all where the write fails before it makes any.
  std::optional<platform::Status> copied;
  std::optional<hosts::EntryIndex> none;
  const hosts::IndexedSource indexed(source, index ? *index : none);
  const platform::Source& bytes = index && Indexed() ? static_cast<const platform::Source&>(indexed) : source;
  const hosts::SourceWithSideTask withCopies(bytes, [&] { return *(copied = files_.KeepCopies(HostsPath)); });
  const platform::Status written = files_.Write(HostsPath, keep ? withCopies : bytes, mode, expected, &made);
  if (copied && !*copied) return HostsFailure{HostsFailure::Kind::Backup, HostsPath, copied->error()};
  if (copied) kept = true;
  if (!written) return HostsFailure{HostsFailure::Kind::Write, HostsPath, written.error()};
  (void)nameCache_.Flush();  // a flush that is not possible changes nothing
  // Read back: a security tool may have changed or blocked the write.
  const platform::Result<bool> holds = files_.Holds(HostsPath, made, &back);
  if (!holds) return HostsFailure{HostsFailure::Kind::Changed, HostsPath, holds.error()};
  if (!holds.value()) return HostsFailure{HostsFailure::Kind::Changed, HostsPath, {}};
  return platform::Done{};
}

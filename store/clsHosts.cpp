#include "store/clsHosts.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>
#include <vector>

#include "text/ascii.h"
#include "text/codepage.h"
#include "platform/env.h"
#include "text/fingerprint.h"
#include "platform/hosts_path.h"
#include "threads/beside.h"
#include "threads/in_parts.h"
#include "threads/pass_pieces.h"
#include "platform/system_error.h"
#include "text/utf16.h"
#include "text/utf8.h"
#include "store/hosts_text.h"

namespace {

constexpr std::u16string_view kCrLf = u"\r\n";

// From this length on, the tidy-up at start looks ahead (ShowTidied): below
// it, the view takes the file in a moment anyway.
constexpr std::uint64_t kAheadFrom = std::uint64_t(4) << 20;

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

// Gives a string's memory back (assigning an empty string keeps it).
template <typename S>
void Release(S& s) {
  S().swap(s);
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

// Whether a failed write found the file changed by another program since
// it was read.
bool Overtaken(const HostsFailure& f) {
  return f.kind == HostsFailure::Kind::Write && f.error.refusal.kind == platform::Refusal::Kind::Overtaken;
}

// Runs `attempt` once more where another program changed the file between
// its read and its write, up to `tries` times in all.
template <typename Attempt>
HostsStatus Retried(int tries, const Attempt& attempt) {
  for (int tried = 1;; ++tried) {
    HostsStatus done = attempt();
    if (done || !Overtaken(done.error())) return done;
    if (tried >= tries) {
      HostsFailure f = done.error();
      f.tries = tried;
      return f;
    }
  }
}

// The file's new bytes where a rule changed its bytes: the file as read, to
// the end of its text, with the rule's edit applied, and a line end; read
// again as they are written. A file that is no longer as long as it was is
// not the one the edit was made for.
class EditedFile final : public platform::Source {
 public:
  EditedFile(platform::Files& files, const std::u16string& path, const platform::FileSeen& seen, std::size_t text,
             const hosts::TextEdit& edit)
      : files_(files), path_(path), seen_(seen), text_(text), edit_(edit) {}

  platform::Status Pieces(const platform::Sink& sink) const override {
    std::size_t at = 0, k = 0;  // where in the file, and the next splice
    bool wanted = true;
    std::string inserted;
    const auto give = [&](std::string_view bytes) {
      if (wanted && !bytes.empty()) wanted = sink(bytes);
    };
    const auto splice = [&](const hosts::Splice& s) {
      inserted.assign(s.inserted.begin(), s.inserted.end());  // ASCII
      give(inserted);
    };
    std::size_t skip = 0;  // bytes still to be taken out
    bool lengthChanged = false;
    const platform::Status read = files_.ReadPieces(
        path_, [&](std::uint64_t length) { lengthChanged = length != seen_.stamp.length; },
        [&](std::string_view piece) {
          if (lengthChanged || !wanted) return;
          piece = piece.substr(0, at < text_ ? std::min(piece.size(), text_ - at) : 0);
          while (!piece.empty()) {
            if (skip > 0) {
              const std::size_t n = std::min(skip, piece.size());
              piece.remove_prefix(n);
              at += n;
              skip -= n;
              continue;
            }
            if (k < edit_.size() && edit_[k].at == at) {
              splice(edit_[k]);
              skip = edit_[k++].removed;
              continue;
            }
            const std::size_t until = k < edit_.size() ? edit_[k].at : text_;
            const std::size_t n = std::min(until - at, piece.size());
            give(piece.substr(0, n));
            piece.remove_prefix(n);
            at += n;
          }
        });
    if (!read) return read;
    if (lengthChanged) return platform::OvertakenError(path_);
    for (; k < edit_.size(); ++k) splice(edit_[k]);  // at the text's end
    give("\r\n");
    return platform::Done{};
  }

 private:
  platform::Files& files_;
  const std::u16string& path_;
  const platform::FileSeen& seen_;
  std::size_t text_;
  const hosts::TextEdit& edit_;
};

// Whether every character of the UTF-8 text has a form in the code page (and
// the code page is reached from UTF-8 at all): a large text is looked
// through in parts on several threads at once, each part starting at an
// ASCII byte, where no character of several bytes goes on.
bool EachHasAForm(std::string_view utf8) {
  constexpr std::size_t kPart = std::size_t(4) << 20;
  constexpr unsigned kMostParts = 4;
  const std::size_t parts =
      std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, kMostParts), utf8.size() / kPart + 1);
  std::vector<std::string_view> cut;
  std::size_t from = 0;
  for (std::size_t k = 1; k < parts; ++k) {
    std::size_t at = std::max(from, utf8.size() / parts * k);
    while (at < utf8.size() && static_cast<unsigned char>(utf8[at]) >= 0x80) ++at;
    cut.push_back(utf8.substr(from, at - from));
    from = at;
  }
  cut.push_back(utf8.substr(from));
  std::vector<char> ok(cut.size(), 1);
  platform::InParts(cut.size(), [&](std::size_t k) {
    ok[k] = platform::Utf8ToAnsiPieces(cut[k], {}, [](std::string_view) { return true; });
  });
  return std::all_of(ok.begin(), ok.end(), [](char each) { return each != 0; });
}

// The file's new bytes where a text at hand in UTF-8 is written whole: its
// characters encoded as they are written, and a line end. `refused` once a
// character had no form in the code page, or the code page could not be
// reached that way.
class EncodedUtf8 final : public platform::Source {
 public:
  explicit EncodedUtf8(std::string_view utf8) : utf8_(utf8) {}
  platform::Status Pieces(const platform::Sink& sink) const override {
    // Encoded on a thread of its own while what it makes is written, handed
    // over a quarter of a megabyte at a time: a text with a few characters
    // outside ASCII on many lines comes in tens of thousands of short pieces.
    constexpr std::size_t kGathered = std::size_t(256) << 10;
    std::atomic<bool> wanted{true};
    bool encoded = true;
    platform::PassPieces(
        [&](const platform::Take& give, const platform::ExpectBytes&) {
          std::string gathered;
          gathered.reserve(kGathered);
          encoded = platform::Utf8ToAnsiPieces(utf8_, "\r\n", [&](std::string_view piece) {
            if (!gathered.empty() && gathered.size() + piece.size() > kGathered) {
              give(gathered);
              gathered.clear();
            }
            if (piece.size() >= kGathered)
              give(piece);
            else
              gathered.append(piece);
            return wanted.load(std::memory_order_relaxed);
          });
          if (encoded && !gathered.empty()) give(gathered);
        },
        [](std::size_t) {},
        [&](std::string_view bytes) {
          if (wanted.load(std::memory_order_relaxed) && !sink(bytes)) wanted.store(false, std::memory_order_relaxed);
        });
    if (encoded) return platform::Done{};
    refused = true;
    return platform::SystemErrorFor(platform::OwnError::InvalidData);
  }
  mutable bool refused = false;

 private:
  std::string_view utf8_;
};

// A source whose pieces are made while other work runs beside them, on a
// thread of its own (a look at the file, or the copies of it as it was), all
// before the write can put the new file in place: what the source came to
// where it made all its pieces, and then what the work came to.
class WorkBeside final : public platform::Source {
 public:
  WorkBeside(const platform::Source& source, std::function<platform::Status()> work)
      : source_(source), work_(std::move(work)) {}
  platform::Status Pieces(const platform::Sink& sink) const override {
    platform::Status made = platform::Done{}, worked = platform::Done{};
    platform::InParts(2, [&](std::size_t part) {
      if (part == 0)
        made = source_.Pieces(sink);
      else
        worked = work_();
    });
    if (!made) return made;
    return worked;
  }

 private:
  const platform::Source& source_;
  std::function<platform::Status()> work_;
};

// The file's new bytes where the tidy-up changes them: the file read again
// and tidied as it is written, with the marker where an earlier scan found
// it due, and a line end. A file that is no longer as long as it was is not
// the one the tidy-up was made for.
class TidiedFile final : public platform::Source {
 public:
  TidiedFile(platform::Files& files, const std::u16string& path, const platform::FileSeen& seen, bool marker)
      : files_(files), path_(path), seen_(seen), marker_(marker) {}

  platform::Status Pieces(const platform::Sink& sink) const override {
    bool lengthChanged = false;
    platform::Status read = platform::Done{};
    // Read and tidied on a thread of its own while what it makes is written.
    bool wanted = true;
    platform::PassPieces(
        [&](const platform::Take& give, const platform::ExpectBytes&) {
          hosts::TidyScan scan(give, marker_);
          read = files_.ReadPieces(
              path_, [&](std::uint64_t length) { lengthChanged = length != seen_.stamp.length; },
              [&](std::string_view piece) {
                if (!lengthChanged) scan.Feed(piece);
              });
          if (!read || lengthChanged) return;
          scan.Finish();
          give("\r\n");
        },
        [](std::size_t) {},
        [&](std::string_view bytes) {
          if (wanted && !bytes.empty()) wanted = sink(bytes);
        });
    if (!read) return read;
    if (lengthChanged) return platform::OvertakenError(path_);
    return platform::Done{};
  }

 private:
  platform::Files& files_;
  const std::u16string& path_;
  const platform::FileSeen& seen_;
  bool marker_;
};

}  // namespace

clsHosts::clsHosts(platform::Files& files, platform::NameCache& nameCache, const platform::Environment& environment,
                   TidyWrite when)
    : files_(files),
      nameCache_(nameCache),
      SystemFolder(platform::SystemFolderOf(environment.Get(u"ComSpec"))),
      HostsPath(platform::HostsFileIn(SystemFolder)) {
  // A rewrite cut short is rolled back before the tidy-up reads the file;
  // where it cannot be, the file is not tidied over it. A file that may not
  // be reached at all is not there to be read.
  const platform::Status recovered = files_.Recover(HostsPath);
  if (recovered) {
    created_ = FormatHosts(platform::WriteMode::Normal, when == TidyWrite::Later);
  } else {
    const bool unreachable = recovered.error().refusal.kind == platform::Refusal::Kind::UnsafePath;
    created_ = HostsFailure{unreachable ? HostsFailure::Kind::Read : HostsFailure::Kind::Write, HostsPath,
                            recovered.error()};
  }
}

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

// How many of the file's last bytes a block keeps while it reads: enough
// for the line ends past its text.
constexpr std::size_t kLastBytes = 64;

HostsStatus clsHosts::ChangeEntryOnBytes(bool add, std::u16string_view host, platform::WriteMode mode,
                                         std::optional<std::uint64_t> before) {
  // The bytes are only looked at as they come: the new ones are the file's
  // own, read again as they are written.
  Release(spare_);
  sight_.reset();
  hosts::EntryScan scan(host);
  // Only after the run's first write, which keeps the copies, may an entry
  // go on at the end alone: the bytes so far, and the last of them, tell.
  const bool mayAppend = add && copiesKept_ && mode == platform::WriteMode::Normal;
  platform::Fingerprint fingerprint;
  std::string last;
  platform::FileSeen seen;
  const platform::Status read = files_.ReadPieces(
      HostsPath, [](std::uint64_t) {},
      [&](std::string_view piece) {
        scan.Feed(piece);
        if (!mayAppend) return;
        fingerprint.Feed(piece);
        if (piece.size() >= kLastBytes) {
          last.assign(piece.substr(piece.size() - kLastBytes));
        } else {
          last.append(piece);
          if (last.size() > kLastBytes) last.erase(0, last.size() - kLastBytes);
        }
      },
      &seen);
  if (!read) return HostsFailure{HostsFailure::Kind::Read, HostsPath, read.error()};
  sight_ = seen;
  const bool same = before && before == SeenFingerprint();
  const std::optional<hosts::TextEdit> edit = add ? scan.Added() : scan.Removed();
  if (!edit) {
    if (same) lastEdit_.emplace();
    return platform::Done{};
  }
  const bool placed = edit->empty() || scan.AsciiFrom(edit->front().at);
  std::optional<HostsStatus> appended;
  if (mayAppend) appended = AppendEdit(seen, fingerprint, last, scan.TextSize(), *edit);
  HostsStatus written = appended ? std::move(*appended)
                                 : WriteSource(EditedFile(files_, HostsPath, seen, scan.TextSize(), *edit), mode, &seen);
  if (written && same && placed) lastEdit_ = hosts::FromEnd(*edit, scan.TextSize());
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

HostsStatus clsHosts::SetHostContentUtf8(std::string_view utf8, platform::WriteMode mode) {
  const HostsStatus prepared = PrepareHostContentUtf8(utf8);
  if (!prepared) return prepared;
  return WritePrepared(utf8, mode);
}

HostsStatus clsHosts::PrepareHostContentUtf8(std::string_view utf8) {
  ForgetLastCommand();
  Release(spare_);  // one text's memory at a time
  // Only looked through: the bytes are made again as they are written.
  if (!EachHasAForm(utf8)) {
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
  const EncodedUtf8 encoded(utf8);
  const platform::BytesSource made(preparedBytes_ ? *preparedBytes_ : std::string_view());
  const platform::Source& source = preparedBytes_ ? static_cast<const platform::Source&>(made) : encoded;
  HostsStatus written = WriteSource(source, mode, expected ? &*expected : nullptr);
  seenOwn_ = false;  // as for SetHostContent
  if (written) DropPrepared();
  return written;
}

std::optional<HostsStatus> clsHosts::WriteLooking(std::string_view utf8, const platform::FileSeen& shown) {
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
  const EncodedUtf8 encoded(utf8);
  const WorkBeside source(encoded, [&]() -> platform::Status {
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

HostsText clsHosts::HostContent() const {
  DropTidied();
  looked_ = false;
  return ReadHosts();
}

std::optional<std::u16string> clsHosts::TidiedText() {
  std::optional<std::u16string> text = std::move(tidied_);
  DropTidied();
  return text;
}

// The look ahead: what it saw of the file, and what it did. Written on its
// own thread, read once that has ended.
struct clsHosts::Ahead {
  platform::Status read{platform::Done{}};
  platform::FileSeen seen;
  bool tried = false;  // a write was due, and tried
  HostsStatus written{platform::Done{}};
  bool kept = false;
  platform::Written made;
  platform::FileSeen back;
  std::exception_ptr failed;  // what it threw, thrown again by FinishAhead
  std::optional<platform::Aside> thread;  // last: gone first, waiting for the work
};

clsHosts::~clsHosts() {
  if (ahead_) ahead_->thread.reset();  // waits for it; what it threw is dropped
}

HostsStatus clsHosts::ShowTidied(const std::function<void(std::uint64_t)>& length,
                                  const std::function<void(std::string_view)>& shown) {
  tidyWaits_ = false;
  hosts::TidyScan scan(shown);
  HostsStatus read{platform::Done{}};
  try {
    read = ScanTidy(scan, [&](std::uint64_t n) {
      if (n >= kAheadFrom && !ahead_) StartAhead();
      if (length) length(n);
    });
  } catch (...) {
    FinishAhead();
    throw;
  }
  if (!read) {
    FinishAhead();
    created_ = read;
    return read;
  }
  markerDue_ = scan.MarkerDue();
  // A tidy-up that changes nothing writes nothing.
  if (scan.Changed()) pending_ = *sight_;
  return platform::Done{};
}

void clsHosts::StartAhead() {
  auto ahead = std::make_unique<Ahead>();
  Ahead& a = *ahead;
  const bool keep = !copiesKept_;
  // Nothing of the store's own but the files is touched there. Where no
  // thread is to be had, the tidy-up goes on as the first read sees it.
  a.thread.emplace([this, &a, keep] {
    hosts::TidyScan scan = hosts::TidyScan::LookOnly();
    a.read = files_.ReadPieces(
        HostsPath, [](std::uint64_t) {}, [&](std::string_view piece) { scan.Feed(piece); }, &a.seen);
    if (!a.read) return;
    scan.Finish();
    if (!scan.Changed()) return;
    a.tried = true;
    a.written = PutSource(TidiedFile(files_, HostsPath, a.seen, scan.MarkerDue()), platform::WriteMode::Normal,
                          &a.seen, keep, a.kept, a.made, a.back);
  });
  if (!a.thread->Started()) return;
  ahead_ = std::move(ahead);
}

void clsHosts::FinishAhead() {
  if (!ahead_) return;
  const std::unique_ptr<Ahead> a = std::move(ahead_);
  a->failed = a->thread->Join();
  if (a->kept) copiesKept_ = true;
  if (a->failed) std::rethrow_exception(a->failed);
  if (!a->tried) return;  // nothing due, or no second read: as the first read saw it
  // What the read that filled the view saw, where it read the file whole.
  const std::optional<platform::FileSeen> shown = sight_;
  pending_.reset();
  sight_.reset();
  if (a->written) {
    seenOwn_ = true;
    sight_ = a->back;
  }
  const bool same = shown && shown->stamp.SameAs(a->seen.stamp) && shown->fingerprint == a->seen.fingerprint;
  created_ = same ? a->written
                  : HostsStatus(HostsFailure{HostsFailure::Kind::Write, HostsPath, platform::OvertakenError(HostsPath)});
}

void clsHosts::WriteTidied() {
  FinishAhead();  // where it tried the write, nothing waits any more
  if (!pending_) return;
  const platform::FileSeen seen = *pending_;
  pending_.reset();
  // Written later, it is not tried again: the view shows what it read
  // meanwhile.
  created_ = WriteTidy(seen, markerDue_, platform::WriteMode::Normal);
}

void clsHosts::AbandonTidied() {
  FinishAhead();
  pending_.reset();
}

void clsHosts::DropTidied() const { tidied_.reset(); }

void clsHosts::ForgetLastCommand() {
  DropTidied();
  lastEdit_.reset();
  DropPrepared();
}

void clsHosts::DropPrepared() {
  prepared_ = false;
  preparedBytes_.reset();
}

void clsHosts::Recycle(std::u16string text) const {
  if (text.capacity() > spare_.capacity()) spare_ = std::move(text);
}


platform::Result<bool, HostsFailure> clsHosts::StillHolds(const platform::FileSeen& seen) const {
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

HostsStatus clsHosts::TidyAgain(platform::WriteMode mode) {
  DropTidied();
  return FormatHosts(mode);
}

HostsText clsHosts::ReadHosts(ReadFacts* facts) const {
  // A piece at a time, decoded as it comes: a large file needs no buffer of
  // its bytes beside its text.
  sight_.reset();
  std::optional<platform::AnsiDecoder> decoder;
  platform::FileSeen seen;
  const platform::Status read = files_.ReadPieces(
      HostsPath,
      [this, &decoder](std::uint64_t length) { decoder.emplace(static_cast<std::size_t>(length), std::move(spare_)); },
      [&](std::string_view piece) { decoder->Feed(piece); }, &seen);
  if (!read) return HostsFailure{HostsFailure::Kind::Read, HostsPath, read.error()};
  std::u16string text = decoder ? decoder->Finish() : std::u16string();
  const bool crLf = text.size() >= 2 && std::u16string_view(text).substr(text.size() - 2) == kCrLf;
  if (crLf) text.resize(text.size() - 2);
  if (facts) facts->endedWithCrLf = crLf;
  seenOwn_ = true;
  sight_ = seen;
  return text;
}

HostsStatus clsHosts::ScanTidy(hosts::TidyScan& scan, const std::function<void(std::uint64_t)>& length) {
  sight_.reset();
  Release(spare_);  // one text's memory at a time
  platform::FileSeen seen;
  const platform::Status read = files_.ReadPieces(
      HostsPath, [&](std::uint64_t n) { if (length) length(n); }, [&](std::string_view piece) { scan.Feed(piece); },
      &seen);
  if (!read) return HostsFailure{HostsFailure::Kind::Read, HostsPath, read.error()};
  scan.Finish();
  seenOwn_ = true;
  sight_ = seen;
  return platform::Done{};
}

std::optional<HostsStatus> clsHosts::AppendEdit(const platform::FileSeen& seen, const platform::Fingerprint& before,
                                                std::string_view last, std::size_t text, const hosts::TextEdit& edit) {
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
  return AppendBytes(seen, before, std::string_view(tail).substr(past.size()));
}

HostsStatus clsHosts::WriteHostsOver(std::u16string text, platform::WriteMode mode, const platform::FileSeen& seen) {
  const platform::AnsiInPlace ansi = platform::UnicodeToAnsiInPlace(text, "\r\n");
  if (!ansi.ok()) return Unrepresentable(HostsPath, text, ansi.bad);
  // New bytes that begin with the file's own, as read, only add to it.
  std::optional<HostsStatus> appended;
  const std::uint64_t had = seen.stamp.length;
  if (copiesKept_ && mode == platform::WriteMode::Normal && ansi.bytes.size() > had) {
    platform::Fingerprint before;
    before.Feed(ansi.bytes.substr(0, static_cast<std::size_t>(had)));
    if (before.Value() == seen.fingerprint)
      appended = AppendBytes(seen, before, ansi.bytes.substr(static_cast<std::size_t>(had)));
  }
  HostsStatus written = appended ? std::move(*appended) : WriteSource(platform::BytesSource(ansi.bytes), mode, &seen);
  if (written) Recycle(std::move(text));
  return written;
}

std::optional<HostsStatus> clsHosts::AppendBytes(const platform::FileSeen& seen, const platform::Fingerprint& before,
                                                 std::string_view added) {
  sight_.reset();
  const platform::Result<platform::Appended> put = files_.Append(HostsPath, added, seen);
  if (!put) return HostsStatus(HostsFailure{HostsFailure::Kind::Write, HostsPath, put.error()});
  if (put.value() == platform::Appended::NotAsSeen) return std::nullopt;  // the whole file, which tells
  (void)nameCache_.Flush();
  // After another program's lines, which came in the moment before: the
  // file is not the one seen, and the block tries again over it as it is
  // now, which finds the entry in place.
  if (put.value() == platform::Appended::AfterAnother)
    return HostsStatus(HostsFailure{HostsFailure::Kind::Write, HostsPath, platform::OvertakenError(HostsPath)});
  platform::Fingerprint after = before;
  after.Feed(added);
  const platform::Written made{seen.stamp.length + added.size(), after.Value()};
  platform::FileSeen back;
  const platform::Result<bool> holds = files_.Holds(HostsPath, made, &back);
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
  if (written) Recycle(std::move(text));
  return written;
}

HostsStatus clsHosts::WriteSource(const platform::Source& source, platform::WriteMode mode,
                                  const platform::FileSeen* expected) {
  sight_.reset();
  bool kept = false;
  platform::Written made;
  platform::FileSeen back;
  const HostsStatus written = PutSource(source, mode, expected, !copiesKept_, kept, made, back);
  if (kept) copiesKept_ = true;
  if (!written) return written;
  seenOwn_ = true;
  sight_ = back;
  return platform::Done{};
}

HostsStatus clsHosts::PutSource(const platform::Source& source, platform::WriteMode mode,
                                const platform::FileSeen* expected, bool keep, bool& kept, platform::Written& made,
                                platform::FileSeen& back) {
  // Before the first write of the run, the file as it was is kept: beside
  // the new file's pieces, so before the new file takes its place, and not
  // at all where the write fails before it makes any.
  std::optional<platform::Status> copied;
  const WorkBeside withCopies(source, [&] { return *(copied = files_.KeepCopies(HostsPath)); });
  const platform::Status written = files_.Write(HostsPath, keep ? withCopies : source, mode, expected, &made);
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

HostsStatus clsHosts::FormatHosts(platform::WriteMode mode, bool later) {
  if (platform::AnsiBytesStandForText()) return FormatHostsBytes(mode, later);
  return Retried(kTries, [&]() -> HostsStatus {
    ReadFacts facts;
    HostsText text = ReadHosts(&facts);
    if (!text) return text.error();
    const platform::FileSeen seen = *sight_;
    bool changed = false;
    std::u16string tidied = hosts::Tidy(std::move(text).value(), &changed);
    // A tidy-up that changes nothing writes nothing, so that a file this
    // program may not write is not reported as a failed write for a write
    // that had nothing to do. Unchanged, the text still need not encode to
    // the bytes read (a file without its last line end; bytes that the code
    // page gives another character for): their fingerprints are compared,
    // the text encoded a piece at a time and kept, since the window shows it
    // next.
    if (!changed && facts.endedWithCrLf) {
      platform::Fingerprint fingerprint;
      const std::size_t bad = platform::UnicodeToAnsiPieces(
          tidied, "\r\n", [&fingerprint](std::string_view piece) { fingerprint.Feed(piece); });
      if (bad == std::u16string::npos && fingerprint.Value() == seen.fingerprint) {
        tidied_ = std::move(tidied);
        return platform::Done{};
      }
    }
    return WriteHosts(std::move(tidied), mode, &seen);
  });
}

HostsStatus clsHosts::FormatHostsBytes(platform::WriteMode mode, bool later) {
  // Kept for later, the tidy-up waits for ShowTidied.
  if (later) {
    tidyWaits_ = true;
    return platform::Done{};
  }
  return Retried(kTries, [&] { return FormatBytesOnce(mode); });
}

HostsStatus clsHosts::FormatBytesOnce(platform::WriteMode mode) {
  hosts::TidyScan scan = hosts::TidyScan::LookOnly();
  const HostsStatus read = ScanTidy(scan, nullptr);
  if (!read) return read;
  // A tidy-up that changes nothing writes nothing.
  if (!scan.Changed()) return platform::Done{};
  const platform::FileSeen seen = *sight_;
  return WriteTidy(seen, scan.MarkerDue(), mode);
}

HostsStatus clsHosts::WriteTidy(const platform::FileSeen& seen, bool marker, platform::WriteMode mode) {
  return WriteSource(TidiedFile(files_, HostsPath, seen, marker), mode, &seen);
}

#include "store/clsHosts.h"

#include <algorithm>
#include <type_traits>

#include "platform/ascii.h"
#include "platform/codepage.h"
#include "platform/env.h"
#include "platform/hosts_path.h"
#include "platform/utf16.h"
#include "platform/utf8.h"
#include "store/fingerprint.h"
#include "store/hosts_text.h"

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

// Gives a string's memory back (assigning an empty string keeps it).
template <typename S>
void Release(S& s) {
  S().swap(s);
}

// Whether an edit of a text (or of bytes that stand for it) can be told to a
// view that shows the text, to make the same change there: the character
// before every splice's place is ASCII, so that no splice joins it with what
// follows into another character (a lead byte left alone, with the bytes
// after a line taken out), and, counted in bytes, all after the first place
// is ASCII, so that bytes and characters count alike there. `changed`: the
// edited text.
template <typename C>
bool TellsInText(std::basic_string_view<C> changed, const hosts::TextEdit& edit, bool bytes) {
  if (edit.empty()) return true;
  for (std::size_t k = 0; k < edit.size(); ++k) {
    const std::size_t at = edit[k].at;
    if (at == 0) continue;
    if (k > 0 && at == edit[k - 1].at + edit[k - 1].removed && edit[k - 1].removed > 0) continue;  // a line end before
    // Where the character before stands now: moved by the splices before it.
    std::ptrdiff_t shift = 0;
    for (std::size_t j = 0; j < k; ++j)
      shift += static_cast<std::ptrdiff_t>(edit[j].inserted.size()) - static_cast<std::ptrdiff_t>(edit[j].removed);
    if (static_cast<std::uint32_t>(changed[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(at) - 1 + shift)]) >= 0x80)
      return false;
  }
  if (!bytes) return true;
  const std::size_t from = edit.front().at;
  return platform::ascii::AsciiBytes(reinterpret_cast<const unsigned char*>(changed.data()) + from,
                                     changed.size() - from) == changed.size() - from;
}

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
  if (BytesServe(strHost)) return ChangeEntry<std::string>(hosts::WithHostAdded, strHost, mode);
  return ChangeEntry<std::u16string>(hosts::WithHostAdded, strHost, mode);
}

HostsStatus clsHosts::RemoveHost(std::u16string_view strHost, platform::WriteMode mode) {
  if (BytesServe(strHost)) return ChangeEntry<std::string>(hosts::WithHostRemoved, strHost, mode);
  return ChangeEntry<std::u16string>(hosts::WithHostRemoved, strHost, mode);
}

bool clsHosts::BytesServe(std::u16string_view host) {
  return platform::AnsiBytesStandForText() &&
         std::all_of(host.begin(), host.end(), [](char16_t c) { return c < 0x80; });
}

template <typename Content>
HostsStatus clsHosts::ChangeEntry(EntryRule<Content> rule, std::u16string_view host, platform::WriteMode mode) {
  constexpr bool bytes = std::is_same_v<Content, std::string>;
  DropTidied();
  lastEdit_.reset();
  prepared_.reset();
  const std::optional<std::uint64_t> before = seenOwn_ ? seen_ : std::nullopt;
  hosts::Fingerprint stem;
  auto content = [&] {
    if constexpr (bytes)
      return ReadHostsBytes(stem);
    else
      return ReadHosts();
  }();
  if (!content) return content.error();
  const bool same = before && before == seen_;
  const std::size_t size = content.value().size();
  hosts::TextEdit edit;
  std::optional<Content> changed = rule(std::move(content).value(), host, &edit);
  if (!changed) {  // nothing to change: nothing is written
    if (same) lastEdit_.emplace();
    return platform::Done{};
  }
  const bool placed = TellsInText<typename Content::value_type>(*changed, edit, bytes);
  HostsStatus written = [&] {
    if constexpr (bytes) {
      *changed += "\r\n";
      // Bytes appended: their fingerprint goes on from the bytes read.
      const bool appended = edit.size() == 1 && edit.front().at == size && edit.front().removed == 0;
      if (appended) stem.Feed(std::string_view(*changed).substr(size));
      HostsStatus done = WriteHostsBytes(HostsPath, *changed, mode, appended ? &stem : nullptr);
      if (done && changed->capacity() > spareBytes_.capacity()) spareBytes_ = std::move(*changed);
      return done;
    } else {
      return WriteHosts(HostsPath, std::move(*changed), mode);
    }
  }();
  if (written && same && placed) lastEdit_ = hosts::FromEnd(edit, size);
  return written;
}

HostsStatus clsHosts::SetHostContent(std::u16string HostNewContent, platform::WriteMode mode) {
  DropTidied();
  lastEdit_.reset();
  prepared_.reset();
  HostsStatus written = WriteHosts(HostsPath, std::move(HostNewContent), mode);
  // A text that comes from elsewhere need not read back as itself: no view
  // holds the text the file holds now.
  seenOwn_ = false;
  return written;
}

HostsStatus clsHosts::SetHostContentUtf8(std::string_view utf8, platform::WriteMode mode) {
  const HostsStatus prepared = PrepareHostContentUtf8(utf8);
  if (!prepared) return prepared;
  return WritePrepared(mode);
}

HostsStatus clsHosts::PrepareHostContentUtf8(std::string_view utf8) {
  DropTidied();
  lastEdit_.reset();
  prepared_.reset();
  Release(spare_);  // one text's memory at a time
  std::optional<std::string> bytes = platform::Utf8ToAnsi(utf8, "\r\n", std::move(spareBytes_));
  Release(spareBytes_);
  if (!bytes) {  // made through the text, which says where a character has no form
    const std::u16string text = platform::FromUtf8(utf8);
    platform::AnsiText ansi = platform::UnicodeToAnsi(text, "\r\n");
    if (!ansi.ok()) return Unrepresentable(HostsPath, text, ansi.bad);
    bytes = std::move(ansi.bytes);
  }
  prepared_ = std::move(bytes);
  return platform::Done{};
}

HostsStatus clsHosts::WritePrepared(platform::WriteMode mode) {
  if (!prepared_) return platform::Done{};
  HostsStatus written = WriteHostsBytes(HostsPath, *prepared_, mode);
  seenOwn_ = false;  // as for SetHostContent
  if (written) {
    spareBytes_ = std::move(*prepared_);
    prepared_.reset();
  }
  return written;
}

HostsText clsHosts::HostContent() const {
  DropTidied();
  return ReadHosts();
}

std::optional<std::u16string> clsHosts::TidiedText() {
  std::optional<std::u16string> text = std::move(tidied_);
  DropTidied();
  return text;
}

std::optional<std::string_view> clsHosts::TidiedBytes() const {
  if (!tidiedBytes_) return std::nullopt;
  return std::string_view(spareBytes_).substr(0, spareBytes_.size() - 2);
}

void clsHosts::WriteTidied() {
  if (!pending_) return;
  pending_ = false;
  created_ = WriteHostsBytes(HostsPath, spareBytes_, platform::WriteMode::Normal);
}

void clsHosts::DropTidied() const {
  tidied_.reset();
  tidiedBytes_ = false;
}

void clsHosts::Recycle(std::u16string text) const {
  if (text.capacity() > spare_.capacity()) spare_ = std::move(text);
}


platform::Result<bool, HostsFailure> clsHosts::StillHolds(std::uint64_t fingerprint) const {
  hosts::Fingerprint now;
  const platform::Status read = files_.ReadPieces(
      HostsPath, [](std::uint64_t) {}, [&now](std::string_view piece) { now.Feed(piece); });
  if (!read) return HostsFailure{HostsFailure::Kind::Read, HostsPath, read.error()};
  return now.Value() == fingerprint;
}

HostsStatus clsHosts::TidyAgain(platform::WriteMode mode) {
  DropTidied();
  return FormatHosts(mode);
}

HostsText clsHosts::ReadHosts(ReadFacts* facts) const {
  // A piece at a time, decoded as it comes: a large file needs no buffer of
  // its bytes beside its text.
  seen_.reset();
  Release(spareBytes_);
  std::optional<platform::AnsiDecoder> decoder;
  hosts::Fingerprint fingerprint;
  const platform::Status read = files_.ReadPieces(
      HostsPath,
      [this, &decoder](std::uint64_t length) { decoder.emplace(static_cast<std::size_t>(length), std::move(spare_)); },
      [&](std::string_view piece) {
        decoder->Feed(piece);
        fingerprint.Feed(piece);
      });
  if (!read) return HostsFailure{HostsFailure::Kind::Read, HostsPath, read.error()};
  std::u16string text = decoder ? decoder->Finish() : std::u16string();
  const bool crLf = text.size() >= 2 && std::u16string_view(text).substr(text.size() - 2) == kCrLf;
  if (crLf) text.resize(text.size() - 2);
  if (facts) facts->endedWithCrLf = crLf;
  seen_ = fingerprint.Value();
  seenOwn_ = true;
  return text;
}

HostsBytes clsHosts::ReadHostsBytes(hosts::Fingerprint& stem, ReadFacts* facts) const {
  seen_.reset();
  Release(spare_);  // one text's memory at a time
  std::string bytes = std::move(spareBytes_);
  bytes.clear();
  // The fingerprint of all but the last two bytes is taken on the way, for
  // where they are a line end that the bytes returned go without.
  hosts::Fingerprint fingerprint;
  std::size_t stemAt = 0;
  bool stemmed = false;
  const platform::Status read = files_.ReadPieces(
      HostsPath,
      [&](std::uint64_t length) {
        bytes.reserve(static_cast<std::size_t>(length) + 256);
        stemAt = length >= 2 ? static_cast<std::size_t>(length) - 2 : 0;
      },
      [&](std::string_view piece) {
        const std::size_t at = bytes.size();
        bytes += piece;
        if (!stemmed && at <= stemAt && stemAt <= at + piece.size()) {
          fingerprint.Feed(piece.substr(0, stemAt - at));
          stem = fingerprint;
          stemmed = true;
          piece.remove_prefix(stemAt - at);
        }
        fingerprint.Feed(piece);
      });
  if (!read) return HostsFailure{HostsFailure::Kind::Read, HostsPath, read.error()};
  const bool crLf = bytes.size() >= 2 && std::string_view(bytes).substr(bytes.size() - 2) == "\r\n";
  if (crLf) bytes.resize(bytes.size() - 2);
  if (facts) facts->endedWithCrLf = crLf;
  if (!crLf) {
    stem = fingerprint;
  } else if (!stemmed || stemAt != bytes.size()) {  // not the length announced: the bytes anew
    stem = hosts::Fingerprint();
    stem.Feed(bytes);
  }
  seen_ = fingerprint.Value();
  seenOwn_ = true;
  return bytes;
}

HostsStatus clsHosts::WriteHosts(const std::u16string& path, std::u16string text, platform::WriteMode mode) {
  // Encoded in the text's own memory: the text is gone once this succeeds.
  const platform::AnsiInPlace ansi = platform::UnicodeToAnsiInPlace(text, "\r\n");
  if (!ansi.ok()) return Unrepresentable(path, text, ansi.bad);
  HostsStatus written = WriteHostsBytes(path, ansi.bytes, mode);
  if (written) Recycle(std::move(text));
  return written;
}

HostsStatus clsHosts::WriteHostsBytes(const std::u16string& path, std::string_view bytes, platform::WriteMode mode,
                                      const hosts::Fingerprint* known) {
  seen_.reset();
  hosts::Fingerprint fingerprint;
  if (known)
    fingerprint = *known;
  else
    fingerprint.Feed(bytes);
  // Before the first write of the run, the file as it was is kept.
  if (!copiesKept_) {
    const platform::Status kept = files_.KeepCopies(path);
    if (!kept) return HostsFailure{HostsFailure::Kind::Backup, path, kept.error()};
    copiesKept_ = true;
  }
  const platform::Status written = files_.Write(path, bytes, mode);
  if (!written) return HostsFailure{HostsFailure::Kind::Write, path, written.error()};
  (void)nameCache_.Flush();  // a flush that is not possible changes nothing
  // Read back: a security tool may have changed or blocked the write.
  const platform::Result<bool> holds = files_.Holds(path, bytes);
  if (!holds) return HostsFailure{HostsFailure::Kind::Changed, path, holds.error()};
  if (!holds.value()) return HostsFailure{HostsFailure::Kind::Changed, path, {}};
  seen_ = fingerprint.Value();
  seenOwn_ = true;
  return platform::Done{};
}

HostsStatus clsHosts::FormatHosts(platform::WriteMode mode, bool later) {
  if (platform::AnsiBytesStandForText()) return FormatHostsBytes(mode, later);
  ReadFacts facts;
  HostsText text = ReadHosts(&facts);
  if (!text) return text.error();
  bool changed = false;
  std::u16string tidied = hosts::Tidy(std::move(text).value(), &changed);
  // A tidy-up that changes nothing writes nothing, so that a file this
  // program may not write is not reported as a failed write for a write
  // that had nothing to do. Unchanged, the text still need not encode to
  // the bytes read (a file without its last line end; bytes that the code
  // page gives another character for): their fingerprints are compared,
  // the text encoded a piece at a time and kept, since the window shows it
  // next.
  if (!changed && facts.endedWithCrLf && seen_) {
    hosts::Fingerprint fingerprint;
    const std::size_t bad =
        platform::UnicodeToAnsiPieces(tidied, "\r\n", [&fingerprint](std::string_view piece) { fingerprint.Feed(piece); });
    if (bad == std::u16string::npos && fingerprint.Value() == *seen_) {
      tidied_ = std::move(tidied);
      return platform::Done{};
    }
  }
  return WriteHosts(HostsPath, std::move(tidied), mode);
}

HostsStatus clsHosts::FormatHostsBytes(platform::WriteMode mode, bool later) {
  hosts::Fingerprint stem;
  ReadFacts facts;
  HostsBytes read = ReadHostsBytes(stem, &facts);
  if (!read) return read.error();
  bool changed = false;
  std::string bytes = hosts::Tidy(std::move(read).value(), &changed);
  bytes += "\r\n";
  // Kept for the first view of the file, and then for the next read.
  spareBytes_ = std::move(bytes);
  tidiedBytes_ = true;
  // A tidy-up that changes nothing writes nothing: the bytes are the file's
  // as they were read.
  if (!changed && facts.endedWithCrLf) return platform::Done{};
  if (later) {
    pending_ = true;
    return platform::Done{};
  }
  return WriteHostsBytes(HostsPath, spareBytes_, mode);
}

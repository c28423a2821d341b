#include "store/clsHosts.h"

#include "platform/codepage.h"
#include "platform/env.h"
#include "platform/hosts_path.h"
#include "platform/utf16.h"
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

}  // namespace

clsHosts::clsHosts(platform::Files& files, platform::NameCache& nameCache, const platform::Environment& environment)
    : files_(files),
      nameCache_(nameCache),
      SystemFolder(platform::SystemFolderOf(environment.Get(u"ComSpec"))),
      HostsPath(platform::HostsFileIn(SystemFolder)) {
  // A rewrite cut short is rolled back before the tidy-up reads the file;
  // where it cannot be, the file is not tidied over it. A file that may not
  // be reached at all is not there to be read.
  const platform::Status recovered = files_.Recover(HostsPath);
  if (recovered) {
    created_ = FormatHosts();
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

HostsStatus clsHosts::ChangeEntry(EntryRule rule, std::u16string_view host, platform::WriteMode mode) {
  HostsText text = ReadHosts();
  if (!text) return text.error();
  std::optional<std::u16string> changed = rule(std::move(text).value(), host);
  if (!changed) return platform::Done{};  // nothing to change: nothing is written
  return WriteHosts(HostsPath, std::move(*changed), mode);
}

HostsStatus clsHosts::SetHostContent(std::u16string HostNewContent, platform::WriteMode mode) {
  return WriteHosts(HostsPath, std::move(HostNewContent), mode);
}

HostsText clsHosts::HostContent() const { return ReadHosts(); }

HostsStatus clsHosts::TidyAgain(platform::WriteMode mode) { return FormatHosts(mode); }

HostsText clsHosts::ReadHosts() const {
  // A piece at a time, decoded as it comes: a large file needs no buffer of
  // its bytes beside its text.
  std::optional<platform::AnsiDecoder> decoder;
  const platform::Status read = files_.ReadPieces(
      HostsPath, [&decoder](std::uint64_t length) { decoder.emplace(static_cast<std::size_t>(length)); },
      [&decoder](std::string_view piece) { decoder->Feed(piece); });
  if (!read) return HostsFailure{HostsFailure::Kind::Read, HostsPath, read.error()};
  std::u16string text = decoder ? decoder->Finish() : std::u16string();
  if (text.size() >= 2 && std::u16string_view(text).substr(text.size() - 2) == kCrLf)
    text.resize(text.size() - 2);
  return text;
}

HostsStatus clsHosts::WriteHosts(const std::u16string& path, std::u16string text, platform::WriteMode mode) {
  // Encoded in the text's own memory: the text is gone once this succeeds.
  const platform::AnsiInPlace ansi = platform::UnicodeToAnsiInPlace(text, "\r\n");
  if (!ansi.ok()) return Unrepresentable(path, text, ansi.bad);
  // Before the first write of the run, the file as it was is kept.
  if (!copiesKept_) {
    const platform::Status kept = files_.KeepCopies(path);
    if (!kept) return HostsFailure{HostsFailure::Kind::Backup, path, kept.error()};
    copiesKept_ = true;
  }
  const platform::Status written = files_.Write(path, ansi.bytes, mode);
  if (!written) return HostsFailure{HostsFailure::Kind::Write, path, written.error()};
  (void)nameCache_.Flush();  // a flush that is not possible changes nothing
  // Read back: a security tool may have changed or blocked the write.
  const platform::Result<bool> holds = files_.Holds(path, ansi.bytes);
  if (!holds) return HostsFailure{HostsFailure::Kind::Changed, path, holds.error()};
  if (!holds.value()) return HostsFailure{HostsFailure::Kind::Changed, path, {}};
  return platform::Done{};
}

HostsStatus clsHosts::FormatHosts(platform::WriteMode mode) {
  HostsText text = ReadHosts();
  if (!text) return text.error();
  return WriteHosts(HostsPath, hosts::Tidy(std::move(text).value()), mode);
}

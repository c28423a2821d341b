#include "store/clsHosts.h"

#include "platform/codepage.h"
#include "platform/env.h"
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
  for (std::size_t i = from; i < at; ++i) {
    const bool pairTail = text[i] >= 0xDC00 && text[i] <= 0xDFFF && i > from && text[i - 1] >= 0xD800 && text[i - 1] <= 0xDBFF;
    f.column += !pairTail;
  }
  const char16_t c = text[at];
  if (c >= 0xD800 && c <= 0xDBFF && at + 1 < text.size() && text[at + 1] >= 0xDC00 && text[at + 1] <= 0xDFFF)
    f.character = 0x10000 + ((char32_t(c) - 0xD800) << 10) + (text[at + 1] - 0xDC00);
  else
    f.character = c;
  return f;
}

}  // namespace

clsHosts::clsHosts(platform::Files& files, platform::NameCache& nameCache)
    : files_(files),
      nameCache_(nameCache),
      SystemFolder(hosts::SystemFolderOf(platform::GetEnv(u"ComSpec"))),
      HostsPath(SystemFolder + std::u16string(hosts::kUnderSystemFolder)) {
  // A rewrite cut short is rolled back before the tidy-up reads the file;
  // where it cannot be, the file is not tidied over it.
  const platform::Status recovered = files_.Recover(HostsPath);
  created_ = recovered ? FormatHosts()
                       : HostsStatus(HostsFailure{HostsFailure::Kind::Write, HostsPath, recovered.error()});
}

HostsStatus clsHosts::AddHost(std::u16string_view strHost) { return ChangeEntry(hosts::WithHostAdded, strHost); }

HostsStatus clsHosts::RemoveHost(std::u16string_view strHost) { return ChangeEntry(hosts::WithHostRemoved, strHost); }

HostsStatus clsHosts::ChangeEntry(EntryRule rule, std::u16string_view host) {
  HostsText text = ReadHosts();
  if (!text) return text.error();
  std::optional<std::u16string> changed = rule(std::move(text).value(), host);
  if (!changed) return platform::Done{};  // nothing to change: nothing is written
  return WriteHosts(HostsPath, std::move(*changed));
}

HostsStatus clsHosts::SetHostContent(std::u16string HostNewContent) {
  return WriteHosts(HostsPath, std::move(HostNewContent));
}

HostsText clsHosts::HostContent() { return ReadHosts(); }

HostsText clsHosts::ReadHosts() {
  std::optional<Written> written = std::move(written_);
  written_.reset();
  platform::Result<std::string> bytes = files_.Read(HostsPath);
  if (!bytes) return HostsFailure{HostsFailure::Kind::Read, HostsPath, bytes.error()};
  if (written && bytes.value() == written->bytes) return std::move(written->text);
  written.reset();
  std::u16string text = platform::AnsiToUnicode(bytes.value());
  if (text.size() >= 2 && std::u16string_view(text).substr(text.size() - 2) == kCrLf)
    text.resize(text.size() - 2);
  return text;
}

HostsStatus clsHosts::WriteHosts(const std::u16string& path, std::u16string text) {
  written_.reset();
  platform::AnsiText ansi = platform::UnicodeToAnsi(text, "\r\n");
  if (!ansi.ok()) return Unrepresentable(path, text, ansi.bad);
  platform::Status written = files_.Write(path, ansi.bytes);
  if (!written) return HostsFailure{HostsFailure::Kind::Write, path, written.error()};
  (void)nameCache_.Flush();  // a flush that is not possible changes nothing
  written_ = Written{std::move(ansi.bytes), std::move(text)};
  return platform::Done{};
}

HostsStatus clsHosts::FormatHosts() {
  HostsText text = ReadHosts();
  if (!text) return text.error();
  return WriteHosts(HostsPath, hosts::Tidy(std::move(text).value()));
}

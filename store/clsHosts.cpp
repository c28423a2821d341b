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

clsHosts::clsHosts(platform::Files& files)
    : files_(files),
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
  const std::optional<std::u16string> changed = rule(std::move(text).value(), host);
  if (!changed) return platform::Done{};  // nothing to change: nothing is written
  return WriteHosts(HostsPath, *changed);
}

HostsStatus clsHosts::SetHostContent(std::u16string_view HostNewContent) {
  return WriteHosts(HostsPath, HostNewContent);
}

HostsText clsHosts::HostContent() const { return ReadHosts(); }

HostsText clsHosts::ReadHosts() const {
  platform::Result<std::string> bytes = files_.Read(HostsPath);
  if (!bytes) return HostsFailure{HostsFailure::Kind::Read, HostsPath, bytes.error()};
  std::u16string text = platform::AnsiToUnicode(bytes.value());
  if (text.size() >= 2 && std::u16string_view(text).substr(text.size() - 2) == kCrLf)
    text.resize(text.size() - 2);
  return text;
}

HostsStatus clsHosts::WriteHosts(const std::u16string& path, std::u16string_view text) const {
  platform::AnsiText ansi = platform::UnicodeToAnsi(text);
  if (!ansi.ok()) return Unrepresentable(path, text, ansi.bad);
  ansi.bytes += "\r\n";
  platform::Status written = files_.Write(path, ansi.bytes);
  if (!written) return HostsFailure{HostsFailure::Kind::Write, path, written.error()};
  return platform::Done{};
}

HostsStatus clsHosts::FormatHosts() {
  HostsText text = ReadHosts();
  if (!text) return text.error();
  return WriteHosts(HostsPath, hosts::Tidy(std::move(text).value()));
}

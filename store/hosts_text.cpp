#include "store/hosts_text.h"

namespace hosts {
namespace {

constexpr std::u16string_view kCrLf = u"\r\n";
constexpr std::u16string_view kLoopback = u"127.0.0.1";

bool EndsWithCrLf(std::u16string_view text) {
  return text.size() >= 2 && text.substr(text.size() - 2) == kCrLf;
}

}  // namespace

std::u16string ReplaceAll(std::u16string_view text, std::u16string_view from, std::u16string_view to) {
  std::u16string out;
  if (from.empty()) return std::u16string(text);
  out.reserve(text.size());
  std::size_t pos = 0;
  for (std::size_t hit; (hit = text.find(from, pos)) != std::u16string_view::npos; pos = hit + from.size()) {
    out.append(text, pos, hit - pos);
    out.append(to);
  }
  out.append(text, pos);
  return out;
}

std::u16string SystemFolderOf(std::u16string_view comspec) {
  const auto slash = comspec.rfind(u'\\');
  return slash == std::u16string_view::npos ? std::u16string() : std::u16string(comspec.substr(0, slash + 1));
}

std::u16string HostsPathOf(std::u16string_view comspec) {
  return SystemFolderOf(comspec) + u"drivers\\etc\\hosts";
}

std::u16string Tidy(std::u16string_view text) {
  std::u16string t = ReplaceAll(text, u"     ", u"\t");
  t = ReplaceAll(t, u"    ", u"\t");
  t = ReplaceAll(t, u"127.0.0.1 ", u"127.0.0.1\t");
  t = ReplaceAll(t, u"\t\t", u"\t");
  if (t.find(u"127.0.0.1\tlocalhost #") == std::u16string::npos)
    t = ReplaceAll(t, u"127.0.0.1\tlocalhost", u"127.0.0.1\tlocalhost #");
  return t;
}

std::u16string BlockEntry(std::u16string_view host) {
  std::u16string e(kLoopback);
  e += u'\t';
  e += host;
  e += u" #";
  return e;
}

std::optional<std::u16string> WithHostAdded(std::u16string_view text, std::u16string_view host) {
  const std::u16string entry = BlockEntry(host);
  if (text.find(entry) != std::u16string_view::npos) return std::nullopt;
  std::u16string t;
  t.reserve(text.size() + 2 + entry.size());
  t += text;
  if (!EndsWithCrLf(t)) t += kCrLf;
  t += entry;
  return t;
}

std::optional<std::u16string> WithHostRemoved(std::u16string_view text, std::u16string_view host) {
  const std::u16string entry = BlockEntry(host);
  if (text.find(entry) == std::u16string_view::npos) return std::nullopt;
  std::u16string t(text);
  if (!EndsWithCrLf(t)) t += kCrLf;
  return ReplaceAll(t, entry + std::u16string(kCrLf), u"");
}

}  // namespace hosts

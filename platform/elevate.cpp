// The hand-over argument and start-up, shared by both systems.
#include <random>
#include <string>
#include <vector>

#include "platform/elevate.h"
#include "platform/elevate_detail.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "platform/utf8.h"

namespace platform {
namespace {

constexpr char kDigits[] = "0123456789abcdef";
constexpr std::size_t kSignalDigits = 32;

std::string Hex(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

int DigitValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;  // upper case is not the form either
}

bool AllDigits(std::string_view s) {
  for (const char c : s)
    if (DigitValue(c) < 0) return false;
  return true;
}

// The text whose UTF-8 bytes `hex` spells; nothing when it is not that form
// or the text holds a NUL, which neither a path nor a variable can.
bool FromHex(std::string_view hex, std::u16string& text) {
  if (hex.size() % 2 != 0 || !AllDigits(hex)) return false;
  std::string bytes(hex.size() / 2, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<char>(DigitValue(hex[2 * i]) << 4 | DigitValue(hex[2 * i + 1]));
  if (bytes.find('\0') != std::string::npos) return false;
  text = FromUtf8(bytes);
  return true;
}

}  // namespace

namespace detail {

Error Refused(Launch launch) { return InLaunch(SystemErrorFor(OwnError::InvalidData), std::move(launch)); }

std::string NewSignal() {
  std::random_device random;
  std::string signal;
  while (signal.size() < kSignalDigits) {
    const unsigned value = random();
    for (int shift = 0; shift < 32 && signal.size() < kSignalDigits; shift += 4) signal += kDigits[(value >> shift) & 15];
  }
  return signal;
}

}  // namespace detail

std::string HandOverArgument(const HandOver& handOver) {
  return std::string(kHandOverOption) + handOver.signal + "." + Hex(ToUtf8(handOver.comspec)) + "." +
         Hex(ToUtf8(handOver.folder)) + "." + HandOverHostsFile(handOver);
}

Result<HandOver> ParseHandOver(std::string_view argument) {
  const auto malformed = [whole = std::string(argument)](Launch::Part part) {
    return detail::Refused({.kind = Launch::Kind::HandOverForm, .part = part, .subject = whole});
  };
  if (argument.substr(0, kHandOverOption.size()) != kHandOverOption) return malformed(Launch::Part::Option);
  argument.remove_prefix(kHandOverOption.size());
  // The hosts file comes last and may hold dots; the fields before it cannot.
  const auto first = argument.find('.');
  const auto second = first == std::string_view::npos ? first : argument.find('.', first + 1);
  const auto third = second == std::string_view::npos ? second : argument.find('.', second + 1);
  if (third == std::string_view::npos) return malformed(Launch::Part::Fields);
  HandOver handOver;
  handOver.signal = std::string(argument.substr(0, first));
  if (handOver.signal.size() != kSignalDigits || !AllDigits(handOver.signal)) return malformed(Launch::Part::Signal);
  if (!FromHex(argument.substr(first + 1, second - first - 1), handOver.comspec)) return malformed(Launch::Part::ComSpec);
  if (!FromHex(argument.substr(second + 1, third - second - 1), handOver.folder) || handOver.folder.empty())
    return malformed(Launch::Part::Folder);
  // What the administrator was shown is what is opened.
  const std::string_view shown = argument.substr(third + 1);
  if (std::string hosts = HandOverHostsFile(handOver); shown != hosts)
    return detail::Refused(
        {.kind = Launch::Kind::HandOverHostsFile, .subject = std::string(shown), .leadsTo = std::move(hosts)});
  return handOver;
}

Status TakeHandOver(int argc, const char* const argv[]) {
  // Nothing on the command line but the hand-over: no toolkit option, nor
  // anything else, reaches the program.
  const char* found = nullptr;
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument(argv[i]);
    if (argument.substr(0, kHandOverOption.size()) != kHandOverOption)
      return detail::Refused({.kind = Launch::Kind::NotAnArgument, .subject = std::string(argument)});
    if (found) return detail::Refused({.kind = Launch::Kind::HandOverTwice, .subject = std::string(argument)});
    found = argv[i];
  }
  if (!found) return Done{};
  Result<HandOver> handOver = ParseHandOver(found);
  if (!handOver) return handOver.error();
  if (Status checked = detail::CheckHandOver(handOver.value()); !checked) return checked;
  if (Status applied = detail::ApplyHandOver(handOver.value()); !applied) return applied;
  RequireSecurePaths();  // started by another instance: the hosts file only through a secure path
  return Done{};
}

Status StartUp(int argc, const char* const argv[]) {
  if (detail::OtherThreadsRun()) return detail::Refused({.kind = Launch::Kind::OtherThreads});
  if (Status confined = detail::ConfineEnvironment(); !confined) return confined;
  const std::vector<std::string> arguments = detail::CommandLine(argc, argv);
  std::vector<const char*> pointers;
  for (const std::string& a : arguments) pointers.push_back(a.c_str());
  pointers.push_back(nullptr);
  return TakeHandOver(static_cast<int>(arguments.size()), pointers.data());
}

}  // namespace platform

// The tidy-up at creation, part of the hosts store (store/clsHosts.h):
// read, tidied and written at once. store/start_up.cpp has the window's
// start, which shows the file as it is tidied.
#include "store/clsHosts.h"

#include <optional>

#include "text/codepage.h"
#include "platform/env.h"
#include "platform/hosts_path.h"
#include "store/clsHosts_steps.h"
#include "store/file_sources.h"

using store_steps::Release;
using store_steps::Retried;

clsHosts::clsHosts(platform::Files& files, platform::NameCache& nameCache, const platform::Environment& environment)
    : clsHosts(files, nameCache, environment, Untidied{}) {
  if (created_) created_ = FormatHosts(platform::WriteMode::Normal);
}

clsHosts::clsHosts(platform::Files& files, platform::NameCache& nameCache, const platform::Environment& environment,
                   Untidied)
    : files_(files),
      nameCache_(nameCache),
      SystemFolder(platform::SystemFolderOf(environment.Get(u"ComSpec"))),
      HostsPath(platform::HostsFileIn(SystemFolder)) {
  // A rewrite cut short is rolled back before the tidy-up reads the file;
  // where it cannot be, the file is not tidied over it. A file that may not
  // be reached at all is not there to be read.
  const platform::Status recovered = files_.Recover(HostsPath);
  if (recovered) return;
  const bool unreachable = recovered.error().refusal.kind == platform::Refusal::Kind::UnsafePath;
  created_ = HostsFailure{unreachable ? HostsFailure::Kind::Read : HostsFailure::Kind::Write, HostsPath,
                          recovered.error()};
}

clsHosts::~clsHosts() = default;

HostsStatus clsHosts::ScanTidy(hosts::TidyScan& scan, const std::function<void(std::uint64_t)>& length) {
  sight_.reset();
  index_.reset();
  Release(spare_);  // one text's memory at a time
  std::optional<hosts::EntryIndex> index;
  if (Indexed()) index.emplace();
  platform::FileSeen seen;
  const platform::Status read = files_.ReadPieces(
      HostsPath, [&](std::uint64_t n) { if (length) length(n); },
      [&](std::string_view piece) {
        scan.Feed(piece);
        if (index) index->Feed(piece);
      },
      &seen);
  if (!read) return HostsFailure{HostsFailure::Kind::Read, HostsPath, read.error()};
  index_ = std::move(index);
  scan.Finish();
  seenOwn_ = true;
  sight_ = seen;
  return platform::Done{};
}

HostsStatus clsHosts::FormatHosts(platform::WriteMode mode, std::optional<std::u16string>* unchanged) {
  if (platform::AnsiBytesStandForText()) return Retried(kTries, [&] { return FormatBytesOnce(mode); });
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
    // the text encoded a piece at a time and kept where asked for: the
    // window shows it next.
    if (!changed && facts.endedWithCrLf) {
      platform::Fingerprint fingerprint;
      const std::size_t bad = platform::UnicodeToAnsiPieces(
          tidied, "\r\n", [&fingerprint](std::string_view piece) { fingerprint.Feed(piece); });
      if (bad == std::u16string::npos && fingerprint.Value() == seen.fingerprint) {
        if (unchanged) *unchanged = std::move(tidied);
        return platform::Done{};
      }
    }
    return WriteHosts(std::move(tidied), mode, &seen);
  });
}

HostsStatus clsHosts::FormatBytesOnce(platform::WriteMode mode) {
  hosts::TidyScan scan = hosts::TidyScan::CheckOnly();
  const HostsStatus read = ScanTidy(scan, nullptr);
  if (!read) return read;
  // A tidy-up that changes nothing writes nothing.
  if (!scan.Changed()) return platform::Done{};
  const platform::FileSeen seen = *sight_;
  return WriteTidy(seen, scan.MarkerDue(), mode);
}

HostsStatus clsHosts::WriteTidy(const platform::FileSeen& seen, bool marker, platform::WriteMode mode) {
  return WriteSource(hosts::TidiedFile(files_, HostsPath, seen, marker), mode, &seen, true);
}

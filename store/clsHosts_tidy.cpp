// The tidy-up at start, part of the hosts store (store/clsHosts.h): read
// and tidied as the view shows the file, the write looked ahead to beside
// it for a large file, or read, tidied and written at once.
#include "store/clsHosts.h"

#include <exception>
#include <optional>

#include "text/codepage.h"
#include "platform/env.h"
#include "platform/hosts_path.h"
#include "threads/beside.h"
#include "store/clsHosts_steps.h"
#include "store/file_sources.h"

using store_steps::Release;
using store_steps::Retried;

namespace {

// From this length on, the tidy-up at start looks ahead (ShowTidied): below
// it, the view takes the file in a moment anyway.
constexpr std::uint64_t kAheadFrom = std::uint64_t(4) << 20;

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
  std::optional<hosts::EntryIndex> index;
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
    hosts::TidyScan scan = hosts::TidyScan::CheckOnly();
    a.read = files_.ReadPieces(
        HostsPath, [](std::uint64_t) {}, [&](std::string_view piece) { scan.Feed(piece); }, &a.seen);
    if (!a.read) return;
    scan.Finish();
    if (!scan.Changed()) return;
    a.tried = true;
    a.written = PutSource(hosts::TidiedFile(files_, HostsPath, a.seen, scan.MarkerDue()), platform::WriteMode::Normal,
                          &a.seen, keep, a.kept, a.made, a.back, &a.index);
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
  index_.reset();
  if (a->written) {
    seenOwn_ = true;
    sight_ = a->back;
    index_ = std::move(a->index);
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

HostsStatus clsHosts::TidyAgain(platform::WriteMode mode) {
  DropTidied();
  return FormatHosts(mode);
}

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

// The store's start as the window has it (store/start_up.h): read and
// tidied as the view shows the file, the write looked ahead to beside it
// for a large file.
#include "store/start_up.h"

#include <exception>
#include <optional>

#include "text/codepage.h"
#include "threads/beside.h"
#include "store/file_sources.h"

namespace {

// From this length on, the tidy-up at start looks ahead (ShowTidied): below
// it, the view takes the file in a moment anyway.
constexpr std::uint64_t kAheadFrom = std::uint64_t(4) << 20;

bool SameFile(const platform::FileSeen& a, const platform::FileSeen& b) {
  return a.stamp.SameAs(b.stamp) && a.fingerprint == b.fingerprint;
}

}  // namespace

HostsStartUp::HostsStartUp(platform::Files& files, platform::NameCache& nameCache,
                           const platform::Environment& environment)
    : owned_(new clsHosts(files, nameCache, environment, clsHosts::Untidied{})), store_(*owned_) {
  clsHosts& s = store_;
  if (!s.created_) return;  // the rewrite cut short could not be rolled back
  if (platform::AnsiBytesStandForText()) {
    tidyWaits_ = true;  // for ShowTidied
    return;
  }
  s.created_ = s.FormatHosts(platform::WriteMode::Normal, &tidied_);
  if (tidied_) tidiedFrom_ = s.sight_;
}

std::optional<std::u16string> HostsStartUp::TidiedText() {
  std::optional<std::u16string> text = std::move(tidied_);
  tidied_.reset();
  const std::optional<platform::FileSeen>& now = store_.sight_;
  if (!text || !tidiedFrom_ || !now || !SameFile(*now, *tidiedFrom_)) return std::nullopt;
  return text;
}

// The look ahead: what it saw of the file, and what it did. Written on its
// own thread, read once that has ended.
struct HostsStartUp::Ahead {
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

HostsStartUp::~HostsStartUp() {
  if (ahead_) ahead_->thread.reset();  // waits for it; what it threw is dropped
}

HostsStatus HostsStartUp::ShowTidied(const std::function<void(std::uint64_t)>& length,
                                     const std::function<void(std::string_view)>& shown) {
  clsHosts& s = store_;
  tidyWaits_ = false;
  hosts::TidyScan scan(shown);
  HostsStatus read{platform::Done{}};
  try {
    read = s.ScanTidy(scan, [&](std::uint64_t n) {
      if (n >= kAheadFrom && !ahead_) StartAhead();
      if (length) length(n);
    });
  } catch (...) {
    FinishAhead();
    throw;
  }
  if (!read) {
    FinishAhead();
    s.created_ = read;
    return read;
  }
  markerDue_ = scan.MarkerDue();
  // A tidy-up that changes nothing writes nothing.
  if (scan.Changed()) pending_ = *s.sight_;
  return platform::Done{};
}

void HostsStartUp::StartAhead() {
  auto ahead = std::make_unique<Ahead>();
  Ahead& a = *ahead;
  clsHosts& s = store_;
  const bool keep = !s.copiesKept_;
  // Nothing of the store's own but the files is touched there. Where no
  // thread is to be had, the tidy-up goes on as the first read sees it.
  a.thread.emplace([&s, &a, keep] {
    hosts::TidyScan scan = hosts::TidyScan::CheckOnly();
    a.read = s.files_.ReadPieces(
        s.HostsPath, [](std::uint64_t) {}, [&](std::string_view piece) { scan.Feed(piece); }, &a.seen);
    if (!a.read) return;
    scan.Finish();
    if (!scan.Changed()) return;
    a.tried = true;
    a.written = s.WriteAndReadBack(hosts::TidiedFile(s.files_, s.HostsPath, a.seen, scan.MarkerDue()),
                                   platform::WriteMode::Normal, &a.seen, keep, a.kept, a.made, a.back, &a.index);
  });
  if (!a.thread->Started()) return;
  ahead_ = std::move(ahead);
}

void HostsStartUp::FinishAhead() {
  if (!ahead_) return;
  const std::unique_ptr<Ahead> a = std::move(ahead_);
  a->failed = a->thread->Join();
  clsHosts& s = store_;
  if (a->kept) s.copiesKept_ = true;
  if (a->failed) std::rethrow_exception(a->failed);
  if (!a->tried) return;  // nothing due, or no second read: as the first read saw it
  // What the read that filled the view saw, where it read the file whole.
  const std::optional<platform::FileSeen> shown = s.sight_;
  pending_.reset();
  s.sight_.reset();
  s.index_.reset();
  if (a->written) {
    s.seenOwn_ = true;
    s.sight_ = a->back;
    s.index_ = std::move(a->index);
  }
  const bool same = shown && SameFile(*shown, a->seen);
  s.created_ = same ? a->written
                    : HostsStatus(HostsFailure{HostsFailure::Kind::Write, s.HostsPath,
                                               platform::OvertakenError(s.HostsPath)});
}

void HostsStartUp::WriteTidied() {
  FinishAhead();  // where it tried the write, nothing waits any more
  if (!pending_) return;
  const platform::FileSeen seen = *pending_;
  pending_.reset();
  // Written later, it is not tried again: the view shows what it read
  // meanwhile.
  clsHosts& s = store_;
  s.created_ = s.WriteTidy(seen, markerDue_, platform::WriteMode::Normal);
}

void HostsStartUp::AbandonTidied() {
  FinishAhead();
  pending_.reset();
}

HostsStatus HostsStartUp::TidyAgain(clsHosts& store, platform::WriteMode mode) { return store.FormatHosts(mode); }

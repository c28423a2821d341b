// The hosts store's start, as the window has it: the store made, and its
// tidy-up read as the view shows the file and written while the view takes
// the last of it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "store/clsHosts.h"

class HostsStartUp {
 public:
  // Makes the store (clsHosts), which finds the file and rolls back a
  // rewrite cut short. Where the file's bytes stand for its text
  // (platform::AnsiBytesStandForText) the tidy-up works on the bytes as
  // they come, holding none of the file, and waits (TidyWaits), so that a
  // view can show the tidied file as it is read (ShowTidied) and while it is
  // written (WriteTidied): the store's Creation() then tells how those went,
  // and nothing else of the store may be called before. Otherwise it tidies
  // at once, as the store's own creation does.
  explicit HostsStartUp(platform::Files& files = platform::SystemFiles(),
                        platform::NameCache& nameCache = platform::SystemNameCache(),
                        const platform::Environment& environment = platform::SystemEnvironment());
  ~HostsStartUp();
  HostsStartUp(const HostsStartUp&) = delete;
  HostsStartUp& operator=(const HostsStartUp&) = delete;

  // The store, with what the start-up saw of the file in it. Handed on, it
  // stays the one the start-up works on: it must outlive the start-up, or
  // be gone only once WriteTidied or AbandonTidied has run where the
  // tidy-up waited.
  clsHosts& Store() { return store_; }
  std::unique_ptr<clsHosts> TakeStore() { return std::move(owned_); }

  // The text the tidy-up read, where it had nothing to write: the file's
  // text as HostContent would read it then. Once, and only while the store
  // has seen nothing else of the file since.
  std::optional<std::u16string> TidiedText();

  // Where the tidy-up waits (TidyWaits): reads the file a piece at a time,
  // handing `length` its length first and then `shown` what the tidy-up
  // leaves it holding, less its last line end (as HostContent would read it
  // then), a piece at a time, each valid during the call only; but where
  // the marker is due (MarkerDue), without it. A Read failure (also the
  // store's Creation()) where the file cannot be read. The two callbacks may
  // run on any thread; nothing else of the store may be called meanwhile.
  bool TidyWaits() const { return tidyWaits_; }
  HostsStatus ShowTidied(const std::function<void(std::uint64_t)>& length,
                         const std::function<void(std::string_view)>& shown);
  // Whether what ShowTidied handed out lacks the marker that the tidy-up
  // gives the localhost lines (hosts::MarkerPlaces tells where it goes).
  bool MarkerDue() const { return markerDue_; }
  // Whether the tidy-up must write what it showed, and the write: the file
  // read again and tidied as it is written, over the file as ShowTidied
  // saw it; sets the store's Creation(). For a large file ShowTidied reads
  // it a second time beside the first, the tidy-up alone, and starts the
  // write as soon as that read tells that one is due, while the first still
  // hands on what it shows; WriteTidied then waits for it. Where the two
  // reads did not see the same file, the tidy-up was overtaken by another
  // program's change.
  bool TidyPending() const { return pending_.has_value(); }
  void WriteTidied();
  // In its place, where the view could not take what ShowTidied handed it:
  // nothing more is written (a write that the look ahead started ends
  // first, and sets the store's Creation()).
  void AbandonTidied();

  // The tidy-up again, where its write at creation failed.
  static HostsStatus TidyAgain(clsHosts& store, platform::WriteMode mode);

 private:
  // The look ahead at a large file's tidy-up (ShowTidied): started once the
  // file's length is known; Finish waits for it and hands the store what it
  // did.
  struct Ahead;
  void StartAhead();
  void FinishAhead();

  std::unique_ptr<clsHosts> owned_;
  clsHosts& store_;
  // What the tidy-up read, where it had nothing to write, and what the
  // store saw of the file then.
  std::optional<std::u16string> tidied_;
  std::optional<platform::FileSeen> tidiedFrom_;
  bool tidyWaits_ = false;
  bool markerDue_ = false;
  // What the tidy-up read, where its write waits for WriteTidied().
  std::optional<platform::FileSeen> pending_;
  std::unique_ptr<Ahead> ahead_;  // last: gone first, waiting for the work
};

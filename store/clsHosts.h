// The hosts store: the only code that touches the hosts file. It finds the
// file through ComSpec, reads it whole and writes it whole, opening and
// closing it within every call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.h"
#include "platform/file.h"
#include "text/fingerprint.h"
#include "platform/name_cache.h"
#include "platform/result.h"
#include "store/entry_index.h"
#include "store/hosts_text.h"

// Why a store operation did not complete. Nothing is written when it fails,
// and a failed write leaves the file with its old content.
struct HostsFailure {
  enum class Kind {
    Read,             // the file could not be read
    Write,            // the file could not be written
    Unrepresentable,  // a character has no form in the ANSI code page
    Backup,           // the file as it was could not be kept before the first write: not written
    Changed,          // written, but read back it holds something else (or cannot be read)
  };
  Kind kind = Kind::Read;
  std::u16string path;
  platform::Error error;  // Read, Write, Backup, Changed: the system's reason, where it gave one
  // Unrepresentable: where the first such character stands, counted from 1.
  std::size_t line = 0;
  std::size_t column = 0;
  char32_t character = 0;
  // How many times the command read the file and tried to write it.
  int tries = 1;
};

using HostsText = platform::Result<std::u16string, HostsFailure>;
using HostsStatus = platform::Result<platform::Done, HostsFailure>;


class clsHosts {
 public:
  // Finds the hosts file through ComSpec in `environment` and tidies it
  // once, reading it and rewriting it where that changes its bytes;
  // Creation() tells how that went: a Read failure where the file cannot be
  // read or may not be reached (platform::Refusal::UnsafePath). After every
  // write that succeeds, the system's name cache is flushed, so that the
  // next lookup reads the file. Where the file's bytes stand for its text
  // (platform::AnsiBytesStandForText) the tidy-up works on the bytes as
  // they come, holding none of the file. HostsStartUp (store/start_up.h)
  // makes the store with the tidy-up shown as it goes instead.
  explicit clsHosts(platform::Files& files = platform::SystemFiles(),
                    platform::NameCache& nameCache = platform::SystemNameCache(),
                    const platform::Environment& environment = platform::SystemEnvironment());
  ~clsHosts();
  clsHosts(const clsHosts&) = delete;
  clsHosts& operator=(const clsHosts&) = delete;

  // Each write can be asked to go ahead where the file is marked read-only
  // (platform::WriteMode::EvenIfReadOnly). Before the first write of a run
  // the file as it was is kept (platform::KeepCopies); after every write it
  // is read back and compared with what was written.
  //
  // A write goes ahead only while the file is still the one its command
  // read (platform::WriteWholeFile). AddHost, RemoveHost and the tidy-up,
  // whose rules give the same result when applied again, read the file
  // again and apply their rule again where another program changed it
  // meanwhile, up to kTries times in all; the failure then (as for a write
  // of a whole text, which is not tried again: the file it would replace is
  // not the one the text was made from) is a Write whose error's refusal is
  // platform::Refusal::Kind::Overtaken.
  HostsStatus AddHost(std::u16string_view strHost, platform::WriteMode mode = platform::WriteMode::Normal);
  HostsStatus RemoveHost(std::u16string_view strHost, platform::WriteMode mode = platform::WriteMode::Normal);
  static constexpr int kTries = 5;
  // A whole text, over the file as the store last saw it (read, or written
  // and read back), or over whatever the file holds where the store has not
  // seen it whole since its last failure.
  HostsStatus SetHostContent(std::u16string HostNewContent, platform::WriteMode mode = platform::WriteMode::Normal);
  // The same for a text at hand as UTF-8 (as platform::ToUtf8 makes it),
  // made into the file's bytes a piece at a time as they are written,
  // without the text and without a buffer of the bytes, where it can be.
  // With `shownFrom` (what FileSeen() told as a view was filled from the
  // file) it is written only where the file still holds that: the look runs
  // beside the write where the copies of the file as it was are kept
  // already, else beside the look through the text for characters without a
  // form in the code page. Where the file does not, nothing is written: the
  // failure is the look's Read failure, or else a Write overtaken, and
  // `notAsShown` tells what the look found. A write without `shownFrom`
  // that follows goes over the file as that look saw it.
  struct Utf8Text {
    std::string_view utf8;
    const platform::FileSeen* shownFrom = nullptr;
    std::optional<platform::Result<bool, HostsFailure>>* notAsShown = nullptr;
  };
  HostsStatus SetHostContent(const Utf8Text& text, platform::WriteMode mode = platform::WriteMode::Normal);
  HostsText HostContent();
  // Takes back a text the store handed out, once done with, so that the next
  // read reuses its memory: a large file's text then needs no fresh memory
  // at every command.
  void ReuseMemoryOf(std::u16string text);

  const HostsStatus& Creation() const { return created_; }

  // The file the store reads and writes.
  const std::u16string& Path() const { return HostsPath; }
  // What the store saw of the file when it last read it, or last wrote it
  // and read it back, whatever text its bytes came from; nothing after a
  // failure. For telling later whether another program has changed the file
  // since (Utf8Text::shownFrom).
  const std::optional<platform::FileSeen>& FileSeen() const { return sight_; }

  // What the last AddHost or RemoveHost did, set by each: where it succeeded
  // on the very text that the store had read from the file before (or
  // written to it and read back), the file holding that text still when the
  // command read it, a view that shows that text can make the same change
  // to it instead of reading the file again. Nothing otherwise, and nothing
  // after SetHostContent.
  // Its splices are placed from the text's end (none where the command had
  // nothing to change).
  const std::optional<hosts::EndEdit>& LastEdit() const { return lastEdit_; }

 private:
  friend class HostsStartUp;  // the window's start, which shows the tidy-up as it goes
  friend class WriteAllSteps;  // for tests of each step
  // The steps of SetHostContent of a Utf8Text. In two, so that what must
  // come first (a look at the file) can run while the text is looked
  // through: PrepareHostContentUtf8
  // checks that every character has a form in the code page (an
  // Unrepresentable failure where one has not), changing nothing else, and
  // WritePrepared writes that same text, handed to it again, as often as
  // asked, until it succeeds or another call comes. StillHolds may run on
  // another thread meanwhile.
  HostsStatus PrepareHostContentUtf8(std::string_view utf8);
  HostsStatus WritePrepared(std::string_view utf8, platform::WriteMode mode = platform::WriteMode::Normal);
  // The same at once, for a text that a view filled from the file as `shown`
  // saw it, where the copies of the file as it was are kept already: the
  // look at whether the file still holds what `shown` saw (StillHolds) runs
  // beside the write, and the new file takes the old one's place only where
  // it does, over the file as the look saw it. What the write came to; a
  // WritePrepared after a failure goes over the same file. Nothing, and
  // nothing written, where the two steps must follow instead: the file was
  // changed or could not be read, a character has no form in the code page,
  // or the copies are still to be kept.
  std::optional<HostsStatus> WriteIfStillAsShown(std::string_view utf8, const platform::FileSeen& shown);
  // Whether the file still holds the bytes that `seen` saw: where its times
  // tell every change since, the file's times say so; else it is read afresh
  // a piece at a time. A Read failure where it cannot be read.
  platform::Result<bool, HostsFailure> StillHolds(const platform::FileSeen& seen);

  // Finds the file and rolls back a rewrite cut short, leaving the tidy-up
  // to the caller; Creation() is a failure where the rollback failed.
  struct Untidied {};
  clsHosts(platform::Files& files, platform::NameCache& nameCache, const platform::Environment& environment,
           Untidied);
  struct ReadFacts {
    bool endedWithCrLf = false;
  };
  // Reads the file, and notes what it saw of it.
  HostsText ReadHosts(ReadFacts* facts = nullptr);
  // StillHolds without a note of what it saw: that goes to `now`, where the
  // file could be looked at. Safe to call beside a write.
  platform::Result<bool, HostsFailure> LookAt(const platform::FileSeen& seen,
                                              std::optional<platform::FileSeen>& now) const;
  // Reads the file a piece at a time through the tidy-up, and notes what it
  // saw of it.
  HostsStatus ScanTidy(hosts::TidyScan& scan, const std::function<void(std::uint64_t)>& length);
  // Encodes the text, in its own memory, and writes it over the file that
  // `expected` saw.
  HostsStatus WriteHosts(std::u16string text, platform::WriteMode mode, const platform::FileSeen* expected);
  // Writes the file's new bytes, line end included, over the file that
  // `expected` saw, and reads them back; notes what it saw of the file then.
  // Writes an edit that only adds bytes at the file's end as an append, over
  // the file as `seen` (whose bytes index_ holds, its text `text` bytes
  // long); nothing where the edit is not one, or the file has changed since:
  // the whole file is written instead.
  std::optional<HostsStatus> AppendEdit(const platform::FileSeen& seen, std::size_t text, const hosts::TextEdit& edit);
  // The same for the bytes `added`, over the file as `seen`, whose bytes are
  // fingerprinted in `before` and end with bytes of length and fingerprint
  // `last` (as many as platform::kLastBytesChecked): only those are read
  // back.
  std::optional<HostsStatus> AppendBytes(const platform::FileSeen& seen, const platform::Fingerprint& before,
                                         const platform::Written& last, std::string_view added);
  // A block from what index_ holds of the file as the store last saw it,
  // without reading the file: where the entry surely is not there yet, it
  // goes on at the end. Nothing where the file must be read to tell.
  std::optional<HostsStatus> AddFromIndex(std::u16string_view host, bool same);
  // Whether an index is kept: where the file's bytes stand for its text.
  static bool Indexed();
  // WriteHosts over the file as `seen`, as an append where the new bytes
  // begin with the file's own.
  HostsStatus WriteHostsOver(std::u16string text, platform::WriteMode mode, const platform::FileSeen& seen);
  // With `index` (where Indexed()), the bytes written are noted in index_
  // as they go, for the next block: so for a block's write and the
  // tidy-up's, which run beside other work. An unblock and a whole text are
  // written without, at their floor's pace: the next block reads the file.
  HostsStatus WriteSource(const platform::Source& source, platform::WriteMode mode,
                          const platform::FileSeen* expected, bool index = false);
  // The same without noting anything: the copies kept first where `keep`
  // says so; `kept` tells whether they were, `made` what was written,
  // `back` what the read back saw and `index`, where given and Indexed(),
  // what index the bytes made.
  HostsStatus WriteAndReadBack(const platform::Source& source, platform::WriteMode mode, const platform::FileSeen* expected,
                               bool keep, bool& kept, platform::Written& made, platform::FileSeen& back,
                               std::optional<hosts::EntryIndex>* index);
  // The tidy-up: read, tidied and written where that changes the bytes.
  // Where it worked on the text and had nothing to write, the text goes to
  // `unchanged`, where given.
  HostsStatus FormatHosts(platform::WriteMode mode, std::optional<std::u16string>* unchanged = nullptr);
  HostsStatus FormatBytesOnce(platform::WriteMode mode);
  void DropPrepared();
  // What the last command left for the next, which a command that changes
  // the file or writes a whole text no longer needs: the last edit, a
  // prepared text.
  void ForgetLastCommand();
  // The tidy-up's write over the file as `seen` saw it, the file read again
  // and tidied as it is written.
  HostsStatus WriteTidy(const platform::FileSeen& seen, bool marker, platform::WriteMode mode);
  // Reads the file, applies an entry rule for the host and writes the result,
  // if the rule changed anything: over the text, or, where they stand for
  // it, over the file's bytes as they come, which spares decoding and
  // encoding the whole file and holding any of it. `before`: the
  // fingerprint of what the store last saw, as the command began.
  using EntryRule = std::optional<std::u16string> (*)(std::u16string, std::u16string_view, hosts::TextEdit*);
  HostsStatus ChangeEntry(EntryRule rule, std::u16string_view host, platform::WriteMode mode);
  HostsStatus ChangeEntryOnText(EntryRule rule, std::u16string_view host, platform::WriteMode mode,
                                std::optional<std::uint64_t> before);
  HostsStatus ChangeEntryOnBytes(bool add, std::u16string_view host, platform::WriteMode mode,
                                 std::optional<std::uint64_t> before);
  static bool BytesServe(std::u16string_view host);
  // The fingerprint of the bytes the store last saw in the file (sight_).
  std::optional<std::uint64_t> SeenFingerprint() const {
    return sight_ ? std::optional<std::uint64_t>(sight_->fingerprint) : std::nullopt;
  }

  platform::Files& files_;
  platform::NameCache& nameCache_;
  std::u16string SystemFolder;
  std::u16string HostsPath;
  HostsStatus created_{platform::Done{}};
  bool copiesKept_ = false;
  // What the store last saw of the file, read or written and read back,
  // whatever text it holds; nothing after a failure.
  std::optional<platform::FileSeen> sight_;
  // What a block needs to know of the bytes it saw, where it read them
  // whole or wrote them (EntryIndex::Of tells).
  std::optional<hosts::EntryIndex> index_;
  // Whether the bytes it saw are of a text the store read or made itself:
  // not after writing a text that came from elsewhere, which need not read
  // back as itself (bytes the code page gives another character for).
  bool seenOwn_ = false;
  // What StillHolds saw of the file, for the write that follows it: the
  // write goes over that file, or, where it could not be read (gone), over
  // whatever is there then, as the question before it told.
  bool looked_ = false;
  std::optional<platform::FileSeen> checked_;
  // Memory for the next read of the text.
  std::u16string spare_;
  bool prepared_ = false;  // a text for WritePrepared, checked
  std::optional<std::string> preparedBytes_;  // its bytes, where they are not made from UTF-8
  std::optional<hosts::EndEdit> lastEdit_;
};

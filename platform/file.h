// Whole-file access. Paths are Windows paths on every system: a backslash
// separates folders, so drivers\etc\hosts names drivers/etc/hosts on POSIX.
// Written once in platform/files/, over the primitives of file_system.h.
//
// Only a regular file is read or written: a device, a named pipe or a socket
// (or a link that ends at one) is refused with the reason and left as it is,
// and is never opened in a way that could wait.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "platform/result.h"

namespace platform {

// Secure paths. The helper that writes with administrator rights for the
// window (platform/elevation/helper_service.h), and on POSIX any window with
// root's rights (ConfineAdministratorWindow, platform/administrator.h),
// obeys the administrator alone: it reaches a file only where the file,
// every link on the way to it and every folder above each of them, from the
// root down, belong to an administrator
// (root; Administrators, SYSTEM or TrustedInstaller) and no other account may
// change them. Elsewhere every call below refuses (Refusal::UnsafePath,
// naming what is in the way and why) and changes nothing. A sticky folder
// that others may write passes on POSIX above an entry of root's, which no
// one else can take away or rename, but not as the folder that holds the
// file. Off by default: a window without administrator rights goes where it
// is pointed. Set once at start-up, before any other thread runs.
void RequireSecurePaths(bool required = true);
bool SecurePathsRequired();

// The largest file that is read: 2 GiB. A larger one is refused whole
// (Refusal::TooLarge) before a byte of it is read, rather than held in
// memory: no hosts file comes near it, and the window could not show it.
inline constexpr std::uint64_t kLargestFile = std::uint64_t(2) << 30;

// A file as a read found it: which file it was (its volume and its number
// there), how long, and when it last changed, as the system tells when the
// read opened it.
struct FileStamp {
  std::uint64_t volume = 0, number = 0, length = 0;
  std::int64_t modified = 0, changed = 0;  // in the system's own units
  // Whether its times tell every later change: it had last changed before
  // the latest step of the clock that the system dates changes by, so that
  // any change since bears a later time. Otherwise a change made in the same
  // step would leave every field as it is, and only the content can tell.
  bool timesTell = false;
  // The same file, as long, changed last at the same times.
  bool SameAs(const FileStamp& o) const {
    return volume == o.volume && number == o.number && length == o.length && modified == o.modified &&
           changed == o.changed;
  }
};

// What a read saw of a file: its stamp and the fingerprint of the bytes read
// (text/fingerprint.h).
struct FileSeen {
  FileStamp stamp;
  std::uint64_t fingerprint = 0;
};

// What a write wrote: how many bytes, and their fingerprint.
struct Written {
  std::uint64_t length = 0;
  std::uint64_t fingerprint = 0;
};

// The length and fingerprint of `bytes`.
Written WrittenOf(std::string_view bytes);

// The sight of the bytes written alone, in a file that has grown past them
// since and is stamped `now`: their length and fingerprint, times that tell
// nothing. A later look at the file, or a write over it, finds it changed.
FileSeen SightOfWritten(const FileStamp& now, const Written& written);

// Reads the file's bytes, as many as its length.
Result<std::string> ReadWholeFile(const std::u16string& path);

// Reads the file a piece at a time, in order, so that a large file needs no
// buffer of its size: `length` first, with the file's length, then `piece`
// with each part of it. What the pieces show is valid only during the call.
// With `seen`, also tells what the read saw of the file.
using Length = std::function<void(std::uint64_t)>;
using Piece = std::function<void(std::string_view)>;
Status ReadFilePieces(const std::u16string& path, const Length& length, const Piece& piece, FileSeen* seen = nullptr);

// What the system tells of the file now, as a read would open it, without
// reading it.
Result<FileStamp> FileStampOf(const std::u16string& path);

// Whether the file holds what was written, read a piece at a time and
// fingerprinted: exactly, or followed by what another program appended
// since (the write is there all the same). With `seen`, also tells what this
// read saw of it, its stamp taken once it is open and before it is read (a
// change made during the read then dates the file later than the stamp);
// where more follows, the sight of the bytes written alone (SightOfWritten).
Result<bool> FileHolds(const std::u16string& path, const Written& written, FileSeen* seen = nullptr);
Result<bool> FileHolds(const std::u16string& path, std::string_view bytes);

// The same after an append (AppendToFile) that made the file the bytes
// `written`, the last of them `added`, put in at `from`: only those are read
// back, the file before them taken to be as the append found it.
Result<bool> FileHoldsAppended(const std::u16string& path, const Written& written, std::uint64_t from,
                               std::string_view added, FileSeen* seen = nullptr);

// Takes a part of some bytes, valid only during the call; false when it
// wants no more.
using Sink = std::function<bool(std::string_view)>;

// The new content of a file, made a piece at a time, so that a large file
// needs no buffer of its bytes: the same bytes, in order, at every call.
class Source {
 public:
  virtual ~Source() = default;
  // Hands every byte, in order, to `piece` until it wants no more; fails
  // where the bytes cannot be made, saying why.
  virtual Status Pieces(const Sink& piece) const = 0;
};

// Bytes at hand, handed on a megabyte at a time.
class BytesSource final : public Source {
 public:
  explicit BytesSource(std::string_view bytes) : bytes_(bytes) {}
  Status Pieces(const Sink& piece) const override;

 private:
  std::string_view bytes_;
};

enum class WriteMode {
  Normal,
  // For a file marked read-only (Error::readOnly): the mark is taken off
  // for the write and put back afterwards, whatever the outcome.
  EvenIfReadOnly,
};

// Replaces the file's content with the bytes of `source` so that neither a
// failure nor the process being killed at any moment loses the old content:
// afterwards the file holds exactly the old or exactly the new bytes.
//
// The new bytes go to a temporary file beside the old one, named
// .NAME.quelbrin-XXXXXX, are flushed to disk and swapped in with one rename.
// On Windows the file is NAME.quelbrin-XXXXXXXX.tmp and the swap is
// ReplaceFileW, which keeps the old file under NAME.quelbrin-XXXXXXXX.bak
// until the new one has its name. A symbolic link stays a link and its
// target is replaced. Where the swap cannot keep what the old file is
// (its owner, group, mode, ACL and extended attributes, or its other names
// when it has more than one), and wherever the swap itself fails (a folder
// that takes no new file, a bind-mounted file), the file is rewritten in
// place instead. An in-place rewrite first keeps the old content and a journal
// of the rewrite in the user's data folder (platform/paths.h); a rewrite cut
// short is rolled back from that journal by RecoverFile at the next start, or
// by the next write. While a journal stands that cannot be applied (damaged,
// not the user's own, or the file cannot take it), nothing is written
// (Refusal::JournalStands).
//
// With `expected`, the file must still be the one a read saw: just before
// the swap (or the rewrite in place) its stamp is compared with the one
// seen and, where the times cannot tell, its content with the fingerprint
// seen. A file that has changed since is not written (Refusal::Overtaken),
// nor is one that is missing. What another program appends to the old file
// in the moment between that check and the swap is carried over to the new
// one. `*expected` is looked at only at those moments and after the swap,
// never while the source makes its pieces: a source may meanwhile replace it
// with a later sight of the same bytes (whose times may tell where the first
// sight's did not). With `written`, tells what was written, for the
// read-back (FileHolds).
Status WriteWholeFile(const std::u16string& path, const Source& source, WriteMode mode = WriteMode::Normal,
                      const FileSeen* expected = nullptr, Written* written = nullptr);
Status WriteWholeFile(const std::u16string& path, std::string_view bytes, WriteMode mode = WriteMode::Normal);

// What an append did.
enum class Appended {
  Right,         // the bytes went in right after the ones seen
  NotAsSeen,     // nothing written: the file is not the one seen, or takes no append
  AfterAnother,  // the bytes went in after what another program appended just before
};

// Adds `added` at the end of the file, changing nothing before it, where the
// file is still the one a read saw as `expected` (checked as WriteWholeFile
// checks it); nothing where it is not (Appended::NotAsSeen). A journal in the
// user's data folder tells the file's length while the bytes go in, so that
// neither a failure nor a kill at any moment leaves anything but the old or
// the new file: the next start (RecoverFile), or the next write, cuts a file
// whose append was cut short back to the old length. What another program
// appends meanwhile stays, before or after the bytes added. A file marked read-only, a
// missing one and one whose journal of a rewrite cut short stands are left as
// they are, as WriteWholeFile leaves them.
//
// With `last`, the length and fingerprint of the file's last bytes as
// `expected` saw them (as many as kLastBytesChecked, or all of a shorter
// file): where the times of `expected` cannot tell every change, the file
// is taken to be the one seen where it is the same file, as long, changed
// last at the same times, and its last bytes are those, without reading the
// rest of it. Without it, all of its content tells, as for WriteWholeFile.
inline constexpr std::size_t kLastBytesChecked = 4096;
Result<Appended> AppendToFile(const std::u16string& path, std::string_view added, const FileSeen& expected,
                              const Written* last = nullptr);

// The refusal of a write over the file at `path` that another program has
// changed since it was read (Refusal::Overtaken).
Error OvertakenError(const std::u16string& path);

// Keeps the file as it is now, byte for byte, so that it can be put back:
// as NAME.quelbrin-previous, replaced at each call, and as
// NAME.quelbrin-original, made once and never replaced. Both lie beside the
// file (beside its target, for a link), or in the user's data folder where
// that folder takes no new file, there as NAME-<16 hex digits>.quelbrin-...,
// the digits standing for the file's whole path without links, so that each
// hosts file has copies of its own there (copies there named as earlier
// versions named them, NAME.quelbrin-..., cannot be told to be this file's:
// they are left as they are, and not counted). Each is written as safely as
// the file itself. Beside the file a copy takes its owner and mode where the system
// allows; in the data folder it stays the user's own, and no one else may
// write it. A copy there that is not the user's own is neither counted nor
// replaced but refused (Refusal::UntrustedData). Nothing is done for a file
// that does not exist, nor while a journal of a rewrite cut short stands.
Status KeepCopies(const std::u16string& path);

// The names of the copies KeepCopies makes.
inline constexpr std::u16string_view kPreviousCopy = u".quelbrin-previous";
inline constexpr std::u16string_view kOriginalCopy = u".quelbrin-original";

// Readies the file for writing, at start-up and before it is read: rolls back
// an in-place rewrite of it that was cut short, from its journal in the user's
// data folder, puts back an old file that a kill inside ReplaceFileW left
// under its backup name, and removes the temporary files that an earlier run
// left beside it, its own and those of its copies, and those of its copies in
// the user's data folder. Fails only where a rewrite cut short cannot be rolled back
// (the journal then stays for the next try, and every write waits for it) and
// where the file may not be reached at all (Refusal::UnsafePath). A journal
// is applied only where it and the data folder are the user's own.
Status RecoverFile(const std::u16string& path);

// The file access that the hosts store goes through. Tests hand the store one
// that fails on purpose.
class Files {
 public:
  virtual ~Files() = default;
  virtual Status ReadPieces(const std::u16string& path, const Length& length, const Piece& piece,
                            FileSeen* seen = nullptr) = 0;
  virtual Result<bool> Holds(const std::u16string& path, const Written& written, FileSeen* seen = nullptr) = 0;
  virtual Result<FileStamp> Stamp(const std::u16string& path) = 0;
  virtual Status Write(const std::u16string& path, const Source& source, WriteMode mode = WriteMode::Normal,
                       const FileSeen* expected = nullptr, Written* written = nullptr) = 0;
  virtual Status KeepCopies(const std::u16string& path) = 0;
  // AppendToFile; NotAsSeen where these files cannot append, and the whole
  // file is written instead.
  virtual Result<Appended> Append(const std::u16string& path, std::string_view added, const FileSeen& expected,
                                  const Written* last) {
    (void)path, (void)added, (void)expected, (void)last;
    return Appended::NotAsSeen;
  }
  // FileHoldsAppended; where these files cannot read a part alone, all of
  // the file is read back (Holds).
  virtual Result<bool> HoldsAppended(const std::u16string& path, const Written& written, std::uint64_t from,
                                     std::string_view added, FileSeen* seen) {
    (void)from, (void)added;
    return Holds(path, written, seen);
  }
  // Run once before the file is first read.
  virtual Status Recover(const std::u16string& path) = 0;
};

// The system's own files: ReadFilePieces, FileHolds, FileHoldsAppended,
// FileStampOf, WriteWholeFile, AppendToFile, KeepCopies and RecoverFile.
Files& SystemFiles();

}  // namespace platform

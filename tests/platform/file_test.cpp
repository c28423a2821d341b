#include "platform/file.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include "tests/support/moments.h"
#include "tests/support/temp_dir.h"
#include "threads/background.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>

#include <cstdio>

#include "tests/support/file_size_limit.h"
#endif

namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

std::u16string P(const fs::path& p) { return p.u16string(); }

std::size_t EntriesIn(const fs::path& dir) {
  return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
}

TEST(ReadWholeFile, ReturnsEveryByte) {
  TempDir dir;
  const std::string bytes("a\r\n\0\xFF\r\n\r\n", 8);
  WriteBytes(dir / "hosts", bytes);
  auto read = platform::ReadWholeFile(P(dir / "hosts"));
  ASSERT_TRUE(read.ok()) << read.error().reason;
  EXPECT_EQ(read.value(), bytes);
}

TEST(ReadWholeFile, MissingFileOrFolderFailsWithTheSystemsReason) {
  TempDir dir;
  auto missing = platform::ReadWholeFile(P(dir / "nothing"));
  ASSERT_FALSE(missing.ok());
  EXPECT_FALSE(missing.error().reason.empty());
  EXPECT_FALSE(missing.error().denied);

  fs::create_directory(dir / "folder");
  EXPECT_FALSE(platform::ReadWholeFile(P(dir / "folder")).ok());
}

#ifndef _WIN32
// A failed read says what the system's code says, for a box to word; its
// reason stays the system's own, for logs.
struct FailedRead {
  const char* name;
  std::function<fs::path(const fs::path&)> make;  // in the test's folder: the path to read
  int code;
  platform::Cause cause;
};

class ReadWholeFileFails : public ::testing::TestWithParam<FailedRead> {};

TEST_P(ReadWholeFileFails, WithWhatTheCodeSays) {
  TempDir dir;
  auto read = platform::ReadWholeFile(P(GetParam().make(dir.path())));
  ASSERT_FALSE(read.ok());
  EXPECT_EQ(read.error().code, GetParam().code);
  EXPECT_EQ(read.error().cause, GetParam().cause);
  EXPECT_EQ(read.error().reason, std::strerror(GetParam().code));
}

INSTANTIATE_TEST_SUITE_P(
    ReadWholeFile, ReadWholeFileFails,
    ::testing::Values(
        FailedRead{"missing", [](const fs::path& dir) { return dir / "nothing"; }, ENOENT, platform::Cause::NotFound},
        FailedRead{"through_a_file",
                   [](const fs::path& dir) {
                     WriteBytes(dir / "file", "x");
                     return dir / "file" / "hosts";
                   },
                   ENOTDIR, platform::Cause::NotAFolder},
        FailedRead{"link_loop",
                   [](const fs::path& dir) {
                     fs::create_symlink("hosts", dir / "hosts");
                     return dir / "hosts";
                   },
                   ELOOP, platform::Cause::LinkLoop},
        FailedRead{"name_too_long", [](const fs::path& dir) { return dir / std::string(300, 'h'); }, ENAMETOOLONG,
                   platform::Cause::NameTooLong}),
    [](const auto& info) { return std::string(info.param.name); });
#endif

TEST(WriteWholeFile, CreatesAndReplacesWithoutLeavingTemporaryFiles) {
  TempDir dir;
  ASSERT_TRUE(platform::WriteWholeFile(P(dir / "hosts"), "first\r\n").ok());
  EXPECT_EQ(ReadBytes(dir / "hosts"), "first\r\n");
  ASSERT_TRUE(platform::WriteWholeFile(P(dir / "hosts"), "").ok());
  EXPECT_EQ(ReadBytes(dir / "hosts"), "");
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

TEST(WriteWholeFile, BackslashesSeparateFolders) {
  TempDir dir;
  WriteBytes(dir.HostsFile(), "old");
  const std::u16string path = P(dir.path()) + u"\\drivers\\etc\\hosts";
  ASSERT_TRUE(platform::WriteWholeFile(path, "new").ok());
  EXPECT_EQ(ReadBytes(dir.HostsFile()), "new");
  EXPECT_EQ(platform::ReadWholeFile(path).value(), "new");
}

TEST(WriteWholeFile, AFolderStandingWhereTheFileShouldBeFails) {
  TempDir dir;
  fs::create_directories(dir / "hosts" / "inside");
  auto written = platform::WriteWholeFile(P(dir / "hosts"), "x");
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(written.error().reason.empty());
  EXPECT_TRUE(fs::is_directory(dir / "hosts" / "inside"));
}

TEST(WriteWholeFile, MissingFolderFails) {
  TempDir dir;
  EXPECT_FALSE(platform::WriteWholeFile(P(dir / "drivers" / "etc" / "hosts"), "x").ok());
}

#ifndef _WIN32
TEST(WriteWholeFile, KeepsThePermissionBits) {
  TempDir dir;
  WriteBytes(dir / "hosts", "old");
  ASSERT_EQ(::chmod((dir / "hosts").c_str(), 0640), 0);
  ASSERT_TRUE(platform::WriteWholeFile(P(dir / "hosts"), "new").ok());
  struct stat st;
  ASSERT_EQ(::stat((dir / "hosts").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
}

TEST(WriteWholeFile, ASymbolicLinkStaysALinkAndItsTargetIsReplaced) {
  TempDir dir;
  WriteBytes(dir / "real" / "hosts", "old");
  fs::create_directories(dir / "etc");
  fs::create_symlink("../real/hosts", dir / "etc" / "hosts");
  ASSERT_TRUE(platform::WriteWholeFile(P(dir / "etc" / "hosts"), "new").ok());
  EXPECT_TRUE(fs::is_symlink(dir / "etc" / "hosts"));
  EXPECT_EQ(ReadBytes(dir / "real" / "hosts"), "new");
  EXPECT_EQ(EntriesIn(dir / "real"), 1u);
}

// A write that fails half-way (here: the file-size limit, as a full disk
// would) leaves the old file as it was.
TEST(WriteWholeFile, AFailedWriteKeepsTheOldContent) {
  TempDir dir;
  const std::string old(100, 'o');
  WriteBytes(dir / "hosts", old);
  auto written = [&] {
    test_support::FileSizeLimit limit(1024);
    return platform::WriteWholeFile(P(dir / "hosts"), std::string(4096, 'n'));
  }();
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().code, EFBIG);
  EXPECT_EQ(ReadBytes(dir / "hosts"), old);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}
#endif

}  // namespace

namespace {

TEST(ReadFilePieces, ThePiecesJoinToTheFileAndTheLengthComesFirst) {
  TempDir dir;
  std::string bytes(3 * (1 << 20) + 12345, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 4096);
  WriteBytes(dir / "hosts", bytes);
  std::uint64_t length = 0;
  std::string joined;
  int pieces = 0;
  ASSERT_TRUE(platform::ReadFilePieces(
                  P(dir / "hosts"), [&](std::uint64_t n) { length = n; },
                  [&](std::string_view piece) {
                    EXPECT_EQ(length, bytes.size());  // told before the first piece
                    joined.append(piece);
                    ++pieces;
                  })
                  .ok());
  EXPECT_EQ(joined, bytes);
  EXPECT_GT(pieces, 1);
  EXPECT_FALSE(platform::ReadFilePieces(P(dir / "missing"), [](std::uint64_t) {}, [](std::string_view) {}).ok());
}

// The bytes written, alone or followed by what another program appended
// since; where more follows, the sight is of the bytes written, and the file
// as it is now does not match it.
TEST(FileHolds, TheBytesWrittenAloneOrFollowedByMore) {
  TempDir dir;
  const std::string bytes(2 * (1 << 20) + 3, 'a');
  WriteBytes(dir / "hosts", bytes);
  platform::FileSeen seen;
  EXPECT_TRUE(platform::FileHolds(P(dir / "hosts"), platform::WrittenOf(bytes), &seen).value());
  EXPECT_TRUE(seen.stamp.SameAs(platform::FileStampOf(P(dir / "hosts")).value()));
  std::string other = bytes;
  other[(1 << 20) + 1] = 'b';  // one byte, in the second piece
  EXPECT_FALSE(platform::FileHolds(P(dir / "hosts"), other).value());
  EXPECT_FALSE(platform::FileHolds(P(dir / "hosts"), bytes + "a").value());
  EXPECT_FALSE(platform::FileHolds(P(dir / "missing"), bytes).ok());

  WriteBytes(dir / "hosts", bytes + "0.0.0.0 theirs.example\r\n");
  EXPECT_TRUE(platform::FileHolds(P(dir / "hosts"), platform::WrittenOf(bytes), &seen).value());
  EXPECT_EQ(seen.stamp.length, bytes.size());
  EXPECT_FALSE(seen.stamp.timesTell);
  EXPECT_EQ(seen.fingerprint, platform::WrittenOf(bytes).fingerprint);
  EXPECT_FALSE(seen.stamp.SameAs(platform::FileStampOf(P(dir / "hosts")).value()));
  EXPECT_FALSE(platform::FileHolds(P(dir / "hosts"), other).value());
}

// After an append, only the bytes added are read back: the bytes before are
// taken as the append found them, and more after them is another program's.
TEST(FileHoldsAppended, ReadsBackTheBytesAddedAloneOrFollowedByMore) {
  TempDir dir;
  const std::string old = "0.0.0.0 a.example\r\n", added = "127.0.0.1\tmine.example #\r\n";
  WriteBytes(dir / "hosts", old + added);
  const platform::Written made = platform::WrittenOf(old + added);
  platform::FileSeen seen;
  EXPECT_TRUE(platform::FileHoldsAppended(P(dir / "hosts"), made, old.size(), added, &seen).value());
  EXPECT_TRUE(seen.stamp.SameAs(platform::FileStampOf(P(dir / "hosts")).value()));
  EXPECT_EQ(seen.fingerprint, made.fingerprint);
  EXPECT_FALSE(platform::FileHoldsAppended(P(dir / "hosts"), made, old.size(), "127.0.0.1\tyours.example #\r\n").value());
  WriteBytes(dir / "hosts", old + added + "0.0.0.0 theirs.example\r\n");
  EXPECT_TRUE(platform::FileHoldsAppended(P(dir / "hosts"), made, old.size(), added, &seen).value());
  EXPECT_EQ(seen.stamp.length, made.length);
  EXPECT_FALSE(seen.stamp.timesTell);
  WriteBytes(dir / "hosts", old);
  EXPECT_FALSE(platform::FileHoldsAppended(P(dir / "hosts"), made, old.size(), added).value());
  EXPECT_FALSE(platform::FileHoldsAppended(P(dir / "missing"), made, old.size(), added).ok());
}

// Where the times of the sight cannot tell, an append given the file's last
// bytes checks those in place of all of its content: a change before them
// at the same length and times goes unseen (and stays, before the bytes
// added), one among them is refused; without them, all of it tells.
TEST(AppendToFile, WhereTheTimesCannotTellTheLastBytesGivenDo) {
  TempDir dir;
  const fs::path file = dir / "hosts";
  std::string old;
  for (int k = 0; old.size() < 3 * platform::kLastBytesChecked; ++k) old += "0.0.0.0 n" + std::to_string(k) + ".example\r\n";
  const std::string added = "127.0.0.1\tmine.example #\r\n";
  const platform::Written last = platform::WrittenOf(std::string_view(old).substr(old.size() - platform::kLastBytesChecked));
  for (const bool atTheEnd : {false, true}) {
    SCOPED_TRACE(atTheEnd ? "changed among the last bytes" : "changed before them");
    std::string theirs = old;
    theirs[atTheEnd ? old.size() - 5 : 10] = 'X';
    WriteBytes(file, theirs);
    platform::FileSeen expected{platform::FileStampOf(P(file)).value(), platform::WrittenOf(old).fingerprint};
    expected.stamp.timesTell = false;
    EXPECT_EQ(platform::AppendToFile(P(file), added, expected).value(), platform::Appended::NotAsSeen);
    EXPECT_EQ(ReadBytes(file), theirs);
    EXPECT_EQ(platform::AppendToFile(P(file), added, expected, &last).value(),
              atTheEnd ? platform::Appended::NotAsSeen : platform::Appended::Right);
    EXPECT_EQ(ReadBytes(file), atTheEnd ? theirs : theirs + added);
  }
}

// A file of tens of megabytes: flushed ahead as it is written, swapped in
// over the file the read saw, and the old one removed away from the
// caller, nothing left beside the file once that work is done.
TEST(WriteWholeFile, ALargeFileIsSwappedInAndTheOldOneGoes) {
  TempDir dir;
  test_support::DataHome home;
  const fs::path file = dir / "hosts";
  std::string old(12 << 20, 'o');
  std::string bytes((20 << 20) + 7, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 13 + i / 65536);
  WriteBytes(file, old);
  platform::FileSeen seen;
  ASSERT_TRUE(platform::ReadFilePieces(P(file), [](std::uint64_t) {}, [](std::string_view) {}, &seen).ok());
  platform::Written written;
  const platform::Status w =
      platform::WriteWholeFile(P(file), platform::BytesSource(bytes), platform::WriteMode::Normal, &seen, &written);
  ASSERT_TRUE(w.ok()) << w.error().reason;
  platform::FinishBackground();
  EXPECT_EQ(written.length, bytes.size());
  platform::FileSeen now;
  ASSERT_TRUE(platform::FileHolds(P(file), written, &now).value());
  EXPECT_NE(now.stamp.number, seen.stamp.number);  // a new file, not the old one rewritten
  EXPECT_TRUE(ReadBytes(file) == bytes);
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

// What another program may do to the file between a read and the write that
// follows it.
void AppendAByte(const fs::path& file) { WriteBytes(file, ReadBytes(file) + "#"); }
void AppendALine(const fs::path& file) { WriteBytes(file, ReadBytes(file) + "0.0.0.0 theirs.example\r\n"); }
void RewriteSameSize(const fs::path& file) {
  std::string bytes = ReadBytes(file);
  bytes[bytes.size() / 2] = bytes[bytes.size() / 2] == 'x' ? 'y' : 'x';
  WriteBytes(file, bytes);
}
void ReplaceByAnother(const fs::path& file) {
  WriteBytes(file.string() + ".theirs", ReadBytes(file));
  fs::rename(file.string() + ".theirs", file);
}
void RemoveIt(const fs::path& file) { fs::remove(file); }

struct Meanwhile {
  const char* name;
  void (*change)(const fs::path&);  // nullptr: nothing
  bool settled;   // the file had not changed for a while when it was read: its times tell
  bool twoNames;  // it has a second name, and so is rewritten in place
};

void PrintTo(const Meanwhile& c, std::ostream* os) { *os << c.name; }

class WriteAfterARead : public ::testing::TestWithParam<Meanwhile> {
 protected:
  TempDir dir_;
  test_support::DataHome home_;
};

// The write goes ahead only over the file that the read saw: an append of a
// byte, a rewrite of the same size, another file in its place or none is
// found, whether or not the file's times tell, and leaves the file as the
// other program left it.
TEST_P(WriteAfterARead, GoesAheadOnlyOverTheFileTheReadSaw) {
  const Meanwhile& c = GetParam();
  const fs::path file = dir_ / "hosts";
  std::string old;
  for (int i = 0; i < 300; ++i) old += "0.0.0.0 host" + std::to_string(i) + ".example\r\n";
  WriteBytes(file, old);
  if (c.twoNames) fs::create_hard_link(file, dir_ / "other-name");
  if (c.settled) std::this_thread::sleep_for(std::chrono::milliseconds(120));
  platform::FileSeen seen;
  ASSERT_TRUE(platform::ReadFilePieces(P(file), [](std::uint64_t) {}, [](std::string_view) {}, &seen).ok());
  EXPECT_EQ(seen.stamp.length, old.size());
  EXPECT_EQ(seen.fingerprint, platform::WrittenOf(old).fingerprint);
  if (c.settled) { EXPECT_TRUE(seen.stamp.timesTell); }
  if (c.change) c.change(file);
  const bool there = fs::exists(file);
  const std::string theirs = there ? ReadBytes(file) : "";
  platform::Written written;
  const platform::Status w =
      platform::WriteWholeFile(P(file), platform::BytesSource("new\r\n"), platform::WriteMode::Normal, &seen, &written);
  if (!c.change) {
    ASSERT_TRUE(w.ok()) << w.error().reason;
    EXPECT_EQ(ReadBytes(file), "new\r\n");
    EXPECT_EQ(written.length, 5u);
    EXPECT_TRUE(platform::FileHolds(P(file), written).value());
  } else {
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().refusal.kind, platform::Refusal::Kind::Overtaken);
    EXPECT_EQ(fs::exists(file), there);
    if (there) { EXPECT_EQ(ReadBytes(file), theirs); }
  }
  EXPECT_EQ(EntriesIn(dir_.path()), (there ? 1u : 0u) + (c.twoNames ? 1u : 0u));  // nothing left beside it
  EXPECT_FALSE(fs::exists(home_.folder()) && EntriesIn(home_.folder()) > 0);   // nor a journal
}

INSTANTIATE_TEST_SUITE_P(
    Platform, WriteAfterARead,
    ::testing::Values(Meanwhile{"unchanged", nullptr, false, false}, Meanwhile{"unchanged_settled", nullptr, true, false},
                      Meanwhile{"a_byte_appended", AppendAByte, false, false},
                      Meanwhile{"a_line_appended_settled", AppendALine, true, false},
                      Meanwhile{"rewritten_same_size", RewriteSameSize, false, false},
                      Meanwhile{"rewritten_same_size_settled", RewriteSameSize, true, false},
                      Meanwhile{"replaced_by_another", ReplaceByAnother, true, false},
                      Meanwhile{"removed", RemoveIt, false, false},
                      Meanwhile{"in_place_unchanged", nullptr, false, true},
                      Meanwhile{"in_place_a_byte_appended", AppendAByte, true, true},
                      Meanwhile{"in_place_rewritten_same_size", RewriteSameSize, false, true}),
    [](const auto& info) { return std::string(info.param.name); });

// Where the times cannot tell (a change within the same step of the clock
// leaves every field of the stamp as it was), the content does.
// Without a read before it, a write still replaces only the file it
// checked: a line another program appends right after the check goes on
// after the new content; a file it renames over the name then stays, and
// the write is overtaken.
TEST(WriteWithoutARead, SwapsOutOnlyTheFileItChecked) {
  const struct {
    const char* name;
    void (*change)(const fs::path&);
    bool written;
    const char* after;
  } cases[] = {
      {"appended to", [](const fs::path& f) {
         std::ofstream(f, std::ios::binary | std::ios::app) << "0.0.0.0 theirs.example\r\n";
       }, true, "new\r\n0.0.0.0 theirs.example\r\n"},
      {"replaced by rename", [](const fs::path& f) {
         WriteBytes(f.string() + ".theirs", "theirs\r\n");
#ifdef _WIN32
         MoveFileExW((f.wstring() + L".theirs").c_str(), f.c_str(), MOVEFILE_REPLACE_EXISTING);
#else
         ::rename((f.string() + ".theirs").c_str(), f.c_str());
#endif
       }, false, "theirs\r\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    test_support::DataHome home;
    const fs::path file = dir / "hosts";
    WriteBytes(file, "old\r\n");
    const test_support::AtMoment meanwhile(platform::sys::Moment::SwapChecked, [&] { c.change(file); });
    const platform::Status w = platform::WriteWholeFile(P(file), "new\r\n");
    EXPECT_TRUE(meanwhile.done());
    EXPECT_EQ(w.ok(), c.written);
    if (!c.written) {
      EXPECT_EQ(w.error().refusal.kind, platform::Refusal::Kind::Overtaken);
    }
    EXPECT_EQ(ReadBytes(file), c.after);
    EXPECT_EQ(EntriesIn(dir.path()), 1u);
  }
}

// What was judged is opened only while it still stands there: another
// file renamed over it since is refused (not as missing), until judged.
TEST(OpenJudged, OpensOnlyTheFileThatWasJudged) {
  TempDir dir;
  const fs::path file = dir / "journal";
  WriteBytes(file, "judged");
  const auto location = platform::sys::Find(P(file), platform::sys::Purpose::Read);
  ASSERT_TRUE(location.ok());
  const auto judged = platform::sys::Judge(location.value().folder, location.value().name, platform::sys::Rule::None);
  ASSERT_TRUE(judged.ok());
  ASSERT_TRUE(judged.value().exists);
  WriteBytes(dir / "planted", "planted");
#ifdef _WIN32
  ASSERT_TRUE(MoveFileExW((dir / "planted").c_str(), file.c_str(), MOVEFILE_REPLACE_EXISTING));
#else
  ASSERT_EQ(::rename((dir / "planted").c_str(), file.c_str()), 0);
#endif
  platform::sys::File in;
  const platform::Status refused = platform::sys::OpenJudged(location.value().folder, location.value().name, judged.value(), in);
  ASSERT_FALSE(refused.ok());
  EXPECT_FALSE(platform::sys::Missing(refused.error()));
  const auto again = platform::sys::Judge(location.value().folder, location.value().name, platform::sys::Rule::None);
  ASSERT_TRUE(again.ok());
  ASSERT_TRUE(platform::sys::OpenJudged(location.value().folder, location.value().name, again.value(), in).ok());
  char bytes[16];
  EXPECT_EQ(in.ReadAt(0, bytes, sizeof bytes).value(), 7u);
}

TEST(WriteAfterAReadSameInTheStamp, WhereTheTimesCannotTellTheContentDoes) {
  TempDir dir;
  const fs::path file = dir / "hosts";
  WriteBytes(file, "0.0.0.0 a.example\r\n");
  platform::FileSeen seen;
  ASSERT_TRUE(platform::ReadFilePieces(P(file), [](std::uint64_t) {}, [](std::string_view) {}, &seen).ok());
  WriteBytes(file, "0.0.0.0 b.example\r\n");
  platform::FileSeen now;
  ASSERT_TRUE(platform::ReadFilePieces(P(file), [](std::uint64_t) {}, [](std::string_view) {}, &now).ok());
  platform::FileSeen expected{now.stamp, seen.fingerprint};  // the stamp as it is now, the content as it was
  expected.stamp.timesTell = false;
  const platform::Status w = platform::WriteWholeFile(P(file), platform::BytesSource("new\r\n"),
                                                      platform::WriteMode::Normal, &expected);
  ASSERT_FALSE(w.ok());
  EXPECT_EQ(w.error().refusal.kind, platform::Refusal::Kind::Overtaken);
  EXPECT_EQ(ReadBytes(file), "0.0.0.0 b.example\r\n");
  expected.fingerprint = now.fingerprint;
  ASSERT_TRUE(platform::WriteWholeFile(P(file), platform::BytesSource("new\r\n"), platform::WriteMode::Normal,
                                       &expected)
                  .ok());
  EXPECT_EQ(ReadBytes(file), "new\r\n");
}

// Taking a read-only mark off for the write changes the file's times: that
// is no change of another program's.
TEST(WriteAfterAReadEvenIfReadOnly, GoesAheadOverAnUnchangedFile) {
  TempDir dir;
  const fs::path file = dir / "hosts";
  WriteBytes(file, "old\r\n");
  fs::permissions(file, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  platform::FileSeen seen;
  ASSERT_TRUE(platform::ReadFilePieces(P(file), [](std::uint64_t) {}, [](std::string_view) {}, &seen).ok());
  ASSERT_TRUE(platform::WriteWholeFile(P(file), platform::BytesSource("new\r\n"), platform::WriteMode::EvenIfReadOnly,
                                       &seen)
                  .ok());
  EXPECT_EQ(ReadBytes(file), "new\r\n");
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::owner_write, fs::perms::none);
}

// A source that cannot make its bytes part of the way: nothing changes.
class FailingSource final : public platform::Source {
 public:
  platform::Status Pieces(const platform::Sink& piece) const override {
    const std::string part((1 << 20) + 7, 'n');
    for (int i = 0; i < 3; ++i) piece(part);
    return platform::Error{EINVAL, "no more", false};
  }
};

// Runs `check` once over a file "hosts" of one name, which is swapped, and
// once over one of two, which is rewritten in place.
template <class Check>
void SwappedAndInPlace(const TempDir& dir, const Check& check) {
  for (const bool twoNames : {false, true}) {
    fs::remove(dir / "other-name");
    WriteBytes(dir / "hosts", "old");
    if (twoNames) fs::create_hard_link(dir / "hosts", dir / "other-name");
    check(twoNames);
  }
}

TEST(WriteWholeFile, ASourceThatFailsPartWayChangesNothing) {
  TempDir dir;
  test_support::DataHome home;
  SwappedAndInPlace(dir, [&](bool twoNames) {
    const platform::Status w = platform::WriteWholeFile(P(dir / "hosts"), FailingSource());
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().reason, "no more");
    EXPECT_EQ(ReadBytes(dir / "hosts"), "old");
    EXPECT_EQ(EntriesIn(dir.path()), twoNames ? 2u : 1u);
  });
}

// A source of pieces of every size, small and large in turn: the file holds
// them in their order, and what was written is told of all of them.
class MixedSource final : public platform::Source {
 public:
  explicit MixedSource(std::string& all) : all_(all) {}
  platform::Status Pieces(const platform::Sink& piece) const override {
    const std::size_t sizes[] = {1, 7, (1 << 18) - 1, 3, 1 << 18, (1 << 20) + 5, 2, 900000, 300000, 11, 1 << 20, 4};
    all_.clear();
    char c = 'a';
    for (const std::size_t size : sizes) {
      std::string part(size, c);
      part.back() = '\n';
      c = c == 'z' ? 'a' : static_cast<char>(c + 1);
      all_ += part;
      if (!piece(part)) return platform::Done{};
    }
    return platform::Done{};
  }

 private:
  std::string& all_;
};

TEST(WriteWholeFile, PiecesOfEverySizeLandInTheirOrder) {
  TempDir dir;
  test_support::DataHome home;
  SwappedAndInPlace(dir, [&](bool twoNames) {
    std::string all;
    platform::Written written;
    ASSERT_TRUE(platform::WriteWholeFile(P(dir / "hosts"), MixedSource(all), platform::WriteMode::Normal, nullptr,
                                         &written)
                    .ok());
    EXPECT_TRUE(ReadBytes(dir / "hosts") == all) << "in place: " << twoNames;
    EXPECT_EQ(written.length, all.size());
    EXPECT_EQ(written.fingerprint, platform::WrittenOf(all).fingerprint);
  });
}

// A file one byte beyond the largest that is read, made sparse: every read
// and the copies refuse it before a byte is read, rather than taking its
// length into memory.
TEST(LargestFile, ALargerFileIsRefusedBeforeAByteIsRead) {
  TempDir dir;
  WriteBytes(dir / "hosts", "");
  fs::resize_file(dir / "hosts", platform::kLargestFile + 1);
  const auto tooLarge = [](const platform::Error& e) {
    EXPECT_EQ(e.refusal.kind, platform::Refusal::Kind::TooLarge);
    EXPECT_NE(e.code, 0);  // EFBIG; ERROR_FILE_TOO_LARGE, which Wine has no words for
  };
  const auto whole = platform::ReadWholeFile(P(dir / "hosts"));
  ASSERT_FALSE(whole.ok());
  tooLarge(whole.error());
  bool told = false;
  const platform::Status pieces = platform::ReadFilePieces(
      P(dir / "hosts"), [&](std::uint64_t) { told = true; }, [&](std::string_view) { told = true; });
  ASSERT_FALSE(pieces.ok());
  tooLarge(pieces.error());
  EXPECT_FALSE(told);
  test_support::DataHome home;
  const platform::Status copies = platform::KeepCopies(P(dir / "hosts"));
  ASSERT_FALSE(copies.ok());
  tooLarge(copies.error());
  EXPECT_EQ(EntriesIn(dir.path()), 1u);
}

class KeepCopies : public ::testing::Test {
 protected:
  fs::path Hosts() const { return dir_ / "hosts"; }
  fs::path Previous() const { return dir_ / "hosts.quelbrin-previous"; }
  fs::path Original() const { return dir_ / "hosts.quelbrin-original"; }
  TempDir dir_;
  test_support::DataHome home_;
};

TEST_F(KeepCopies, ThePreviousCopyIsReplacedEachTimeTheOriginalMadeOnce) {
  WriteBytes(Hosts(), "first\r\n\xFF");
  ASSERT_TRUE(platform::KeepCopies(P(Hosts())).ok());
  EXPECT_EQ(ReadBytes(Previous()), "first\r\n\xFF");
  EXPECT_EQ(ReadBytes(Original()), "first\r\n\xFF");
  WriteBytes(Hosts(), "second");
  ASSERT_TRUE(platform::KeepCopies(P(Hosts())).ok());
  EXPECT_EQ(ReadBytes(Previous()), "second");
  EXPECT_EQ(ReadBytes(Original()), "first\r\n\xFF");
  EXPECT_EQ(EntriesIn(dir_.path()), 3u);  // nothing else left beside them
  EXPECT_FALSE(fs::exists(home_.folder()));
}

TEST_F(KeepCopies, NothingIsKeptOfAFileThatIsNotThere) {
  ASSERT_TRUE(platform::KeepCopies(P(Hosts())).ok());
  EXPECT_EQ(EntriesIn(dir_.path()), 0u);
}

#ifndef _WIN32
TEST_F(KeepCopies, TheCopiesTakeTheFilesModeAndLieBesideALinksTarget) {
  fs::create_directory(dir_ / "etc");
  WriteBytes(dir_ / "etc" / "hosts", "x");
  ASSERT_EQ(::chmod((dir_ / "etc" / "hosts").c_str(), 0640), 0);
  fs::create_symlink(dir_ / "etc" / "hosts", Hosts());
  ASSERT_TRUE(platform::KeepCopies(P(Hosts())).ok());
  struct stat st;
  ASSERT_EQ(::stat((dir_ / "etc" / "hosts.quelbrin-previous").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(fs::exists(dir_ / "etc" / "hosts.quelbrin-original"));
  EXPECT_FALSE(fs::exists(Previous()));
}
#endif

}  // namespace

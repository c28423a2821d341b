// The safe write where it meets what a demanding system holds: files that
// are not regular files, temporary files left by a killed run, rewrites in
// place cut short, files with several names, owners, attributes and ACLs,
// and bind-mounted files.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <linux/magic.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "platform/file.h"
#include "platform/file_system.h"
#include "platform/files/rewrite_journal.h"
#include "tests/platform/kill_text.h"
#include "tests/support/environment.h"
#include "tests/support/moments.h"
#include "tests/support/posix_cases.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::DataHome;
using test_support::NodeKind;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

std::u16string P(const fs::path& p) { return p.u16string(); }

std::set<std::string> NamesIn(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

ino_t InodeOf(const fs::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 ? st.st_ino : 0;
}

std::string Xattr(const fs::path& p, const char* name) {
  char buf[256];
  const ssize_t n = ::getxattr(p.c_str(), name, buf, sizeof buf);
  return n < 0 ? std::string("(none)") : std::string(buf, static_cast<std::size_t>(n));
}

// An access ACL in the kernel's form: the owner rw-, the user nobody r--,
// the group, mask and others r--.
std::string AclForNobody() {
  std::string acl;
  auto le = [&acl](std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) acl += static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  le(2, 4);  // version
  const std::uint32_t none = 0xFFFFFFFFu;
  const std::uint32_t entries[][3] = {
      {0x01, 6, none}, {0x02, 4, 65534}, {0x04, 4, none}, {0x10, 4, none}, {0x20, 4, none}};
  for (const auto& e : entries) {
    le(e[0], 2);
    le(e[1], 2);
    le(e[2], 4);
  }
  return acl;
}

// Old and new content of a length, told apart line by line.
std::string Text(const char* word, std::size_t bytes) {
  std::string t;
  for (std::size_t i = 0; t.size() < bytes; ++i) t += std::string(word) + " " + std::to_string(i) + "\r\n";
  t.resize(bytes);
  return t;
}

// ---- Only regular files ----

class NotARegularFile : public ::testing::TestWithParam<NodeKind> {
 protected:
  void SetUp() override {
    if (auto refused = test_support::MakeNode(GetParam(), dir_ / "node")) GTEST_SKIP() << *refused;
    fs::create_directories(dir_ / "etc");
    fs::create_symlink("../node", dir_ / "etc" / "hosts");  // as drivers/etc/hosts -> /dev/null
  }
  TempDir dir_;
  DataHome home_;
};

TEST_P(NotARegularFile, IsRefusedOnReadAndWriteAndLeftAsItIs) {
  ::alarm(10);  // a read that waited on the node would hang here: fail instead
  for (const fs::path& p : {dir_ / "node", dir_ / "etc" / "hosts"}) {
    SCOPED_TRACE(p.string());
    auto read = platform::ReadWholeFile(P(p));
    ASSERT_FALSE(read.ok());
    EXPECT_EQ(read.error().code, EINVAL);
    EXPECT_EQ(read.error().notAFile, test_support::RefusedAs(GetParam()));
    auto written = platform::WriteWholeFile(P(p), "127.0.0.1\tx #\r\n");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, EINVAL);
    EXPECT_TRUE(platform::RecoverFile(P(p)).ok());
  }
  ::alarm(0);
  struct stat st;
  ASSERT_EQ(::lstat((dir_ / "node").c_str(), &st), 0);
  EXPECT_TRUE(test_support::IsKind(GetParam(), st.st_mode));
  EXPECT_TRUE(fs::is_symlink(dir_ / "etc" / "hosts"));
  EXPECT_EQ(NamesIn(dir_.path()), (std::set<std::string>{"etc", "node"}));
  EXPECT_EQ(NamesIn(dir_ / "etc"), std::set<std::string>{"hosts"});
  EXPECT_EQ(NamesIn(home_.base()), std::set<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(Posix, NotARegularFile,
                         ::testing::Values(NodeKind::Fifo, NodeKind::CharDevice, NodeKind::Socket),
                         [](const auto& info) { return std::string(test_support::NameOf(info.param)); });

// ---- Temporary files left by a run that was killed ----

// The temporary files of the file and of its copies, beside it and in the
// data folder, are the program's own; nothing else is.
TEST(RecoverFile, RemovesTheTemporaryFilesAnEarlierRunLeftAndNoOthers) {
  TempDir dir;
  DataHome home;
  WriteBytes(dir / "hosts", "keep\r\n");
  fs::create_directories(home.folder());
  fs::permissions(home.folder(), fs::perms::owner_all);
  const std::string keyed = home.CopyOf(dir / "hosts", "").filename().string();
  for (const std::string& name :
       {".hosts.quelbrin-a1B2c3", ".hosts.quelbrin-Zz9Yy8", ".hosts.quelbrin-live01",
        ".hosts.quelbrin-previous.quelbrin-a1B2c3", ".hosts.quelbrin-original.quelbrin-Zz9Yy8"})
    WriteBytes(dir / name, "left over");
  for (const std::string& name : {"." + keyed + ".quelbrin-previous.quelbrin-a1B2c3",
                                  "." + keyed + ".quelbrin-original.quelbrin-Zz9Yy8",
                                  std::string(".hosts.quelbrin-original.quelbrin-Xx7Ww6")})  // an earlier version's
    WriteBytes(home.folder() / name, "left over");
  // Not the program's own, or not for this file, or not a file: they stay.
  const std::set<std::string> others = {".hosts.a1B2c3", ".other.quelbrin-a1B2c3", ".hosts.quelbrin-a1B2c3d",
                                        "hosts.quelbrin-a1B2c3", ".hosts.quelbrin-copy.quelbrin-a1B2c3",
                                        ".other.quelbrin-original.quelbrin-a1B2c3"};
  for (const std::string& name : others) {
    WriteBytes(dir / name, "someone else's");
    WriteBytes(home.folder() / name, "someone else's");
  }
  fs::create_directory(dir / ".hosts.quelbrin-folder");
  fs::create_symlink(dir / "hosts", dir / ".hosts.quelbrin-previous.quelbrin-linked");
  // One that a live writer holds.
  const int live = ::open((dir / ".hosts.quelbrin-live01").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::flock(live, LOCK_EX), 0);

  ASSERT_TRUE(platform::RecoverFile(P(dir / "hosts")).ok());
  ::close(live);
  std::set<std::string> beside = others;
  beside.insert({"hosts", ".hosts.quelbrin-live01", ".hosts.quelbrin-folder", ".hosts.quelbrin-previous.quelbrin-linked"});
  EXPECT_EQ(NamesIn(dir.path()), beside);
  EXPECT_EQ(NamesIn(home.folder()), others);
  EXPECT_EQ(ReadBytes(dir / "hosts"), "keep\r\n");
}

// ---- A write killed after a given number of bytes, and the next start ----

struct CutShort {
  const char* name;
  bool severalNames;  // a second name forces the rewrite in place
  std::size_t oldSize, newSize;
  rlim_t killedPast;  // the write is killed when it passes this many bytes
  bool torn;          // the kill leaves the file neither old nor new
};

void PrintTo(const CutShort& c, std::ostream* os) { *os << c.name; }

// Writes the new content in a child that is killed part-way.
class CutShortWrite {
 protected:
  explicit CutShortWrite(const CutShort& c) : case_(c), old_(Text("old", c.oldSize)), new_(Text("new", c.newSize)) {}
  fs::path Hosts() const { return dir_ / "hosts"; }
  void KillWrite() {
    WriteBytes(Hosts(), old_);
    if (case_.severalNames) fs::create_hard_link(Hosts(), dir_ / "other");
    const int status = test_support::RunKilledPast(
        case_.killedPast, [&] { return platform::WriteWholeFile(P(Hosts()), new_).ok() ? 0 : 1; });
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << "the write was not killed: " << status;
    const std::string cut = ReadBytes(Hosts());
    ASSERT_EQ(cut != old_ && cut != new_, case_.torn) << "the kill did not land where this case needs it";
  }
  std::set<std::string> Names() const {
    return case_.severalNames ? std::set<std::string>{"hosts", "other"} : std::set<std::string>{"hosts"};
  }
  CutShort case_;
  TempDir dir_;
  DataHome home_;
  std::string old_, new_;
};

class WriteCutShort : public CutShortWrite, public ::testing::TestWithParam<CutShort> {
 protected:
  WriteCutShort() : CutShortWrite(GetParam()) {}
};

TEST_P(WriteCutShort, LeavesTheOldContentAfterTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(KillWrite());
  if (!case_.severalNames) {
    EXPECT_GT(NamesIn(dir_.path()).size(), 1u) << "no temporary file was left";
  }

  ASSERT_TRUE(platform::RecoverFile(P(Hosts())).ok());
  EXPECT_EQ(ReadBytes(Hosts()), old_);
  if (case_.severalNames) {
    EXPECT_EQ(ReadBytes(dir_ / "other"), old_);
  }
  EXPECT_EQ(NamesIn(dir_.path()), Names());
  EXPECT_EQ(NamesIn(home_.folder()), std::set<std::string>{});

  // And the next write goes through.
  ASSERT_TRUE(platform::WriteWholeFile(P(Hosts()), new_).ok());
  EXPECT_EQ(ReadBytes(Hosts()), new_);
  EXPECT_EQ(NamesIn(dir_.path()), Names());
}

INSTANTIATE_TEST_SUITE_P(
    Posix, WriteCutShort,
    ::testing::Values(CutShort{"swap_killed_writing_the_new_file", false, 1000, 100000, 50000, false},
                      CutShort{"in_place_killed_keeping_the_old_content", true, 100000, 1000, 50000, false},
                      CutShort{"in_place_killed_growing_the_file", true, 1000, 100000, 50000, true}),
    [](const auto& info) { return std::string(info.param.name); });

// A rewrite in place cut short: the file is torn and its journal is kept.
class TornFile : public CutShortWrite, public ::testing::Test {
 protected:
  TornFile() : CutShortWrite(CutShort{"torn", true, 1000, 100000, 50000, true}) {}
};

TEST_F(TornFile, AJournalOfAFileSinceReplacedIsDroppedNotApplied) {
  ASSERT_NO_FATAL_FAILURE(KillWrite());
  WriteBytes(dir_ / "fresh", "fresh\r\n");
  fs::rename(dir_ / "fresh", Hosts());
  ASSERT_TRUE(platform::RecoverFile(P(Hosts())).ok());
  EXPECT_EQ(ReadBytes(Hosts()), "fresh\r\n");
  EXPECT_EQ(NamesIn(home_.folder()), std::set<std::string>{});
}

TEST_F(TornFile, ADamagedJournalStaysAndNothingIsWrittenOverIt) {
  ASSERT_NO_FATAL_FAILURE(KillWrite());
  const std::set<std::string> journals = NamesIn(home_.folder());
  ASSERT_EQ(journals.size(), 1u);
  const fs::path journal = home_.folder() / *journals.begin();
  fs::resize_file(journal, fs::file_size(journal) - 1);
  const std::string cut = ReadBytes(Hosts());

  auto recovered = platform::RecoverFile(P(Hosts()));
  ASSERT_FALSE(recovered.ok());
  EXPECT_EQ(recovered.error().refusal.kind, platform::Refusal::Kind::JournalStands);
  EXPECT_EQ(recovered.error().refusal.why, platform::Refusal::Why::Damaged);
  EXPECT_EQ(recovered.error().refusal.journal, journal.string());
  EXPECT_FALSE(platform::WriteWholeFile(P(Hosts()), "other\r\n").ok());
  // With one name left, the file would be swapped rather than rewritten in
  // place: neither that nor the copies before it go ahead.
  fs::remove(dir_ / "other");
  EXPECT_FALSE(platform::KeepCopies(P(Hosts())).ok());
  auto written = platform::WriteWholeFile(P(Hosts()), "other\r\n");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().refusal.kind, platform::Refusal::Kind::JournalStands);
  EXPECT_EQ(ReadBytes(Hosts()), cut);
  EXPECT_EQ(NamesIn(dir_.path()), std::set<std::string>{"hosts"});
  EXPECT_EQ(NamesIn(home_.folder()), journals);
}

// A journal found at start, as a rewrite in place leaves it where it was cut
// short or its removal failed: the journal names the new content, so that a
// rewrite that went through is not undone; one of an earlier version, which
// does not, always rolls back.
enum class Holds { Old, New, NewAndTheirs, Torn };

struct JournalCase {
  const char* name;
  bool namesNew;
  Holds holds;
  Holds after;
};

class JournalAtStart : public ::testing::TestWithParam<JournalCase> {
 protected:
  std::string Content(Holds h) const {
    switch (h) {
      case Holds::Old: return old_;
      case Holds::New: return new_;
      // What another program appended while the rewrite ran, carried over.
      case Holds::NewAndTheirs: return new_ + "127.0.0.1\ttheirs.example #\r\n";
      case Holds::Torn: break;
    }
    return new_.substr(0, 9) + old_.substr(9);
  }
  static std::int64_t Modified(const fs::path& p) {
    struct stat st;
    return ::stat(p.c_str(), &st) == 0 ? std::int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec : -1;
  }

  TempDir dir_;
  DataHome home_;
  const std::string old_ = "0.0.0.0 old.example\r\n0.0.0.0 more.example\r\n";
  const std::string new_ = "127.0.0.1 new.example\r\n";
};

TEST_P(JournalAtStart, RollsBackOnlyAFileThatHoldsNeitherContent) {
  const JournalCase& c = GetParam();
  const fs::path hosts = dir_ / "hosts";
  WriteBytes(hosts, Content(c.holds));
  fs::create_directories(home_.folder());
  fs::permissions(home_.folder(), fs::perms::owner_all);
  const std::string key = fs::canonical(hosts).string();
  const std::optional<platform::Written> fresh =
      c.namesNew ? std::optional(platform::WrittenOf(new_)) : std::nullopt;
  const fs::path journal = home_.folder() / platform::journal::NameFor(key);
  WriteBytes(journal, platform::journal::Header(key, InodeOf(hosts), old_.size(), fresh) + old_);
  const std::int64_t before = Modified(hosts);

  ASSERT_TRUE(platform::RecoverFile(P(hosts)).ok());
  EXPECT_EQ(ReadBytes(hosts), Content(c.after));
  EXPECT_EQ(NamesIn(home_.folder()), std::set<std::string>{});
  // A file that holds either content is left as it is, not written again.
  if (c.holds == c.after) {
    EXPECT_EQ(Modified(hosts), before);
  }
}

INSTANTIATE_TEST_SUITE_P(Posix, JournalAtStart,
                         ::testing::Values(JournalCase{"holding_the_new_content", true, Holds::New, Holds::New},
                                           JournalCase{"holding_the_new_content_and_lines_carried_over", true,
                                                      Holds::NewAndTheirs, Holds::NewAndTheirs},
                                           JournalCase{"holding_the_old_content", true, Holds::Old, Holds::Old},
                                           JournalCase{"torn", true, Holds::Torn, Holds::Old},
                                           JournalCase{"earlier_journal_holding_the_new_content", false, Holds::New,
                                                      Holds::Old},
                                           JournalCase{"earlier_journal_torn", false, Holds::Torn, Holds::Old}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- What the file is besides its content ----

TEST(WriteWholeFile, KeepsExtendedAttributesAndTheAcl) {
  TempDir dir;
  WriteBytes(dir / "hosts", "old");
  const fs::path hosts = dir / "hosts";
  if (::setxattr(hosts.c_str(), "user.quelbrin", "kept", 4, 0) != 0)
    GTEST_SKIP() << "the file system refuses user attributes: " << std::strerror(errno);
  const std::string acl = AclForNobody();
  if (::setxattr(hosts.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) != 0)
    GTEST_SKIP() << "the file system refuses ACLs: " << std::strerror(errno);
  const std::string aclBefore = Xattr(hosts, "system.posix_acl_access");

  ASSERT_TRUE(platform::WriteWholeFile(P(hosts), "new").ok());
  EXPECT_EQ(ReadBytes(hosts), "new");
  EXPECT_EQ(Xattr(hosts, "user.quelbrin"), "kept");
  EXPECT_EQ(Xattr(hosts, "system.posix_acl_access"), aclBefore);
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"hosts"});
}

TEST(WriteWholeFile, KeepsTheInodeFlags) {
  TempDir dir;
  WriteBytes(dir / "hosts", "old");
  const int fd = ::open((dir / "hosts").c_str(), O_RDONLY | O_CLOEXEC);
  int flags = 0;
  const bool set =
      ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 && (flags |= FS_NODUMP_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
  const int e = errno;
  ::close(fd);
  if (!set) GTEST_SKIP() << "the file system refuses inode flags: " << std::strerror(e);

  ASSERT_TRUE(platform::WriteWholeFile(P(dir / "hosts"), "new").ok());
  EXPECT_EQ(ReadBytes(dir / "hosts"), "new");
  const int again = ::open((dir / "hosts").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_EQ(::ioctl(again, FS_IOC_GETFLAGS, &flags), 0);
  ::close(again);
  EXPECT_TRUE(flags & FS_NODUMP_FL);
}

TEST(WriteWholeFile, AFileWithSeveralNamesKeepsThemAll) {
  TempDir dir;
  DataHome home;
  WriteBytes(dir / "hosts", "old");
  fs::create_hard_link(dir / "hosts", dir / "other");
  const ino_t inode = InodeOf(dir / "hosts");
  for (const std::string& bytes : {std::string("a longer new content\r\n"), std::string("new")}) {
    ASSERT_TRUE(platform::WriteWholeFile(P(dir / "hosts"), bytes).ok());
    EXPECT_EQ(ReadBytes(dir / "hosts"), bytes);
    EXPECT_EQ(ReadBytes(dir / "other"), bytes);
  }
  EXPECT_EQ(InodeOf(dir / "hosts"), inode);
  EXPECT_EQ(fs::hard_link_count(dir / "hosts"), 2u);
  EXPECT_EQ(NamesIn(dir.path()), (std::set<std::string>{"hosts", "other"}));
  EXPECT_EQ(NamesIn(home.folder()), std::set<std::string>{});
}

// The rewrite in place where the file system cannot cut a file's front
// (tmpfs here): a program that keeps the file open appends a line at one
// chosen moment of a rewrite that makes the file shorter or longer. The
// line stays after the new content, but for the one moment that remains:
// between the last look before a shortening cut and the cut, where it is
// cut away with the old bytes.
struct NoFrontCut {
  const char* name;
  platform::sys::Moment moment;
  bool shorter;
  bool lost;  // what remains
};

void PrintTo(const NoFrontCut& c, std::ostream* os) { *os << c.name; }

class RewriteWithoutAFrontCut : public ::testing::TestWithParam<NoFrontCut> {
 protected:
  void SetUp() override {
    struct statfs fs;
    if (::statfs("/dev/shm", &fs) != 0 || fs.f_type != TMPFS_MAGIC) GTEST_SKIP() << "no tmpfs at /dev/shm";
    char made[] = "/dev/shm/quelbrin-test-XXXXXX";
    ASSERT_NE(::mkdtemp(made), nullptr);
    dir_ = made;
  }
  void TearDown() override {
    if (!dir_.empty()) test_support::RemoveTree(dir_);
  }
  fs::path dir_;
};

TEST_P(RewriteWithoutAFrontCut, KeepsALineAppendedMeanwhileButInTheMomentBeforeTheCut) {
  const NoFrontCut& c = GetParam();
  DataHome home;
  const std::string old = test_support::KillText("0.0.0.0 old", c.shorter ? 3000 : 1000);
  const std::string fresh = test_support::KillText("127.0.0.1 new", c.shorter ? 1000 : 3000);
  const std::string theirs = "0.0.0.0 theirs.example\r\n";
  WriteBytes(dir_ / "hosts", old);
  fs::create_hard_link(dir_ / "hosts", dir_ / "other");
  const int held = ::open((dir_ / "hosts").c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(held, 0);
  bool appended = false;
  platform::Status written = platform::Done{};
  {
    const test_support::AtMoment meanwhile(c.moment, [&] {
      appended = ::write(held, theirs.data(), theirs.size()) == static_cast<ssize_t>(theirs.size());
    });
    written = platform::WriteWholeFile(P(dir_ / "hosts"), fresh);
    EXPECT_TRUE(meanwhile.done());
  }
  ::close(held);
  ASSERT_TRUE(written.ok()) << written.error().reason;
  ASSERT_TRUE(appended);
  EXPECT_EQ(ReadBytes(dir_ / "hosts"), c.lost ? fresh : fresh + theirs);
  EXPECT_EQ(ReadBytes(dir_ / "other"), ReadBytes(dir_ / "hosts"));
}

INSTANTIATE_TEST_SUITE_P(
    Posix, RewriteWithoutAFrontCut,
    ::testing::Values(NoFrontCut{"shorter_after_the_check", platform::sys::Moment::InPlaceChecked, true, false},
                      NoFrontCut{"shorter_before_the_cut", platform::sys::Moment::InPlaceCutting, true, true},
                      NoFrontCut{"shorter_after_the_cut", platform::sys::Moment::InPlaceCut, true, false},
                      NoFrontCut{"shorter_after_the_write", platform::sys::Moment::InPlaceWritten, true, false},
                      NoFrontCut{"longer_after_the_check", platform::sys::Moment::InPlaceChecked, false, false},
                      NoFrontCut{"longer_before_it_grows", platform::sys::Moment::InPlaceCutting, false, false},
                      NoFrontCut{"longer_after_it_grew", platform::sys::Moment::InPlaceCut, false, false},
                      NoFrontCut{"longer_after_the_write", platform::sys::Moment::InPlaceWritten, false, false}),
    [](const auto& info) { return std::string(info.param.name); });

// Another process holds the file's lock (flock), as this program's own
// rewrite in place does: the swap and the rewrite in place wait for it for
// a while, and go ahead once it is let go; held for longer, the write fails
// (EBUSY) and the file is left as it was, instead of waiting for ever.
struct HeldLock {
  const char* name;
  bool secondName;  // rewritten in place; else swapped
  bool letGo;       // the other process lets the lock go a moment later
};

void PrintTo(const HeldLock& c, std::ostream* os) { *os << c.name; }

class WriteBehindALock : public ::testing::TestWithParam<HeldLock> {
 protected:
  void TearDown() override { platform::sys::SetLockWait(kWait); }
  const std::chrono::milliseconds kWait = platform::sys::LockWait();
};

TEST_P(WriteBehindALock, WaitsForAWhileThenFailsLeavingTheFileAsItWas) {
  const HeldLock& c = GetParam();
  TempDir dir;
  DataHome home;
  WriteBytes(dir / "hosts", "old\r\n");
  if (c.secondName) fs::create_hard_link(dir / "hosts", dir / "other");
  int locked[2], done[2];
  ASSERT_EQ(::pipe(locked), 0);
  ASSERT_EQ(::pipe(done), 0);
  const pid_t holder = ::fork();
  if (holder == 0) {
    // Holds the lock until told, or for 50 ms.
    const int fd = ::open((dir / "hosts").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0 || ::flock(fd, LOCK_EX) != 0) ::_exit(1);
    char byte = 'l';
    if (::write(locked[1], &byte, 1) != 1) ::_exit(1);
    if (c.letGo) {
      ::usleep(50000);
      ::_exit(0);
    }
    (void)::read(done[0], &byte, 1);
    ::_exit(0);
  }
  char byte = 0;
  ASSERT_EQ(::read(locked[0], &byte, 1), 1);
  platform::sys::SetLockWait(std::chrono::milliseconds(c.letGo ? 10000 : 300));
  const platform::Status written = platform::WriteWholeFile(P(dir / "hosts"), std::string("new\r\n"));
  ASSERT_EQ(::write(done[1], &byte, 1), 1);
  int status = 0;
  ::waitpid(holder, &status, 0);
  for (int fd : {locked[0], locked[1], done[0], done[1]}) ::close(fd);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  if (c.letGo) {
    EXPECT_TRUE(written.ok()) << written.error().reason;
    EXPECT_EQ(ReadBytes(dir / "hosts"), "new\r\n");
  } else {
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, EBUSY) << written.error().reason;
    EXPECT_EQ(ReadBytes(dir / "hosts"), "old\r\n");
  }
  if (c.secondName) {
    EXPECT_EQ(ReadBytes(dir / "other"), ReadBytes(dir / "hosts"));
  }
  const std::set<std::string> names = c.secondName ? std::set<std::string>{"hosts", "other"} : std::set<std::string>{"hosts"};
  EXPECT_EQ(NamesIn(dir.path()), names);
}

INSTANTIATE_TEST_SUITE_P(Posix, WriteBehindALock,
                         ::testing::Values(HeldLock{"swap_held_for_ever", false, false},
                                           HeldLock{"in_place_held_for_ever", true, false},
                                           HeldLock{"swap_let_go", false, true},
                                           HeldLock{"in_place_let_go", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

// Root may write any file, but one marked read-only (no write bit at all)
// is refused as such, as it is for anyone, and is written only when asked,
// the mark put back afterwards.
TEST(WriteWholeFile, AReadOnlyFileIsRefusedAsSuchEvenForRoot) {
  if (::geteuid() != 0) GTEST_SKIP() << "for root, whom the system lets write any file";
  TempDir dir;
  const fs::path hosts = dir / "hosts";
  WriteBytes(hosts, "old");
  ASSERT_EQ(::chmod(hosts.c_str(), 0444), 0);
  auto refused = platform::WriteWholeFile(P(hosts), "new");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().readOnly);
  EXPECT_EQ(ReadBytes(hosts), "old");
  ASSERT_TRUE(platform::WriteWholeFile(P(hosts), "new", platform::WriteMode::EvenIfReadOnly).ok());
  EXPECT_EQ(ReadBytes(hosts), "new");
  struct stat st;
  ASSERT_EQ(::stat(hosts.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0444u);
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"hosts"});
}

// An ordinary user who may write a root-owned file: a new file of the user's
// could carry neither the owner nor the group, so the file is rewritten in
// place and stays root's, with its mode and attributes.
TEST(WriteWholeFile, ARootOwnedFileWrittenByAnotherUserStaysRoots) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root, to make a file owned by someone other than the writer";
  TempDir dir;
  TempDir nobodyHome;
  ASSERT_EQ(::chmod(dir.path().c_str(), 0777), 0);
  ASSERT_EQ(::chown(nobodyHome.path().c_str(), 65534, 65534), 0);
  const fs::path hosts = dir / "hosts";
  WriteBytes(hosts, "old");
  ASSERT_EQ(::chmod(hosts.c_str(), 0666), 0);
  const bool attrs = ::setxattr(hosts.c_str(), "user.quelbrin", "kept", 4, 0) == 0;
  const ino_t inode = InodeOf(hosts);

  const int status = test_support::WaitChild(test_support::StartChild([&] {
    test_support::SetEnv("XDG_DATA_HOME", nobodyHome.path().string());
    if (::setgroups(0, nullptr) != 0 || ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0)
      return 2;
    return platform::WriteWholeFile(P(hosts), "new from nobody").ok() ? 0 : 1;
  }));
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  struct stat st;
  ASSERT_EQ(::stat(hosts.c_str(), &st), 0);
  EXPECT_EQ(ReadBytes(hosts), "new from nobody");
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(st.st_ino, inode);
  if (attrs) {
    EXPECT_EQ(Xattr(hosts, "user.quelbrin"), "kept");
  }
  EXPECT_EQ(NamesIn(dir.path()), std::set<std::string>{"hosts"});
  EXPECT_EQ(NamesIn(nobodyHome / "quelbrin"), std::set<std::string>{});
}

// A new file takes the mode the umask leaves without the umask being
// changed, even for a moment: another thread that makes files meanwhile
// makes every one with the mode it asked for.
TEST(WriteWholeFile, ANewFileTakesTheUmasksModeWithoutChangingItForOtherThreads) {
  TempDir dir;
  // The mode the umask leaves, told by a file made here: the test itself
  // must not change the umask either, with threads of earlier tests about.
  mode_t mode = 0;
  {
    const fs::path probe = dir / "probe";
    const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    ASSERT_GE(fd, 0);
    struct stat st;
    ASSERT_EQ(::fstat(fd, &st), 0);
    mode = st.st_mode & 0777;
    ::close(fd);
    ::unlink(probe.c_str());
  }
  std::atomic<bool> stop{false};
  std::atomic<int> made{0}, wrong{0};
  std::thread maker([&] {
    const fs::path probe = dir / "theirs";
    while (!stop) {
      const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (fd < 0) continue;
      struct stat st;
      if (::fstat(fd, &st) == 0 && (st.st_mode & 0777) != mode) ++wrong;
      ::close(fd);
      ::unlink(probe.c_str());
      ++made;
    }
  });
  for (int i = 0; i < 300; ++i) {
    fs::remove(dir / "hosts");
    ASSERT_TRUE(platform::WriteWholeFile(P(dir / "hosts"), "new\r\n").ok());
    struct stat st;
    ASSERT_EQ(::stat((dir / "hosts").c_str(), &st), 0);
    ASSERT_EQ(st.st_mode & 0777, mode);
  }
  stop = true;
  maker.join();
  EXPECT_GT(made, 0);
  EXPECT_EQ(wrong, 0);
}

// ---- Bind-mounted files, as /etc/hosts is in a container ----

struct MountCase {
  const char* name;
  bool folderReadOnly;
  bool fileReadOnly;
};

void PrintTo(const MountCase& c, std::ostream* os) { *os << c.name; }

class BindMounted : public ::testing::TestWithParam<MountCase> {
 protected:
  void SetUp() override {
    if (auto refused = test_support::EnterPrivateMounts()) GTEST_SKIP() << *refused;
    WriteBytes(dir_ / "store" / "hosts", "the old content\r\n");
    WriteBytes(dir_ / "etc" / "hosts", "");
    if (GetParam().folderReadOnly) {
      folder_.emplace(dir_ / "etc", dir_ / "etc", true);
      ASSERT_EQ(folder_->error(), "");
    }
    file_.emplace(dir_ / "store" / "hosts", dir_ / "etc" / "hosts", GetParam().fileReadOnly);
    ASSERT_EQ(file_->error(), "");
  }
  void TearDown() override {
    file_.reset();
    folder_.reset();
  }
  TempDir dir_;
  DataHome home_;
  std::optional<test_support::BindMount> folder_;
  std::optional<test_support::BindMount> file_;
};

TEST_P(BindMounted, IsRewrittenInPlaceWhereItIsWritable) {
  const fs::path hosts = dir_ / "etc" / "hosts";
  for (const std::string& bytes :
       {std::string("a new content that is longer than the old\r\n"), std::string("short\r\n")}) {
    auto written = platform::WriteWholeFile(P(hosts), bytes);
    if (GetParam().fileReadOnly) {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().code, EROFS);
      EXPECT_EQ(ReadBytes(dir_ / "store" / "hosts"), "the old content\r\n");
    } else {
      ASSERT_TRUE(written.ok()) << written.error().reason;
      EXPECT_EQ(ReadBytes(hosts), bytes);
      EXPECT_EQ(ReadBytes(dir_ / "store" / "hosts"), bytes);
    }
    EXPECT_EQ(NamesIn(dir_ / "etc"), std::set<std::string>{"hosts"});
    EXPECT_EQ(NamesIn(home_.folder()), std::set<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Posix, BindMounted,
                         ::testing::Values(MountCase{"in_a_writable_folder", false, false},
                                           MountCase{"in_a_read_only_folder", true, false},
                                           MountCase{"read_only_itself", false, true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

// Fault campaigns: a child process writes the file, keeps its copies or
// recovers it at start, and one of its system calls, the first, then the
// second and so on to the last, fails (EIO, ENOSPC or EACCES) without doing
// anything, as a call the system refuses does. After each run the file
// holds exactly its old or its new content, and the status says which: a
// success, or a failure that says the new content is on disk, means the
// new content; any other failure the old. The next start (RecoverFile)
// changes neither, and leaves nothing of the program's own behind. Where
// another program appended a line once the rewrite in place had checked
// the file, the line stays after the old or the new content, whichever it
// holds, and only a journal the run could not even take back may lose it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "platform/file.h"
#include "platform/files/rewrite_journal.h"
#include "tests/platform/kill_text.h"
#include "tests/support/environment.h"
#include "tests/support/moments.h"
#include "tests/support/posix_cases.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using test_support::ReadBytes;
using test_support::WriteBytes;

enum class Work {
  Swap,                  // a plain file: the swap
  InPlace,               // a second name: the rewrite in place
  InPlaceShrinking,      // the same, to a shorter content
  InReadOnlyFolder,      // a bind-mounted file in a read-only folder: in place
  CopiesBeside,          // the copies, beside the file
  CopiesInDataFolder,    // the copies, in the data folder: the file's folder takes none
  RecoveryOfATornFile,   // the start, rolling back a rewrite cut short
  Append,                // an entry added at the end of the file as it was read
  InPlaceAppendedTo,     // the rewrite in place, another program appending a line once it checked the file
  InPlaceShrinkingAppendedTo,  // the same, to a shorter content
};

struct FaultCase {
  const char* name;
  Work work;
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

// How the child's status is told to the test: its exit code.
enum Said { kSucceeded = 0, kFailed = 1, kFailedButWritten = 2 };
// Added to it where another program's line was appended.
constexpr int kTheirsAppended = 4;
const std::string kTheirs = "0.0.0.0 theirs.example\r\n";

int Code(const platform::Status& s) {
  if (s) return kSucceeded;
  return s.error().written ? kFailedButWritten : kFailed;
}

std::set<std::string> NamesIn(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class FaultCampaign : public ::testing::TestWithParam<std::tuple<FaultCase, int>> {
 protected:
  Work work() const { return std::get<0>(GetParam()).work; }
  int error() const { return std::get<1>(GetParam()); }
  bool Copies() const { return work() == Work::CopiesBeside || work() == Work::CopiesInDataFolder; }

  bool AppendedTo() const { return work() == Work::InPlaceAppendedTo || work() == Work::InPlaceShrinkingAppendedTo; }

  void SetUp() override {
    const bool shrinking = work() == Work::InPlaceShrinking || work() == Work::InPlaceShrinkingAppendedTo;
    old_ = test_support::KillText("0.0.0.0 old", shrinking ? 9000 : 3000);
    new_ = work() == Work::Append ? old_ + "0.0.0.0 added.example\r\n"
                                  : test_support::KillText("127.0.0.1 new", shrinking ? 3000 : 9000);
    hosts_ = dir_ / "etc" / "hosts";
    content_ = hosts_;
    names_ = {"hosts"};
    if (work() == Work::InReadOnlyFolder || work() == Work::CopiesInDataFolder) {
      content_ = dir_ / "store" / "hosts";
      WriteBytes(content_, old_);
      fs::create_directories(hosts_.parent_path());
      if (auto refused = test_support::EnterPrivateMounts()) GTEST_SKIP() << *refused;
      ASSERT_EQ(test_support::MountInReadOnlyFolder(content_, hosts_, folder_, file_), "");
    } else {
      WriteBytes(hosts_, old_);
    }
    if (work() == Work::InPlace || work() == Work::InPlaceShrinking || work() == Work::RecoveryOfATornFile ||
        AppendedTo()) {
      fs::create_hard_link(hosts_, dir_ / "etc" / "other");
      names_.insert("other");
    }
  }
  void TearDown() override {
    file_.reset();
    folder_.reset();
  }

  // Before each run: the old content in the same file, its copies and the
  // data folder gone; for the recovery, a rewrite cut short, torn, with its
  // journal.
  void Reset() {
    for (const std::string& name : NamesIn(hosts_.parent_path()))
      if (!names_.count(name)) fs::remove(hosts_.parent_path() / name);
    test_support::EmptyFolder(home_.base());
    if (work() != Work::RecoveryOfATornFile) {
      WriteBytes(content_, old_);
      return;
    }
    WriteBytes(content_, new_.substr(0, 1000) + old_.substr(1000));
    fs::create_directories(home_.folder());
    fs::permissions(home_.folder(), fs::perms::owner_all);
    const std::string key = fs::canonical(hosts_).string();
    struct stat st;
    ASSERT_EQ(::stat(hosts_.c_str(), &st), 0);
    WriteBytes(home_.folder() / platform::journal::NameFor(key),
               platform::journal::Header(key, st.st_ino, old_.size(), platform::WrittenOf(new_)) + old_);
  }

  // In the child, alone in its process, before it is traced: HOME too
  // leads to the test's own folder, so that no fault can lead the program
  // to the machine's; a run that waits for ever ends, and fails the test.
  void SetUpChild() const {
    test_support::SetEnv("HOME", dir_.path().string());
    ::alarm(20);
  }

  void Campaign(bool later);

  int Run() const {
    switch (work()) {
      case Work::CopiesBeside:
      case Work::CopiesInDataFolder:
        return Code(platform::KeepCopies(hosts_.u16string()));
      case Work::RecoveryOfATornFile:
        return Code(platform::RecoverFile(hosts_.u16string()));
      case Work::Append: {
        platform::FileSeen seen;
        if (const platform::Status read =
                platform::ReadFilePieces(hosts_.u16string(), [](std::uint64_t) {}, [](std::string_view) {}, &seen);
            !read)
          return Code(read);
        const platform::Result<platform::Appended> put = platform::AppendToFile(hosts_.u16string(), new_.substr(old_.size()), seen);
        if (!put) return Code(put.error());
        return put.value() == platform::Appended::Right ? kSucceeded : kFailed;
      }
      case Work::InPlaceAppendedTo:
      case Work::InPlaceShrinkingAppendedTo: {
        bool appended = false;
        const test_support::AtMoment meanwhile(platform::sys::Moment::InPlaceChecked, [&] {
          const int fd = ::open(hosts_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
          appended = fd >= 0 && ::write(fd, kTheirs.data(), kTheirs.size()) == static_cast<ssize_t>(kTheirs.size());
          if (fd >= 0) ::close(fd);
        });
        return Code(platform::WriteWholeFile(hosts_.u16string(), new_)) + (appended ? kTheirsAppended : 0);
      }
      default:
        return Code(platform::WriteWholeFile(hosts_.u16string(), new_));
    }
  }

  // What a run that said `said` must have left, and what the next start
  // makes of it.
  // With `later` (a fault that stays), a rewrite in place whose failure
  // could not even put the old content back leaves the file torn, under
  // its journal, for the next start to roll back; an append that could not
  // cut the file back leaves it, under its journal, for the next start to.
  void Check(int said, bool later, const std::string& where) {
    const bool theirs = said & kTheirsAppended;
    said &= ~kTheirsAppended;
    const std::string held = ReadBytes(content_);
    std::string left = held;
    if (theirs) {
      // Their line after the old or the new content, once; only where a
      // journal stays may the next start's roll-back lose it.
      if (left.size() >= kTheirs.size() && left.compare(left.size() - kTheirs.size(), kTheirs.size(), kTheirs) == 0) {
        left.resize(left.size() - kTheirs.size());
      } else {
        EXPECT_TRUE(later && said == kFailed && !NamesIn(home_.folder()).empty())
            << where << ": their line is lost; the file is " << left.size() << " bytes";
      }
    }
    const bool isNew = left == new_;
    const bool underJournal = later && said == kFailed && !NamesIn(home_.folder()).empty();
    if (work() == Work::RecoveryOfATornFile) {
      // Rolled back where it says so; else the journal stays for the next
      // start, and the file is torn still or old.
      if (said == kSucceeded) {
        EXPECT_EQ(left, old_) << where;
      }
    } else if (Copies()) {
      EXPECT_EQ(left, old_) << where;
      // A copy is never torn: whole, beside the file or in the data folder
      // (where the file's folder took no new file when it was made), or not
      // there.
      for (const char* suffix : {".quelbrin-previous", ".quelbrin-original"}) {
        const fs::path beside = hosts_.parent_path() / (std::string("hosts") + suffix);
        const fs::path inData = home_.CopyOf(hosts_, suffix);
        const int places = fs::exists(beside) + fs::exists(inData);
        EXPECT_LE(places, 1) << where << ": " << suffix;
        if (said == kSucceeded) {
          EXPECT_EQ(places, 1) << where << ": " << suffix;
        }
        for (const fs::path& copy : {beside, inData})
          if (fs::exists(copy)) {
            EXPECT_EQ(ReadBytes(copy), old_) << where << ": " << copy;
          }
      }
    } else if (underJournal && work() == Work::Append) {
      // While an append's journal stands the next start cuts the file back
      // to the old one, whichever of the two it holds now.
      EXPECT_TRUE(isNew || left == old_) << where << ": " << left.size() << " bytes, neither old nor new";
    } else if (!underJournal || isNew || left == old_) {
      EXPECT_TRUE(isNew || left == old_) << where << ": " << left.size() << " bytes, neither old nor new";
      EXPECT_EQ(isNew, said != kFailed) << where << ": the status says " << said << ", the file holds "
                                        << (isNew ? "the new content" : "the old content");
    }
    const platform::Status recovered = platform::RecoverFile(hosts_.u16string());
    EXPECT_TRUE(recovered.ok()) << where << ": " << (recovered ? "" : recovered.error().reason);
    const std::string after = ReadBytes(content_);
    if (work() == Work::RecoveryOfATornFile || underJournal) {
      EXPECT_EQ(after, old_) << where;
    } else {
      EXPECT_EQ(after, held) << where << ": the next start changed the file";
    }
    if (names_.count("other")) {
      EXPECT_EQ(ReadBytes(hosts_.parent_path() / "other"), after) << where;
    }
    std::set<std::string> beside = names_, inData;
    for (const char* suffix : {".quelbrin-previous", ".quelbrin-original"}) {
      const std::string copy = std::string("hosts") + suffix;
      if (Copies() && fs::exists(hosts_.parent_path() / copy)) beside.insert(copy);
      const fs::path inDataFolder = home_.CopyOf(hosts_, suffix);
      if (Copies() && fs::exists(inDataFolder)) inData.insert(inDataFolder.filename().string());
    }
    EXPECT_EQ(NamesIn(hosts_.parent_path()), beside) << where;
    EXPECT_EQ(NamesIn(home_.folder()), inData) << where;
  }

  test_support::TempDir dir_;
  test_support::DataHome home_;
  std::optional<test_support::BindMount> folder_;
  std::optional<test_support::BindMount> file_;
  fs::path hosts_, content_;
  std::set<std::string> names_;
  std::string old_, new_;
};

// Fails each call in turn (with `later`, that call and every later one of
// its kind) and checks what each run left.
void FaultCampaign::Campaign(bool later) {
  Reset();
  const test_support::TracedRun whole = test_support::RunFailedAtCall(0, error(), [this] { return Run(); }, [this] { SetUpChild(); });
  if (whole.refused) GTEST_SKIP() << *whole.refused;
  ASSERT_TRUE(WIFEXITED(whole.status) && (WEXITSTATUS(whole.status) & ~kTheirsAppended) == kSucceeded)
      << "it fails even without a fault";

  int runs = 0, endedNew = 0, failedButWritten = 0;
  for (int call = 1; !HasFailure(); ++call) {
    Reset();
    const auto run = later ? test_support::RunFailedFromCall(call, error(), [this] { return Run(); }, [this] { SetUpChild(); })
                           : test_support::RunFailedAtCall(call, error(), [this] { return Run(); }, [this] { SetUpChild(); });
    if (run.refused) GTEST_SKIP() << *run.refused;
    ASSERT_TRUE(WIFEXITED(run.status)) << "call " << call << ": the child did not end by itself: " << run.status;
    if (!run.failed) {
      // Past its last call: nothing failed.
      EXPECT_EQ(WEXITSTATUS(run.status) & ~kTheirsAppended, kSucceeded);
      break;
    }
    ++runs;
    const int said = WEXITSTATUS(run.status);
    ASSERT_LE(said & ~kTheirsAppended, kFailedButWritten) << "call " << call;
    Check(said, later, "call " + std::to_string(call) + ", " + test_support::CallName(run.trace[call - 1]) + " failing with " +
                    std::strerror(error()) + ", said " + std::to_string(said));
    const std::string left = ReadBytes(content_);
    endedNew += left == new_ || left == new_ + kTheirs;
    failedButWritten += (said & ~kTheirsAppended) == kFailedButWritten;
  }
  std::cout << std::get<0>(GetParam()).name << ", " << std::strerror(error()) << (later ? ", and later calls of its kind" : "") << ": " << runs
            << " system calls failed in turn: " << runs - endedNew << " old, " << endedNew << " new, "
            << failedButWritten << " of them reported as failed once the new content was in place\n";
  EXPECT_GT(runs, 0);
}

TEST_P(FaultCampaign, EachSystemCallFailingInTurnLeavesOldOrNewAsTheStatusSays) { Campaign(false); }

TEST_P(FaultCampaign, EachSystemCallFailingFromThenOnLeavesOldOrNewAsTheStatusSays) { Campaign(true); }

INSTANTIATE_TEST_SUITE_P(
    Posix, FaultCampaign,
    ::testing::Combine(::testing::Values(FaultCase{"swap", Work::Swap}, FaultCase{"in_place", Work::InPlace},
                                         FaultCase{"in_place_shrinking", Work::InPlaceShrinking},
                                         FaultCase{"in_read_only_folder", Work::InReadOnlyFolder},
                                         FaultCase{"copies_beside", Work::CopiesBeside},
                                         FaultCase{"copies_in_data_folder", Work::CopiesInDataFolder},
                                         FaultCase{"recovery_of_a_torn_file", Work::RecoveryOfATornFile},
                                         FaultCase{"append", Work::Append},
                                         FaultCase{"in_place_appended_to", Work::InPlaceAppendedTo},
                                         FaultCase{"in_place_shrinking_appended_to", Work::InPlaceShrinkingAppendedTo}),
                       ::testing::Values(EIO, ENOSPC, EACCES)),
    [](const auto& info) {
      const int e = std::get<1>(info.param);
      return std::string(std::get<0>(info.param).name) + (e == EIO ? "_EIO" : e == ENOSPC ? "_ENOSPC" : "_EACCES");
    });

}  // namespace

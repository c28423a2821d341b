// Kill campaigns: a child process writes a large text and is killed
// (SIGKILL), once at random moments spread over its write, once before each
// system call the write makes; after the next start (RecoverFile) the file
// holds exactly the old or exactly the new content, its other names hold the
// same, and nothing is left beside it or in the user's data folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "platform/file.h"
#include "tests/platform/kill_text.h"
#include "tests/support/posix_cases.h"
#include "tests/support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test_support::ReadBytes;
using test_support::WriteBytes;

constexpr int kRounds = 30;

enum class Layout {
  Plain,                        // the swap
  SeveralNames,                 // a second name: rewritten in place
  BindMountedInReadOnlyFolder,  // the folder takes no new file: rewritten in place
};

struct Campaign {
  const char* name;
  Layout layout;
  std::size_t oldSize, newSize;
};

void PrintTo(const Campaign& c, std::ostream* os) { *os << c.name; }

std::set<std::string> NamesIn(const fs::path& dir) {
  std::set<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& e : fs::directory_iterator(dir)) names.insert(e.path().filename().string());
  return names;
}

class KillCampaign : public ::testing::TestWithParam<Campaign> {
 protected:
  void SetUp() override {
    const Campaign& c = GetParam();
    old_ = test_support::KillText("0.0.0.0 old", c.oldSize);
    new_ = test_support::KillText("127.0.0.1 new", c.newSize);
    switch (c.layout) {
      case Layout::Plain:
        hosts_ = dir_ / "etc" / "hosts";
        content_ = hosts_;
        WriteBytes(hosts_, old_);
        names_ = {"hosts"};
        break;
      case Layout::SeveralNames:
        hosts_ = dir_ / "etc" / "hosts";
        content_ = hosts_;
        WriteBytes(hosts_, old_);
        fs::create_hard_link(hosts_, dir_ / "etc" / "other");
        names_ = {"hosts", "other"};
        break;
      case Layout::BindMountedInReadOnlyFolder:
        hosts_ = dir_ / "etc" / "hosts";
        content_ = dir_ / "store" / "hosts";
        WriteBytes(content_, old_);
        fs::create_directories(hosts_.parent_path());
        if (auto refused = test_support::EnterPrivateMounts()) GTEST_SKIP() << *refused;
        ASSERT_EQ(test_support::MountInReadOnlyFolder(content_, hosts_, folder_, file_), "");
        names_ = {"hosts"};
        break;
    }
  }
  void TearDown() override {
    file_.reset();
    folder_.reset();
  }

  // Puts the old content back into the same file, keeping its names.
  void Reset() { WriteBytes(content_, old_); }

  // Waits until the file's times tell any later change (the system's coarse
  // clock has stepped past them), so that the write does not read the file
  // again to tell one: a run then makes the same calls as the one before.
  void RollBackCutShort() const {
    struct stat st;
    if (::stat(hosts_.c_str(), &st) != 0) return;
    const auto ns = [](const struct timespec& t) { return std::int64_t(t.tv_sec) * 1000000000 + t.tv_nsec; };
    const std::int64_t latest = std::max(ns(st.st_mtim), ns(st.st_ctim));
    for (struct timespec now{}; ::clock_gettime(CLOCK_REALTIME_COARSE, &now) == 0 && ns(now) <= latest;)
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }

  pid_t StartWriter() {
    return test_support::StartChild([this] { return platform::WriteWholeFile(hosts_.u16string(), new_).ok() ? 0 : 1; });
  }

  // What a killed write left, and what the next start makes of it.
  struct Outcome {
    bool torn = false;        // before the start: neither old nor new
    bool leftBeside = false;  // before the start: a temporary file
    bool leftJournal = false;  // before the start: a journal of a rewrite in place
    bool endedNew = false;
  };
  Outcome NextStart(const std::string& where) {
    Outcome o;
    const std::string cut = ReadBytes(content_);
    o.torn = cut != old_ && cut != new_;
    o.leftBeside = NamesIn(hosts_.parent_path()) != names_;
    o.leftJournal = !NamesIn(home_.folder()).empty();
    auto recovered = platform::RecoverFile(hosts_.u16string());
    EXPECT_TRUE(recovered.ok()) << where << ": " << recovered.error().reason;
    const std::string after = ReadBytes(hosts_);
    EXPECT_TRUE(after == old_ || after == new_) << where << ": " << after.size() << " bytes, neither old nor new";
    if (names_.count("other")) {
      EXPECT_EQ(ReadBytes(hosts_.parent_path() / "other"), after) << where;
    }
    EXPECT_EQ(NamesIn(hosts_.parent_path()), names_) << where;
    EXPECT_EQ(NamesIn(home_.folder()), std::set<std::string>{}) << where;
    o.endedNew = after == new_;
    return o;
  }

  int BeforeEachCall(const std::function<int()>& write,
                     const std::function<void(const std::string&, const Outcome&)>& each);

  test_support::TempDir dir_;
  test_support::DataHome home_;
  std::optional<test_support::BindMount> folder_;
  std::optional<test_support::BindMount> file_;
  std::optional<std::string> skipped_;  // why the system cannot trace the write
  fs::path hosts_;    // the path written
  fs::path content_;  // where the content lives
  std::set<std::string> names_;
  std::string old_, new_;
};

TEST_P(KillCampaign, AtRandomMomentsOfTheWrite) {
  // How long one whole write takes here, from the fork to the child's end:
  // the shortest of a few, as one may take many times as long on a machine
  // busy with other work, and kills spread over that would mostly land
  // after the write.
  auto span = std::chrono::microseconds::max();
  for (int i = 0; i < 3; ++i) {
    Reset();
    const auto t0 = Clock::now();
    const int whole = test_support::WaitChild(StartWriter());
    span = std::min(span, std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - t0));
    ASSERT_TRUE(WIFEXITED(whole) && WEXITSTATUS(whole) == 0) << "the write fails even without a kill";
    ASSERT_EQ(ReadBytes(hosts_), new_);
  }

  const unsigned seed = std::random_device{}();
  std::mt19937 rng(seed);
  std::uniform_int_distribution<long> delay(0, span.count());
  int endedNew = 0, torn = 0, leftBeside = 0, leftJournal = 0;
  for (int round = 0; round < kRounds && !HasFailure(); ++round) {
    Reset();
    const long us = delay(rng);
    const pid_t writer = StartWriter();
    std::this_thread::sleep_for(std::chrono::microseconds(us));
    ::kill(writer, SIGKILL);
    test_support::WaitChild(writer);
    const Outcome o = NextStart("round " + std::to_string(round) + ", killed after " + std::to_string(us) + " us of " +
                                std::to_string(span.count()) + " (seed " + std::to_string(seed) + ")");
    torn += o.torn;
    leftBeside += o.leftBeside;
    leftJournal += o.leftJournal;
    endedNew += o.endedNew;
  }
  std::cout << GetParam().name << ": " << kRounds << " kills over a write of " << span.count()
            << " us: " << kRounds - endedNew << " old, " << endedNew << " new; caught mid-write: " << torn << " torn, "
            << leftBeside << " with a temporary file, " << leftJournal << " with a journal\n";
  // The kills must have landed inside the write, not only before or after it.
  if (GetParam().layout == Layout::Plain) {
    EXPECT_GT(leftBeside, 0) << "no kill caught the temporary file";
  } else {
    EXPECT_GT(leftJournal, 0) << "no kill caught the rewrite in place";
  }
}

// Kills `write`, run in a child, before each of its system calls in turn,
// from the first until it runs to its end first, and hands each outcome of
// the next start to `each`, with where it was killed; the number of kills.
int KillCampaign::BeforeEachCall(const std::function<int()>& write,
                                 const std::function<void(const std::string&, const Outcome&)>& each) {
  RollBackCutShort();
  const test_support::TracedRun whole = test_support::RunKilledAtCall(0, write);
  if (whole.refused) {
    skipped_ = *whole.refused;
    return 0;
  }
  EXPECT_TRUE(WIFEXITED(whole.status) && WEXITSTATUS(whole.status) == 0) << "it fails even without a kill";
  EXPECT_EQ(ReadBytes(hosts_), new_);
  int calls = 0;
  for (int call = 1; call < 10 * whole.calls && !HasFailure(); ++call) {
    Reset();
    RollBackCutShort();
    const test_support::TracedRun run = test_support::RunKilledAtCall(call, write);
    if (!run.killed) {
      EXPECT_TRUE(WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0);
      break;
    }
    ++calls;
    const std::string where = "killed entering call " + std::to_string(call) + ", " + test_support::CallName(run.lastCall);
    each(where, NextStart(where));
  }
  return calls;
}

// Every state the write passes through between two of its system calls.
TEST_P(KillCampaign, BeforeEachSystemCallOfTheWrite) {
  int endedNew = 0, torn = 0, leftBeside = 0, leftJournal = 0;
  const int calls = BeforeEachCall([this] { return platform::WriteWholeFile(hosts_.u16string(), new_).ok() ? 0 : 1; },
                                   [&](const std::string&, const Outcome& o) {
                                     torn += o.torn;
                                     leftBeside += o.leftBeside;
                                     leftJournal += o.leftJournal;
                                     endedNew += o.endedNew;
                                   });
  if (skipped_) GTEST_SKIP() << *skipped_;
  std::cout << GetParam().name << ": killed before each of " << calls << " system calls: " << calls - endedNew
            << " old, " << endedNew << " new; " << torn << " torn, " << leftBeside << " with a temporary file, "
            << leftJournal << " with a journal\n";
  if (GetParam().layout == Layout::Plain) {
    EXPECT_GT(leftBeside, 0);
  } else {
    EXPECT_GT(leftJournal, 0);
  }
  // Shrinking in place, the file is torn between the write and the truncation.
  if (GetParam().layout != Layout::Plain && GetParam().newSize < GetParam().oldSize) {
    EXPECT_GT(torn, 0);
  }
}

// An entry added at the end as an append: while its journal stands the next
// start cuts the file back to exactly the old one.
TEST_P(KillCampaign, BeforeEachSystemCallOfAnAppend) {
  new_ = old_ + "0.0.0.0 added.example\r\n";
  const auto append = [this] {
    platform::FileSeen seen;
    if (!platform::ReadFilePieces(hosts_.u16string(), [](std::uint64_t) {}, [](std::string_view) {}, &seen)) return 1;
    const platform::Result<platform::Appended> put =
        platform::AppendToFile(hosts_.u16string(), new_.substr(old_.size()), seen);
    return put && put.value() == platform::Appended::Right ? 0 : 1;
  };
  int endedNew = 0, leftJournal = 0;
  const int calls = BeforeEachCall(append, [&](const std::string& where, const Outcome& o) {
    EXPECT_FALSE(o.torn) << where;
    EXPECT_FALSE(o.leftBeside) << where;
    if (o.leftJournal) {
      EXPECT_FALSE(o.endedNew) << where << ": the start kept an append whose journal stood";
    }
    leftJournal += o.leftJournal;
    endedNew += o.endedNew;
  });
  if (skipped_) GTEST_SKIP() << *skipped_;
  std::cout << GetParam().name << ": append killed before each of " << calls << " system calls: " << calls - endedNew
            << " old, " << endedNew << " new; " << leftJournal << " with a journal\n";
  EXPECT_GT(leftJournal, 0);
}

INSTANTIATE_TEST_SUITE_P(Posix, KillCampaign,
                         ::testing::Values(Campaign{"swap_growing", Layout::Plain, 1 << 20, 2 << 20},
                                           Campaign{"swap_shrinking", Layout::Plain, 2 << 20, 1 << 20},
                                           Campaign{"in_place_growing", Layout::SeveralNames, 1 << 20, 2 << 20},
                                           Campaign{"in_place_shrinking", Layout::SeveralNames, 2 << 20, 1 << 20},
                                           Campaign{"bind_mounted_in_read_only_folder_growing",
                                                    Layout::BindMountedInReadOnlyFolder, 1 << 20, 2 << 20},
                                           Campaign{"bind_mounted_in_read_only_folder_shrinking",
                                                    Layout::BindMountedInReadOnlyFolder, 2 << 20, 1 << 20}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace

#include "store/clsHosts.h"
#include "store/start_up.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <thread>

#include "text/codepage.h"
#include "text/utf8.h"
#include "tests/support/environment.h"
#include "tests/support/fake_files.h"
#include "tests/support/fake_services.h"
#include "tests/support/moments.h"
#include "tests/support/temp_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>

#include "tests/support/posix_cases.h"
#endif

// The steps that SetHostContent of a Utf8Text takes, each on its own.
class WriteAllSteps {
 public:
  static HostsStatus Prepare(clsHosts& store, std::string_view utf8) { return store.PrepareHostContentUtf8(utf8); }
  static HostsStatus WritePrepared(clsHosts& store, std::string_view utf8,
                                   platform::WriteMode mode = platform::WriteMode::Normal) {
    return store.WritePrepared(utf8, mode);
  }
  static std::optional<HostsStatus> WriteIfStillAsShown(clsHosts& store, std::string_view utf8,
                                                        const platform::FileSeen& shown) {
    return store.WriteIfStillAsShown(utf8, shown);
  }
  static platform::Result<bool, HostsFailure> StillHolds(clsHosts& store, const platform::FileSeen& seen) {
    return store.StillHolds(seen);
  }
};

namespace {

namespace fs = std::filesystem;
using test_support::FakeFiles;
using test_support::ReadBytes;
using test_support::TempDir;
using test_support::WriteBytes;

const std::u16string kWindowsHosts = u"C:\\WINDOWS\\system32\\drivers\\etc\\hosts";

// The store tidied at once, or (`later`) as the window's start has it:
// shown as it is read, then written.
std::unique_ptr<clsHosts> Started(platform::Files& files, platform::NameCache& names,
                                  const platform::Environment& environment, bool later) {
  if (!later) return std::make_unique<clsHosts>(files, names, environment);
  HostsStartUp start(files, names, environment);
  if (start.TidyWaits()) {
    EXPECT_TRUE(start.ShowTidied(nullptr, [](std::string_view) {}).ok());
  }
  start.WriteTidied();
  return start.TakeStore();
}

class StoreOnFakeFiles : public ::testing::Test {
 protected:
  std::string& File() { return files.content[kWindowsHosts]; }
  FakeFiles files;
  test_support::RecordingNameCache names;
  test_support::FakeEnvironment environment{u"C:\\WINDOWS\\system32\\cmd.exe"};
};

TEST_F(StoreOnFakeFiles, CreationFindsTheFileThroughComSpecAndTidiesIt) {
  File() = "127.0.0.1 localhost\r\n# a     b\r\n";
  clsHosts store(files, names, environment);
  ASSERT_TRUE(store.Creation().ok());
  EXPECT_EQ(files.reads, std::vector<std::u16string>{kWindowsHosts});
  EXPECT_EQ(files.writes, 1);
  EXPECT_EQ(File(), "127.0.0.1\tlocalhost #\r\n# a\tb\r\n");
}

struct ComSpecCase {
  const char* name;
  std::u16string comspec;  // empty: unset
  std::u16string hosts;    // the file the store reads
};

class StoreFindsTheFile : public StoreOnFakeFiles, public ::testing::WithParamInterface<ComSpecCase> {};

TEST_P(StoreFindsTheFile, InTheFolderOfComSpec) {
  environment = test_support::FakeEnvironment(GetParam().comspec);
  clsHosts store(files, names, environment);
  EXPECT_EQ(files.reads, std::vector<std::u16string>{GetParam().hosts});
}

INSTANTIATE_TEST_SUITE_P(
    ComSpec, StoreFindsTheFile,
    ::testing::Values(
        ComSpecCase{"windows", u"C:\\WINDOWS\\system32\\cmd.exe", u"C:\\WINDOWS\\system32\\drivers\\etc\\hosts"},
        ComSpecCase{"unset", u"", u"drivers\\etc\\hosts"},
        ComSpecCase{"no_backslash", u"/bin/sh", u"drivers\\etc\\hosts"},
        ComSpecCase{"trailing_backslash", u"D:\\", u"D:\\drivers\\etc\\hosts"},
        ComSpecCase{"last_backslash_counts", u"\\\\srv\\share\\cmd.exe", u"\\\\srv\\share\\drivers\\etc\\hosts"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreOnFakeFiles, CreationRecoversTheFileBeforeTheTidyUpReadsIt) {
  File() = "x";
  clsHosts store(files, names, environment);
  ASSERT_TRUE(store.Creation().ok());
  EXPECT_EQ(files.calls, (std::vector<std::string>{"recover C:\\WINDOWS\\system32\\drivers\\etc\\hosts", "read", "write", "keep copies",
                                      "holds"}));
}

TEST_F(StoreOnFakeFiles, AFailedRecoveryFailsCreationAsAWriteAndNothingIsTidiedOverTheFile) {
  File() = "127.0.0.1 localhost";
  files.failRecover = true;
  clsHosts store(files, names, environment);
  ASSERT_FALSE(store.Creation().ok());
  const HostsFailure& f = store.Creation().error();
  EXPECT_EQ(f.kind, HostsFailure::Kind::Write);
  EXPECT_EQ(f.path, kWindowsHosts);
  EXPECT_EQ(f.error.reason, "the record is damaged");
  EXPECT_EQ(files.writes, 0);
  EXPECT_EQ(store.HostContent().value(), u"127.0.0.1 localhost");
}

TEST_F(StoreOnFakeFiles, AFileThatMayNotBeReachedFailsCreationAsARead) {
  File() = "127.0.0.1 localhost";
  files.failRecover = true;
  files.recoverFailure.refusal = {platform::Refusal::Kind::UnsafePath, platform::Refusal::Why::Owner, "/home/u", "u", ""};
  clsHosts store(files, names, environment);
  ASSERT_FALSE(store.Creation().ok());
  EXPECT_EQ(store.Creation().error().kind, HostsFailure::Kind::Read);
  EXPECT_EQ(store.Creation().error().error.refusal.where, "/home/u");
  EXPECT_TRUE(files.reads.empty());
  EXPECT_EQ(files.writes, 0);
}

TEST_F(StoreOnFakeFiles, WithoutComSpecTheFileIsRelativeToTheCurrentFolder) {
  environment.values.clear();
  files.content[u"drivers\\etc\\hosts"] = "";
  clsHosts store(files, names, environment);
  ASSERT_TRUE(store.Creation().ok());
  EXPECT_EQ(files.reads, std::vector<std::u16string>{u"drivers\\etc\\hosts"});
  EXPECT_EQ(files.content[u"drivers\\etc\\hosts"], "\r\n");
}

TEST_F(StoreOnFakeFiles, AMissingFileFailsCreationAsARead) {
  clsHosts store(files, names, environment);
  ASSERT_FALSE(store.Creation().ok());
  const HostsFailure& f = store.Creation().error();
  EXPECT_EQ(f.kind, HostsFailure::Kind::Read);
  EXPECT_EQ(f.path, kWindowsHosts);
  EXPECT_EQ(f.error.code, ENOENT);
  EXPECT_EQ(files.writes, 0);
}

TEST_F(StoreOnFakeFiles, AFailedTidyWriteIsReportedAndTheFileStillReads) {
  File() = "127.0.0.1 localhost";
  files.failWrite = true;
  for (const bool later : {false, true}) {
    const std::unique_ptr<clsHosts> made = Started(files, names, environment, later);
    clsHosts& store = *made;
    ASSERT_FALSE(store.Creation().ok());
    EXPECT_EQ(store.Creation().error().kind, HostsFailure::Kind::Write);
    EXPECT_TRUE(store.Creation().error().error.denied);
    EXPECT_EQ(store.HostContent().value(), u"127.0.0.1 localhost");
  }
}

TEST_F(StoreOnFakeFiles, FailedReadsAndWritesOfEveryCommandAreReported) {
  File() = "x";
  clsHosts store(files, names, environment);
  files.failWrite = true;
  EXPECT_EQ(store.SetHostContent(u"y").error().kind, HostsFailure::Kind::Write);
  EXPECT_EQ(store.AddHost(u"a").error().kind, HostsFailure::Kind::Write);
  File() = "127.0.0.1\ta #";
  EXPECT_EQ(store.RemoveHost(u"a").error().kind, HostsFailure::Kind::Write);
  EXPECT_EQ(File(), "127.0.0.1\ta #");

  files.failRead = true;
  const int writes = files.writes;
  EXPECT_EQ(store.HostContent().error().kind, HostsFailure::Kind::Read);
  EXPECT_EQ(store.AddHost(u"b").error().kind, HostsFailure::Kind::Read);
  EXPECT_EQ(store.RemoveHost(u"a").error().kind, HostsFailure::Kind::Read);
  EXPECT_EQ(files.writes, writes);
}

struct Command {
  const char* name;
  std::string before;  // the file's bytes
  bool add;
  std::u16string host;
  std::optional<std::string> after;  // nothing: the file is not written
};

class BlockCommand : public StoreOnFakeFiles, public ::testing::WithParamInterface<Command> {};

TEST_P(BlockCommand, WritesTheFileOnceOrNotAtAll) {
  const Command& c = GetParam();
  File() = "";
  clsHosts store(files, names, environment);
  File() = c.before;
  files.writes = 0;
  files.reads.clear();
  const HostsStatus done = c.add ? store.AddHost(c.host) : store.RemoveHost(c.host);
  ASSERT_TRUE(done.ok());
  EXPECT_EQ(files.reads.size(), 1u);
  EXPECT_EQ(files.writes, c.after ? 1 : 0);
  EXPECT_EQ(File(), c.after.value_or(c.before));
}

INSTANTIATE_TEST_SUITE_P(
    Store, BlockCommand,
    ::testing::Values(
        Command{"add_to_empty_file", "", true, u"a.com", "\r\n127.0.0.1\ta.com #\r\n"},
        Command{"add_present", "127.0.0.1\ta.com #\r\n", true, u"a.com", std::nullopt},
        Command{"add_present_at_start_of_longer_line", "127.0.0.1\ta.com #x\r\n", true, u"a.com", std::nullopt},
        Command{"add_prefix_name", "127.0.0.1\tab #\r\n", true, u"a", "127.0.0.1\tab #\r\n127.0.0.1\ta #\r\n"},
        Command{"add_suffix_name", "127.0.0.1\tab #\r\n", true, u"b", "127.0.0.1\tab #\r\n127.0.0.1\tb #\r\n"},
        Command{"add_other_case", "127.0.0.1\texample #\r\n", true, u"Example",
                "127.0.0.1\texample #\r\n127.0.0.1\tExample #\r\n"},
        Command{"add_empty_name", "x\r\n", true, u"", "x\r\n127.0.0.1\t #\r\n"},
        Command{"add_uses_up_empty_last_line", "x\r\n\r\n", true, u"a", "x\r\n127.0.0.1\ta #\r\n"},
        Command{"remove_absent", "x\r\n", false, u"a", std::nullopt},
        Command{"remove_two_lines", "127.0.0.1\ta #\r\nx\r\n127.0.0.1\ta #\r\n", false, u"a", "x\r\n\r\n"},
        Command{"remove_entry_followed_by_text", "127.0.0.1\ta #x\r\n", false, u"a", "127.0.0.1\ta #x\r\n\r\n"},
        Command{"remove_last_line_without_empty_line", "x\r\n127.0.0.1\ta #", false, u"a", "x\r\n\r\n"},
        Command{"remove_other_case", "127.0.0.1\ta #\r\n", false, u"A", std::nullopt},
        Command{"chinese_name", "\r\n", true, u"中文.example", "\r\n127.0.0.1\t\xD6\xD0\xCE\xC4.example #\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreOnFakeFiles, AReadAfterAWriteSeesWhatTheFileHoldsThen) {
  File() = "a";
  clsHosts store(files, names, environment);
  ASSERT_TRUE(store.SetHostContent(u"中文\r\nb").ok());
  EXPECT_EQ(store.HostContent().value(), u"中文\r\nb");  // the file as written
  ASSERT_TRUE(store.SetHostContent(u"中文\r\nb").ok());
  File() = "\xD6\xD0\xCE\xC4\r\nc\r\n";  // another program, same length
  EXPECT_EQ(store.HostContent().value(), u"中文\r\nc");
  EXPECT_EQ(store.HostContent().value(), u"中文\r\nc");  // and again, decoded afresh
}

TEST_F(StoreOnFakeFiles, TheFileAsItWasIsKeptOnceBeforeTheFirstWriteOfTheRun) {
  File() = "127.0.0.1\tlocalhost\r\n";
  clsHosts store(files, names, environment);
  EXPECT_EQ(files.copies, std::vector<std::string>{"127.0.0.1\tlocalhost\r\n"});
  ASSERT_TRUE(store.AddHost(u"a").ok());
  ASSERT_TRUE(store.SetHostContent(u"b").ok());
  EXPECT_EQ(files.copies.size(), 1u);

  File() = "127.0.0.1\tlocalhost #\r\n";
  clsHosts unchanged(files, names, environment);  // the tidy-up writes nothing: nothing is kept yet
  EXPECT_EQ(files.copies.size(), 1u);
  ASSERT_TRUE(unchanged.AddHost(u"a").ok());
  EXPECT_EQ(files.copies.back(), "127.0.0.1\tlocalhost #\r\n");
}

struct Start {
  const char* name;
  std::string before;  // the file's bytes
  std::optional<std::string> tidied;  // nothing: the bytes stay as they are
};

class TidyUp : public StoreOnFakeFiles, public ::testing::WithParamInterface<Start> {};

TEST_P(TidyUp, WritesOnlyWhereItChangesTheBytes) {
  const Start& c = GetParam();
  File() = c.before;
  {
    // Where it works on the text, the window's start tidies at once too,
    // and keeps what it read to show, where it wrote nothing. Once.
    std::optional<HostsStartUp> start;
    std::optional<clsHosts> plain;
    if (platform::AnsiBytesStandForText())
      plain.emplace(files, names, environment);
    else
      start.emplace(files, names, environment);
    clsHosts& store = start ? start->Store() : *plain;
    ASSERT_TRUE(store.Creation().ok());
    EXPECT_EQ(File(), c.tidied.value_or(c.before));
    EXPECT_EQ(files.writes, c.tidied ? 1 : 0);
    EXPECT_EQ(files.copies.size(), c.tidied ? 1u : 0u);
    if (start) {
      const std::optional<std::u16string> text = start->TidiedText();
      EXPECT_EQ(text.has_value(), !c.tidied);
      if (text) { EXPECT_EQ(*text, store.HostContent().value()); }
      EXPECT_FALSE(start->TidiedText());
    }
  }
  // Where the file may not be written, a tidy-up with nothing to do does not fail.
  File() = c.before;
  files.failWrite = true;
  clsHosts refused(files, names, environment);
  EXPECT_EQ(refused.Creation().ok(), !c.tidied);
  EXPECT_EQ(File(), c.before);

  // Kept for later: the file is read as it is shown (the marker put in by
  // the view where it is due), and written only when asked, to what was
  // shown.
  if (!platform::AnsiBytesStandForText()) return;
  files.failWrite = false;
  HostsStartUp later(files, names, environment);
  ASSERT_TRUE(later.TidyWaits());
  std::uint64_t length = 0;
  std::string shown;
  ASSERT_TRUE(later.ShowTidied([&](std::uint64_t n) { length = n; }, [&](std::string_view p) { shown += p; }).ok());
  EXPECT_EQ(length, c.before.size());
  EXPECT_EQ(later.TidyPending(), c.tidied.has_value());
  if (later.MarkerDue()) {
    const std::vector<std::size_t> places = hosts::MarkerPlaces(shown);
    for (auto at = places.rbegin(); at != places.rend(); ++at) shown.insert(*at, hosts::kMarker);
  }
  EXPECT_EQ(File(), c.before);
  later.WriteTidied();
  EXPECT_TRUE(later.Store().Creation().ok());
  EXPECT_FALSE(later.TidyPending());
  EXPECT_EQ(File(), c.tidied.value_or(c.before));
  EXPECT_EQ(shown + "\r\n", File());
  EXPECT_EQ(platform::AnsiToUnicode(shown), later.Store().HostContent().value());
}

INSTANTIATE_TEST_SUITE_P(
    Store, TidyUp,
    ::testing::Values(Start{"tidy_already", "127.0.0.1\tlocalhost #\r\n0.0.0.0 a.example\r\n# a  b\r\n", std::nullopt},
                      Start{"empty_last_line", "a\r\n\r\n", std::nullopt},
                      Start{"bytes_outside_the_code_page", "\xEF\xBB\xBF\xFF\x81 \xD6\xD0\r\n", std::nullopt},
                      Start{"no_last_line_end", "a", "a\r\n"},
                      Start{"empty", "", "\r\n"},
                      Start{"a_blank_becomes_a_tab_of_the_same_length", "127.0.0.1 a\r\n", "127.0.0.1\ta\r\n"},
                      Start{"marker", "127.0.0.1\tlocalhost\r\n", "127.0.0.1\tlocalhost #\r\n"},
                      Start{"blanks", "a     b\r\n", "a\tb\r\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// Lines enough for the tidy-up at start to read the file a second time
// beside the read that shows it, and to write from that read.
std::string LargeTidyFile() {
  std::string bytes;
  for (int i = 0; bytes.size() < (std::size_t(5) << 20); ++i) bytes += "0.0.0.0\tad" + std::to_string(i) + ".example\r\n";
  return bytes;
}

// The tidy-up kept for later, as the window runs it: the file shown, then
// the write (if one is due) finished; what was shown, and the file.
struct Shown {
  bool created = false;
  std::string shown;
};
Shown ShowAndWrite(HostsStartUp& store) {
  Shown r;
  EXPECT_TRUE(store.TidyWaits());
  EXPECT_TRUE(store.ShowTidied(nullptr, [&](std::string_view p) { r.shown += p; }).ok());
  if (store.MarkerDue()) {
    const std::vector<std::size_t> places = hosts::MarkerPlaces(r.shown);
    for (auto at = places.rbegin(); at != places.rend(); ++at) r.shown.insert(*at, hosts::kMarker);
  }
  store.WriteTidied();
  r.created = store.Store().Creation().ok();
  return r;
}

// A large file is read twice at start, the second read only to learn early
// whether the tidy-up must write and to write it: the file comes out as the
// shown text, written once where that changes it, and a write that fails
// leaves it as it was.
TEST_F(StoreOnFakeFiles, ALargeFileIsTidiedAndWrittenBesideItsShowing) {
  ASSERT_TRUE(platform::AnsiBytesStandForText());
  const std::string large = LargeTidyFile();
  const struct {
    std::string before, tidied;
  } cases[] = {
      {large, large},
      {large + "127.0.0.1 localhost\r\n# a     b", large + "127.0.0.1\tlocalhost #\r\n# a\tb\r\n"},
      {"127.0.0.1\tlocalhost\r\n" + large, "127.0.0.1\tlocalhost #\r\n" + large},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.before.substr(0, 24));
    FakeFiles disk;
    std::string& file = disk.content[kWindowsHosts];
    file = c.before;
    HostsStartUp start(disk, names, environment);
    const Shown r = ShowAndWrite(start);
    clsHosts& store = start.Store();
    EXPECT_TRUE(r.created);
    EXPECT_EQ(file, c.tidied);
    EXPECT_EQ(r.shown + "\r\n", file);
    const bool changes = c.tidied != c.before;
    EXPECT_EQ(disk.writes, changes ? 1 : 0);
    EXPECT_EQ(disk.copies, changes ? std::vector<std::string>{c.before} : std::vector<std::string>{});
    EXPECT_EQ(disk.reads.size(), 2u);
    // The store goes on from the file as written.
    ASSERT_TRUE(store.AddHost(u"x.example").ok());
    EXPECT_EQ(file, c.tidied + "127.0.0.1\tx.example #\r\n");
    EXPECT_EQ(disk.copies.size(), 1u);  // kept once in the run

    if (!changes) continue;
    FakeFiles failing;
    failing.content[kWindowsHosts] = c.before;
    failing.failWrite = true;
    HostsStartUp refused(failing, names, environment);
    EXPECT_FALSE(ShowAndWrite(refused).created);
    EXPECT_EQ(refused.Store().Creation().error().kind, HostsFailure::Kind::Write);
    EXPECT_EQ(failing.content[kWindowsHosts], c.before);
  }
}

// Another program changes the file after the read that shows it took it
// and before the read that looks ahead: the tidy-up is overtaken, and the
// file holds that program's bytes, tidied at most.
TEST_F(StoreOnFakeFiles, ALargeFileChangedBetweenItsTwoReadsAtStartIsOvertaken) {
  ASSERT_TRUE(platform::AnsiBytesStandForText());
  const std::string first = LargeTidyFile() + "127.0.0.1 a\r\n";
  const std::string other = LargeTidyFile() + "127.0.0.1 b\r\n";
  FakeFiles disk;
  std::string& file = disk.content[kWindowsHosts];
  file = first;
  bool changed = false;
  disk.afterRead = [&](std::string& bytes) {
    if (!std::exchange(changed, true)) bytes = other;
  };
  HostsStartUp store(disk, names, environment);
  EXPECT_FALSE(ShowAndWrite(store).created);
  EXPECT_EQ(store.Store().Creation().error().error.refusal.kind, platform::Refusal::Kind::Overtaken);
  EXPECT_EQ(file, LargeTidyFile() + "127.0.0.1\tb\r\n");
}

TEST_F(StoreOnFakeFiles, TheTidiedTextIsOnlyForTheFirstCallAndARecycledTextLendsOnlyItsMemory) {
  File() = "a\r\n";
  HostsStartUp start(files, names, environment);
  if (start.TidyWaits()) {  // shown as it is read there
    ASSERT_TRUE(start.ShowTidied(nullptr, [](std::string_view) {}).ok());
    start.WriteTidied();
  }
  clsHosts& store = start.Store();
  ASSERT_TRUE(store.AddHost(u"x").ok());
  EXPECT_FALSE(start.TidiedText());  // another call came first

  store.ReuseMemoryOf(std::u16string(1000, u'g'));
  EXPECT_EQ(store.HostContent().value(), u"a\r\n127.0.0.1\tx #");
  store.ReuseMemoryOf(std::u16string(1000, u'g'));
  ASSERT_TRUE(store.RemoveHost(u"x").ok());
  EXPECT_EQ(File(), "a\r\n\r\n");
}

// Blocks and unblocks of ASCII names work on the file's bytes where those
// stand for its text: whatever the bytes, the file comes out as the rules
// make it of the text, and the edit told makes the text as shown the text
// the file now holds (which need not be the rule's: taking out a line can
// join a lone lead byte before it with the byte after it).
TEST_F(StoreOnFakeFiles, BlockAndUnblockOnTheBytesAgreeWithTheRulesOnTheText) {
  ASSERT_TRUE(platform::AnsiBytesStandForText());
  const std::string pieces[] = {"127.0.0.1\ta #", "127.0.0.1\ta #", "\r\n", "\r\n", "\r", "x", "\xD6\xD0", "\x81",
                                "\xFF", "127.0.0.1\t", "a #", "\x81" "1", "\xD6" "127.0.0.1\ta #"};
  std::mt19937 rng(3);
  File() = "";
  clsHosts store(files, names, environment);
  int told = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string bytes;
    for (int k = static_cast<int>(rng() % 10); k > 0; --k) bytes += pieces[rng() % std::size(pieces)];
    File() = bytes;
    const std::u16string text = store.HostContent().value();  // the text as shown
    const bool add = rng() % 2 == 0;
    ASSERT_TRUE((add ? store.AddHost(u"a") : store.RemoveHost(u"a")).ok());
    const std::optional<std::u16string> ruled = add ? hosts::WithHostAdded(text, u"a") : hosts::WithHostRemoved(text, u"a");
    const std::u16string after = ruled.value_or(text);
    ASSERT_EQ(File(), ruled ? platform::UnicodeToAnsi(after, "\r\n").bytes : bytes) << "round " << round;
    if (!store.LastEdit()) continue;
    const hosts::EndEdit edit = *store.LastEdit();
    ++told;
    std::string box = platform::ToUtf8(text);
    const std::size_t n = text.size(), end = box.size();
    for (auto e = edit.rbegin(); e != edit.rend(); ++e) {
      // Where its place lies after text beyond ASCII, the box would not take
      // the edit: here the text itself places it.
      ASSERT_LE(e->after, n);
      ASSERT_EQ(platform::ToUtf8(text.substr(n - e->after)).size(), e->after) << "round " << round;
      box.replace(end - e->after, e->removed, platform::ToUtf8(e->inserted));
    }
    ASSERT_EQ(box, platform::ToUtf8(store.HostContent().value())) << "round " << round;
  }
  EXPECT_GT(told, 1000);
}

// However a read cuts the file into pieces, a block or an unblock on the
// bytes writes the file that the rules make of its text.
TEST_F(StoreOnFakeFiles, BlockAndUnblockOnTheBytesWriteTheSameWhateverThePieces) {
  const std::string pieces[] = {"127.0.0.1\ta #", "\r\n", "\r\n", "x", "\xD6\xD0", "127.0.0.1\t"};
  std::mt19937 rng(7);
  File() = "";
  clsHosts store(files, names, environment);
  for (int round = 0; round < 2000; ++round) {
    std::string bytes;
    for (int k = static_cast<int>(rng() % 8); k > 0; --k) bytes += pieces[rng() % std::size(pieces)];
    File() = bytes;
    files.piecesOf = std::string::npos;
    const std::u16string text = store.HostContent().value();
    files.piecesOf = 1 + rng() % 7;
    const bool add = rng() % 2 == 0;
    ASSERT_TRUE((add ? store.AddHost(u"a") : store.RemoveHost(u"a")).ok());
    const std::optional<std::u16string> ruled = add ? hosts::WithHostAdded(text, u"a") : hosts::WithHostRemoved(text, u"a");
    ASSERT_EQ(File(), ruled ? platform::UnicodeToAnsi(*ruled, "\r\n").bytes : bytes) << "round " << round;
  }
}

TEST_F(StoreOnFakeFiles, AnEditIsToldOnlyForTheTextTheStoreLastSaw) {
  File() = "a\r\n";
  clsHosts store(files, names, environment);
  ASSERT_TRUE(store.HostContent().ok());
  ASSERT_TRUE(store.AddHost(u"x").ok());
  ASSERT_TRUE(store.LastEdit());
  EXPECT_EQ(*store.LastEdit(), (hosts::EndEdit{{0, 0, u"\r\n127.0.0.1\tx #"}}));
  // Written and read back: the next command starts from what was written.
  ASSERT_TRUE(store.RemoveHost(u"x").ok());
  ASSERT_TRUE(store.LastEdit());
  EXPECT_EQ(*store.LastEdit(), (hosts::EndEdit{{13, 13, u""}}));
  ASSERT_TRUE(store.RemoveHost(u"x").ok());  // nothing to change
  ASSERT_TRUE(store.LastEdit());
  EXPECT_TRUE(store.LastEdit()->empty());

  File() = "b\r\n";  // another program, meanwhile
  ASSERT_TRUE(store.AddHost(u"x").ok());
  EXPECT_FALSE(store.LastEdit());
  ASSERT_TRUE(store.AddHost(u"y").ok());  // the store has seen that one now
  EXPECT_TRUE(store.LastEdit());

  // Written from elsewhere, the text need not read back as itself.
  ASSERT_TRUE(store.SetHostContent(u"c").ok());
  EXPECT_FALSE(store.LastEdit());
  ASSERT_TRUE(store.AddHost(u"x").ok());
  EXPECT_FALSE(store.LastEdit());

  files.failWrite = true;
  EXPECT_FALSE(store.AddHost(u"z").ok());
  EXPECT_FALSE(store.LastEdit());
  files.failWrite = false;
  ASSERT_TRUE(store.AddHost(u"z").ok());  // after a failure, only what is read again counts
  EXPECT_FALSE(store.LastEdit());

  files.tamper = [](std::string& content) { content.insert(0, "#"); };
  EXPECT_FALSE(store.AddHost(u"w").ok());
  EXPECT_FALSE(store.LastEdit());
}

// What the store saw of the file last, read or written by any command,
// against what another program leaves there afterwards: its bytes count, not
// the text they stand for.
TEST_F(StoreOnFakeFiles, TellsWhetherTheFileStillHoldsWhatItLastSaw) {
  File() = "a\r\n";
  clsHosts store(files, names, environment);
  const struct {
    const char* name;
    std::function<bool()> command;  // whether it succeeded
    const char* meanwhile;  // another program's bytes after the command; nothing: left as it was
    bool same;
  } steps[] = {
      {"read", [&] { return store.HostContent().ok(); }, nullptr, true},
      {"appended to", [&] { return store.AddHost(u"x").ok(); }, "a\r\n127.0.0.1\tx #\r\n# more\r\n", false},
      {"the same bytes again", [&] { return store.RemoveHost(u"y").ok(); }, "a\r\n127.0.0.1\tx #\r\n# more\r\n", true},
      // Bytes that read back as another text.
      {"written from elsewhere", [&] { return store.SetHostContent(u"\xDC81" u"A").ok(); }, nullptr, true},
      {"written from UTF-8", [&] { return store.SetHostContent({"b"}).ok(); }, "b\r\n\r\n", false},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    ASSERT_TRUE(step.command());
    ASSERT_TRUE(store.FileSeen());
    if (step.meanwhile) File() = step.meanwhile;
    EXPECT_EQ(WriteAllSteps::StillHolds(store, *store.FileSeen()).value(), step.same);
  }
  EXPECT_EQ(File(), "b\r\n\r\n");  // only read

  files.tamper = [](std::string& content) { content.insert(0, "#"); };
  EXPECT_FALSE(store.AddHost(u"z").ok());
  EXPECT_FALSE(store.FileSeen());
  files.content.clear();
  const auto gone = WriteAllSteps::StillHolds(store, platform::FileSeen{{}, 1});
  ASSERT_FALSE(gone.ok());
  EXPECT_EQ(gone.error().kind, HostsFailure::Kind::Read);
  EXPECT_EQ(gone.error().error.code, ENOENT);
}

// Where the file's times tell every change, the same times tell that it is
// unchanged, without reading it; where they may not (a change within one
// step of the clock), the content tells.
TEST_F(StoreOnFakeFiles, TheFileIsReadToTellItIsUnchangedOnlyWhereItsTimesMayNotTell) {
  for (const bool tell : {true, false}) {
    SCOPED_TRACE(tell ? "times tell" : "times may not tell");
    files.timesTell = tell;
    File() = "a\r\n";
    clsHosts store(files, names, environment);
    ASSERT_TRUE(store.HostContent().ok());
    std::size_t reads = files.reads.size();
    EXPECT_TRUE(WriteAllSteps::StillHolds(store, *store.FileSeen()).value());
    EXPECT_EQ(files.reads.size(), reads + (tell ? 0 : 1));
    File() = "b\r\n";  // as long: without times that tell, only the content differs
    reads = files.reads.size();
    EXPECT_FALSE(WriteAllSteps::StillHolds(store, *store.FileSeen()).value());
    EXPECT_EQ(files.reads.size(), reads + 1);
  }
}

TEST_F(StoreOnFakeFiles, NoWriteGoesAheadWithoutItsCopy) {
  File() = "127.0.0.1 localhost";
  files.failCopies = true;
  clsHosts store(files, names, environment);
  ASSERT_FALSE(store.Creation().ok());
  EXPECT_EQ(store.Creation().error().kind, HostsFailure::Kind::Backup);
  EXPECT_EQ(store.Creation().error().error.code, EROFS);
  EXPECT_EQ(File(), "127.0.0.1 localhost");
  EXPECT_EQ(std::count(files.calls.begin(), files.calls.end(), "holds"), 0);  // nothing written to read back
  files.failCopies = false;
  ASSERT_TRUE(store.AddHost(u"a").ok());  // copied now, then written
  EXPECT_EQ(files.copies, std::vector<std::string>{"127.0.0.1 localhost"});
}

// The read-back: a file that does not start with what was written reports
// the write as failed; one that holds it followed by what another program
// appended right behind the write does not, and the store's next look finds
// the file changed, so that those lines are shown and kept.
TEST_F(StoreOnFakeFiles, AWriteThatDoesNotReadBackAsWrittenIsReported) {
  const struct {
    const char* name;
    std::function<void(std::string&)> meanwhile;
    bool written;
  } cases[] = {
      {"changed", [](std::string& content) { content[0] = '#'; }, false},
      {"cut short", [](std::string& content) { content.pop_back(); }, false},
      {"replaced by longer", [](std::string& content) { content = "b" + content; }, false},
      {"appended to", [](std::string& content) { content += "# theirs\r\n"; }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    File() = "a";
    clsHosts store(files, names, environment);
    files.tamper = c.meanwhile;
    const HostsStatus written = store.AddHost(u"x.example");
    files.tamper = nullptr;
    if (!c.written) {
      ASSERT_FALSE(written.ok());
      EXPECT_EQ(written.error().kind, HostsFailure::Kind::Changed);
      EXPECT_EQ(written.error().error.code, 0);
      continue;
    }
    ASSERT_TRUE(written.ok());
    ASSERT_TRUE(store.FileSeen());
    EXPECT_FALSE(WriteAllSteps::StillHolds(store, *store.FileSeen()).value());
    ASSERT_TRUE(store.AddHost(u"y.example").ok());
    EXPECT_EQ(File(), "a\r\n127.0.0.1\tx.example #\r\n# theirs\r\n127.0.0.1\ty.example #\r\n");
  }
}

// Another program changes the file between the store's read and its write,
// as many times as `changes` (then it stops): a block, on the file's bytes or
// on its text, reads the file again and blocks on what it holds then, up to
// kTries times in all; then it fails, and the file keeps what the other
// program wrote.
struct Overtaking {
  const char* name;
  std::u16string host;  // ASCII: on the bytes; else on the text
  int changes;
};

class StoreOvertaken : public StoreOnFakeFiles, public ::testing::WithParamInterface<Overtaking> {};

TEST_P(StoreOvertaken, ReadsAndBlocksAgainAFewTimes) {
  const Overtaking& c = GetParam();
  File() = "a\r\n";
  clsHosts store(files, names, environment);
  std::string theirs = "a\r\n";
  int changed = 0;
  files.beforeWrite = [&](std::string& content) {
    if (changed == c.changes) return;
    content += "# theirs " + std::to_string(changed++) + "\r\n";
    theirs = content;
  };
  const int writes = files.writes;
  const HostsStatus added = store.AddHost(c.host);
  const std::string entry = platform::UnicodeToAnsi(hosts::BlockEntry(c.host), "\r\n").bytes;
  if (c.changes < clsHosts::kTries) {
    ASSERT_TRUE(added.ok());
    EXPECT_EQ(File(), theirs + entry);
    EXPECT_EQ(files.writes - writes, c.changes + 1);
  } else {
    ASSERT_FALSE(added.ok());
    EXPECT_EQ(added.error().kind, HostsFailure::Kind::Write);
    EXPECT_EQ(added.error().error.refusal.kind, platform::Refusal::Kind::Overtaken);
    EXPECT_EQ(added.error().tries, clsHosts::kTries);
    EXPECT_EQ(File(), theirs);
    EXPECT_EQ(files.writes - writes, clsHosts::kTries);
    EXPECT_FALSE(store.LastEdit());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Store, StoreOvertaken,
    ::testing::Values(Overtaking{"bytes_once", u"x.example", 1}, Overtaking{"text_once", u"\u4E2D.example", 1},
                      Overtaking{"bytes_all_but_the_last_try", u"x.example", clsHosts::kTries - 1},
                      Overtaking{"bytes_every_time", u"x.example", clsHosts::kTries},
                      Overtaking{"text_every_time", u"\u4E2D.example", clsHosts::kTries}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program changes the file between the tidy-up's read and its
// write: written at once, the tidy-up reads and tidies again; kept for
// later (the view shows the bytes it read meanwhile), it is not tried again
// but fails, and the file keeps what that program wrote.
TEST_F(StoreOnFakeFiles, AnOvertakenTidyUpTidiesAgainOrFailsWhereKeptForLater) {
  for (const bool later : {false, true}) {
    File() = "127.0.0.1 a\r\n";
    bool changed = false;
    files.beforeWrite = [&changed](std::string& content) {
      if (changed) return;
      changed = true;
      content += "127.0.0.1 b\r\n";
    };
    const std::unique_ptr<clsHosts> made = Started(files, names, environment, later);
    clsHosts& store = *made;
    files.beforeWrite = nullptr;
    EXPECT_TRUE(changed);
    if (!later) {
      ASSERT_TRUE(store.Creation().ok());
      EXPECT_EQ(File(), "127.0.0.1\ta\r\n127.0.0.1\tb\r\n");
    } else {
      ASSERT_FALSE(store.Creation().ok());
      EXPECT_EQ(store.Creation().error().error.refusal.kind, platform::Refusal::Kind::Overtaken);
      EXPECT_EQ(File(), "127.0.0.1 a\r\n127.0.0.1 b\r\n");
    }
  }
}

// A whole text was made from the file as it was shown: over a file that
// another program has changed since, it is not written, nor tried again.
TEST_F(StoreOnFakeFiles, AWholeTextIsNotWrittenOverAFileChangedSinceItWasRead) {
  File() = "a\r\n";
  clsHosts store(files, names, environment);
  ASSERT_TRUE(store.HostContent().ok());
  File() = "a\r\nb\r\n";  // another program, meanwhile
  for (const bool utf8 : {true, false}) {
    const int writes = files.writes;
    const HostsStatus written = utf8 ? store.SetHostContent({"c"}) : store.SetHostContent(u"c");
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().error.refusal.kind, platform::Refusal::Kind::Overtaken);
    EXPECT_EQ(written.error().tries, 1);
    EXPECT_EQ(files.writes - writes, 1);
    EXPECT_EQ(File(), "a\r\nb\r\n");
    ASSERT_TRUE(store.HostContent().ok());  // seen again: written now
    ASSERT_TRUE((utf8 ? store.SetHostContent({"c"}) : store.SetHostContent(u"c")).ok());
    EXPECT_EQ(File(), "c\r\n");
    File() = "a\r\nb\r\n";
  }
}

TEST_F(StoreOnFakeFiles, AReadOnlyFileIsWrittenOnlyWhenAskedTo) {
  File() = "a";
  clsHosts store(files, names, environment);
  files.readOnly = true;
  const HostsStatus refused = store.AddHost(u"x.example");
  ASSERT_FALSE(refused.ok());
  EXPECT_TRUE(refused.error().error.readOnly);
  EXPECT_EQ(File(), "a\r\n");
  ASSERT_TRUE(store.AddHost(u"x.example", platform::WriteMode::EvenIfReadOnly).ok());
  EXPECT_EQ(File(), "a\r\n127.0.0.1\tx.example #\r\n");
  EXPECT_EQ(files.calls.back(), "holds");
  EXPECT_EQ(files.calls[files.calls.size() - 2], "write even if read-only");
}

// Write all in two steps: the text looked through first changes nothing,
// and is written when asked, as often as asked, until another call comes.
TEST_F(StoreOnFakeFiles, WriteAllPreparedIsWrittenOnlyWhenAsked) {
  File() = "a\r\n";
  clsHosts store(files, names, environment);
  const std::string_view text = "\xE4\xB8\xAD\r\nb";
  ASSERT_TRUE(WriteAllSteps::Prepare(store, text).ok());
  EXPECT_EQ(File(), "a\r\n");
  files.readOnly = true;
  EXPECT_TRUE(WriteAllSteps::WritePrepared(store, text).error().error.readOnly);
  ASSERT_TRUE(WriteAllSteps::WritePrepared(store, text, platform::WriteMode::EvenIfReadOnly).ok());
  EXPECT_EQ(File(), "\xD6\xD0\r\nb\r\n");
  files.readOnly = false;

  ASSERT_TRUE(WriteAllSteps::Prepare(store, "c").ok());
  ASSERT_TRUE(store.AddHost(u"x").ok());
  const int writes = files.writes;
  ASSERT_TRUE(WriteAllSteps::WritePrepared(store, "c").ok());  // dropped by the block: nothing to write
  EXPECT_EQ(files.writes, writes);

  const HostsStatus refused = WriteAllSteps::Prepare(store, platform::ToUtf8(u"a\r\nstraße"));
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().kind, HostsFailure::Kind::Unrepresentable);
  EXPECT_EQ(refused.error().line, 2u);
  EXPECT_EQ(refused.error().column, 5u);
}

// Write all at once, the look at the file beside the write: written where
// the file still holds what the view was filled from, by its times where
// they tell, else by its bytes. Nothing written, and the two steps to
// follow, where another program changed the file, where a character has no
// form, and where the copies of the file as it was are still to be kept. A
// write that failed is written again only over the file that was shown.
TEST_F(StoreOnFakeFiles, WriteAllAtOnceGoesOnlyOverTheFileThatWasShown) {
  const std::string_view text = "\xE4\xB8\xAD\r\nb";
  const std::string mine = "\xD6\xD0\r\nb\r\n";
  for (const bool timesTell : {true, false}) {
    SCOPED_TRACE(timesTell);
    files.timesTell = timesTell;
    File() = "a\r\n";
    clsHosts store(files, names, environment);
    const int writes = files.writes;
    const std::size_t copies = files.copies.size();
    EXPECT_FALSE(WriteAllSteps::WriteIfStillAsShown(store, text, *store.FileSeen()).has_value());  // the copies first
    EXPECT_EQ(files.writes, writes);
    ASSERT_TRUE(store.AddHost(u"x.example").ok());
    ASSERT_EQ(files.copies.size(), copies + 1);

    platform::FileSeen shown = *store.FileSeen();
    File() = "b\r\n127.0.0.1\tx.example #\r\n";  // another program's, as long
    EXPECT_FALSE(WriteAllSteps::WriteIfStillAsShown(store, text, shown).has_value());
    EXPECT_EQ(File(), "b\r\n127.0.0.1\tx.example #\r\n");

    ASSERT_TRUE(store.HostContent().ok());
    shown = *store.FileSeen();
    EXPECT_FALSE(WriteAllSteps::WriteIfStillAsShown(store, platform::ToUtf8(u"a\r\nstraße"), shown).has_value());
    EXPECT_EQ(File(), "b\r\n127.0.0.1\tx.example #\r\n");

    const std::optional<HostsStatus> written = WriteAllSteps::WriteIfStillAsShown(store, text, shown);
    ASSERT_TRUE(written.has_value());
    ASSERT_TRUE(written->ok());
    EXPECT_EQ(File(), mine);
    EXPECT_TRUE(WriteAllSteps::StillHolds(store, *store.FileSeen()).value());
    EXPECT_EQ(files.copies.size(), copies + 1);
  }

  files.timesTell = true;
  File() = "a    b\r\n";
  clsHosts store(files, names, environment);  // tidied and written: the copies kept
  const platform::FileSeen shown = *store.FileSeen();
  files.readOnly = true;
  const std::optional<HostsStatus> refused = WriteAllSteps::WriteIfStillAsShown(store, text, shown);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->error().error.readOnly);
  EXPECT_EQ(File(), "a\tb\r\n");
  File() = "theirs\r\n";
  ASSERT_TRUE(WriteAllSteps::Prepare(store, text).ok());
  EXPECT_EQ(WriteAllSteps::WritePrepared(store, text, platform::WriteMode::EvenIfReadOnly).error().error.refusal.kind,
            platform::Refusal::Kind::Overtaken);
  EXPECT_EQ(File(), "theirs\r\n");
}

// A large text is looked through in parts at once: a character without a
// form is found wherever it stands, at the start, the end, or where two parts
// meet (a part starts at an ASCII byte, so a run of Chinese where the cut
// would fall moves it on), and nothing is written.
TEST_F(StoreOnFakeFiles, ALargeTextForWriteAllIsRefusedWhereverItsCharacterWithoutAFormStands) {
  File() = "a\r\n";
  clsHosts store(files, names, environment);
  const std::string line = platform::ToUtf8(u"0.0.0.0\tad.example # 广告\r\n");
  const std::size_t chinese = line.find('#') + 2, crLf = line.size() - 2;  // where the Chinese starts and ends
  std::string good;
  while (good.size() < (std::size_t(13) << 20)) good += line;
  const std::size_t lines = good.size() / line.size();
  const std::string bad = platform::ToUtf8(u"ß");
  // The line where a quarter, a half and three quarters of the text end.
  const auto lineAt = [&](std::size_t part) { return good.size() / 4 * part / line.size() * line.size(); };
  for (std::size_t at : {std::size_t(0), lineAt(1) + chinese, lineAt(1) + crLf, lineAt(2) + 3, lineAt(3) + crLf,
                         good.size()}) {
    SCOPED_TRACE(at);
    std::string text = good;
    text.insert(at, bad);
    const HostsStatus refused = WriteAllSteps::Prepare(store, text);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().kind, HostsFailure::Kind::Unrepresentable);
    EXPECT_EQ(refused.error().line, at / line.size() + 1);
    EXPECT_EQ(File(), "a\r\n");
  }
  ASSERT_TRUE(store.SetHostContent({good}).ok());
  EXPECT_EQ(File().size(), good.size() - lines * 2 + 2);  // each Chinese character two bytes, not three
  EXPECT_EQ(platform::AnsiToUnicode(File()), platform::FromUtf8(good) + u"\r\n");
}

TEST_F(StoreOnFakeFiles, AHostNameWithoutAFormInTheCodePageIsRefused) {
  File() = "x";
  clsHosts store(files, names, environment);
  const int writes = files.writes;
  const HostsStatus added = store.AddHost(u"straße.example");
  ASSERT_FALSE(added.ok());
  const HostsFailure& f = added.error();
  EXPECT_EQ(f.kind, HostsFailure::Kind::Unrepresentable);
  EXPECT_EQ(f.line, 2u);
  EXPECT_EQ(f.column, 15u);
  EXPECT_EQ(f.character, U'ß');
  EXPECT_EQ(files.writes, writes);
}

TEST_F(StoreOnFakeFiles, UnrepresentableTextNamesItsLineAndColumn) {
  File() = "x";
  clsHosts store(files, names, environment);
  const HostsStatus written = store.SetHostContent(u"a\r\n😀b\r\n中文😀");
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error().line, 2u);
  EXPECT_EQ(written.error().column, 1u);
  EXPECT_EQ(written.error().character, U'😀');
  EXPECT_EQ(File(), "x\r\n");
}

// The same store on real files.
class StoreOnDisk : public ::testing::Test {
 protected:
  TempDir dir;
  test_support::DataHome home;
  platform::Files& files = platform::SystemFiles();
  test_support::RecordingNameCache names;
  test_support::FakeEnvironment environment{dir.ComSpecText()};
};

TEST_F(StoreOnDisk, EmptyFileReadsEmptyAndIsWrittenAsOneLineEnd) {
  WriteBytes(dir.HostsFile(), "");
  clsHosts store(files, names, environment);
  ASSERT_TRUE(store.Creation().ok());
  EXPECT_EQ(ReadBytes(dir.HostsFile()), "\r\n");
  EXPECT_EQ(store.HostContent().value(), u"");
}

struct FinalLineEnd {
  const char* name;
  std::string bytes;
  std::u16string text;
};

class StoreFinalLineEnd : public StoreOnDisk, public ::testing::WithParamInterface<FinalLineEnd> {};

TEST_P(StoreFinalLineEnd, ReadDropsOneAndWriteAddsOne) {
  WriteBytes(dir.HostsFile(), "");
  clsHosts store(files, names, environment);
  WriteBytes(dir.HostsFile(), GetParam().bytes);
  EXPECT_EQ(store.HostContent().value(), GetParam().text);
  ASSERT_TRUE(store.SetHostContent(GetParam().text).ok());
  EXPECT_EQ(store.HostContent().value(), GetParam().text);
  EXPECT_EQ(ReadBytes(dir.HostsFile()), GetParam().text.empty() ? "\r\n" : std::string(GetParam().bytes));
}

INSTANTIATE_TEST_SUITE_P(
    Store, StoreFinalLineEnd,
    ::testing::Values(FinalLineEnd{"one_line_end", "a\r\n", u"a"},
                      FinalLineEnd{"two_line_ends", "a\r\n\r\n", u"a\r\n"},
                      FinalLineEnd{"only_a_line_end", "\r\n", u""},
                      FinalLineEnd{"lone_cr_is_text", "a\r\r\n", u"a\r"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(StoreOnDisk, AFileWithoutAFinalLineEndReadsWhole) {
  WriteBytes(dir.HostsFile(), "");
  clsHosts store(files, names, environment);
  WriteBytes(dir.HostsFile(), "a\r\nb");
  EXPECT_EQ(store.HostContent().value(), u"a\r\nb");
}

TEST_F(StoreOnDisk, TheTidyUpChangesNoByteOutsideItsRules) {
  const std::string before =
      "\xEF\xBB\xBF# caf\xC3\xA9     x\r\n\xFF 127.0.0.1 localhost\r\n# \xD6\xD0\xCE\xC4    \x81\r\n";
  WriteBytes(dir.HostsFile(), before);
  clsHosts store(files, names, environment);
  ASSERT_TRUE(store.Creation().ok());
  EXPECT_EQ(ReadBytes(dir.HostsFile()),
            "\xEF\xBB\xBF# caf\xC3\xA9\tx\r\n\xFF 127.0.0.1\tlocalhost #\r\n# \xD6\xD0\xCE\xC4\t\x81\r\n");
}

TEST_F(StoreOnDisk, RemovingLocalhostTakesOutTheTidiedLoopbackLine) {
  WriteBytes(dir.HostsFile(), "127.0.0.1 localhost\r\n::1 localhost\r\n");
  clsHosts store(files, names, environment);
  ASSERT_TRUE(store.RemoveHost(u"localhost").ok());
  EXPECT_EQ(ReadBytes(dir.HostsFile()), "::1 localhost\r\n\r\n");
}

TEST_F(StoreOnDisk, ARefusedWriteLeavesTheFileAsItWas) {
  WriteBytes(dir.HostsFile(), "keep\r\n");
  clsHosts store(files, names, environment);
  EXPECT_EQ(store.SetHostContent(u"keep\r\nstraße").error().kind, HostsFailure::Kind::Unrepresentable);
  EXPECT_EQ(ReadBytes(dir.HostsFile()), "keep\r\n");
}

TEST_F(StoreOnDisk, WithoutComSpecTheFolderIsTheCurrentOne) {
  environment.values.clear();
  WriteBytes(dir.HostsFile(), "127.0.0.1 localhost");
  const fs::path was = fs::current_path();
  fs::current_path(dir.path());
  {
    clsHosts store(files, names, environment);
    EXPECT_TRUE(store.Creation().ok());
  }
  fs::current_path(was);
  EXPECT_EQ(ReadBytes(dir.HostsFile()), "127.0.0.1\tlocalhost #\r\n");
}

// Appends a line to the file as another program does: opened for appending,
// written, closed. False where the file could not be opened just then.
bool AppendLine(const fs::path& file, const std::string& line) {
#ifdef _WIN32
  HANDLE h = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD done = 0;
  const bool written = WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &done, nullptr) && done == line.size();
  CloseHandle(h);
  return written;
#else
  const int fd = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  if (fd < 0) return false;
  const bool written = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ::close(fd);
  return written;
#endif
}

// Another program appends lines to the file, one every few milliseconds,
// while blocks and unblocks run (as a blocklist updater may): not one of its
// lines is lost, and each stands in the file once. A command may fail where
// that program kept changing the file (tried again, and then refused) or
// changed it right after the write (read back otherwise than written).
TEST_F(StoreOnDisk, NoLineThatAnotherProgramAppendsMeanwhileIsLost) {
  std::string start = "127.0.0.1\tlocalhost #\r\n";
  for (int i = 0; i < 2000; ++i) start += "0.0.0.0 listed" + std::to_string(i) + ".example\r\n";
  WriteBytes(dir.HostsFile(), start);
  clsHosts store(files, names, environment);
  ASSERT_TRUE(store.Creation().ok());
  const auto line = [](int i) { return "0.0.0.0 appended" + std::to_string(i) + ".example\r\n"; };
  std::atomic<bool> stop{false};
  std::atomic<int> appended{0};
  std::thread other([&] {
    for (int i = 0; !stop; ++i) {
      while (!AppendLine(dir.HostsFile(), line(i))) std::this_thread::yield();
      appended = i + 1;
      std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
  });
  // Blocks, then unblocks, of a few names in turn, until that program has
  // appended a good many lines.
  std::map<HostsFailure::Kind, int> failed;
  for (int k = 0; (k < 40 || appended < 100) && k < 4000; ++k) {
    const std::u16string host = u"blocked" + platform::FromUtf8(std::to_string(k % 10)) + u".example";
    const HostsStatus done = k / 10 % 2 == 0 ? store.AddHost(host) : store.RemoveHost(host);
    if (!done) ++failed[done.error().kind];
  }
  stop = true;
  other.join();
  const std::string after = ReadBytes(dir.HostsFile());
  EXPECT_GE(appended, 100);
  for (int i = 0; i < appended; ++i) {
    const std::string mine = line(i);
    std::size_t count = 0;
    for (std::size_t at = after.find(mine); at != std::string::npos; at = after.find(mine, at + 1)) ++count;
    ASSERT_EQ(count, 1u) << mine;
  }
  EXPECT_EQ(after.substr(0, start.size()), start);
  for (const auto& [kind, n] : failed) {
    EXPECT_TRUE(kind == HostsFailure::Kind::Write || kind == HostsFailure::Kind::Changed) << static_cast<int>(kind);
  }
}

// A program outside this one's system, which it cannot see hold the file
// (under Wine, a Linux process): tests/store/outside_appender.sh makes the
// folder QUELBRIN_OUTSIDE_FOLDER names, with the hosts file in it, and
// starts a loop there that appends QUELBRIN_OUTSIDE_LINES lines to the file,
// one at a time (open, append, close), once this test has made the file
// "go" beside it. Blocks and unblocks run until its last line is in; then
// every line of it stands in the file once. Run only by that script.
TEST(StoreWithAProgramOutside, LosesNoLineOfIt) {
  const char* folder = std::getenv("QUELBRIN_OUTSIDE_FOLDER");
  const char* lines = std::getenv("QUELBRIN_OUTSIDE_LINES");
  if (!folder || !lines) GTEST_SKIP() << "run by tests/store/outside_appender.sh";
  const fs::path base = fs::path(platform::FromUtf8(folder));
  const fs::path hosts = base / "drivers" / "etc" / "hosts";
  const int count = std::stoi(lines);
  test_support::DataHome home;
  test_support::FakeEnvironment environment{base.u16string() + u"\\cmd.exe"};
  test_support::RecordingNameCache names;
  clsHosts store(platform::SystemFiles(), names, environment);
  ASSERT_TRUE(store.Creation().ok());
  const std::string start = ReadBytes(hosts);
  const auto line = [](int i) { return "0.0.0.0 outside" + std::to_string(i) + ".example\r\n"; };
  WriteBytes(base / "go", "");
  std::map<HostsFailure::Kind, int> failed;
  int commands = 0, after = -1;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(3);
  for (int k = 0; after < 20 && std::chrono::steady_clock::now() < deadline; ++k, ++commands) {
    const std::u16string host = u"blocked" + platform::FromUtf8(std::to_string(k % 10)) + u".example";
    const HostsStatus done = k / 10 % 2 == 0 ? store.AddHost(host) : store.RemoveHost(host);
    if (!done) ++failed[done.error().kind];
    if (after >= 0) {
      ++after;
    } else if (ReadBytes(hosts).find(line(count - 1)) != std::string::npos) {
      after = 0;  // its last line is in: a few more, then the count
    }
  }
  ASSERT_GE(after, 0) << "the program outside never finished";
  const std::string final = ReadBytes(hosts);
  int lost = 0;
  std::string lostLines;  // as ranges
  for (int i = 0; i < count; ++i) {
    const std::string theirs = line(i);
    std::size_t n = 0;
    for (std::size_t at = final.find(theirs); at != std::string::npos; at = final.find(theirs, at + 1)) ++n;
    if (n == 1) continue;
    if (lost == 0 || final.find(line(i - 1)) != std::string::npos) lostLines += " " + std::to_string(i);
    ++lost;
    if (i + 1 == count || final.find(line(i + 1)) != std::string::npos) lostLines += "-" + std::to_string(i);
  }
  EXPECT_EQ(lost, 0) << "lines lost:" << lostLines;
  EXPECT_EQ(final.substr(0, start.size()), start);
  std::printf("%d commands, %d of %d lines of the program outside lost; failed:", commands, lost, count);
  for (const auto& [kind, n] : failed) std::printf(" kind %d: %d", static_cast<int>(kind), n);
  std::printf("\n");
  for (const auto& [kind, n] : failed) {
    EXPECT_EQ(kind, HostsFailure::Kind::Write) << n;  // kept changing it: tried again, then refused
  }
}

// A descriptor of another program's, open for appending to the file.
class Appender {
 public:
  explicit Appender(const fs::path& file) {
#ifdef _WIN32
    h_ = CreateFileW(file.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
#else
    fd_ = ::open(file.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
#endif
  }
  ~Appender() {
#ifdef _WIN32
    if (h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
#else
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  bool Append(const std::string& line) const {
#ifdef _WIN32
    DWORD done = 0;
    return WriteFile(h_, line.data(), static_cast<DWORD>(line.size()), &done, nullptr) && done == line.size();
#else
    return ::write(fd_, line.data(), line.size()) == static_cast<ssize_t>(line.size());
#endif
  }

 private:
#ifdef _WIN32
  HANDLE h_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
#endif
};

// Whether the file system of `file` takes bytes out of a file's front in
// one step (platform::sys::File::CutFront).
bool CutsFront(const fs::path& file) {
  const auto spot = platform::sys::Find(file.u16string(), platform::sys::Purpose::Write);
  platform::sys::File open;
  return spot && platform::sys::OpenRegular(spot.value(), platform::sys::Access::ReadWrite, open) &&
         open.CutUnit() > 0;
}

// Renames `from` over `to`, as a program that replaces a file does.
bool RenameOver(const fs::path& from, const fs::path& to) {
#ifdef _WIN32
  return MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING);
#else
  return ::rename(from.c_str(), to.c_str()) == 0;
#endif
}

// Another program changes the file at one chosen moment of a block or an
// unblock, once: it appends a line (opening the file for it, or through a
// descriptor it keeps open throughout), or puts a file of its own in place
// by rename. The command succeeds, and the file holds every line of the
// other program's, once: carried over behind the swap or the rewrite in
// place, or read again where the swap went back. A program that keeps the
// file open for writing keeps reaching it: no new file is swapped in under
// it. An unblock makes the file shorter: a line appended in the moment
// before it is cut is not cut away with the old bytes.
struct Meddling {
  const char* name;
  platform::sys::Moment moment;
  bool rename;      // else an append
  bool heldOpen;    // the other program keeps the file open for writing
  bool secondName;  // the file has another name: rewritten in place
  bool removes = false;  // an unblock, of an entry the file holds: else a block
  // Once the swap has given the new file the name (and, after the rename,
  // is to go back), a line is appended to it too.
  bool appendedOnceSwapped = false;
};

void PrintTo(const Meddling& m, std::ostream* os) { *os << m.name; }

class StoreMeddledWith : public StoreOnDisk, public ::testing::WithParamInterface<Meddling> {};

TEST_P(StoreMeddledWith, LosesNoLineOfTheOtherProgram) {
  const Meddling& m = GetParam();
  const std::string start = "127.0.0.1\tlocalhost #\r\n0.0.0.0 listed.example\r\n";
  const std::string entry = "127.0.0.1\tmine.example #\r\n";
  WriteBytes(dir.HostsFile(), m.removes ? start + entry : start);
  if (m.secondName) fs::create_hard_link(dir.HostsFile(), dir.HostsFile().parent_path() / "hosts.other");
  clsHosts store(files, names, environment);
  ASSERT_TRUE(store.Creation().ok());
  const bool cutsFront = CutsFront(dir.HostsFile());
  std::optional<Appender> held;
  if (m.heldOpen) held.emplace(dir.HostsFile());
  const std::string theirs = "0.0.0.0 theirs.example\r\n", replaced = "127.0.0.1\tlocalhost #\r\n0.0.0.0 renamed.example\r\n";
  bool changed = false;
  HostsStatus added = platform::Done{};
  {
    bool appendedToTheNew = false;
    const test_support::AtMoment meanwhile(
        m.moment,
        [&] {
          if (m.rename) {
            WriteBytes(dir.HostsFile().parent_path() / "theirs", replaced);
            changed = RenameOver(dir.HostsFile().parent_path() / "theirs", dir.HostsFile());
          } else {
            changed = held ? held->Append(theirs) : AppendLine(dir.HostsFile(), theirs);
          }
        },
        platform::sys::Moment::Swapped, [&] { appendedToTheNew = m.appendedOnceSwapped && AppendLine(dir.HostsFile(), theirs); });
    added = m.removes ? store.RemoveHost(u"mine.example") : store.AddHost(u"mine.example");
    ASSERT_TRUE(meanwhile.done());
    if (m.appendedOnceSwapped) {
      ASSERT_TRUE(appendedToTheNew);
    }
  }
  ASSERT_TRUE(changed);
  ASSERT_TRUE(added.ok()) << static_cast<int>(added.error().kind) << " " << added.error().error.code;
  const std::string later = "0.0.0.0 later.example\r\n";
  if (held) {
    ASSERT_TRUE(held->Append(later));
  }
  const std::string after = ReadBytes(dir.HostsFile());
  const auto count = [&](const std::string& line) {
    std::size_t n = 0;
    for (std::size_t at = after.find(line); at != std::string::npos; at = after.find(line, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count(entry), m.removes ? 0u : 1u) << after;
  if (m.rename) {
    EXPECT_EQ(after.rfind(replaced, 0), 0u) << after;
    EXPECT_EQ(count("listed.example"), 0u) << after;
    EXPECT_EQ(count(theirs), m.appendedOnceSwapped ? 1u : 0u) << after;
  } else if (m.moment == platform::sys::Moment::InPlaceCutting && m.removes && !cutsFront) {
    // What remains where the file system cannot take bytes out of a
    // file's front (Windows; tmpfs, btrfs): a line appended in the moment
    // between the last look and the cut is cut away with the old bytes.
    EXPECT_EQ(count(theirs), 0u) << after;
  } else {
    EXPECT_EQ(after.rfind(start, 0), 0u) << after;
    EXPECT_EQ(count(theirs), 1u) << after;
  }
  if (held) {
    EXPECT_EQ(count(later), 1u) << after;
  }
  if (m.secondName) {
    EXPECT_EQ(ReadBytes(dir.HostsFile().parent_path() / "hosts.other"), after);
  }
}

using platform::sys::Moment;
INSTANTIATE_TEST_SUITE_P(
    Store, StoreMeddledWith,
    ::testing::Values(Meddling{"swap_appended_to_inside_the_check", Moment::SwapChecked, false, false, false},
                      Meddling{"swap_renamed_over_inside_the_check", Moment::SwapChecked, true, false, false},
                      Meddling{"swap_renamed_over_and_the_new_file_appended_to_before_it_goes_back",
                               Moment::SwapChecked, true, false, false, false, true},
                      Meddling{"held_open_appended_to_after_the_check", Moment::InPlaceChecked, false, true, false},
                      Meddling{"held_open_appended_to_after_the_cut", Moment::InPlaceCut, false, true, false},
                      Meddling{"held_open_appended_to_after_the_write", Moment::InPlaceWritten, false, true, false},
                      Meddling{"second_name_appended_to_after_the_check", Moment::InPlaceChecked, false, false, true},
                      Meddling{"second_name_appended_to_after_the_cut", Moment::InPlaceCut, false, false, true},
                      Meddling{"second_name_appended_to_after_the_write", Moment::InPlaceWritten, false, false, true},
                      Meddling{"held_open_appended_to_before_the_cut", Moment::InPlaceCutting, false, true, false},
                      Meddling{"held_open_appended_to_before_a_shortening_cut", Moment::InPlaceCutting, false, true,
                               false, true},
                      Meddling{"held_open_appended_to_after_a_shortening_cut", Moment::InPlaceCut, false, true, false,
                               true},
                      Meddling{"second_name_appended_to_before_a_shortening_cut", Moment::InPlaceCutting, false,
                               false, true, true}),
    [](const ::testing::TestParamInfo<Meddling>& info) { return std::string(info.param.name); });

// A block after the run's first write, over a file that only gains its
// entry at the end, appends it to the same file: the bytes are those the
// whole file would get. Where another program changes the file between the
// block's read and its append (appends a line, rewrites it as long, or puts
// a file of its own in place), the append is refused and the block goes the
// whole-file way over the file as it is then: their change is kept and the
// entry stands once.
enum class Meanwhile { Nothing, Appended, RewrittenAsLong, RenamedOver, UnendedLineBefore };

struct AppendCase {
  const char* name;
  Meanwhile meanwhile;
};

void PrintTo(const AppendCase& c, std::ostream* os) { *os << c.name; }

class StoreAppending : public StoreOnDisk, public ::testing::WithParamInterface<AppendCase> {};

TEST_P(StoreAppending, AddsTheEntryAtTheEndKeepingWhatAnotherProgramWrote) {
  const std::string start = "127.0.0.1\tlocalhost #\r\n0.0.0.0 listed.example\r\n";
  WriteBytes(dir.HostsFile(), start);
  clsHosts store(files, names, environment);
  ASSERT_TRUE(store.Creation().ok());
  ASSERT_TRUE(store.AddHost(u"first.example").ok());  // the run's first write keeps the copies
  std::string before = ReadBytes(dir.HostsFile());
  ASSERT_EQ(before, start + "127.0.0.1\tfirst.example #\r\n");
  const fs::path previous = dir.HostsFile().parent_path() / "hosts.quelbrin-previous";
  ASSERT_EQ(ReadBytes(previous), start);
  const std::uint64_t number = platform::FileStampOf(dir.HostsFile().u16string()).value().number;
  const std::string theirs = "0.0.0.0 theirs.example\r\n";
  std::string expected = before;
  switch (GetParam().meanwhile) {
    case Meanwhile::Nothing:
      break;
    case Meanwhile::Appended:
      expected += theirs;
      break;
    case Meanwhile::RewrittenAsLong:
      expected.replace(expected.find("listed"), 6, "LISTED");
      break;
    case Meanwhile::RenamedOver:
      expected = start;
      break;
    case Meanwhile::UnendedLineBefore:
      ASSERT_TRUE(AppendLine(dir.HostsFile(), "0.0.0.0 unended.example"));
      expected += "0.0.0.0 unended.example\r\n";
      break;
  }
  const std::string mine = "127.0.0.1\tmine.example #\r\n";
  expected += mine;
  const int flushes = names.flushes;
  bool changed = false;
  {
    const test_support::AtMoment meanwhile(platform::sys::Moment::AppendOpened, [&] {
      switch (GetParam().meanwhile) {
        case Meanwhile::Appended:
          changed = AppendLine(dir.HostsFile(), theirs);
          break;
        case Meanwhile::RewrittenAsLong:
          WriteBytes(dir.HostsFile(), expected.substr(0, before.size()));
          changed = true;
          break;
        case Meanwhile::RenamedOver:
          WriteBytes(dir.HostsFile().parent_path() / "theirs", start);
          changed = RenameOver(dir.HostsFile().parent_path() / "theirs", dir.HostsFile());
          break;
        default:
          changed = true;
      }
    });
    const HostsStatus added = store.AddHost(u"mine.example");
    ASSERT_TRUE(added.ok()) << static_cast<int>(added.error().kind) << " " << added.error().error.reason;
    EXPECT_TRUE(meanwhile.done());
  }
#ifdef _WIN32
  // Windows renames no file over one that the append holds open: the
  // append goes through as though nothing had happened.
  if (GetParam().meanwhile == Meanwhile::RenamedOver && !changed) {
    expected = before + mine;
    changed = true;
  }
#endif
  EXPECT_TRUE(changed);
  EXPECT_EQ(ReadBytes(dir.HostsFile()), expected);
  EXPECT_EQ(store.HostContent().value(), platform::FromUtf8(expected.substr(0, expected.size() - 2)));
  if (GetParam().meanwhile == Meanwhile::Nothing || GetParam().meanwhile == Meanwhile::UnendedLineBefore) {
    EXPECT_EQ(platform::FileStampOf(dir.HostsFile().u16string()).value().number, number) << "not appended";
  }
  EXPECT_EQ(ReadBytes(previous), start) << "the copies are the run's first write's";
  EXPECT_EQ(names.flushes, flushes + 1);
  EXPECT_TRUE(!fs::exists(home.folder()) || fs::is_empty(home.folder())) << "a record left";
}

// A file marked read-only after the run's first write is not appended to
// (not by root either): the block is refused as a whole write is, and asks.
TEST_F(StoreOnDisk, ABlockAppendsToNoFileMarkedReadOnly) {
  WriteBytes(dir.HostsFile(), "127.0.0.1\tlocalhost #\r\n");
  clsHosts store(files, names, environment);
  ASSERT_TRUE(store.Creation().ok());
  ASSERT_TRUE(store.AddHost(u"first.example").ok());
  const std::string before = ReadBytes(dir.HostsFile());
#ifdef _WIN32
  ASSERT_TRUE(SetFileAttributesW(dir.HostsFile().c_str(), FILE_ATTRIBUTE_READONLY));
#else
  fs::permissions(dir.HostsFile(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
#endif
  const HostsStatus added = store.AddHost(u"mine.example");
  ASSERT_FALSE(added.ok());
  EXPECT_TRUE(added.error().error.readOnly);
  EXPECT_EQ(ReadBytes(dir.HostsFile()), before);
  ASSERT_TRUE(store.AddHost(u"mine.example", platform::WriteMode::EvenIfReadOnly).ok());
  EXPECT_EQ(ReadBytes(dir.HostsFile()), before + "127.0.0.1\tmine.example #\r\n");
#ifdef _WIN32
  SetFileAttributesW(dir.HostsFile().c_str(), FILE_ATTRIBUTE_NORMAL);
#endif
}

INSTANTIATE_TEST_SUITE_P(Store, StoreAppending,
                         ::testing::Values(AppendCase{"nothing", Meanwhile::Nothing},
                                           AppendCase{"appended_to", Meanwhile::Appended},
                                           AppendCase{"rewritten_as_long", Meanwhile::RewrittenAsLong},
                                           AppendCase{"renamed_over", Meanwhile::RenamedOver},
                                           AppendCase{"a_line_without_a_line_end_before", Meanwhile::UnendedLineBefore}),
                         [](const ::testing::TestParamInfo<AppendCase>& info) { return std::string(info.param.name); });

// The system's files, counting the whole reads and read-backs, and the
// read-backs of an append alone.
class CountingFiles final : public platform::Files {
 public:
  platform::Status ReadPieces(const std::u16string& path, const platform::Length& length,
                              const platform::Piece& piece, platform::FileSeen* seen) override {
    ++reads;
    return own.ReadPieces(path, length, piece, seen);
  }
  platform::Result<bool> Holds(const std::u16string& path, const platform::Written& written,
                               platform::FileSeen* seen) override {
    ++readBacks;
    return own.Holds(path, written, seen);
  }
  platform::Result<bool> HoldsAppended(const std::u16string& path, const platform::Written& written,
                                       std::uint64_t from, std::string_view added, platform::FileSeen* seen) override {
    ++appendReadBacks;
    return own.HoldsAppended(path, written, from, added, seen);
  }
  platform::Result<platform::FileStamp> Stamp(const std::u16string& path) override { return own.Stamp(path); }
  platform::Status Write(const std::u16string& path, const platform::Source& source, platform::WriteMode mode,
                         const platform::FileSeen* expected, platform::Written* written) override {
    return own.Write(path, source, mode, expected, written);
  }
  platform::Result<platform::Appended> Append(const std::u16string& path, std::string_view added,
                                              const platform::FileSeen& expected,
                                              const platform::Written* last) override {
    ++appends;
    return own.Append(path, added, expected, last);
  }
  platform::Status KeepCopies(const std::u16string& path) override { return own.KeepCopies(path); }
  platform::Status Recover(const std::u16string& path) override { return own.Recover(path); }
  int reads = 0, readBacks = 0, appendReadBacks = 0, appends = 0;
  platform::Files& own = platform::SystemFiles();
};

// After the run's first write, a block over the file as the store last saw
// it reads none of it: what the store holds of it tells that the entry is
// not there, and only the bytes added are read back. Where it may be there
// already, where the file's end has changed since (at the same length, and
// so, read back just now, at the same times), or where the name is longer
// than the store keeps, the file is read whole and the rule decides.
struct Unread {
  const char* name;
  std::string listed;       // lines the file holds besides the filler
  std::string host;
  bool changedAtTheEnd;     // another program's change of the last line, as long
  bool read;                // the file read whole
  bool added;               // the entry added
};

void PrintTo(const Unread& c, std::ostream* os) { *os << c.name; }

class StoreBlockUnread : public StoreOnDisk, public ::testing::WithParamInterface<Unread> {};

TEST_P(StoreBlockUnread, ReadsTheFileOnlyWhereWhatItHoldsCannotTell) {
  const Unread& c = GetParam();
  std::string start = "127.0.0.1\tlocalhost #\r\n" + c.listed;
  for (int k = 0; start.size() < 3 * platform::kLastBytesChecked; ++k)
    start += "0.0.0.0 filler" + std::to_string(k) + ".example\r\n";
  start += "0.0.0.0 last.example\r\n";
  WriteBytes(dir.HostsFile(), start);
  CountingFiles counted;
  clsHosts store(counted, names, environment);
  ASSERT_TRUE(store.Creation().ok());
  ASSERT_TRUE(store.AddHost(u"first.example").ok());  // the run's first write keeps the copies
  std::string expected = ReadBytes(dir.HostsFile());
  if (c.changedAtTheEnd) {
    expected.replace(expected.find("first"), 5, "FIRST");
    WriteBytes(dir.HostsFile(), expected);
  }
  if (c.added) expected += "127.0.0.1\t" + c.host + " #\r\n";
  counted.reads = counted.readBacks = counted.appendReadBacks = 0;
  const HostsStatus added = store.AddHost(std::u16string(c.host.begin(), c.host.end()));
  ASSERT_TRUE(added.ok()) << added.error().error.reason;
  EXPECT_EQ(ReadBytes(dir.HostsFile()), expected);
  EXPECT_EQ(counted.reads, c.read ? 1 : 0);
  EXPECT_EQ(counted.readBacks, 0);
  EXPECT_EQ(counted.appendReadBacks, c.added ? 1 : 0);
  // What the store holds now is the file's: the next block goes on at the
  // end unread, and the box can take the edit.
  ASSERT_TRUE(store.LastEdit().has_value() || c.changedAtTheEnd);
  EXPECT_TRUE(WriteAllSteps::StillHolds(store, *store.FileSeen()).value());
  counted.reads = 0;
  ASSERT_TRUE(store.AddHost(u"next.example").ok());
  EXPECT_EQ(counted.reads, 0);
  EXPECT_EQ(ReadBytes(dir.HostsFile()), expected + "127.0.0.1\tnext.example #\r\n");
}

INSTANTIATE_TEST_SUITE_P(
    Store, StoreBlockUnread,
    ::testing::Values(
        Unread{"a_new_name", "127.0.0.1\tsub.mine.example #\r\n", "mine.example", false, false, true},
        Unread{"a_name_listed", "127.0.0.1\tmine.example #\r\n", "mine.example", false, true, false},
        Unread{"a_name_listed_inside_a_line", "# old: 127.0.0.1\tmine.example # gone\r\n", "mine.example", false, true,
               false},
        Unread{"the_end_changed_as_long", "", "mine.example", true, true, true},
        Unread{"a_name_longer_than_kept", "", std::string(300, 'n') + ".example", false, true, true}),
    [](const ::testing::TestParamInfo<Unread>& info) { return std::string(info.param.name); });

#ifndef _WIN32
// A rewrite in place (the file has a second name) killed half-way by the
// system, as the store wrote a large text: the next store rolls it back
// before its tidy-up reads the file.
TEST_F(StoreOnDisk, CreationRollsBackARewriteCutShortBeforeTheTidyUp) {
  std::string old = "127.0.0.1\tlocalhost #\r\n";
  for (int i = 0; i < 50; ++i) old += "# line " + std::to_string(i) + "\r\n";
  WriteBytes(dir.HostsFile(), old);
  fs::create_hard_link(dir.HostsFile(), dir / "other-name");
  const std::u16string large(100000, u'x');
  const int status = test_support::RunKilledPast(50000, [&] {
    clsHosts store(files, names, environment);
    return store.Creation() && store.SetHostContent(large) ? 0 : 1;
  });
  ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
  const std::string torn = ReadBytes(dir.HostsFile());
  ASSERT_TRUE(torn != old && torn.size() < 100000u) << "the kill did not tear the file";

  clsHosts store(files, names, environment);
  ASSERT_TRUE(store.Creation().ok());
  EXPECT_EQ(ReadBytes(dir.HostsFile()), old);
  EXPECT_EQ(ReadBytes(dir / "other-name"), old);
}

// drivers/etc/hosts linked to a device or a pipe, a known way of blanking a
// hosts file: the store refuses to read it, tidies nothing over it, and does
// not wait on the pipe.
class StoreOnANode : public StoreOnDisk, public ::testing::WithParamInterface<test_support::NodeKind> {};

TEST_P(StoreOnANode, FailsCreationAsAReadAndLeavesTheNode) {
  fs::create_directories(dir.HostsFile().parent_path());
  if (auto refused = test_support::MakeNode(GetParam(), dir / "node")) GTEST_SKIP() << *refused;
  fs::create_symlink(dir / "node", dir.HostsFile());
  ::alarm(10);
  clsHosts store(files, names, environment);
  ::alarm(0);
  ASSERT_FALSE(store.Creation().ok());
  EXPECT_EQ(store.Creation().error().kind, HostsFailure::Kind::Read);
  EXPECT_FALSE(store.Creation().error().error.reason.empty());
  struct stat st;
  ASSERT_EQ(::lstat((dir / "node").c_str(), &st), 0);
  EXPECT_TRUE(test_support::IsKind(GetParam(), st.st_mode));
  EXPECT_TRUE(fs::is_symlink(dir.HostsFile()));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.HostsFile().parent_path()), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Store, StoreOnANode,
                         ::testing::Values(test_support::NodeKind::CharDevice, test_support::NodeKind::Fifo),
                         [](const auto& info) { return std::string(test_support::NameOf(info.param)); });
#endif

}  // namespace

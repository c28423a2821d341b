// The main window's behaviour, on a recording fake of the window and files
// kept in memory.
#include "ui/main/frmMain.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <thread>
#include <tuple>

#include "text/codepage.h"
#include "text/utf8.h"
#include "tests/support/environment.h"
#include "tests/support/fake_files.h"
#include "tests/support/fake_services.h"
#include "tests/support/temp_dir.h"
#include "tests/ui/support/fake_form.h"

namespace {

using test_support::FakeFiles;
using test_support::FakeMainView;

bool Holds(const std::u16string& text, std::u16string_view part) { return text.find(part) != std::u16string::npos; }
namespace id = frmMainId;

const std::u16string kHosts = u"C:\\WINDOWS\\system32\\drivers\\etc\\hosts";

// The hosts file as a box names it, as the system spells it: on POSIX the
// Windows path is a relative one, whose backslashes are slashes.
std::u16string ShownHosts() {
#ifdef _WIN32
  return kHosts;
#else
  return (std::filesystem::current_path() / "C:" / "WINDOWS" / "system32" / "drivers" / "etc" / "hosts").u16string();
#endif
}

class MainForm : public ::testing::Test {
 protected:
  bool Start(const std::string& bytes) {
    File() = bytes;
    return form.Form_Load();
  }
  std::string& File() { return files.content[kHosts]; }
  std::u16string Box() const { return platform::FromUtf8(view.box); }
  void Edit(std::u16string_view text) { view.box = platform::ToUtf8(text); }
  void Type(std::u16string_view host) { view.captions[id::Text1] = std::u16string(host); }
  std::u16string Msg() const { return view.captions.at(id::lblMsg); }
  // The first position in the log of `event` at or after `from`.
  std::size_t First(const std::string& event, std::size_t from = 0) const {
    return static_cast<std::size_t>(std::find(log.begin() + static_cast<long>(from), log.end(), event) - log.begin());
  }

  std::vector<std::string> log;
  FakeFiles files{&log};
  FakeMainView view{&log};
  test_support::RecordingNameCache names;
  test_support::FakeElevation elevation;
  test_support::FakeEnvironment environment{u"C:\\WINDOWS\\system32\\cmd.exe"};
  frmMain form{view, files, names, elevation, environment};
};

TEST_F(MainForm, StartUpShowsTheWindowFirstThenTheTidiedFileWithTheCaretAtTheEnd) {
  ASSERT_TRUE(Start("127.0.0.1 localhost\r\n# a     b\r\n0.0.0.0 x.example\r\n"));
  // The box is filled as the tidy-up reads the file, which is written once
  // read, the copies of the file as it was kept as the new one is made; the
  // marker goes into the box last.
  EXPECT_EQ(log, (std::vector<std::string>{"show", "read", "box", "write", "keep copies", "box"}));
  EXPECT_EQ(view.expected, std::vector<std::size_t>{51});  // the file's length
  EXPECT_EQ(File(), "127.0.0.1\tlocalhost #\r\n# a\tb\r\n0.0.0.0 x.example\r\n");
  EXPECT_EQ(Box(), u"127.0.0.1\tlocalhost #\r\n# a\tb\r\n0.0.0.0 x.example");
  EXPECT_EQ(view.caret, view.box.size());
  EXPECT_TRUE(view.visible[id::lblMsg]);
  EXPECT_EQ(Msg(), u"");
  EXPECT_EQ(view.timerStarts, 0);
  EXPECT_TRUE(view.boxes.empty());
  EXPECT_GT(view.busySpells, 0);
  EXPECT_EQ(view.busyDepth, 0);
}

TEST_F(MainForm, AStartWhoseTidyUpChangesNothingReadsTheFileOnceAndWritesNothing) {
  ASSERT_TRUE(Start("127.0.0.1\tlocalhost #\r\n# a  b\r\n"));
  EXPECT_EQ(log, (std::vector<std::string>{"show", "read", "box"}));
  EXPECT_EQ(Box(), u"127.0.0.1\tlocalhost #\r\n# a  b");
  EXPECT_EQ(view.caret, view.box.size());
}

TEST_F(MainForm, TheStoreIsMadeOnceAndTheFileTidiedOnlyAtStart) {
  ASSERT_TRUE(Start("a    b"));
  form.Command4_Click();
  form.Command3_Click();
  form.Command1_Click();
  EXPECT_EQ(std::count(log.begin(), log.end(), "write"), 3);  // tidy-up, write all, block
  EXPECT_EQ(File(), "a\tb\r\n127.0.0.1\texample.com #\r\n");
}

TEST_F(MainForm, WriteAllWritesTheBoxAsItStandsAndDoesNotReload) {
  ASSERT_TRUE(Start("a\r\nb\r\n"));
  form.Command3_Click();
  EXPECT_EQ(File(), "a\r\nb\r\n");
  EXPECT_EQ(Msg(), u"写入完毕！");

  Edit(u"中文\r\nx\r\n");
  const std::size_t before = log.size();
  form.Command3_Click();
  EXPECT_EQ(File(), "\xD6\xD0\xCE\xC4\r\nx\r\n\r\n");
  EXPECT_EQ(First("box", before), log.size());
  EXPECT_EQ(Box(), u"中文\r\nx\r\n");

  Edit(u"");
  form.Command3_Click();
  EXPECT_EQ(File(), "\r\n");
}

TEST_F(MainForm, BytesTheCodePageDoesNotKnowSurviveTheBox) {
  const std::string odd = "\xEF\xBB\xBF# caf\xC3\xA9 \xE4\xB8\xAD\r\n\xFF\x81\r\n";
  ASSERT_TRUE(Start(odd));
  form.Command3_Click();
  EXPECT_EQ(File(), odd);
}

TEST_F(MainForm, ShowAgainReplacesTheBoxWithTheFile) {
  ASSERT_TRUE(Start("a"));
  Edit(u"edited");
  view.caret = 0;
  File() = "changed\r\nelsewhere\r\n";
  form.Command4_Click();
  EXPECT_EQ(Box(), u"changed\r\nelsewhere");
  EXPECT_EQ(view.caret, view.box.size());
}

TEST_F(MainForm, BlockAndUnblockReplaceUnsavedEditsWithTheFile) {
  ASSERT_TRUE(Start("127.0.0.1 localhost\r\n"));
  Type(u"ads.example");
  Edit(u"unsaved edit");
  form.Command1_Click();
  EXPECT_EQ(File(), "127.0.0.1\tlocalhost #\r\n127.0.0.1\tads.example #\r\n");
  EXPECT_EQ(Box(), u"127.0.0.1\tlocalhost #\r\n127.0.0.1\tads.example #");
  EXPECT_EQ(view.caret, view.box.size());
  EXPECT_EQ(Msg(), u"屏蔽完毕！");

  form.Command1_Click();  // already there: nothing is written, the message is the same
  EXPECT_EQ(File(), "127.0.0.1\tlocalhost #\r\n127.0.0.1\tads.example #\r\n");
  EXPECT_EQ(Msg(), u"屏蔽完毕！");

  Edit(u"unsaved edit");
  form.Command2_Click();
  EXPECT_EQ(File(), "127.0.0.1\tlocalhost #\r\n\r\n");
  EXPECT_EQ(Box(), u"127.0.0.1\tlocalhost #\r\n");
  EXPECT_EQ(Msg(), u"移除完毕！");

  Type(u"never.example");
  const int writes = files.writes;
  form.Command2_Click();
  EXPECT_EQ(files.writes, writes);
  EXPECT_EQ(Msg(), u"移除完毕！");

  Type(u"");
  form.Command1_Click();
  EXPECT_EQ(File(), "127.0.0.1\tlocalhost #\r\n127.0.0.1\t #\r\n");
}

TEST_F(MainForm, ABlockOrUnblockOnTheFileAsTheBoxShowsItChangesTheBoxWithoutReadingTheFileAgain) {
  ASSERT_TRUE(Start("# \xD6\xD0\xCE\xC4\r\n127.0.0.1\tlocalhost #\r\n"));
  // Each step: the command, the file as another program leaves it before
  // (nothing: as the last step left it), an unsaved edit in the box or not,
  // and how many reads the command takes: one where the box takes the
  // change, two where the file is read again for it.
  const struct {
    void (frmMain::*click)();
    const char16_t* host;
    const char* file;
    bool edited;
    std::size_t reads;
  } steps[] = {
      {&frmMain::Command1_Click, u"a.example", nullptr, false, 1},
      {&frmMain::Command1_Click, u"b.example", nullptr, false, 1},
      {&frmMain::Command2_Click, u"a.example", nullptr, false, 1},  // in the middle, ASCII after it
      {&frmMain::Command1_Click, u"b.example", nullptr, false, 1},  // nothing to change
      {&frmMain::Command1_Click, u"c.example", "x\r\n127.0.0.1\tb.example #\r\n", false, 2},
      {&frmMain::Command2_Click, u"b.example", nullptr, true, 2},
      {&frmMain::Command1_Click, u"b.example", "127.0.0.1\tb.example #\r\n# \xD6\xD0\r\n", false, 2},
      {&frmMain::Command2_Click, u"b.example", nullptr, false, 2},  // beyond ASCII after it
      {&frmMain::Command1_Click, u"d.example", "\xFF", false, 2},
      {&frmMain::Command1_Click, u"e.example", nullptr, false, 1},  // after an odd byte
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(platform::ToUtf8(step.host));
    Type(step.host);
    if (step.file) File() = step.file;
    if (step.edited) Edit(u"unsaved");
    files.reads.clear();
    (form.*step.click)();
    EXPECT_EQ(files.reads.size(), step.reads);
    const std::string& file = File();
    EXPECT_EQ(Box(), platform::AnsiToUnicode(file.substr(0, file.size() - 2)));
    EXPECT_EQ(view.caret, view.box.size());
  }
}

// Another program changes the file after the box was filled from it: write
// all asks before it writes anything, and each answer does what it says;
// after a start that wrote the tidied file (and kept the copies of the file
// as it was), as after one that had nothing to write.
struct WriteOverCase {
  const char* name;
  int answer;
  bool written;      // the box's text goes over the file
  bool shownAfresh;  // the box shows the file as it is now
};

class MainFormWriteOver : public MainForm,
                          public ::testing::WithParamInterface<std::tuple<WriteOverCase, bool>> {};

TEST_P(MainFormWriteOver, AsksBeforeWritingOverAnotherProgramsChange) {
  const auto& [c, tidied] = GetParam();
  ASSERT_TRUE(Start(tidied ? "127.0.0.1 localhost\r\n" : "127.0.0.1\tlocalhost #\r\n"));
  ASSERT_EQ(files.copies.size(), tidied ? 1u : 0u);
  Edit(u"# mine\r\n127.0.0.1\tlocalhost #");
  const std::string theirs = "127.0.0.1\tlocalhost #\r\n127.0.0.1\ttheirs.example #\r\n";
  File() = theirs;
  view.answer = c.answer;
  std::string asked;  // the file as the question shows
  view.onMessage = [&] { asked = File(); };
  form.Command3_Click();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].kind, MainView::Box::Question);
  EXPECT_EQ(view.boxes[0].extra, (std::vector<std::u16string>{u"仍然写入", u"重新显示", u"取消"}));
  EXPECT_NE(view.boxes[0].text.find(u"已被其他程序修改："), std::u16string::npos) << platform::ToUtf8(view.boxes[0].text);
  EXPECT_NE(view.boxes[0].text.find(ShownHosts() + u"\n"), std::u16string::npos);
  EXPECT_EQ(asked, theirs);
  EXPECT_EQ(File(), c.written ? "# mine\r\n127.0.0.1\tlocalhost #\r\n" : theirs);
  EXPECT_EQ(Box(), c.shownAfresh ? u"127.0.0.1\tlocalhost #\r\n127.0.0.1\ttheirs.example #"
                                 : u"# mine\r\n127.0.0.1\tlocalhost #");
  EXPECT_EQ(Msg(), c.written ? u"写入完毕！" : u"");
  EXPECT_EQ(view.busyDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(MainForm, MainFormWriteOver,
                         ::testing::Combine(::testing::Values(WriteOverCase{"write_anyway", 1, true, false},
                                                              WriteOverCase{"show_afresh", 2, false, true},
                                                              WriteOverCase{"cancel", 3, false, false},
                                                              WriteOverCase{"box_closed", 0, false, false}),
                                            ::testing::Bool()),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "_after_a_tidy_up" : "");
                         });

// Only a file that is no longer what the box was last filled from (or last
// written from) is asked about, however the box got its text.
TEST_F(MainForm, WriteAllAsksOnlyWhereTheFileIsNotWhatTheBoxCameFrom) {
  ASSERT_TRUE(Start("127.0.0.1 localhost\r\n"));  // tidied, written and shown
  view.answer = 3;  // cancel, where asked
  const struct {
    const char* name;
    std::function<void()> before;  // what happens before write all
    bool asks;
  } steps[] = {
      {"the start", [] {}, false},
      {"an edit after a write", [&] { Edit(u"edited"); }, false},
      {"a block the box takes", [&] { Type(u"a.example"); form.Command1_Click(); }, false},
      {"another program", [&] { File() += "# theirs\r\n"; }, true},
      {"shown afresh after that", [&] { form.Command4_Click(); }, false},
      {"the same bytes written again", [&] { File() = std::string(File()); }, false},
      {"a write that reads back otherwise",
       [&] {
         Edit(u"mine");
         files.tamper = [](std::string& content) { content.insert(0, "#"); };
         form.Command3_Click();
         files.tamper = nullptr;
       },
       true},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.before();
    const std::size_t boxes = view.boxes.size();
    const std::string file = File();
    form.Command3_Click();
    EXPECT_EQ(view.boxes.size() - boxes, step.asks ? 1u : 0u);
    if (step.asks) {
      EXPECT_EQ(view.boxes.back().kind, MainView::Box::Question);
      EXPECT_EQ(File(), file);
    }
  }
}

TEST_F(MainForm, AFileGoneSinceItWasShownIsAskedAboutWithTheReason) {
  ASSERT_TRUE(Start("a\r\n"));
  files.content.clear();
  view.answer = 1;
  form.Command3_Click();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].kind, MainView::Box::Question);
  EXPECT_NE(view.boxes[0].text.find(u"已无法读取："), std::u16string::npos);
  EXPECT_NE(view.boxes[0].text.find(ShownHosts() + u"\n"), std::u16string::npos);
  EXPECT_NE(view.boxes[0].text.find(u"No such file or directory"), std::u16string::npos);
  EXPECT_EQ(File(), "a\r\n");  // written anyway, as told
}

// The same on the system's own files, with a second writer, a blocklist
// updater on a thread of its own, that appends to the file between the show
// and the write.
class MainFormOnDisk : public ::testing::Test {
 protected:
  void Updater(const std::string& line) {
    std::thread([&] {
      std::ofstream(dir.HostsFile(), std::ios::binary | std::ios::app) << line;
    }).join();
  }
  std::string File() const { return test_support::ReadBytes(dir.HostsFile()); }

  test_support::TempDir dir;
  test_support::DataHome home;
  std::vector<std::string> log;
  FakeMainView view{&log};
  test_support::RecordingNameCache names;
  test_support::FakeElevation elevation;
  test_support::FakeEnvironment environment{dir.ComSpecText()};
  frmMain form{view, platform::SystemFiles(), names, elevation, environment};
};

TEST_F(MainFormOnDisk, ASecondWriterBetweenTheShowAndTheWriteIsAskedAbout) {
  test_support::WriteBytes(dir.HostsFile(), "127.0.0.1\tlocalhost #\r\n");
  ASSERT_TRUE(form.Form_Load());
  view.box = "127.0.0.1\tlocalhost #\r\n# mine";
  Updater("0.0.0.0\tone.example\r\n");
  view.answer = 2;  // shown afresh: the file stays as the updater left it
  form.Command3_Click();
  EXPECT_EQ(File(), "127.0.0.1\tlocalhost #\r\n0.0.0.0\tone.example\r\n");
  EXPECT_EQ(view.box, "127.0.0.1\tlocalhost #\r\n0.0.0.0\tone.example");

  view.box += "\r\n# mine";
  Updater("0.0.0.0\ttwo.example\r\n");
  view.answer = 1;  // written anyway
  form.Command3_Click();
  EXPECT_EQ(File(), "127.0.0.1\tlocalhost #\r\n0.0.0.0\tone.example\r\n# mine\r\n");
  ASSERT_EQ(view.boxes.size(), 2u);
  for (const auto& box : view.boxes) EXPECT_EQ(box.kind, MainView::Box::Question);

  view.box += "\r\n# more";  // the file as the box left it: nothing to ask
  form.Command3_Click();
  EXPECT_EQ(view.boxes.size(), 2u);
  EXPECT_EQ(File(), "127.0.0.1\tlocalhost #\r\n0.0.0.0\tone.example\r\n# mine\r\n# more\r\n");
}

TEST_F(MainForm, TheStatusMessageShowsUntilTheNextTick) {
  ASSERT_TRUE(Start("a"));
  form.Command3_Click();
  EXPECT_TRUE(view.visible[id::lblMsg]);
  EXPECT_EQ(Msg(), u"写入完毕！");
  EXPECT_EQ(view.timer, id::Timer1);
  EXPECT_EQ(view.interval, 2000);

  form.Command1_Click();  // a second message replaces the first and starts the period afresh
  EXPECT_EQ(Msg(), u"屏蔽完毕！");
  EXPECT_EQ(view.timerStarts, 2);

  form.Timer1_Timer();
  EXPECT_FALSE(view.visible[id::lblMsg]);
  EXPECT_EQ(Msg(), u"");
  form.Timer1_Timer();  // the timer keeps ticking: the label stays hidden and empty
  EXPECT_FALSE(view.visible[id::lblMsg]);

  form.Command4_Click();  // showing the file again says nothing
  EXPECT_FALSE(view.visible[id::lblMsg]);
}

TEST_F(MainForm, AMissingFileAtStartIsAnErrorAfterTheWindowShows) {
  EXPECT_FALSE(form.Form_Load());
  EXPECT_TRUE(view.shown);
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].kind, MainView::Box::Error);
  EXPECT_NE(view.boxes[0].text.find(ShownHosts()), std::u16string::npos);
  EXPECT_NE(view.boxes[0].text.find(u"No such file or directory"), std::u16string::npos);
  EXPECT_LT(First("show"), First("message"));
  EXPECT_EQ(files.writes, 0);
  EXPECT_EQ(view.busyDepth, 0);
}

// What stands where the hosts file should be, when it is no regular file,
// is said in the box's own language.
struct SpecialFile {
  const char* name;
  platform::NotAFile what;
  std::u16string says;
};

void PrintTo(const SpecialFile& c, std::ostream* os) { *os << c.name; }

class MainFormSpecialFile : public MainForm, public ::testing::WithParamInterface<SpecialFile> {};

TEST_P(MainFormSpecialFile, IsNamedByWhatItIs) {
  files.failRead = true;
  files.readFailure = platform::Error{22, "Invalid argument", false};
  files.readFailure.notAFile = GetParam().what;
  EXPECT_FALSE(Start("a"));
  ASSERT_EQ(view.boxes.size(), 1u);
  const std::u16string& text = view.boxes[0].text;
  EXPECT_NE(text.find(ShownHosts()), std::u16string::npos);
  EXPECT_NE(text.find(u"这不是普通文件，而是" + GetParam().says + u"，不能作为文件读写"), std::u16string::npos)
      << platform::ToUtf8(text);
  EXPECT_EQ(text.find(u"Invalid argument"), std::u16string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    MainForm, MainFormSpecialFile,
    ::testing::Values(SpecialFile{"char_device", platform::NotAFile::CharDevice, u"字符设备"},
                      SpecialFile{"block_device", platform::NotAFile::BlockDevice, u"块设备"},
                      SpecialFile{"named_pipe", platform::NotAFile::Pipe, u"命名管道"},
                      SpecialFile{"socket", platform::NotAFile::Socket, u"套接字"},
                      SpecialFile{"pipe_or_socket", platform::NotAFile::PipeOrSocket, u"命名管道或套接字"},
                      SpecialFile{"device", platform::NotAFile::Device, u"设备"},
                      SpecialFile{"other", platform::NotAFile::Other, u"特殊文件"}),
    [](const auto& info) { return std::string(info.param.name); });

// The system's reason, as the box words it: what a POSIX code says in
// Chinese under any locale, Windows' own wording as it comes, the number of
// a code with neither.
struct SystemReasonCase {
  const char* name;
  platform::Error error;
  std::u16string says;
};

void PrintTo(const SystemReasonCase& c, std::ostream* os) { *os << c.name; }

class MainFormSystemReason : public MainForm, public ::testing::WithParamInterface<SystemReasonCase> {};

TEST_P(MainFormSystemReason, IsWordedInTheBox) {
  files.failRead = true;
  files.readFailure = GetParam().error;
  EXPECT_FALSE(Start("a"));
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].text, u"无法读取Hosts文件：\n" + ShownHosts() + u"\n\n" + GetParam().says);
}

platform::Error Posix(int code, const char* reason, platform::Cause cause) {
  platform::Error e{code, reason, false};
  e.cause = cause;
  return e;
}

INSTANTIATE_TEST_SUITE_P(
    MainForm, MainFormSystemReason,
    ::testing::Values(
        SystemReasonCase{"denied", Posix(13, "Permission denied", platform::Cause::Denied), u"没有访问权限。"},
        SystemReasonCase{"read_only", Posix(30, "Read-only file system", platform::Cause::ReadOnlyFileSystem),
                         u"文件系统是只读的。"},
        SystemReasonCase{"over_quota", Posix(122, "Disk quota exceeded", platform::Cause::OverQuota),
                         u"超出了磁盘配额。"},
        SystemReasonCase{"stale", Posix(116, "Stale file handle", platform::Cause::Stale),
                         u"网络文件系统上的这个文件已失效。"},
        SystemReasonCase{"posix_unknown", Posix(125, "Operation canceled", platform::Cause::Other),
                         u"Operation canceled（错误代码125）"},
        SystemReasonCase{"windows", platform::Error{5, "拒绝访问。", true}, u"拒绝访问。"},
        SystemReasonCase{"no_wording", platform::Error{1392, "", false}, u"错误代码1392"}),
    [](const auto& info) { return std::string(info.param.name); });

// Without a folder in ComSpec the file is looked for in the current folder,
// and the box names it there.
TEST_F(MainForm, AMissingFileNamesTheWholePathItWasLookedFor) {
  for (const char16_t* comSpec : {u"", u"cmd.exe"}) {
    SCOPED_TRACE(platform::ToUtf8(comSpec));
    const test_support::FakeEnvironment here{comSpec};
    FakeMainView view(&log);
    frmMain form(view, files, names, elevation, here);
    EXPECT_FALSE(form.Form_Load());
    ASSERT_EQ(view.boxes.size(), 1u);
    const std::u16string path = (std::filesystem::current_path() / "drivers" / "etc" / "hosts").u16string();
    EXPECT_NE(view.boxes[0].text.find(u"：\n" + path + u"\n"), std::u16string::npos) << platform::ToUtf8(view.boxes[0].text);
  }
}

TEST_F(MainForm, AFailedTidyWriteAtStartIsShownAndTheFileStillShows) {
  files.failWrite = true;
  ASSERT_TRUE(Start("127.0.0.1 localhost"));
  EXPECT_EQ(Msg(), u"写入失败！");
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].kind, MainView::Box::Warning);
  EXPECT_EQ(Box(), u"127.0.0.1 localhost");
  // The file as it is, not the tidied text that was not written, shows
  // before the box that tells why, read once more for that. A write refused
  // at once keeps no copies.
  EXPECT_EQ(log, (std::vector<std::string>{"show", "read", "box", "write", "box", "read", "box", "message"}));
}

// A box that cannot take a large file, which the tidy-up has started to
// write meanwhile: the write ends before the start fails, and counts, so
// that the next command goes on from the file as written.
TEST_F(MainForm, ABoxThatCannotTakeALargeFileLeavesItsTidyUpEndedAndCounted) {
  std::string lines;
  while (lines.size() < (std::size_t(5) << 20)) lines += "0.0.0.0\tad.example\r\n";
  view.loadFails = true;
  EXPECT_THROW(Start(lines + "127.0.0.1 a.example"), std::bad_alloc);
  EXPECT_EQ(File(), lines + "127.0.0.1\ta.example\r\n");
  view.loadFails = false;
  Type(u"b.example");
  form.Command1_Click();
  EXPECT_EQ(File(), lines + "127.0.0.1\ta.example\r\n127.0.0.1\tb.example #\r\n");
  EXPECT_EQ(std::count(log.begin(), log.end(), "keep copies"), 1);
}

struct FailedCommand {
  const char* name;
  void (frmMain::*click)();
  std::u16string host;
  std::u16string status;
};

class MainFormFailure : public MainForm, public ::testing::WithParamInterface<FailedCommand> {};

TEST_P(MainFormFailure, AFailedWriteSaysSoNamesTheFileAndKeepsIt) {
  ASSERT_TRUE(Start("127.0.0.1\tx.example #\r\n"));
  Type(GetParam().host);
  files.failWrite = true;
  (form.*GetParam().click)();
  EXPECT_EQ(Msg(), GetParam().status);
  ASSERT_EQ(view.boxes.size(), 1u);
  const std::u16string& text = view.boxes[0].text;
  EXPECT_EQ(view.boxes[0].kind, MainView::Box::Warning);
  EXPECT_NE(text.find(ShownHosts()), std::u16string::npos);
  EXPECT_NE(text.find(u"Permission denied"), std::u16string::npos);
  EXPECT_NE(text.find(u"管理员权限"), std::u16string::npos);
  EXPECT_NE(text.find(u"Hosts文件保持原样"), std::u16string::npos);
  EXPECT_EQ(File(), "127.0.0.1\tx.example #\r\n");
  EXPECT_EQ(view.busyDepth, 0);
}

INSTANTIATE_TEST_SUITE_P(
    MainForm, MainFormFailure,
    ::testing::Values(FailedCommand{"write_all", &frmMain::Command3_Click, u"", u"写入失败！"},
                      FailedCommand{"block", &frmMain::Command1_Click, u"y.example", u"屏蔽失败！"},
                      FailedCommand{"unblock", &frmMain::Command2_Click, u"x.example", u"移除失败！"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainForm, AFileThatVanishesLaterLeavesTheBoxAsItWas) {
  ASSERT_TRUE(Start("a\r\n"));
  Edit(u"edited");
  files.content.clear();
  form.Command4_Click();
  form.Command1_Click();
  form.Command2_Click();
  ASSERT_EQ(view.boxes.size(), 3u);
  for (const auto& box : view.boxes) EXPECT_EQ(box.kind, MainView::Box::Error);
  EXPECT_EQ(Box(), u"edited");
  EXPECT_EQ(Msg(), u"移除失败！");
  EXPECT_TRUE(files.content.empty());
}

TEST_F(MainForm, ACharacterWithoutAFormInTheCodePageIsRefusedWithItsPlace) {
  ASSERT_TRUE(Start("keep"));
  Edit(u"keep\r\nstraße");
  form.Command3_Click();
  EXPECT_EQ(Msg(), u"写入失败！");
  ASSERT_EQ(view.boxes.size(), 1u);
  const std::u16string& text = view.boxes[0].text;
  EXPECT_NE(text.find(u"第2行第5列的字符“ß”（U+00DF）"), std::u16string::npos) << platform::ToUtf8(text);
  EXPECT_NE(text.find(u"系统代码页936"), std::u16string::npos);
  EXPECT_EQ(File(), "keep\r\n");

  Type(u"😀.example");
  form.Command1_Click();
  EXPECT_EQ(Msg(), u"屏蔽失败！");
  ASSERT_EQ(view.boxes.size(), 2u);
  EXPECT_NE(view.boxes[1].text.find(u"“😀”（U+1F600）"), std::u16string::npos);
  EXPECT_EQ(File(), "keep\r\n");
}

TEST_F(MainForm, TheNameCacheIsFlushedAfterEveryWriteThatSucceeded) {
  ASSERT_TRUE(Start("127.0.0.1 x.example #\r\n"));
  EXPECT_EQ(names.flushes, 1);  // the tidy-up
  Type(u"x.example");
  form.Command1_Click();  // there already: nothing written
  EXPECT_EQ(names.flushes, 1);
  form.Command2_Click();
  form.Command3_Click();
  EXPECT_EQ(names.flushes, 3);
  files.failWrite = true;
  form.Command3_Click();
  EXPECT_EQ(names.flushes, 3);
}

TEST_F(MainForm, ARefusedWriteIsWrittenThroughTheHelperAndSoIsEveryLaterOne) {
  files.failWrite = true;
  elevation.answer = [&](const test_support::FakeElevation::Request& r) {
    if (r.kind == test_support::FakeElevation::Request::Kind::Write) File() = r.bytes;
    return test_support::FakeElevation::Done(r);
  };
  view.answer = 1;
  // The tidy-up at start is the first write refused.
  ASSERT_TRUE(Start("a"));
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].extra, std::vector<std::u16string>{u"以管理员身份写入"});
  EXPECT_TRUE(Holds(view.boxes[0].text, u"Permission denied")) << platform::ToUtf8(view.boxes[0].text);
  EXPECT_EQ(elevation.owners, std::vector<std::uintptr_t>{0x4321});
  EXPECT_EQ(File(), "a\r\n");
  EXPECT_EQ(Box(), u"a");
  // The helper kept the copies and wrote the file that the window read, as
  // it saw it.
  const platform::FileStamp stamp = files.Stamp(kHosts).value();
  std::vector<test_support::FakeElevation::Request> asked = elevation.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[0].kind, test_support::FakeElevation::Request::Kind::KeepCopies);
  EXPECT_EQ(asked[1].kind, test_support::FakeElevation::Request::Kind::Write);
  EXPECT_EQ(asked[1].fingerprint, platform::WrittenOf("a").fingerprint);
  EXPECT_EQ(asked[1].file, (platform::helper::FileIdentity{stamp.volume, stamp.number}));
  EXPECT_EQ(asked[1].bytes, "a\r\n");

  // Later writes go the same way, unasked, the name cache flushed after each.
  const int flushes = names.flushes;
  Edit(u"a\r\nb");
  form.Command3_Click();
  EXPECT_EQ(Msg(), u"写入完毕！");
  Type(u"x.example");
  form.Command1_Click();
  EXPECT_EQ(Msg(), u"屏蔽完毕！");
  EXPECT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(elevation.owners.size(), 1u);
  EXPECT_EQ(File(), "a\r\nb\r\n127.0.0.1\tx.example #\r\n");
  asked = elevation.requests();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[2].fingerprint, platform::WrittenOf("a\r\n").fingerprint);
  EXPECT_EQ(names.flushes, flushes + 2);
  EXPECT_EQ(view.busyDepth, 0);
}

TEST_F(MainForm, WhatTheHelperRefusesIsWordedAsTheWindowsOwnRefusal) {
  ASSERT_TRUE(Start("a"));
  files.failWrite = true;
  view.answer = 1;
  form.Command1_Click();  // the helper starts and writes
  ASSERT_EQ(elevation.owners.size(), 1u);
  using Kind = platform::Refusal::Kind;
  struct Row {
    const char* name;
    platform::Error error;
    std::u16string says;
  };
  platform::Error overtaken{11, "Resource temporarily unavailable"};
  overtaken.refusal.kind = Kind::Overtaken;
  platform::Error other{1, "Operation not permitted", true};
  other.refusal.kind = Kind::NotTheSystemFile;
  other.refusal.where = "/etc/hosts";
  platform::Error readOnly{13, "Permission denied", true, true};
  const Row rows[] = {
      {"another program's change", overtaken, u"另一个程序修改了它"},
      {"not the system's file", other, u"只写入系统自己的Hosts文件：\n/etc/hosts\n"},
      {"a read-only mark, offered to write all the same", readOnly, u"Hosts文件被设为只读。"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    view.boxes.clear();
    view.answer = 0;
    elevation.answer = [&](const test_support::FakeElevation::Request& r) {
      test_support::FakeElevation::Reply reply;
      if (r.kind == test_support::FakeElevation::Request::Kind::Write) reply.status = row.error;
      return reply;
    };
    Edit(u"b");
    form.Command3_Click();
    ASSERT_EQ(view.boxes.size(), 1u);
    EXPECT_TRUE(Holds(view.boxes[0].text, row.says)) << platform::ToUtf8(view.boxes[0].text);
    EXPECT_EQ(view.boxes[0].extra.empty(), !row.error.readOnly);
    EXPECT_EQ(Msg(), u"写入失败！");
  }
  EXPECT_EQ(elevation.owners.size(), 1u);
  EXPECT_EQ(File(), "a\r\n");
}

TEST_F(MainForm, AHelperThatHasGoneIsOfferedAgainAtTheNextRefusal) {
  ASSERT_TRUE(Start("a"));
  files.failWrite = true;
  view.answer = 1;
  form.Command1_Click();
  ASSERT_EQ(elevation.owners.size(), 1u);
  elevation.EndHelpers();  // as after its idle time
  view.boxes.clear();
  view.answer = 0;
  Edit(u"b");
  form.Command3_Click();  // the window's own write again, refused: offered again
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].extra, std::vector<std::u16string>{u"以管理员身份写入"});
  EXPECT_TRUE(Holds(view.boxes[0].text, u"Permission denied"));
  EXPECT_EQ(File(), "a\r\n");
  view.answer = 1;
  form.Command3_Click();  // a helper again
  EXPECT_EQ(elevation.owners.size(), 2u);
  EXPECT_EQ(Msg(), u"写入完毕！");
}

TEST_F(MainForm, WhenTheHelperDoesNotStartTheWindowGoesOn) {
  ASSERT_TRUE(Start("a"));
  files.failWrite = true;
  view.answer = 1;
  elevation.failure = platform::ElevationFailure{platform::ElevationFailure::Kind::Declined, {}};
  form.Command3_Click();
  EXPECT_EQ(view.boxes.size(), 1u);  // declined: nothing more to say
  EXPECT_EQ(Msg(), u"写入失败！");

  elevation.failure = platform::ElevationFailure{platform::ElevationFailure::Kind::Unavailable,
                                                  {ENOENT, "pkexec: not found", false}};
  form.Command3_Click();
  ASSERT_EQ(view.boxes.size(), 3u);
  EXPECT_NE(view.boxes[2].text.find(u"pkexec: not found"), std::u16string::npos);
  // Each refusal offers it again.
  EXPECT_EQ(elevation.owners.size(), 2u);
  EXPECT_TRUE(elevation.requests().empty());
  EXPECT_EQ(File(), "a\r\n");
}

TEST_F(MainForm, WhileTheHelperIsAwaitedTheWindowSaysSoWithTheWaitPointer) {
  ASSERT_TRUE(Start("a"));
  files.failWrite = true;
  view.answer = 1;
  // Ticks of the timer come while the prompt is up: the text stays.
  std::u16string afterTicks;
  elevation.during = [&] {
    form.Timer1_Timer();
    form.Timer1_Timer();
    afterTicks = view.visible[id::lblMsg] ? Msg() : u"(hidden)";
  };
  elevation.failure = platform::ElevationFailure{platform::ElevationFailure::Kind::Declined, {}};
  form.Command1_Click();
  ASSERT_EQ(view.waits.size(), 1u);
  EXPECT_EQ(view.waits[0].msg, frmMain::kWaitingMsg);
  EXPECT_TRUE(view.waits[0].msgVisible);
  EXPECT_TRUE(view.waits[0].busy);
  EXPECT_EQ(afterTicks, frmMain::kWaitingMsg);
  EXPECT_EQ(elevation.owners.size(), 1u);  // the start ran inside the wait
  EXPECT_EQ(Msg(), u"屏蔽失败！");          // what the command came to, in place of the wait's text
  EXPECT_EQ(view.busyDepth, 0);
  // Once it is over the timer clears what is shown, as before.
  form.Timer1_Timer();
  EXPECT_EQ(Msg(), u"");
}

// A failure to start as platform/ reports it: the system's code and
// reason, and what stood in the way.
platform::Error LaunchError(platform::Launch launch, std::string reason = {}, int code = 0) {
  return platform::InLaunch(platform::Error{code, std::move(reason), false}, std::move(launch));
}


TEST_F(MainForm, AHelperThatDidNotStartIsWordedFromWhatStoodInTheWay) {
  using Kind = platform::Launch::Kind;
  struct Row {
    const char* name;
    platform::Error error;
    std::vector<std::u16string> shown;
    std::u16string notShown{};  // a reason that says nothing of a refusal of the program's own
  };
  const Row rows[] = {
      {"pkexec could not be started",
       LaunchError({.kind = Kind::NotStarted, .subject = "/usr/bin/pkexec"}, "No such file or directory", ENOENT),
       {u"无法启动程序“/usr/bin/pkexec”：No such file or directory"}},
      {"no pkexec in the system's folders",
       LaunchError({.kind = Kind::ProgramNotFound, .subject = "pkexec", .folders = {"/usr/bin", "/bin"}},
                   "No such file or directory", ENOENT),
       {u"在/usr/bin、/bin中都找不到程序“pkexec”。"},
       u"No such file"},
      {"not authorised", LaunchError({.kind = Kind::NotAuthorised, .subject = "/usr/bin/pkexec", .status = 127}),
       {u"没有得到授权", u"“/usr/bin/pkexec”的退出状态为127"}},
      {"the helper exited", LaunchError({.kind = Kind::Ended, .subject = "/usr/libexec/quelbrin/quelbrin-helper", .status = 3}),
       {u"管理员助手“/usr/libexec/quelbrin/quelbrin-helper”在准备好之前就退出了，退出状态为3。"}},
      {"the helper crashed (Windows)",
       LaunchError({.kind = Kind::Ended, .subject = "C:\\quelbrin.exe", .status = static_cast<int>(0xC0000005u)}),
       {u"退出状态为0xC0000005。"}},
      {"the helper was killed",
       LaunchError({.kind = Kind::Ended, .subject = "/usr/libexec/quelbrin/quelbrin-helper", .signal = 9}, "Killed"),
       {u"在准备好之前就被信号9（Killed）终止了。"}},
      {"the helper's channel ended",
       LaunchError({.kind = Kind::Ended, .subject = "C:\\quelbrin.exe"}, "The pipe has been ended.", 109),
       {u"在准备好之前就退出了：The pipe has been ended."}},
      {"not ready in time",
       LaunchError({.kind = Kind::NotReady, .subject = "/usr/libexec/quelbrin/quelbrin-helper", .waited = std::chrono::seconds(120)},
                   "Connection timed out", 110),
       {u"等待了120秒，管理员助手“/usr/libexec/quelbrin/quelbrin-helper”仍未准备好"},
       u"Connection timed out"},
      {"not ready in a wait of milliseconds",
       LaunchError({.kind = Kind::NotReady, .waited = std::chrono::milliseconds(300)}, "Connection timed out", 110),
       {u"等待了300毫秒"}},
      {"no channel to the helper", LaunchError({.kind = Kind::Channel}, "Too many open files", 24),
       {u"无法建立与管理员助手之间的连接：Too many open files"}},
      {"this program's path", LaunchError({.kind = Kind::OwnProgram}, "Permission denied", 13),
       {u"无法确定本程序所在的位置：Permission denied"}},
      {"only the system's reason", platform::Error{5, "Access is denied.", true},
       {u"无法以管理员身份写入：\nAccess is denied."}},
      {"a code the system has no words for", platform::Error{1234, "", false}, {u"写入：\n错误代码1234"}},
  };
  ASSERT_TRUE(Start("a"));
  files.failWrite = true;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    view.boxes.clear();
    view.answer = 1;
    elevation.failure = platform::ElevationFailure{platform::ElevationFailure::Kind::Unavailable, row.error};
    form.Command3_Click();
    ASSERT_EQ(view.boxes.size(), 2u);
    const std::u16string& text = view.boxes[1].text;
    EXPECT_EQ(text.find(u"无法以管理员身份写入：\n"), 0u) << platform::ToUtf8(text);
    for (const std::u16string& part : row.shown) EXPECT_TRUE(Holds(text, part)) << platform::ToUtf8(text);
    if (!row.notShown.empty()) {
      EXPECT_FALSE(Holds(text, row.notShown)) << platform::ToUtf8(text);
    }
  }
}

TEST(CommandLine, ARefusalNamesWhatWasRefused) {
  using Kind = platform::Launch::Kind;
  constexpr std::u16string_view kArguments = u"Quelbrin 不接受命令行参数：\n\n";
  constexpr std::u16string_view kStart = u"Quelbrin 无法启动：\n\n";
  struct Row {
    const char* name;
    platform::Error error;
    std::u16string_view heading;
    std::vector<std::u16string> shown;
    std::u16string notShown{};  // the system's wording of the error that stands for a refusal of the program's own
  };
  const Row rows[] = {
      {"a toolkit option", LaunchError({.kind = Kind::NotAnArgument, .subject = "-platform"}, "Invalid argument", 22),
       kArguments, {u"\"-platform\"不是本程序的参数。"}, u"Invalid argument"},
      {"an empty argument", LaunchError({.kind = Kind::NotAnArgument}, "Invalid argument", 22), kArguments, {u"\"\""}},
      {"a path", LaunchError({.kind = Kind::NotAnArgument, .subject = "C:\\用户 目录\\hosts"}), kArguments,
       {u"\"C:\\用户 目录\\hosts\""}},
      {"another thread", LaunchError({.kind = Kind::OtherThreads}, "Invalid argument", 22), kStart, {u"另一个线程"},
       u"Invalid argument"},
      {"the environment for root",
       LaunchError({.kind = Kind::EnvironmentNotConfined, .subject = "PATH"}, "Cannot allocate memory", 12), kStart,
       {u"“PATH”：Cannot allocate memory"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::u16string text = frmMain::CommandLineRefused(row.error);
    EXPECT_EQ(text.find(row.heading), 0u) << platform::ToUtf8(text);
    for (const std::u16string& part : row.shown) EXPECT_TRUE(Holds(text, part)) << platform::ToUtf8(text);
    if (!row.notShown.empty()) {
      EXPECT_FALSE(Holds(text, row.notShown)) << platform::ToUtf8(text);
    }
  }
}

TEST_F(MainForm, NoOfferWhereRightsWouldNotHelp) {
  ASSERT_TRUE(Start("a"));
  files.failWrite = true;
  view.answer = 1;
  elevation.administrator = true;
  form.Command3_Click();
  files.failWrite = false;
  elevation.administrator = false;
  Edit(u"straße");
  form.Command3_Click();
  ASSERT_EQ(view.boxes.size(), 2u);
  EXPECT_TRUE(view.boxes[0].extra.empty());
  EXPECT_TRUE(view.boxes[1].extra.empty());
  EXPECT_TRUE(elevation.owners.empty());
}

TEST_F(MainForm, AReadOnlyFileIsWrittenAllTheSameOnlyWhenTheUserSaysSo) {
  ASSERT_TRUE(Start("a"));
  files.readOnly = true;
  Type(u"x.example");
  // A question, whose last button, the safe answer, is the default.
  view.answer = 2;  // "取消": left as it is
  form.Command1_Click();
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(view.boxes[0].kind, MainView::Box::Question);
  EXPECT_EQ(view.boxes[0].extra, (std::vector<std::u16string>{u"仍然写入", u"取消"}));
  EXPECT_NE(view.boxes[0].text.find(u"只读"), std::u16string::npos);
  EXPECT_EQ(Msg(), u"屏蔽失败！");
  EXPECT_EQ(File(), "a\r\n");
  EXPECT_TRUE(elevation.owners.empty());  // rights would not help

  view.answer = 1;
  form.Command1_Click();
  EXPECT_EQ(view.boxes.size(), 2u);  // no second box
  EXPECT_EQ(Msg(), u"屏蔽完毕！");
  EXPECT_EQ(File(), "a\r\n127.0.0.1\tx.example #\r\n");
  EXPECT_EQ(Box(), u"a\r\n127.0.0.1\tx.example #");
  EXPECT_EQ(view.busyDepth, 0);
}

TEST_F(MainForm, AReadOnlyFileAtStartIsTidiedWhenTheUserSaysSo) {
  files.readOnly = true;
  view.answer = 1;
  ASSERT_TRUE(Start("127.0.0.1 localhost"));
  EXPECT_EQ(view.boxes.size(), 1u);
  EXPECT_EQ(File(), "127.0.0.1\tlocalhost #\r\n");
  EXPECT_EQ(Box(), u"127.0.0.1\tlocalhost #");  // the file as written at last
  EXPECT_EQ(Msg(), u"");
}

TEST_F(MainForm, NoCopyMeansNoWriteAndAWriteThatDoesNotHoldIsSaid) {
  ASSERT_TRUE(Start("a"));
  test_support::FakeFiles other(&log);  // a store of a run of its own: no copy kept yet
  other.content[kHosts] = "a";
  other.failCopies = true;
  frmMain second(view, other, names, elevation, environment);
  ASSERT_TRUE(second.Form_Load());
  ASSERT_EQ(view.boxes.size(), 1u);
  EXPECT_NE(view.boxes[0].text.find(u"无法保存"), std::u16string::npos);
  EXPECT_NE(view.boxes[0].text.find(u"Read-only file system"), std::u16string::npos);
  EXPECT_EQ(other.content[kHosts], "a");

  files.tamper = [](std::string& content) { content = "something else"; };
  form.Command3_Click();
  EXPECT_EQ(Msg(), u"写入失败！");
  ASSERT_EQ(view.boxes.size(), 2u);
  EXPECT_NE(view.boxes[1].text.find(u"与写入的内容不同"), std::u16string::npos);
}

// A write that failed only once the file held the new content: the block
// is done, and the box says what failed after it, not that the file was
// left as it was.
struct AfterWritingCase {
  const char* name;
  platform::Refusal::Kind kind;
  std::u16string says;
};

void PrintTo(const AfterWritingCase& c, std::ostream* os) { *os << c.name; }

class MainFormFailedAfterWriting : public MainForm, public ::testing::WithParamInterface<AfterWritingCase> {};

TEST_P(MainFormFailedAfterWriting, SaysTheNewContentIsThere) {
  ASSERT_TRUE(Start("a\r\n"));
  platform::Error failure{EIO, "Input/output error", false};
  failure.written = true;
  failure.refusal.kind = GetParam().kind;
  failure.refusal.journal = failure.refusal.where = "/root/data/rewrite-0123456789abcdef.journal";
  files.failAfterWriting = failure;
  Type(u"x.example");
  form.Command1_Click();
  EXPECT_EQ(Msg(), u"屏蔽完毕！");
  ASSERT_EQ(view.boxes.size(), 1u);
  const std::u16string& text = view.boxes[0].text;
  EXPECT_EQ(text.find(u"Hosts文件已写入新的内容：\n"), 0u) << platform::ToUtf8(text);
  EXPECT_NE(text.find(u"Input/output error"), std::u16string::npos);
  EXPECT_NE(text.find(GetParam().says), std::u16string::npos) << platform::ToUtf8(text);
  EXPECT_EQ(text.find(u"保持原样"), std::u16string::npos);
  EXPECT_EQ(File(), "a\r\n127.0.0.1\tx.example #\r\n");
  EXPECT_EQ(Box(), u"a\r\n127.0.0.1\tx.example #");
}

INSTANTIATE_TEST_SUITE_P(
    MainForm, MainFormFailedAfterWriting,
    ::testing::Values(AfterWritingCase{"its_journal_left", platform::Refusal::Kind::JournalLeft, u"不会被撤销"},
                      AfterWritingCase{"carrying_over_failed", platform::Refusal::Kind::None, u"可能没有保留下来"}),
    [](const auto& info) { return std::string(info.param.name); });

// Another program that changes the file every time between the block's read
// and its write: after a few tries the block fails and says why, the file
// keeps what that program wrote, and the box shows it.
TEST_F(MainForm, ABlockThatAnotherProgramKeepsOvertakingFailsAndSaysSo) {
  ASSERT_TRUE(Start("a\r\n"));
  int changed = 0;
  files.beforeWrite = [&changed](std::string& content) { content += "# " + std::to_string(changed++) + "\r\n"; };
  form.Command1_Click();
  EXPECT_EQ(Msg(), u"屏蔽失败！");
  ASSERT_EQ(view.boxes.size(), 1u);
  const std::u16string& text = view.boxes[0].text;
  EXPECT_EQ(text.find(u"无法写入Hosts文件：\n"), 0u) << platform::ToUtf8(text);
  EXPECT_NE(text.find(ShownHosts()), std::u16string::npos);
  EXPECT_NE(text.find(u"另一个程序修改了它"), std::u16string::npos);
  EXPECT_NE(text.find(u"又试了4次"), std::u16string::npos);
  EXPECT_NE(text.find(u"本程序没有改动Hosts文件"), std::u16string::npos);
  files.beforeWrite = nullptr;
  EXPECT_EQ(File().find("example.com"), std::string::npos);
  EXPECT_EQ(Box(), platform::AnsiToUnicode(File().substr(0, File().size() - 2)));
}

// What the file layer refuses on its own account: the box names the file,
// what was in the way and why, and offers nothing that would not help.
struct RefusedCase {
  const char* name;
  bool byTheCopies;  // refused by the copies before the tidy-up's write; else by the recovery before it
  platform::Refusal refusal;
  std::u16string says;  // a phrase the box must hold
  bool ends;            // the program ends: the file may not be reached at all
};

void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class MainFormRefusal : public MainForm, public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(MainFormRefusal, NamesWhatWasInTheWayAndWritesNothing) {
  const RefusedCase& c = GetParam();
  platform::Error refused{1, "Operation not permitted", false};
  refused.refusal = c.refusal;
  (c.byTheCopies ? files.failCopies : files.failRecover) = true;
  (c.byTheCopies ? files.copiesFailure : files.recoverFailure) = refused;
  view.answer = 1;  // the first extra button, were there one
  File() = "127.0.0.1 x.example #\r\n";
  EXPECT_EQ(form.Form_Load(), !c.ends);
  EXPECT_EQ(Msg(), c.ends ? u"" : u"写入失败！");
  ASSERT_EQ(view.boxes.size(), 1u);
  const std::u16string& text = view.boxes[0].text;
  EXPECT_NE(text.find(ShownHosts() + u"\n"), std::u16string::npos) << platform::ToUtf8(text);
  EXPECT_NE(text.find(platform::FromUtf8(c.refusal.where) + u"\n"), std::u16string::npos) << platform::ToUtf8(text);
  if (!c.refusal.journal.empty()) {
    EXPECT_NE(text.find(platform::FromUtf8(c.refusal.journal) + u"\n"), std::u16string::npos);
  }
  if (!c.refusal.owner.empty()) {
    EXPECT_NE(text.find(u"“" + platform::FromUtf8(c.refusal.owner) + u"”"), std::u16string::npos);
  }
  EXPECT_NE(text.find(c.says), std::u16string::npos) << platform::ToUtf8(text);
  EXPECT_TRUE(view.boxes[0].extra.empty());
  EXPECT_TRUE(elevation.owners.empty());
  EXPECT_EQ(File(), "127.0.0.1 x.example #\r\n");  // not even tidied
}

using Kind = platform::Refusal::Kind;
using Why = platform::Refusal::Why;

INSTANTIATE_TEST_SUITE_P(
    MainForm, MainFormRefusal,
    ::testing::Values(
        RefusedCase{"a_folder_on_the_way_that_a_user_owns", false, {Kind::UnsafePath, Why::Owner, "/home/li", "li", ""},
                    u"都必须属于管理员", true},
        RefusedCase{"a_folder_on_the_way_that_others_may_write", false, {Kind::UnsafePath, Why::Writable, "/srv", "", ""},
                    u"其他用户也可以修改它", true},
        RefusedCase{"a_damaged_journal", false,
                    {Kind::JournalStands, Why::Damaged, "/root/r.journal", "", "/root/r.journal"},
                    u"用记录中的内容恢复它，然后删除这份记录", false},
        RefusedCase{"a_journal_that_cannot_be_applied", false,
                    {Kind::JournalStands, Why::None, "/root/r.journal", "", "/root/r.journal"}, u"Operation not permitted",
                    false},
        RefusedCase{"a_journal_in_a_folder_that_is_not_the_users",
                    false,
                    {Kind::JournalStands, Why::Owner, "/root/data", "nobody", "/root/data/r.journal"},
                    u"这份记录不可信",
                    false},
        RefusedCase{"a_copy_in_the_data_folder_that_is_not_the_users",
                    true,
                    {Kind::UntrustedData, Why::Link, "/root/data/hosts.quelbrin-original", "", ""},
                    u"符号链接",
                    false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainForm, AboutOpensTheDialog) {
  ASSERT_TRUE(Start(""));
  form.Command5_Click();
  EXPECT_EQ(view.abouts, 1);
}

}  // namespace

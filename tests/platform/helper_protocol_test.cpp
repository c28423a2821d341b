// What the window and the helper with administrator rights say to each
// other, and the helper's loop under what a window, or whatever else reaches
// the channel, may send: on a file in a temporary folder, over an in-memory
// channel. tests/platform/helper_process_test.cpp tries the helper itself,
// as root, on stand-ins for the system's hosts file.
#include "platform/elevation/helper_protocol.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/elevation/elevated_files.h"
#include "platform/elevation/helper_service.h"
#include "platform/file.h"
#include "platform/system_error.h"
#include "tests/support/fake_services.h"
#include "tests/support/memory_channel.h"
#include "tests/support/temp_dir.h"
#include "text/utf8.h"

namespace {

namespace fs = std::filesystem;
using platform::helper::FileIdentity;
using platform::helper::Reply;
using platform::helper::Request;
using test_support::MemoryChannel;
using test_support::ReadBytes;
using test_support::WriteBytes;

// A view only: the string has to live until the call that takes the span returns.
std::span<const std::byte> Bytes(std::string_view s) { return std::as_bytes(std::span(s.data(), s.size())); }

// A header as the protocol spells it.
std::string Header(std::uint8_t type, std::uint64_t length) {
  // 13 bytes: the tag, one byte for the type, and the length of the body in eight bytes, lowest
  // first. Header(2, 25) ends in 0x19 and seven zeros. It is spelled out here and not taken from
  // the protocol's code, so that a change of the form on the wire fails these tests.
  std::string h = "QBH1";
  h += static_cast<char>(type);
  for (int i = 0; i < 8; ++i) h += static_cast<char>(length >> (8 * i) & 0xFF);
  return h;
}

// Eight bytes, lowest first, as the numbers in a body are sent: U64(1) is \1 and seven zeros.
std::string U64(std::uint64_t v) {
  std::string s;
  for (int i = 0; i < 8; ++i) s += static_cast<char>(v >> (8 * i) & 0xFF);
  return s;
}

// Both sides run on this one thread, each message sent whole before it is read, so the memory
// channel has to hold it meanwhile.
TEST(HelperProtocol, RequestsAndRepliesComeThroughAsSent) {
  auto [window, helper] = MemoryChannel::Pair();
  // Values that a careless encoding would lose: a file number that needs all 64 bits, and contents
  // with a NUL and a byte that is not UTF-8. The count of 17 is needed, as a string made from the
  // bare literal would stop at the NUL. An empty file is a valid write as well.
  const Request requests[] = {
      {Request::Kind::KeepCopies, {7, 0xFFFFFFFFFFFFFFF1ull}, 0, platform::WriteMode::Normal, ""},
      {Request::Kind::Write, {1, 2}, 0x0123456789ABCDEFull, platform::WriteMode::EvenIfReadOnly,
       std::string("127.0.0.1\tx #\r\n\0\xFF", 17)},
      {Request::Kind::Write, {3, 4}, 5, platform::WriteMode::Normal, ""},
  };
  for (const Request& sent : requests) {
    ASSERT_TRUE(platform::helper::SendRequest(*window, sent).ok());
    const platform::Result<Request> read = platform::helper::ReadRequest(*helper);
    ASSERT_TRUE(read.ok()) << read.error().reason;
    EXPECT_EQ(read.value().kind, sent.kind);
    EXPECT_EQ(read.value().file, sent.file);
    EXPECT_EQ(read.value().mode, sent.mode);
    if (sent.kind == Request::Kind::Write) {
      EXPECT_EQ(read.value().fingerprint, sent.fingerprint);
      EXPECT_EQ(read.value().bytes, sent.bytes);
    }
  }

  // Every field of the file layer's reasons that a box words.
  platform::Error refused{-5, "权限不够", true, true};
  // Every part is set to something other than its default, so that a field left out on the way
  // shows. The negative code and the reason outside ASCII are there for the same cause.
  refused.refusal = {platform::Refusal::Kind::JournalStands, platform::Refusal::Why::Owner, "/etc", "nobody",
                     "/root/.local/share/quelbrin/journal"};
  refused.notAFile = platform::NotAFile::PipeOrSocket;
  Reply failed;
  failed.status = refused;
  // The write went well here but reading back failed: the two results travel apart, and one must
  // not overwrite the other.
  Reply done;
  done.written = {12, 34};
  done.readBack = platform::Error{5, "Input/output error"};
  done.holds = true;
  done.back = {{1, 2, 3, -4, 5, true}, 6};
  for (const Reply& sent : {failed, done}) {
    ASSERT_TRUE(platform::helper::SendReply(*helper, sent).ok());
    const platform::Result<Reply> read = platform::helper::ReadReply(*window);
    ASSERT_TRUE(read.ok()) << read.error().reason;
    const Reply& r = read.value();
    // An ASSERT, because the error() below may only be asked for when the reply that was read
    // holds one.
    ASSERT_EQ(r.status.ok(), sent.status.ok());
    if (!sent.status) {
      const platform::Error& e = r.status.error();
      EXPECT_EQ(e.code, -5);
      EXPECT_EQ(e.reason, "权限不够");
      EXPECT_TRUE(e.denied && e.readOnly);
      EXPECT_EQ(e.refusal.kind, refused.refusal.kind);
      EXPECT_EQ(e.refusal.why, refused.refusal.why);
      EXPECT_EQ(e.refusal.where, refused.refusal.where);
      EXPECT_EQ(e.refusal.owner, refused.refusal.owner);
      EXPECT_EQ(e.refusal.journal, refused.refusal.journal);
      EXPECT_EQ(e.notAFile, refused.notAFile);
    }
    EXPECT_EQ(r.written.length, sent.written.length);
    EXPECT_EQ(r.written.fingerprint, sent.written.fingerprint);
    ASSERT_EQ(r.readBack.ok(), sent.readBack.ok());
    if (!sent.readBack) {
      EXPECT_EQ(r.readBack.error().reason, "Input/output error");
    }
    EXPECT_EQ(r.holds, sent.holds);
    EXPECT_TRUE(r.back.stamp.SameAs(sent.back.stamp));
    EXPECT_EQ(r.back.stamp.timesTell, sent.back.stamp.timesTell);
    EXPECT_EQ(r.back.fingerprint, sent.back.fingerprint);
  }
}

TEST(HelperProtocol, AReplyNotInItsFormIsRefused) {
  auto [window, helper] = MemoryChannel::Pair();
  Reply reply;
  reply.status = platform::Error{1, "x"};
  // A refusal kind beyond the last that platform/ has.
  std::string body = std::string(1, '\1') + U64(1) + std::string("\1\0\0\0x", 5) + std::string("\0\0\x7F\0", 4);
  // The body is a failed status, the code 1, the reason "x" after its length in four bytes, then
  // the flags and the kind 0x7F: 1 + 8 + 5 + 4 = 18 bytes. The header gives just that length, so
  // the frame comes through whole and it is the body that gets refused.
  ASSERT_TRUE(helper->WriteAll(Bytes(Header(3, body.size()) + body)).ok());
  const platform::Result<Reply> read = platform::helper::ReadReply(*window);
  ASSERT_FALSE(read.ok());
  // The code tells a reply out of its form from a channel that broke, which would fail the read
  // too.
  EXPECT_EQ(read.error().code, platform::helper::Garbled().code);
}

// The helper's loop on a hosts file in a temporary folder, served on a
// thread of its own; the test is the window.
class HelperService : public ::testing::Test {
 protected:
  // Starts no thread, so that a test can choose the idle time. It may be called again within a
  // test for a fresh channel and file, once the loop before has ended.
  void SetUp() override {
    hosts_ = dir_ / "hosts";
    WriteBytes(hosts_, kOld);
    auto [window, helper] = MemoryChannel::Pair();
    window_ = std::move(window);
    helper_ = std::move(helper);
  }
  // Closing comes first: it fails the read the loop is waiting in, and without it the wait could
  // last until the idle end. served_ is not valid where no loop was started or Ended() already
  // took its result.
  void TearDown() override {
    window_->Close();
    if (served_.valid()) served_.wait();
  }
  void Start(std::chrono::milliseconds idle = platform::helper::kIdleEnd, std::function<void()> idleEnd = {}) {
    // std::launch::async is needed: a deferred call would run only when its result is asked for,
    // and ReadHello below would wait for a loop that never started.
    served_ = std::async(std::launch::async, [this, idle, idleEnd = std::move(idleEnd)] {
      return platform::helper::Serve(*helper_, hosts_.u16string(), names_, idle, idleEnd);
    });
    ASSERT_TRUE(platform::helper::ReadHello(*window_).ok());
  }
  // Identity and fingerprint are taken anew at each call, so a request after a write describes the
  // file as it then stands.
  FileIdentity Identity() const { return platform::helper::IdentityOf(platform::FileStampOf(hosts_.u16string()).value()); }
  std::uint64_t Fingerprint() const { return platform::WrittenOf(ReadBytes(hosts_)).fingerprint; }
  Reply Ask(const Request& request) {
    EXPECT_TRUE(platform::helper::SendRequest(*window_, request).ok());
    platform::Result<Reply> reply = platform::helper::ReadReply(*window_);
    EXPECT_TRUE(reply.ok()) << reply.error().reason;
    // After a failed read there is no value to take. The failure is already recorded, and an empty
    // Reply lets the test go on to its own checks.
    return reply ? reply.value() : Reply{};
  }
  // How the loop ended.
  platform::Status Ended() {
    // Called once for each Start: get() empties the future. The limit only records a failure;
    // get() still waits for a loop that has not ended.
    EXPECT_EQ(served_.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    return served_.get();
  }

  static constexpr const char* kOld = "127.0.0.1\tlocalhost\r\n";
  test_support::TempDir dir_;
  fs::path hosts_;
  test_support::RecordingNameCache names_;
  std::unique_ptr<MemoryChannel> window_, helper_;
  // Declared last and so destroyed first: the destructor of a future from std::async waits for its
  // thread, which uses the members above.
  std::future<platform::Status> served_;
};

// The refusals and the good requests all go to one running loop, so this also shows that a refused
// request leaves it ready for the next.
TEST_F(HelperService, WritesOnlyTheFileTheWindowReadAsItSawIt) {
  Start();
  const std::string next = "127.0.0.1\tlocalhost\r\n127.0.0.1\tblocked.example #\r\n";
  struct Row {
    const char* name;
    bool otherFile, otherBytes;
    platform::Refusal::Kind refused;
  };
  const Row rows[] = {
      {"another file", true, false, platform::Refusal::Kind::NotTheSystemFile},
      {"the file changed since the window read it", false, true, platform::Refusal::Kind::Overtaken},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    FileIdentity file = Identity();
    // Flipping the lowest bit always gives another number. Each row spoils one value and leaves
    // the other right, so the refusal can be laid to that one.
    if (row.otherFile) file.number ^= 1;
    const Reply reply = Ask({Request::Kind::Write, file, Fingerprint() ^ (row.otherBytes ? 1 : 0),
                             platform::WriteMode::Normal, next});
    ASSERT_FALSE(reply.status.ok());
    EXPECT_EQ(reply.status.error().refusal.kind, row.refused);
    EXPECT_EQ(ReadBytes(hosts_), kOld);
    // Nothing was written, so the name cache must be left alone.
    EXPECT_EQ(names_.flushes, 0);
  }
  const Reply copies = Ask({Request::Kind::KeepCopies, {Identity().volume, Identity().number + 1}, 0, platform::WriteMode::Normal, {}});
  ASSERT_FALSE(copies.status.ok());
  EXPECT_EQ(copies.status.error().refusal.kind, platform::Refusal::Kind::NotTheSystemFile);
  // The path the helper itself was started with: a request carries no path, only an identity.
  EXPECT_EQ(copies.status.error().refusal.where, platform::ToUtf8(hosts_.u16string()));
  EXPECT_FALSE(fs::exists(dir_ / "hosts.quelbrin-original"));

  // Then as the window asks when all is well, twice in the same run.
  ASSERT_TRUE(Ask({Request::Kind::KeepCopies, Identity(), 0, platform::WriteMode::Normal, {}}).status.ok());
  EXPECT_EQ(ReadBytes(dir_ / "hosts.quelbrin-original"), kOld);
  // The second write puts the old bytes back. Its fingerprint has to be that of the first write's
  // bytes, or it would be refused as overtaken.
  for (const std::string& bytes : {next, std::string(kOld)}) {
    const Reply written = Ask({Request::Kind::Write, Identity(), Fingerprint(), platform::WriteMode::Normal, bytes});
    ASSERT_TRUE(written.status.ok()) << written.status.error().reason;
    EXPECT_EQ(ReadBytes(hosts_), bytes);
    EXPECT_EQ(written.written.length, bytes.size());
    EXPECT_EQ(written.written.fingerprint, platform::WrittenOf(bytes).fingerprint);
    EXPECT_TRUE(written.readBack.ok());
    EXPECT_TRUE(written.holds);
    // The stamp in the reply is that of the file after the write, so the window can go on from it
    // without another look.
    EXPECT_TRUE(written.back.stamp.SameAs(platform::FileStampOf(hosts_.u16string()).value()));
  }
  // One for each write that was carried out, none for the copies or the refusals.
  EXPECT_EQ(names_.flushes, 2);
  window_->Close();
  // A window that closes between two frames ends the loop with the channel's own error, not with
  // an ok status.
  EXPECT_EQ(Ended().error().code, MemoryChannel::Broken().code);
}

// Whatever does not come as a whole frame in its form ends the helper
// unanswered, with nothing written; a frame cut short is a channel closed
// in the middle of it.
TEST_F(HelperService, AFrameNotInItsFormEndsItWithNothingWritten) {
  // Volume, number and fingerprint, 24 bytes together. The mode byte that the rows add makes the
  // 25 that come before a file's contents.
  const std::string fields = U64(1) + U64(2) + U64(3);
  struct Row {
    const char* name;
    std::string bytes;
    bool closed;  // the window's end closes after the bytes
  };
  // In the rows that stay open, the error has to be found in the bytes already sent. The last one
  // announces a byte over the cap but sends only 25, so it must be refused by its header: a loop
  // that waited for the body would never end. The lengths 24 and 26 are one short of and one
  // beyond a request without contents.
  const Row rows[] = {
      {"nothing at all", "", true},
      {"a header cut short", "QBH1\2\0\0", true},
      {"a body cut short", Header(2, 25 + 100) + fields + '\0' + "127.0.0.1", true},
      {"another tag", "QBH2" + Header(1, 25).substr(4) + fields + '\0', false},
      {"garbage", "GET / HTTP/1.1\r\n\r\n", false},
      {"an unknown type", Header(9, 0), false},
      {"a reply where a request belongs", Header(3, 0), false},
      {"a request shorter than its fields", Header(2, 24) + fields, false},
      {"copies with bytes left over", Header(1, 26) + fields + '\0' + 'x', false},
      {"a mode out of range", Header(2, 25) + fields + '\7', false},
      {"a file longer than the size cap", Header(2, 25 + platform::helper::kMaxFileBytes + 1) + fields + '\0', false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // By hand, since each row ends its loop: the next needs a new channel and the old contents
    // back. The future is free for reuse because Ended() took its result.
    SetUp();
    Start();
    ASSERT_TRUE(window_->WriteAll(Bytes(row.bytes)).ok());
    if (row.closed) window_->Close();
    const platform::Status ended = Ended();
    ASSERT_FALSE(ended.ok());
    // Broken when the bytes ran out, garbled when they were there but wrong: the two ends must not
    // be mixed up.
    EXPECT_EQ(ended.error().code, row.closed ? MemoryChannel::Broken().code : platform::helper::Garbled().code);
    if (!row.closed) {
      // Nothing came back: the next read sees the end once the window gives up.
      std::array<std::byte, 1> more;
      window_->Close();
      EXPECT_FALSE(window_->ReadExactly(more).ok());
    }
    EXPECT_EQ(ReadBytes(hosts_), kOld);
    // Only hosts itself is left in the folder: no kept copy and no temporary file.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir_.path()), fs::directory_iterator()), 1);
  }
}

TEST_F(HelperService, EndsAfterItsIdleTimeOnce) {
  std::promise<void> ended;
  int calls = 0;
  // The callback has to close the channel, since the loop is waiting in a read that nothing else
  // here would end.
  Start(std::chrono::milliseconds(100), [&] {
    ++calls;
    window_->Close();  // as the process ending would
    ended.set_value();
  });
  // A request is answered first, so the loop is seen to work before its idle time ends it.
  ASSERT_TRUE(Ask({Request::Kind::KeepCopies, Identity(), 0, platform::WriteMode::Normal, {}}).status.ok());
  ended.get_future().wait();
  EXPECT_FALSE(Ended().ok());
  // Read only after the loop has returned through Ended().
  EXPECT_EQ(calls, 1);
}

// The window's file layer with a helper that is the real loop on a thread,
// on a file in a temporary folder.
class ServedElevation final : public platform::Elevation {
 public:
  explicit ServedElevation(std::u16string hosts) : hosts_(std::move(hosts)) {}
  // The window's end was given away in StartHelper, so the helper's own end is closed to stop the
  // loop. The wait is needed because the thread uses hosts_ and names.
  ~ServedElevation() override {
    if (helper_) helper_->Close();
    if (served_.valid()) served_.wait();
  }
  bool IsAdministrator() const override { return false; }
  platform::Elevated<std::unique_ptr<platform::ByteChannel>> StartHelper(std::uintptr_t) override {
    auto [window, helper] = MemoryChannel::Pair();
    helper_ = std::move(helper);
    served_ = std::async(std::launch::async, [this] { return platform::helper::Serve(*helper_, hosts_, names); });
    // The hello is taken here, so the channel handed out begins with the reply to the first
    // request.
    EXPECT_TRUE(platform::helper::ReadHello(*window).ok());
    return std::unique_ptr<platform::ByteChannel>(std::move(window));
  }
  test_support::RecordingNameCache names;

 private:
  std::u16string hosts_;
  std::unique_ptr<MemoryChannel> helper_;
  std::future<platform::Status> served_;
};

TEST(ElevatedFiles, OnceTheHelperRunsItCarriesOutTheWritesAsTheWindowSawTheFile) {
  test_support::TempDir dir;
  const fs::path hosts = dir / "hosts";
  const std::u16string path = hosts.u16string();
  WriteBytes(hosts, "a\r\n");
  // Declared before files, so it outlives the layer that was given it and that holds the other end
  // of the channel.
  ServedElevation elevation(path);
  platform::ElevatedFiles files(platform::SystemFiles(), elevation);
  // Reads the file only for what it leaves in `seen`, the sight a later write is checked against;
  // the pieces themselves are dropped.
  const auto sight = [&] {
    platform::FileSeen seen;
    EXPECT_TRUE(files.ReadPieces(path, [](std::uint64_t) {}, [](std::string_view) {}, &seen).ok());
    return seen;
  };
  // Without it, the window's own.
  EXPECT_FALSE(files.ThroughHelper());
  ASSERT_TRUE(files.Write(path, platform::BytesSource("b\r\n")).ok());
  EXPECT_EQ(ReadBytes(hosts), "b\r\n");
  // The flushes counted are those of the helper's loop, so 0 shows that the write did not go
  // through it.
  EXPECT_EQ(elevation.names.flushes, 0);

  ASSERT_TRUE(files.StartHelper(0).ok());
  EXPECT_TRUE(files.ThroughHelper());
  ASSERT_TRUE(files.KeepCopies(path).ok());
  // "b", not "a": the copy is of the file as it stood when KeepCopies was called, after the
  // window's own first write.
  EXPECT_EQ(ReadBytes(dir / "hosts.quelbrin-original"), "b\r\n");
  platform::FileSeen seen = sight();
  platform::Written written;
  ASSERT_TRUE(files.Write(path, platform::BytesSource("c\r\n"), platform::WriteMode::Normal, &seen, &written).ok());
  EXPECT_EQ(ReadBytes(hosts), "c\r\n");
  EXPECT_EQ(written.length, 3u);
  EXPECT_EQ(elevation.names.flushes, 1);
  platform::FileSeen back;
  // `written` is what the write reported, and Holds compares the file with it; `back` receives the
  // stamp found in doing so.
  const platform::Result<bool> holds = files.Holds(path, written, &back);
  ASSERT_TRUE(holds.ok());
  EXPECT_TRUE(holds.value());
  EXPECT_TRUE(back.stamp.SameAs(platform::FileStampOf(path).value()));

  // Another program's change after the window's read is not written over.
  seen = sight();
  WriteBytes(hosts, "another program's\r\n");
  const platform::Status overtaken = files.Write(path, platform::BytesSource("d\r\n"), platform::WriteMode::Normal, &seen);
  ASSERT_FALSE(overtaken.ok());
  EXPECT_EQ(overtaken.error().refusal.kind, platform::Refusal::Kind::Overtaken);
  EXPECT_EQ(ReadBytes(hosts), "another program's\r\n");
  // Without a sight of its own, the window reads the file first.
  ASSERT_TRUE(files.Write(path, platform::BytesSource("e\r\n")).ok());
  EXPECT_EQ(ReadBytes(hosts), "e\r\n");
  // One flush for "c" and one for "e"; the refused "d" adds none.
  EXPECT_EQ(elevation.names.flushes, 2);
}

}  // namespace

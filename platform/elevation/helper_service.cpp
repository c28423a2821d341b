#include "platform/elevation/helper_service.h"

#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "platform/file.h"
#include "platform/system_error.h"
#include "text/utf8.h"

namespace platform::helper {
namespace {

// The file at `hosts` is not the one the window read: refused, naming the
// file that the helper writes.
Error NotTheSystemFile(const std::u16string& hosts) {
  Error e = SystemErrorFor(OwnError::NotPermitted);
  e.refusal.kind = Refusal::Kind::NotTheSystemFile;
  e.refusal.where = ToUtf8(hosts);
  return e;
}

Reply Serve(const Request& request, const std::u16string& hosts, NameCache& nameCache) {
  Reply reply;
  if (request.kind == Request::Kind::KeepCopies) {
    const Result<FileStamp> stamp = FileStampOf(hosts);
    if (!stamp)
      reply.status = stamp.error();
    else if (IdentityOf(stamp.value()) != request.file)
      reply.status = NotTheSystemFile(hosts);
    else
      reply.status = KeepCopies(hosts);
    return reply;
  }
  // What the window saw must be what is there now: the same file, the same
  // bytes. The write then goes ahead only while it stays so.
  FileSeen seen;
  if (Status read = ReadFilePieces(hosts, [](std::uint64_t) {}, [](std::string_view) {}, &seen); !read) {
    reply.status = read;
    return reply;
  }
  if (IdentityOf(seen.stamp) != request.file) {
    reply.status = NotTheSystemFile(hosts);
    return reply;
  }
  if (seen.fingerprint != request.fingerprint) {
    reply.status = OvertakenError(hosts);
    return reply;
  }
  reply.status = WriteWholeFile(hosts, BytesSource(request.bytes), request.mode, &seen, &reply.written);
  if (!reply.status) return reply;
  (void)nameCache.Flush();  // a flush that is not possible changes nothing
  const Result<bool> holds = FileHolds(hosts, reply.written, &reply.back);
  if (holds)
    reply.holds = holds.value();
  else
    reply.readBack = holds.error();
  return reply;
}

// Calls `idleEnd` once no request has come for `idle`, unless one is being
// served then.
class IdleWatch {
 public:
  IdleWatch(std::chrono::milliseconds idle, std::function<void()> idleEnd)
      : idle_(idle), idleEnd_(idleEnd ? std::move(idleEnd) : [] { std::_Exit(0); }), thread_([this] { Watch(); }) {}
  ~IdleWatch() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }
  void Begin() {
    const std::lock_guard lock(mutex_);
    busy_ = true;
  }
  void End() {
    {
      const std::lock_guard lock(mutex_);
      busy_ = false;
      last_ = std::chrono::steady_clock::now();
    }
    wake_.notify_all();
  }

 private:
  void Watch() {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (stop_) return;
      if (busy_) {
        wake_.wait(lock);
        continue;
      }
      if (wake_.wait_until(lock, last_ + idle_) == std::cv_status::timeout && !busy_ && !stop_ &&
          std::chrono::steady_clock::now() >= last_ + idle_) {
        idleEnd_();  // held: no request starts meanwhile
        return;
      }
    }
  }

  std::chrono::milliseconds idle_;
  std::function<void()> idleEnd_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool busy_ = false, stop_ = false;
  std::chrono::steady_clock::time_point last_ = std::chrono::steady_clock::now();
  std::thread thread_;
};

}  // namespace

Status Serve(ByteChannel& channel, const std::u16string& hosts, NameCache& nameCache, std::chrono::milliseconds idle,
             const std::function<void()>& idleEnd) {
  if (Status hello = SendHello(channel); !hello) return hello;
  IdleWatch watch(idle, idleEnd);
  for (;;) {
    Result<Request> request = ReadRequest(channel);
    if (!request) return request.error();
    watch.Begin();
    const Reply reply = Serve(request.value(), hosts, nameCache);
    request.value().bytes = std::string();
    const Status sent = SendReply(channel, reply);
    watch.End();
    if (!sent) return sent;
  }
}

}  // namespace platform::helper

#include <string>

#include "platform/name_cache.h"
#include "platform/win32/bounded_call.h"
#include "platform/win32/dll_search.h"

namespace platform {
namespace win32 {
namespace {

// One thread, started at the first call and kept: starting a thread for
// every call costs more than the call itself (some 1.2 ms under Wine). The
// caller hands it a call and waits on `done`; a call that is not back in
// time is left behind, and the thread frees itself once it comes back.
struct Worker {
  Worker() { InitializeCriticalSection(&lock); }
  CRITICAL_SECTION lock;
  HANDLE request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE done = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  bool started = false;
  bool busy = false;       // a call handed over and not yet taken back
  bool finished = false;   // it has come back, with `result`
  bool abandoned = false;  // its caller stopped waiting
  BoolCall call = nullptr;
  DWORD result = ERROR_SUCCESS;
};

Worker& TheWorker() {
  static Worker worker;  // never ends: a call left behind may hold it at exit
  return worker;
}

class Locked {
 public:
  explicit Locked(CRITICAL_SECTION& lock) : lock_(lock) { EnterCriticalSection(&lock_); }
  ~Locked() { LeaveCriticalSection(&lock_); }
  Locked(const Locked&) = delete;
  Locked& operator=(const Locked&) = delete;

 private:
  CRITICAL_SECTION& lock_;
};

DWORD WINAPI Serve(void* parameter) {
  Worker& w = *static_cast<Worker*>(parameter);
  for (;;) {
    if (WaitForSingleObject(w.request, INFINITE) != WAIT_OBJECT_0) return 1;
    BoolCall call = nullptr;
    {
      const Locked locked(w.lock);
      call = w.call;
    }
    DWORD result = ERROR_SUCCESS;
    if (!call()) {
      result = GetLastError();
      if (result == ERROR_SUCCESS) result = ERROR_GEN_FAILURE;  // failed without saying why
    }
    const Locked locked(w.lock);
    w.result = result;
    w.finished = true;
    if (w.abandoned) {
      w.abandoned = w.busy = false;
    } else {
      SetEvent(w.done);
    }
  }
}

}  // namespace

Status CallWithBound(BoolCall call, std::chrono::milliseconds bound) {
  Worker& w = TheWorker();
  {
    const Locked locked(w.lock);
    if (w.busy) return SystemError(ERROR_BUSY);
    if (!w.request || !w.done) return SystemError(ERROR_NOT_ENOUGH_MEMORY);
    if (!w.started) {
      const HANDLE thread = CreateThread(nullptr, 0, Serve, &w, 0, nullptr);
      if (!thread) return LastError();
      CloseHandle(thread);
      w.started = true;
    }
    w.busy = true;
    w.finished = false;
    w.call = call;
    ResetEvent(w.done);
  }
  SetEvent(w.request);
  WaitForSingleObject(w.done, static_cast<DWORD>(bound.count()));
  const Locked locked(w.lock);
  if (!w.finished) {
    w.abandoned = true;
    return SystemError(ERROR_TIMEOUT);
  }
  w.busy = false;
  if (w.result != ERROR_SUCCESS) return SystemError(w.result);
  return Done{};
}

}  // namespace win32

namespace {

// The wait leaves room for starting the thread, at the first flush.
constexpr auto kCallBound = kNameCacheFlushBound - std::chrono::milliseconds(50);

class DnsApiCache final : public NameCache {
 public:
  Status Flush() override {
    // dnsapi.dll is loaded, and the function looked up, on the first flush
    // only; later flushes reuse the address, or the reason it is missing.
    static const Result<win32::BoolCall> flush = Lookup();
    if (!flush) return flush.error();
    return win32::CallWithBound(flush.value(), kCallBound);
  }

 private:
  static Result<win32::BoolCall> Lookup() {
    // From the system folder only, never from beside the program.
    HMODULE dnsapi = win32::LoadSystemLibrary(L"dnsapi.dll");
    if (!dnsapi) return win32::LastError();
    auto fn = reinterpret_cast<win32::BoolCall>(reinterpret_cast<void*>(GetProcAddress(dnsapi, "DnsFlushResolverCache")));
    if (!fn) return win32::LastError();
    return fn;
  }
};

}  // namespace

NameCache& SystemNameCache() {
  static DnsApiCache cache;
  return cache;
}

}  // namespace platform

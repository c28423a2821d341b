#include <atomic>
#include <string>

#include "platform/name_cache.h"
#include "platform/win32/bounded_call.h"
#include "platform/win32/dll_search.h"

namespace platform {
namespace win32 {
namespace {

std::atomic<bool> g_running{false};

struct Call {
  BoolCall call;
};

DWORD WINAPI RunCall(void* parameter) {
  const BoolCall call = static_cast<Call*>(parameter)->call;
  delete static_cast<Call*>(parameter);
  DWORD result = ERROR_SUCCESS;
  if (!call()) {
    result = GetLastError();
    if (result == ERROR_SUCCESS) result = ERROR_GEN_FAILURE;  // failed without saying why
  }
  g_running = false;
  return result;
}

}  // namespace

Status CallWithBound(BoolCall call, std::chrono::milliseconds bound) {
  if (g_running.exchange(true)) return SystemError(ERROR_BUSY);
  Call* parameter = new Call{call};
  Handle thread(CreateThread(nullptr, 0, RunCall, parameter, 0, nullptr));
  if (!thread.ok()) {
    const Error e = LastError();
    delete parameter;
    g_running = false;
    return e;
  }
  if (WaitForSingleObject(thread.get(), static_cast<DWORD>(bound.count())) != WAIT_OBJECT_0)
    return SystemError(ERROR_TIMEOUT);
  DWORD result = ERROR_GEN_FAILURE;
  GetExitCodeThread(thread.get(), &result);
  if (result != ERROR_SUCCESS) return SystemError(result);
  return Done{};
}

}  // namespace win32

namespace {

// The wait leaves room for starting the thread and closing its handle.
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

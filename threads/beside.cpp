#include "threads/beside.h"

#include <system_error>
#include <utility>

namespace platform {

Aside::Aside(std::function<void()> work) : work_(std::move(work)) {
  try {
    thread_ = std::thread([this] {
      try {
        work_();
      } catch (...) {
        failed_ = std::current_exception();
      }
    });
    started_ = true;
  } catch (const std::system_error&) {
    // No thread to be had: Started() says so.
  }
}

Aside::~Aside() {
  if (thread_.joinable()) thread_.join();
}

std::exception_ptr Aside::Join() {
  if (thread_.joinable()) thread_.join();
  return std::exchange(failed_, nullptr);
}

void RunBeside(const std::function<void()>& aside, const std::function<void()>& here) {
  std::exception_ptr failedAside, failedHere;
  Aside beside(aside);
  if (!beside.Started()) {
    // One after the other.
    try {
      aside();
    } catch (...) {
      failedAside = std::current_exception();
    }
  }
  try {
    here();
  } catch (...) {
    failedHere = std::current_exception();
  }
  if (beside.Started()) failedAside = beside.Join();
  if (failedAside) std::rethrow_exception(failedAside);
  if (failedHere) std::rethrow_exception(failedHere);
}

}  // namespace platform

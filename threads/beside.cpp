#include "threads/beside.h"

#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace ui {

void RunBeside(const std::function<void()>& aside, const std::function<void()>& here) {
  std::exception_ptr failedAside, failedHere;
  const auto work = [&] {
    try {
      aside();
    } catch (...) {
      failedAside = std::current_exception();
    }
  };
  std::optional<std::thread> worker;
  try {
    worker.emplace(work);
  } catch (const std::system_error&) {
    work();  // no thread to be had: one after the other
  }
  try {
    here();
  } catch (...) {
    failedHere = std::current_exception();
  }
  if (worker) worker->join();
  if (failedAside) std::rethrow_exception(failedAside);
  if (failedHere) std::rethrow_exception(failedHere);
}

}  // namespace ui

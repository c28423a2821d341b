#include "threads/background.h"

#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "threads/beside.h"

namespace platform {
namespace {

struct Worker {
  std::mutex mutex;
  std::optional<Aside> aside;
  ~Worker() { Finish(); }
  void Finish() {
    std::lock_guard<std::mutex> lock(mutex);
    aside.reset();  // waits for it
  }
};

Worker& TheWorker() {
  static Worker worker;
  return worker;
}

}  // namespace

void InBackground(std::function<void()> work) {
  Worker& w = TheWorker();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.aside.reset();  // the work before ends first
  // What the work throws ends the program, as on any thread of its own.
  const auto task = std::make_shared<std::function<void()>>(std::move(work));
  w.aside.emplace([task]() noexcept { (*task)(); });
  if (!w.aside->Started()) {
    w.aside.reset();
    (*task)();  // no thread to be had: done here
  }
}

void FinishBackground() { TheWorker().Finish(); }

}  // namespace platform

#include "threads/in_parts.h"

#include <deque>
#include <exception>
#include <vector>

#include "threads/beside.h"

namespace platform {

void InParts(std::size_t parts, const std::function<void(std::size_t)>& part) {
  std::vector<std::exception_ptr> failed(parts);
  const auto run = [&](std::size_t k) {
    try {
      part(k);
    } catch (...) {
      failed[k] = std::current_exception();
    }
  };
  std::deque<Aside> helpers;  // in place: each runs with its own address
  std::size_t k = 1;
  for (; k < parts; ++k) {
    helpers.emplace_back([&run, k] { run(k); });
    if (!helpers.back().Started()) {
      helpers.pop_back();  // no more threads to be had: the rest on this one
      break;
    }
  }
  if (parts > 0) run(0);
  for (std::size_t rest = k; rest < parts; ++rest) run(rest);
  for (Aside& helper : helpers) (void)helper.Join();  // `run` keeps what a part threw
  for (const std::exception_ptr& e : failed)
    if (e) std::rethrow_exception(e);
}

}  // namespace platform

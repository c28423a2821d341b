// Work in parts at once: every part runs once, the first on the caller's
// thread and the others on threads of their own, all have ended when
// InParts returns, and what a part throws comes back then, the lowest
// part's first.
#include "threads/in_parts.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(InParts, EachPartRunsOnceTheFirstHereTheOthersOnThreadsOfTheirOwn) {
  constexpr std::size_t kParts = 5;
  std::vector<int> runs(kParts, 0);
  std::vector<std::thread::id> on(kParts);
  std::atomic<int> ended = 0;
  platform::InParts(kParts, [&](std::size_t k) {
    ++runs[k];
    on[k] = std::this_thread::get_id();
    if (k > 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));  // outlasts the first
    ++ended;
  });
  EXPECT_EQ(ended, static_cast<int>(kParts));
  EXPECT_EQ(runs, std::vector<int>(kParts, 1));
  EXPECT_EQ(on[0], std::this_thread::get_id());
  EXPECT_EQ(std::set<std::thread::id>(on.begin(), on.end()).size(), kParts);
  platform::InParts(0, [](std::size_t) { FAIL() << "no part to run"; });
}

TEST(InParts, WhatPartsThrowComesBackAfterAllEndedTheLowestFirst) {
  const struct {
    std::vector<std::size_t> throwing;
    const char* expected;
  } cases[] = {{{0}, "0"}, {{2}, "2"}, {{1, 2}, "1"}, {{0, 1, 2}, "0"}};
  for (const auto& c : cases) {
    std::atomic<int> ran = 0;
    std::string caught;
    try {
      platform::InParts(3, [&](std::size_t k) {
        ++ran;
        for (const std::size_t t : c.throwing)
          if (t == k) throw std::runtime_error(std::to_string(k));
      });
    } catch (const std::runtime_error& e) {
      caught = e.what();
    }
    EXPECT_EQ(ran, 3);
    EXPECT_EQ(caught, c.expected);
  }
}

}  // namespace

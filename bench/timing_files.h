// Where a command's time goes, measured on the path the window itself takes:
// files that hand every call on to other files (the system's own) and note
// when each call began and ended, and how much of each piece-by-piece read
// the reader spent on the pieces (decoding them). The time between the calls
// is named by what the program does there: the text work (a rule or the
// tidy-up, then the encoding) between a read and a write, the box after the
// last call. The steps follow each other without a gap, so they add up to
// the command's time.
#pragma once

#include <chrono>
#include <string>
#include <utility>
#include <vector>

#include "platform/file.h"

namespace bench {

using Clock = std::chrono::steady_clock;

class TimingFiles final : public platform::Files {
 public:
  explicit TimingFiles(platform::Files& inner) : inner_(inner) {}

  struct Call {
    const char* what;
    Clock::time_point from, to;
    Clock::duration pieces{};  // of a read: the time spent on its pieces
  };
  const std::vector<Call>& calls() const { return calls_; }

  platform::Result<std::string> Read(const std::u16string& path) override {
    Timed t(*this, "read");
    return inner_.Read(path);
  }
  platform::Status Write(const std::u16string& path, std::string_view bytes, platform::WriteMode mode) override {
    Timed t(*this, "write");
    return inner_.Write(path, bytes, mode);
  }
  platform::Status ReadPieces(const std::u16string& path, const platform::Length& length,
                              const platform::Piece& piece) override {
    Timed t(*this, "read");
    Clock::duration inside{};
    const auto timed = [&inside](auto&& f) {
      const auto t0 = Clock::now();
      f();
      inside += Clock::now() - t0;
    };
    const platform::Status read = inner_.ReadPieces(
        path, [&](std::uint64_t n) { timed([&] { length(n); }); },
        [&](std::string_view p) { timed([&] { piece(p); }); });
    t.pieces = inside;
    return read;
  }
  platform::Result<bool> Holds(const std::u16string& path, std::string_view bytes) override {
    Timed t(*this, "verify");
    return inner_.Holds(path, bytes);
  }
  platform::Status KeepCopies(const std::u16string& path) override {
    Timed t(*this, "copies");
    return inner_.KeepCopies(path);
  }
  platform::Status Recover(const std::u16string& path) override {
    Timed t(*this, "recover");
    return inner_.Recover(path);
  }

  // The steps between t0 and t1, in the order they first came, each with its
  // seconds: "recover", "read" and "decode" (the file's bytes read, and the
  // reader's work on them), "text" (before the first write, after any
  // read), "copies", "write", "verify", "reload" and "redecode" (a read after
  // a write), "box" (after the last call), and "before" and "other" for the
  // time before the first call and between calls elsewhere.
  std::vector<std::pair<std::string, double>> Steps(Clock::time_point t0, Clock::time_point t1) const {
    std::vector<std::pair<std::string, double>> steps;
    const auto add = [&steps](const std::string& name, Clock::duration d) {
      const double s = std::chrono::duration<double>(d).count();
      for (auto& [n, v] : steps)
        if (n == name) {
          v += s;
          return;
        }
      steps.emplace_back(name, s);
    };
    std::vector<const Call*> within;
    for (const Call& c : calls_)
      if (c.from >= t0 && c.to <= t1) within.push_back(&c);
    Clock::time_point at = t0;
    bool written = false;
    const char* last = nullptr;
    for (const Call* c : within) {
      const std::string what = c->what;
      const bool toFile = what == "write" || what == "copies";
      const bool afterRead = !last || std::string(last) == "read";
      add(afterRead && toFile ? "text" : !last ? "before" : "other", c->from - at);
      if (what == "read") {
        add(written ? "reload" : "read", c->to - c->from - c->pieces);
        add(written ? "redecode" : "decode", c->pieces);
      } else {
        add(what, c->to - c->from);
      }
      written = written || what == "write";
      // The text work runs from the read to the write, the copies between.
      if (!(what == "copies" && last && std::string(last) == "read")) last = c->what;
      at = c->to;
    }
    add(last ? "box" : "before", t1 - at);
    return steps;
  }

 private:
  struct Timed {
    Timed(TimingFiles& files, const char* what) : files(files), what(what), from(Clock::now()) {}
    ~Timed() { files.calls_.push_back(Call{what, from, Clock::now(), pieces}); }
    TimingFiles& files;
    const char* what;
    Clock::time_point from;
    Clock::duration pieces{};
  };

  platform::Files& inner_;
  std::vector<Call> calls_;
};

}  // namespace bench

// Where a command's time goes, measured on the path the window itself takes:
// files that hand every call on to other files (the system's own) and note
// when each call began and ended, and how much of each piece-by-piece read
// the reader spent on the pieces (decoding them). The time between the calls
// is named by what the program does there: the text work (a rule or the
// tidy-up, then the encoding) after the first read, the box from the first
// change to it (which the window notes). The steps follow each other without
// a gap, so they add up to the command's time. Calls made on another thread
// (the read that fills the box as it goes) are no steps of their own: their
// time is told beside the step they ran in.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <functional>
#include <mutex>
#include <thread>

#include "platform/file.h"

namespace bench {

using Clock = std::chrono::steady_clock;

class TimingFiles final : public platform::Files {
 public:
  explicit TimingFiles(platform::Files& inner) : inner_(inner), main_(std::this_thread::get_id()) {}

  struct Call {
    const char* what;
    Clock::time_point from, to;
    Clock::duration pieces{};  // of a read: the time spent on its pieces
    bool beside = false;       // made on another thread than the window's
  };

  platform::Status Write(const std::u16string& path, const platform::Source& source, platform::WriteMode mode,
                         const platform::FileSeen* expected, platform::Written* written) override {
    Timed t(*this, "write");
    return inner_.Write(path, source, mode, expected, written);
  }
  platform::Result<platform::Appended> Append(const std::u16string& path, std::string_view added,
                                              const platform::FileSeen& expected,
                                              const platform::Written* last) override {
    Timed t(*this, "write");
    return inner_.Append(path, added, expected, last);
  }
  platform::Result<bool> HoldsAppended(const std::u16string& path, const platform::Written& written,
                                       std::uint64_t from, std::string_view added, platform::FileSeen* seen) override {
    Timed t(*this, "verify");
    return inner_.HoldsAppended(path, written, from, added, seen);
  }
  platform::Status ReadPieces(const std::u16string& path, const platform::Length& length,
                              const platform::Piece& piece, platform::FileSeen* seen) override {
    Timed t(*this, "read");
    Clock::duration inside{};
    const auto timed = [&inside](auto&& f) {
      const auto t0 = Clock::now();
      f();
      inside += Clock::now() - t0;
    };
    const platform::Status read = inner_.ReadPieces(
        path, [&](std::uint64_t n) { timed([&] { length(n); }); },
        [&](std::string_view p) { timed([&] { piece(p); }); }, seen);
    t.pieces = inside;
    return read;
  }
  platform::Result<bool> Holds(const std::u16string& path, const platform::Written& written,
                               platform::FileSeen* seen) override {
    Timed t(*this, "verify");
    return inner_.Holds(path, written, seen);
  }
  platform::Result<platform::FileStamp> Stamp(const std::u16string& path) override {
    Timed t(*this, "stamp");
    return inner_.Stamp(path);
  }
  platform::Status KeepCopies(const std::u16string& path) override {
    Timed t(*this, "copies");
    return inner_.KeepCopies(path);
  }
  platform::Status Recover(const std::u16string& path) override {
    Timed t(*this, "recover");
    return inner_.Recover(path);
  }

  // Notes that the program starts on the box: the first change to it.
  void Mark(const char* what) { Note(Call{what, Clock::now(), Clock::now(), {}}); }

  // The steps between t0 and t1, in the order they first came, each with its
  // seconds: "recover", "read" and "decode" (the file's bytes read, and the
  // reader's work on them), "text" (after that first read, up to the next
  // call), "copies", "write", "verify", "reload" and "redecode" (any read
  // after the first), "box" (from the first change to the box on, and after
  // a reload), "before" the first call and "other" between calls elsewhere;
  // and, not among the steps, the calls made on another thread: "beside."
  // and the call's name ("beside.read" and "beside.decode" for a read).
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
    Clock::time_point at = t0;
    std::string last;  // the step that the time after the last call belongs to
    bool read = false;
    const std::lock_guard<std::mutex> lock(m_);
    for (const Call& c : calls_) {
      if (c.from < t0 || c.to > t1) continue;
      const std::string what = c.what;
      if (c.beside) {
        if (what == "read") {
          add("beside.read", c.to - c.from - c.pieces);
          add("beside.decode", c.pieces);
        } else {
          add("beside." + what, c.to - c.from);
        }
        continue;
      }
      add(last.empty() ? (what == "write" ? "text" : "before") : last, c.from - at);
      if (what == "read") {
        add(read ? "reload" : "read", c.to - c.from - c.pieces);
        add(read ? "redecode" : "decode", c.pieces);
        last = read ? "box" : "text";
        read = true;
      } else if (what == "box") {
        last = "box";
      } else {
        add(what, c.to - c.from);
        if (last != "box") last = "other";
      }
      at = c.to;
    }
    add(last.empty() ? "before" : last == "other" ? "box" : last, t1 - at);
    return steps;
  }

 private:
  // A call made inside another (a write's source reading the file) is part
  // of that one.
  struct Timed {
    Timed(TimingFiles& files, const char* what) : files(files), what(what), from(Clock::now()), outer(Depth()++ == 0) {}
    ~Timed() {
      --Depth();
      if (outer) files.Note(Call{what, from, Clock::now(), pieces, std::this_thread::get_id() != files.main_});
    }
    static int& Depth() {
      thread_local int depth = 0;
      return depth;
    }
    TimingFiles& files;
    const char* what;
    Clock::time_point from;
    Clock::duration pieces{};
    bool outer;
  };

  void Note(const Call& c) {
    const std::lock_guard<std::mutex> lock(m_);
    calls_.push_back(c);
  }

  platform::Files& inner_;
  const std::thread::id main_;
  mutable std::mutex m_;
  std::vector<Call> calls_;
};

// A window of either build that notes in its files where it starts on the
// box: its first change to it.
template <typename Window>
class TimedWindow : public Window {
 public:
  template <typename... More>
  explicit TimedWindow(TimingFiles& files, More&&... more) : Window(files, std::forward<More>(more)...), files_(files) {}
  void ReserveHostsText(std::size_t bytes) override {
    files_.Mark("box");
    Window::ReserveHostsText(bytes);
  }
  void ReplaceHostsText(std::size_t from, std::size_t to, std::string_view utf8) override {
    files_.Mark("box");
    const auto t0 = Clock::now();
    Window::ReplaceHostsText(from, to, utf8);
    replacing += Clock::now() - t0;
  }
  void LoadHostsText(const typename Window::Fill& fill, const std::function<void()>& after) override {
    files_.Mark("box");
    Window::LoadHostsText(fill, after);
  }
  void HostsCaretToEnd() override {
    files_.Mark("box");
    const auto t0 = Clock::now();
    Window::HostsCaretToEnd();
    caretToEnd += Clock::now() - t0;
  }
  // The status line, the buttons and the wait pointer, which a command sets
  // after the box.
  void SetCaption(int id, std::u16string_view caption) override {
    const auto t0 = Clock::now();
    Window::SetCaption(id, caption);
    status += Clock::now() - t0;
  }
  void SetVisible(int id, bool visible) override {
    const auto t0 = Clock::now();
    Window::SetVisible(id, visible);
    status += Clock::now() - t0;
  }
  void StartTimer(int id, int milliseconds) override {
    const auto t0 = Clock::now();
    Window::StartTimer(id, milliseconds);
    status += Clock::now() - t0;
  }
  void SetBusy(bool busy) override {
    const auto t0 = Clock::now();
    Window::SetBusy(busy);
    status += Clock::now() - t0;
  }
  // How long the box took to replace text, and to put the caret at its end
  // (and show it there), and the rest of the window to show the outcome,
  // since these were last reset.
  Clock::duration replacing{}, caretToEnd{}, status{};

 private:
  TimingFiles& files_;
};

}  // namespace bench

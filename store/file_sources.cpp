#include "store/file_sources.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "text/codepage.h"
#include "threads/in_parts.h"
#include "threads/pass_pieces.h"
#include "platform/system_error.h"

namespace hosts {

platform::Status EditedFile::Pieces(const platform::Sink& sink) const {
  std::size_t at = 0, k = 0;  // where in the file, and the next splice
  bool wanted = true;
  std::string inserted;
  const auto give = [&](std::string_view bytes) {
    if (wanted && !bytes.empty()) wanted = sink(bytes);
  };
  const auto splice = [&](const hosts::Splice& s) {
    inserted.assign(s.inserted.begin(), s.inserted.end());  // ASCII
    give(inserted);
  };
  std::size_t skip = 0;  // bytes still to be taken out
  bool lengthChanged = false;
  const platform::Status read = files_.ReadPieces(
      path_, [&](std::uint64_t length) { lengthChanged = length != seen_.stamp.length; },
      [&](std::string_view piece) {
        if (lengthChanged || !wanted) return;
        piece = piece.substr(0, at < text_ ? std::min(piece.size(), text_ - at) : 0);
        while (!piece.empty()) {
          if (skip > 0) {
            const std::size_t n = std::min(skip, piece.size());
            piece.remove_prefix(n);
            at += n;
            skip -= n;
            continue;
          }
          if (k < edit_.size() && edit_[k].at == at) {
            splice(edit_[k]);
            skip = edit_[k++].removed;
            continue;
          }
          const std::size_t until = k < edit_.size() ? edit_[k].at : text_;
          const std::size_t n = std::min(until - at, piece.size());
          give(piece.substr(0, n));
          piece.remove_prefix(n);
          at += n;
        }
      });
  if (!read) return read;
  if (lengthChanged) return platform::OvertakenError(path_);
  for (; k < edit_.size(); ++k) splice(edit_[k]);  // at the text's end
  give("\r\n");
  return platform::Done{};
}

bool EachHasAForm(std::string_view utf8) {
  constexpr std::size_t kPart = std::size_t(4) << 20;
  constexpr unsigned kMostParts = 4;
  const std::size_t parts =
      std::min<std::size_t>(std::clamp(std::thread::hardware_concurrency(), 1u, kMostParts), utf8.size() / kPart + 1);
  std::vector<std::string_view> cut;
  std::size_t from = 0;
  for (std::size_t k = 1; k < parts; ++k) {
    std::size_t at = std::max(from, utf8.size() / parts * k);
    while (at < utf8.size() && static_cast<unsigned char>(utf8[at]) >= 0x80) ++at;
    cut.push_back(utf8.substr(from, at - from));
    from = at;
  }
  cut.push_back(utf8.substr(from));
  std::vector<char> ok(cut.size(), 1);
  platform::InParts(cut.size(), [&](std::size_t k) {
    ok[k] = platform::Utf8ToAnsiPieces(cut[k], {}, [](std::string_view) { return true; });
  });
  return std::all_of(ok.begin(), ok.end(), [](char each) { return each != 0; });
}

platform::Status EncodedUtf8::Pieces(const platform::Sink& sink) const {
  // Encoded on a thread of its own while what it makes is written, handed
  // over a quarter of a megabyte at a time: a text with a few characters
  // outside ASCII on many lines comes in tens of thousands of short pieces.
  constexpr std::size_t kGathered = std::size_t(256) << 10;
  std::atomic<bool> wanted{true};
  bool encoded = true;
  platform::PassPieces(
      [&](const platform::Take& give, const platform::ExpectBytes&) {
        std::string gathered;
        gathered.reserve(kGathered);
        encoded = platform::Utf8ToAnsiPieces(utf8_, "\r\n", [&](std::string_view piece) {
          if (!gathered.empty() && gathered.size() + piece.size() > kGathered) {
            give(gathered);
            gathered.clear();
          }
          if (piece.size() >= kGathered)
            give(piece);
          else
            gathered.append(piece);
          return wanted.load(std::memory_order_relaxed);
        });
        if (encoded && !gathered.empty()) give(gathered);
      },
      [](std::size_t) {},
      [&](std::string_view bytes) {
        if (wanted.load(std::memory_order_relaxed) && !sink(bytes)) wanted.store(false, std::memory_order_relaxed);
      });
  if (encoded) return platform::Done{};
  refused = true;
  return platform::SystemErrorFor(platform::OwnError::InvalidData);
}

platform::Status SourceWithSideTask::Pieces(const platform::Sink& sink) const {
  platform::Status made = platform::Done{}, worked = platform::Done{};
  platform::InParts(2, [&](std::size_t part) {
    if (part == 0)
      made = source_.Pieces(sink);
    else
      worked = work_();
  });
  if (!made) return made;
  return worked;
}

platform::Status IndexedSource::Pieces(const platform::Sink& sink) const {
  constexpr std::size_t kBeside = std::size_t(64) << 10;
  index_.emplace();
  hosts::EntryIndex& index = *index_;
  std::mutex m;
  std::condition_variable cv;
  std::string_view job;
  bool pending = false, stop = false;
  std::exception_ptr failed;
  std::thread noter;
  try {
    noter = std::thread([&] {
      std::unique_lock<std::mutex> lock(m);
      for (;;) {
        cv.wait(lock, [&] { return pending || stop; });
        if (!pending) return;
        lock.unlock();
        try {
          if (!failed) index.Feed(job);
        } catch (...) {
          failed = std::current_exception();
        }
        lock.lock();
        pending = false;
        cv.notify_all();
      }
    });
  } catch (const std::system_error&) {
    // No thread to be had: noted in turn.
  }
  const auto idle = [&] {
    std::unique_lock<std::mutex> lock(m);
    cv.wait(lock, [&] { return !pending; });
  };
  const auto end = [&] {
    if (!noter.joinable()) return;
    {
      const std::lock_guard<std::mutex> lock(m);
      stop = true;
    }
    cv.notify_all();
    noter.join();
  };
  platform::Status made = platform::Done{};
  try {
    made = source_.Pieces([&](std::string_view piece) {
      if (!noter.joinable() || piece.size() < kBeside) {
        idle();
        index.Feed(piece);
        return sink(piece);
      }
      {
        const std::lock_guard<std::mutex> lock(m);
        job = piece;
        pending = true;
      }
      cv.notify_all();
      const bool wanted = sink(piece);
      idle();
      return wanted;
    });
  } catch (...) {
    end();
    throw;
  }
  end();
  if (failed) std::rethrow_exception(failed);
  return made;
}

platform::Status TidiedFile::Pieces(const platform::Sink& sink) const {
  bool lengthChanged = false;
  platform::Status read = platform::Done{};
  // Read and tidied on a thread of its own while what it makes is written.
  bool wanted = true;
  platform::PassPieces(
      [&](const platform::Take& give, const platform::ExpectBytes&) {
        hosts::TidyScan scan(give, marker_);
        read = files_.ReadPieces(
            path_, [&](std::uint64_t length) { lengthChanged = length != seen_.stamp.length; },
            [&](std::string_view piece) {
              if (!lengthChanged) scan.Feed(piece);
            });
        if (!read || lengthChanged) return;
        scan.Finish();
        give("\r\n");
      },
      [](std::size_t) {},
      [&](std::string_view bytes) {
        if (wanted && !bytes.empty()) wanted = sink(bytes);
      });
  if (!read) return read;
  if (lengthChanged) return platform::OvertakenError(path_);
  return platform::Done{};
}

}  // namespace hosts

// The result type of every platform entry: a value, or the reason the
// operating system gave for not producing it.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace platform {

// Why a system call failed, kept as the system reported it.
struct Error {
  int code = 0;         // errno on POSIX, GetLastError() on Windows
  std::string reason;   // the system's own wording, UTF-8
  bool denied = false;  // refused for lack of rights (EACCES/EPERM, ERROR_ACCESS_DENIED)
  // A write refused because the file is marked read-only (its read-only
  // attribute on Windows, no write bits on POSIX) while its folder would take
  // the write: WriteMode::EvenIfReadOnly can carry it out.
  bool readOnly = false;
};

// The value of an operation that returns nothing but success.
struct Done {};

template <typename T, typename E = Error>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const E& error() const { return std::get<1>(v_); }

 private:
  std::variant<T, E> v_;
};

using Status = Result<Done>;

}  // namespace platform

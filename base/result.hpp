// How the host-facing code (ruo-unzip, ruo-pack, the frontends, the recorder) tells a failure that
// its caller handles: a Result<T> holds either the value or a Failure, the errno of the system
// call that failed (0 where no system call did) and the cause in words, ready for a message.
// Exceptions stay for what unwinds the program; the modelled machine keeps its own codes.
#pragma once

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <variant>

namespace ruo {

struct Failure {
  int error = 0;      // errno, 0 when the cause is not a system call's
  std::string cause;  // "No space left on device", "not a ZIP archive", ...

  bool operator==(const Failure&) const = default;
};

// A failure of a system call that set `error`: its cause is strerror's text.
inline Failure system_failure(int error) {
  return Failure{error, std::strerror(error)};
}
// A failure told by its cause alone.
inline Failure failure(std::string cause) {
  return Failure{0, std::move(cause)};
}

template <class T = void>
class [[nodiscard]] Result {
 public:
  Result(T value) : held_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure failure) : held_(std::in_place_index<1>, std::move(failure)) {}

  bool ok() const { return held_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(held_); }
  const T& value() const& { return std::get<0>(held_); }
  T&& value() && { return std::get<0>(std::move(held_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const Failure& failure() const { return std::get<1>(held_); }
  const std::string& cause() const { return failure().cause; }
  int error() const { return failure().error; }

 private:
  std::variant<T, Failure> held_;
};

// Success without a value, or a failure.
template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Failure failure) : failure_(std::move(failure)), ok_(false) {}

  bool ok() const { return ok_; }
  explicit operator bool() const { return ok_; }

  const Failure& failure() const { return failure_; }
  const std::string& cause() const { return failure_.cause; }
  int error() const { return failure_.error; }

 private:
  Failure failure_;
  bool ok_ = true;
};

}  // namespace ruo

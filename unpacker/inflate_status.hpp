// How a member's deflate stream, or one step of its decoding, ended; and the result of a step
// that gives a value: the value, or the status that ends the member instead.
#pragma once

#include <cstdint>

namespace ruo::unpacker {

enum class InflateStatus : std::uint8_t {
  ok,            // the step went through; for a member: its final block ended
  bad_data,      // the stream holds what no valid stream holds; the member ends there
  out_of_input,  // the archive ended before the stream did; the member ends there
};

template <typename T>
class InflateResult {
 public:
  constexpr InflateResult(T value) : value_(value) {}  // NOLINT: a value is a result
  // `failure` is bad_data or out_of_input.
  constexpr InflateResult(InflateStatus failure) : status_(failure) {}  // NOLINT: so is a failure

  constexpr bool ok() const { return status_ == InflateStatus::ok; }
  constexpr InflateStatus status() const { return status_; }
  // Only when ok().
  constexpr T value() const { return value_; }

 private:
  T value_{};
  InflateStatus status_ = InflateStatus::ok;
};

}  // namespace ruo::unpacker

// How a member's deflate stream, or one step of its decoding, ended.
#pragma once

#include <cstdint>

namespace ruo::unpacker {

enum class InflateStatus : std::uint8_t {
  ok,            // the step went through; for a member: its final block ended
  bad_data,      // the stream holds what no valid stream holds; the member ends there
  out_of_input,  // the archive ended before the stream did; the member ends there
};

}  // namespace ruo::unpacker

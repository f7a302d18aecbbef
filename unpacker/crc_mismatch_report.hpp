// The report that the ZIP walk writes to the message channel when the CRC-32 of the bytes that it
// wrote for a member differs from the one the central directory gives. It follows the member's
// output name, which was written just before the member's data with no line end, so the channel
// reads "c.dat: CRC-32 mismatch" and a line end. Tools that read the message channel (or a trace
// of it) recognise a failed member by this text.
#pragma once

#include <string_view>

#include "unpacker/memory_map.hpp"

namespace ruo::unpacker {

inline constexpr std::string_view kCrcMismatchReport = ": CRC-32 mismatch\r\n";

static_assert(kCrcMismatchReport.size() + 1 <= map::kCrcMismatchTextSize,
              "the report and its zero fit the room kept for it");

}  // namespace ruo::unpacker

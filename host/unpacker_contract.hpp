// What the host and the unpacker module agree on, defined once where both see it (the unpacker
// looks at the host, never the other way): the offset of the module's entry in its segment, which
// the launch far-calls, and the DOS handle the module writes its messages to, which the file
// services tell from the output.
#pragma once

#include <cstdint>

namespace ruo::host {

inline constexpr std::uint16_t kUnpackerEntryOffset = 4;
inline constexpr std::uint16_t kMessageHandle = 1;  // DOS's standard output

}  // namespace ruo::host

// The data file: the ten frames as one member, deflated, in a ZIP archive, and the check that
// the demo's own unpacker gives the member back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "pack/frames.hpp"

namespace ruo::pack {

// The member's name; the demo plays whatever member it extracts last.
inline constexpr std::string_view kMemberName = "anim/ruo.ani";

// The frames back to back as the player reads them, each after its 10-byte header ("RUOF",
// then the frame number, the width and the height, 16-bit little-endian).
Bytes animation_bytes(const std::vector<PackedFrame>& frames);

struct Deflated {
  Bytes data;
  std::string encoder;         // "zlib -9" or "ruo's encoder"
  std::size_t other_size = 0;  // what the other one made
};

// The smaller of zlib's level 9 and the project's own encoder.
Deflated deflate_best(const Bytes& data);

// A ZIP archive of one deflated member, dated `dos_date`/`dos_time` (MS-DOS form).
Bytes zip_archive(std::string_view name, const Bytes& data, const Bytes& deflated,
                  std::uint16_t dos_date, std::uint16_t dos_time);

// What the demo's unpacker extracts from `archive`, as the demo runs it: the bytes it leaves in
// the OutputBuffer. Throws PackError "cause" when it reports a CRC mismatch or creates nothing.
Bytes unpack_as_the_demo_does(const Bytes& archive);

}  // namespace ruo::pack

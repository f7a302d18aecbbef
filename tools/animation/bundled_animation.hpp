// The bundled animation: ten frames of 80 x 60 pixels, each an AnimationFrame with its own
// palette, played at 3.5 frames a second, so one turn of the lighthouse's light takes the cycle's
// 2.85 s; packed as the data file, a ZIP archive with one deflated member.
//
// Its parts: the record (frame.hpp), the arithmetic that gives the same bits everywhere
// (exact_arithmetic.hpp), the scene (scene.hpp), the 256 colours per frame (palette.hpp), and here
// the member and the archive.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "tools/animation/frame.hpp"
#include "tools/animation/palette.hpp"
#include "tools/animation/scene.hpp"
#include "zip/deflate_encoder.hpp"
#include "zip/zip_writer.hpp"

namespace ruo::tools::animation {

inline std::vector<Frame> render_frames() {
  std::vector<Frame> frames;
  for (int k = 0; k < kFrames; ++k)
    frames.push_back(quantise(render_light(k)));
  return frames;
}

// --- The member and the archive ------------------------------------------------------------------

inline constexpr std::string_view kMemberName = "anim/ruo.ani";

using zip::kDeflated;
using zip::kStored;

// The 10 frames back to back: 55,780 bytes.
inline std::vector<std::uint8_t> animation_bytes(const std::vector<Frame>& frames) {
  return frame_records(frames);
}

// A ZIP archive of one member. `packed` is the member's data as the archive holds it, by
// `method` (0 stored, 8 deflated); `data` what it stands for.
inline std::vector<std::uint8_t> one_member_zip(std::string_view name,
                                                const std::vector<std::uint8_t>& data,
                                                const std::vector<std::uint8_t>& packed,
                                                std::uint16_t method) {
  return zip::write_archive({
      .members = {{
          .name = std::string(name),
          .method = method,
          .stored = packed,
          .crc = zip::crc32_of(data),
          .size = static_cast<std::uint32_t>(data.size()),
          .version_needed = std::uint16_t(method == kDeflated ? 20 : 10),  // 2.0 for deflate
          .dos_time = 0,                                                   // 00:00:00
          .dos_date = (44 << 9) | (1 << 5) | 1,                            // 2024-01-01
      }},
      .version_made_by = 20,  // 2.0, MS-DOS attributes
  });
}

inline std::vector<std::uint8_t> stored_zip(std::string_view name,
                                            const std::vector<std::uint8_t>& data) {
  return one_member_zip(name, data, data, kStored);
}

// The member deflated by our own encoder, which gives the same bytes everywhere.
inline std::vector<std::uint8_t> deflated_zip(std::string_view name,
                                              const std::vector<std::uint8_t>& data) {
  return one_member_zip(name, data, deflate::deflate(data), kDeflated);
}

// The whole data file, data/ruo.kvf.
inline std::vector<std::uint8_t> bundled_archive() {
  return deflated_zip(kMemberName, animation_bytes(render_frames()));
}

}  // namespace ruo::tools::animation

// The writer of AnimationFrame records (display/animation_frame.hpp), for whatever makes a data
// file: the bundled animation's tool and ruo-pack.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "display/animation_frame.hpp"

namespace ruo::display {

// The frames back to back as AnimationFrame records, frame k numbered k. A frame is anything with
// a `palette` of kPaletteSize and `pixels` of kFramePixels bytes (the data-file tool's Frame,
// ruo-pack's frames).
template <typename FrameType>
std::vector<std::uint8_t> frame_records(const std::vector<FrameType>& frames) {
  static_assert(sizeof(FrameType::palette) == kPaletteSize &&
                sizeof(FrameType::pixels) == kFramePixels);
  const auto put16 = [](std::vector<std::uint8_t>& out, std::uint32_t value) {
    out.push_back(static_cast<std::uint8_t>(value & 0xFF));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
  };
  std::vector<std::uint8_t> out;
  out.reserve(frames.size() * kFrameSize);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    out.insert(out.end(), kFrameMagic.begin(), kFrameMagic.end());
    put16(out, static_cast<std::uint32_t>(k));
    put16(out, kFrameWidth);
    put16(out, kFrameHeight);
    out.insert(out.end(), frames[k].palette.begin(), frames[k].palette.end());
    out.insert(out.end(), frames[k].pixels.begin(), frames[k].pixels.end());
  }
  return out;
}

}  // namespace ruo::display

// Which moments of a source become the demo's ten frames.
//
// A source is a run of frames, each shown from its start to the next one's (the last to the
// source's end). Of a window of it (the whole, or --start/--length seconds from its first frame)
// the ten frames are those shown at the middles of ten equal parts of the window. When fewer
// than ten frames show in the window, they are repeated as a cycle instead (0, 1, 2, 0, 1, ...),
// each at its own middle, and the selection says so.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace ruo::pack {

struct Timeline {
  std::vector<double> starts;  // seconds, ascending
  double end = 0;              // when the last frame stops showing
};

struct Window {
  std::optional<double> start;   // seconds after the first frame; default 0
  std::optional<double> length;  // seconds; default: to the end
};

struct Selection {
  std::vector<double> times;  // kFrames moments, in the order played
  int frames_in_window = 0;
  bool cycled = false;  // fewer than ten frames, repeated
};

// Throws PackError "`label`: cause" for a window that holds no frame.
Selection select_frames(const Timeline& timeline, const Window& window, const std::string& label);

// The frame shown at `time`: the last one that starts at it or before (the first when none).
std::size_t frame_at(const Timeline& timeline, double time);

// How near a frame's start must be to count as at a moment (timestamps are not exact in binary).
inline constexpr double kTimeTolerance = 1e-6;

}  // namespace ruo::pack

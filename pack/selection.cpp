/*
 * Chooses the moments at which a source is sampled. select_frames lays the window over the
 * timeline and counts the frames showing in it, then either takes the middles of equal parts or
 * cycles through the few frames there are. It returns times, which frame_at can map back to frame
 * indices.
 */
#include "pack/selection.hpp"

#include <algorithm>
#include <cstdio>

#include "pack/frames.hpp"

namespace ruo::pack {

namespace {

std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3g s", s);
  return text;
}

}  // namespace

std::size_t frame_at(const Timeline& timeline, double time) {
  // Points at the first frame that starts later; the one before it is showing. With starts 0, 1, 2
  // and time 1 it points at 2, giving index 1.
  const auto after =
      std::upper_bound(timeline.starts.begin(), timeline.starts.end(), time + kTimeTolerance);
  return after == timeline.starts.begin()
             ? 0
             : static_cast<std::size_t>(after - timeline.starts.begin()) - 1;
}

Selection select_frames(const Timeline& timeline, const Window& window, const std::string& label) {
  if (timeline.starts.empty()) throw PackError(label + ": no frames");
  const double first = timeline.starts.front();
  const double whole = timeline.end - first;
  const double start = first + window.start.value_or(0.0);
  if (window.start && *window.start >= whole) {
    throw PackError(label + ": --start=" + seconds(*window.start) + " is past its end (" +
                    seconds(whole) + ")");
  }
  const double end = window.length ? std::min(start + *window.length, timeline.end) : timeline.end;

  // The frames that show in [start, end).
  const std::size_t from = frame_at(timeline, start);
  std::size_t to = from + 1;
  // A frame that starts within the tolerance of the end does not count as showing.
  while (to < timeline.starts.size() && timeline.starts[to] < end - kTimeTolerance)
    ++to;

  Selection selection;
  selection.frames_in_window = static_cast<int>(to - from);
  if (selection.frames_in_window < kFrames) {
    selection.cycled = true;
    for (int k = 0; k < kFrames; ++k) {
      const std::size_t i = from + static_cast<std::size_t>(k % selection.frames_in_window);
      // Clipped to the window: a frame showing from 0 to 2, in a window that begins at 1, is
      // sampled at 1.5.
      const double begin = std::max(timeline.starts[i], start);
      const double stop = i + 1 < timeline.starts.size() ? timeline.starts[i + 1] : timeline.end;
      selection.times.push_back((begin + std::min(stop, end)) / 2);
    }
    return selection;
  }
  for (int k = 0; k < kFrames; ++k)
    selection.times.push_back(start + (k + 0.5) * (end - start) / kFrames);
  return selection;
}

}  // namespace ruo::pack

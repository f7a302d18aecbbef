// How the display keeps time on the real clock, headless: the CPU it costs while the animation
// plays (the retrace busy-polls must sleep), and the intervals between displayed frame changes.
//
//   bench_display_timing [SECONDS]     animation seconds to measure, default 20
//
// The program's display phase runs as in a real run (mode 13h, the title picture for 210
// retraces, then the animation player) over ten frames that differ from each other, written
// straight into the OutputBuffer. It stops itself at the start of a retrace, as --stop-after does.
// Goals: below 0.02 CPU seconds per wall second; intervals of 20 retraces at 70.086 Hz, mean
// 285.35 ms and every one within 2 ms of it.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "app/program_image.hpp"
#include "display/animation_player.hpp"
#include "display/title_picture.hpp"
#include "display/vga_access.hpp"
#include "host/extender.hpp"
#include "host/program_state.hpp"
#include "platform/machine.hpp"
#include "platform/retrace_clock.hpp"

namespace {

using namespace ruo;
using Clock = std::chrono::steady_clock;

constexpr double kRefreshHz = static_cast<double>(platform::RetraceClock::kDotsPerSecond) /
                              static_cast<double>(platform::RetraceClock::kDotsPerFrame);
constexpr double kFrameMs = display::kFrameRetraces * 1000.0 / kRefreshHz;  // 285.35 ms
constexpr double kCpuGoal = 0.02;
constexpr double kIntervalToleranceMs = 2.0;
constexpr std::uint64_t kFirstFrameRefresh = display::kTitleRetraces;  // frame 0 shows from 210

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// Notes when each picture appears, and stops the run at the start of retrace `stop_at`.
class Watch final : public platform::RetraceObserver {
 public:
  Watch(platform::Machine& machine, std::uint64_t stop_at) : machine_(machine), stop_at_(stop_at) {}

  void retrace_begins(std::uint64_t retrace) override {
    if (retrace >= stop_at_) {
      end_cpu_ = cpu_seconds();
      end_ = Clock::now();
      machine_.request_stop();
    }
  }
  void picture_changes(std::uint64_t refresh, const platform::Scanout&) override {
    if (refresh < kFirstFrameRefresh) return;
    const Clock::time_point now = Clock::now();
    if (changes_.empty()) {
      start_cpu_ = cpu_seconds();
      start_ = now;
    }
    changes_.push_back(now);
  }

  const std::vector<Clock::time_point>& changes() const { return changes_; }
  double cpu() const { return end_cpu_ - start_cpu_; }
  double wall() const { return std::chrono::duration<double>(end_ - start_).count(); }

 private:
  platform::Machine& machine_;
  std::uint64_t stop_at_;
  std::vector<Clock::time_point> changes_;
  double start_cpu_ = 0, end_cpu_ = 0;
  Clock::time_point start_{}, end_{};
};

// Ten frames, each with its own palette and pattern, so that every frame change is a new picture.
void write_frames(platform::Memory& memory, platform::LinearAddress base) {
  for (std::uint32_t k = 0; k < display::kFrameCount; ++k) {
    const platform::LinearAddress frame = base + k * display::kFrameSize;
    const platform::LinearAddress palette = frame + display::kFrameHeaderSize;
    for (std::uint32_t i = 0; i < display::kPaletteSize; ++i) {
      memory.write8(palette + i, static_cast<std::uint8_t>((i * 7 + k * 13) % 64));
    }
    const platform::LinearAddress pixels = palette + display::kPaletteSize;
    for (std::uint32_t i = 0; i < display::kFramePixels; ++i) {
      memory.write8(pixels + i, static_cast<std::uint8_t>(i / display::kFrameWidth + k * 25));
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 20.0;
  if (!(seconds > 0)) {
    std::fprintf(stderr, "usage: %s [SECONDS]\n", argv[0]);
    return 2;
  }
  const auto animation_retraces = static_cast<std::uint64_t>(std::llround(seconds * kRefreshHz));

  platform::MachineConfig config;
  config.clock = platform::ClockKind::real;
  platform::Machine machine(config);
  const app::ProgramImage image = app::lay_out_program(machine);
  host::Extender extender(machine, image.layout);
  host::ProgramState state;
  state.screen_ptr = platform::kVgaMemory - extender.program_base();
  state.title_picture = app::kTitlePicture;
  state.output.base = *extender.allocate_high(host::OutputBuffer::kSize);
  state.output.write_pointer = state.output.base;
  write_frames(machine.memory(), extender.linear(state.output.base));

  Watch watch(machine, kFirstFrameRefresh + animation_retraces);
  machine.vga().set_observer(&watch);
  std::printf(
      "display timing: real clock, headless, %.1f s of animation after the %u-retrace "
      "title\n",
      seconds, display::kTitleRetraces);
  try {
    display::VgaAccess vga(extender, state.screen_ptr);
    vga.set_video_mode(display::kMode13h);
    display::show_title_picture(extender, state);
    display::play_animation(extender, state);
  } catch (const platform::StopRequested&) {
  }
  machine.vga().set_observer(nullptr);

  const std::vector<Clock::time_point>& changes = watch.changes();
  if (changes.size() < 2) {
    std::printf("fewer than two frame changes seen\n");
    return 1;
  }
  std::vector<double> intervals;
  for (std::size_t i = 1; i < changes.size(); ++i) {
    intervals.push_back(
        std::chrono::duration<double, std::milli>(changes[i] - changes[i - 1]).count());
  }
  double sum = 0, worst = 0;
  for (const double ms : intervals) {
    sum += ms;
    worst = std::max(worst, std::abs(ms - kFrameMs));
  }
  const double mean = sum / static_cast<double>(intervals.size());
  const auto [shortest, longest] = std::minmax_element(intervals.begin(), intervals.end());
  // How far the last change lies from where 20 retraces a frame put it after the first.
  const double drift =
      std::chrono::duration<double, std::milli>(changes.back() - changes.front()).count() -
      kFrameMs * static_cast<double>(intervals.size());
  const double cpu_per_wall = watch.cpu() / watch.wall();
  // Each change's lateness behind the schedule of one change every 20 retraces, anchored at the
  // earliest change: the wake-up latency of the sleeping reads, which the intervals inherit.
  std::vector<double> offsets;
  for (std::size_t i = 0; i < changes.size(); ++i) {
    offsets.push_back(
        std::chrono::duration<double, std::milli>(changes[i] - changes.front()).count() -
        kFrameMs * static_cast<double>(i));
  }
  const double earliest = *std::min_element(offsets.begin(), offsets.end());
  std::vector<double> lateness;
  for (const double o : offsets)
    lateness.push_back(o - earliest);
  std::sort(lateness.begin(), lateness.end());

  std::printf("CPU: %.4f s in %.3f s wall = %.5f CPU s per wall s (goal < %.2f): %s\n", watch.cpu(),
              watch.wall(), cpu_per_wall, kCpuGoal, cpu_per_wall < kCpuGoal ? "met" : "MISSED");
  std::printf(
      "frame changes: %zu intervals, mean %.3f ms (goal %.2f ms), shortest %.3f ms, "
      "longest %.3f ms, worst deviation %.3f ms (goal <= %.1f ms): %s\n",
      intervals.size(), mean, kFrameMs, *shortest, *longest, worst, kIntervalToleranceMs,
      worst <= kIntervalToleranceMs ? "met" : "MISSED");
  std::printf("drift of the last change from the first: %+.3f ms\n", drift);
  std::printf(
      "lateness behind the schedule: median %.3f ms, 90th percentile %.3f ms, max %.3f ms\n",
      lateness[lateness.size() / 2], lateness[lateness.size() * 9 / 10], lateness.back());
  const bool met = cpu_per_wall < kCpuGoal && worst <= kIntervalToleranceMs &&
                   std::abs(mean - kFrameMs) <= kIntervalToleranceMs;
  return met ? 0 : 1;
}

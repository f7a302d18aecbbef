// The recording's queue in the process, with a stand-in writer: pictures reach the writer in
// order with their stamps, the demo waits only when the queue is full and says so once, a
// writer's failure comes back as "FILE: <cause>", and a recording thrown away stops the encoder.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "frontend/frontend.hpp"
#include "record/recording.hpp"
#include "support/temp_directory.hpp"

namespace ruo::test {
namespace {

// What the stand-in writer saw, and the gate its first picture waits at.
struct Seen {
  std::mutex mutex;
  std::condition_variable changed;
  bool gate_open = true;
  std::vector<std::pair<std::uint8_t, std::uint64_t>> pictures;  // first byte, start
  std::int64_t end = -1;
  bool fail_at_third = false;
  std::uint8_t close_at = 0;  // the gate closes itself at the picture of this mark
  bool holding = false;       // the writer waits at the closed gate
};
Seen* seen = nullptr;

class StandIn final : public record::PictureWriter {
 public:
  void add(std::span<const std::uint8_t> rgb, std::uint64_t start) override {
    std::unique_lock lock(seen->mutex);
    if (rgb[0] == seen->close_at) seen->gate_open = false;
    seen->holding = !seen->gate_open;
    seen->changed.notify_all();
    seen->changed.wait(lock, [] { return seen->gate_open; });
    seen->holding = false;
    if (seen->fail_at_third && seen->pictures.size() == 2) throw record::WriteError("disk full");
    seen->pictures.emplace_back(rgb[0], start);
  }
  void finish(std::uint64_t end) override {
    const std::lock_guard lock(seen->mutex);
    seen->end = static_cast<std::int64_t>(end);
  }
};

std::unique_ptr<record::PictureWriter> open_stand_in(const record::WriterSettings&) {
  return std::make_unique<StandIn>();
}

// Opens the gate once the writer waits at it and the demo has handed over `count` pictures.
class Reopener {
 public:
  Reopener(Seen& state, int count)
      : thread_([&state, count, this] {
          std::unique_lock lock(state.mutex);
          state.changed.wait(lock, [&] { return state.holding && handed_ >= count; });
          state.gate_open = true;
          state.changed.notify_all();
        }),
        state_(state) {}
  ~Reopener() { thread_.join(); }
  void handed(int count) {
    {
      const std::lock_guard lock(state_.mutex);
      handed_ = count;
    }
    state_.changed.notify_all();
  }

 private:
  int handed_ = 0;  // under the state's mutex
  std::thread thread_;
  Seen& state_;
};

platform::Scanout picture(std::uint8_t mark) {
  platform::Scanout scanout;
  scanout.rgb[0] = mark;
  return scanout;
}

// Standard error into a pipe while it lives; read_line() waits for a whole line.
class ErrorPipe {
 public:
  ErrorPipe() {
    EXPECT_EQ(pipe(ends_), 0);
    saved_ = dup(STDERR_FILENO);
    dup2(ends_[1], STDERR_FILENO);
  }
  ~ErrorPipe() {
    dup2(saved_, STDERR_FILENO);
    close(saved_);
    close(ends_[0]);
    close(ends_[1]);
  }
  std::string read_line() {
    std::string line;
    char c = 0;
    while (read(ends_[0], &c, 1) == 1 && c != '\n')
      line += c;
    return line;
  }
  // Everything written since, without waiting.
  std::string rest() {
    fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    std::string text;
    char buffer[256];
    for (ssize_t n; (n = read(ends_[0], buffer, sizeof buffer)) > 0;)
      text.append(buffer, static_cast<std::size_t>(n));
    return text;
  }

 private:
  int ends_[2] = {-1, -1};
  int saved_ = -1;
};

TEST(RecordingQueue, AFullQueueIsSaidOnceAndEveryPictureArrivesInOrder) {
  Seen state;
  state.close_at = 5;
  seen = &state;
  TempDirectory dir;
  record::RecordSettings settings;
  settings.file = dir / "demo.mp4";
  ErrorPipe err;
  {
    record::Recording recording(settings, false, true, open_stand_in, 2);
    {
      const std::lock_guard lock(state.mutex);
      state.gate_open = false;
    }
    // The writer holds picture 1 at its gate, 2 and 3 fill the queue; 4 waits until the line
    // has been said and the gate opens.
    std::thread opener([&] {
      EXPECT_EQ(err.read_line(),
                "ruo: recording " + settings.file.string() +
                    ": the encoder is behind; the demo waits for it, so the recording keeps its "
                    "time but the demo's pictures come late");
      {
        const std::lock_guard lock(state.mutex);
        state.gate_open = true;
      }
      state.changed.notify_all();
    });
    for (std::uint8_t i = 1; i <= 4; ++i) {
      recording.retrace_begins(i * 10u);
      recording.picture_changes(i * 10u, picture(i));
    }
    opener.join();
    // Full again: the writer holds picture 5, 6 and 7 fill the queue, 8 waits again; the gate
    // opens once the writer holds 5 and the demo has handed over 7.
    {
      Reopener reopener(state, 7);
      for (std::uint8_t i = 5; i <= 12; ++i) {
        recording.retrace_begins(i * 10u);
        recording.picture_changes(i * 10u, picture(i));
        reopener.handed(i);
      }
    }
    recording.retrace_begins(125);
    recording.finish();
  }
  EXPECT_EQ(err.rest(), "");  // said once, though the queue was full again
  ASSERT_EQ(state.pictures.size(), 12u);
  for (std::uint8_t i = 1; i <= 12; ++i)
    EXPECT_EQ(state.pictures[i - 1], std::make_pair(i, std::uint64_t{i * 10u}));
  EXPECT_EQ(state.end, 125);
  EXPECT_TRUE(std::filesystem::exists(settings.file));
  seen = nullptr;
}

// On the virtual clock the demo's time waits with it: nothing to say.
TEST(RecordingQueue, AFullQueueOnTheVirtualClockIsNotSaid) {
  Seen state;
  state.close_at = 1;
  seen = &state;
  TempDirectory dir;
  record::RecordSettings settings;
  settings.file = dir / "demo.gif";
  ErrorPipe err;
  {
    record::Recording recording(settings, false, false, open_stand_in, 1);
    {
      Reopener reopener(state, 2);
      for (std::uint8_t i = 1; i <= 6; ++i) {
        recording.retrace_begins(i * 10u);
        recording.picture_changes(i * 10u, picture(i));
        reopener.handed(i);
      }
    }
    recording.finish();
  }
  EXPECT_EQ(err.rest(), "");
  EXPECT_EQ(state.pictures.size(), 6u);
  seen = nullptr;
}

TEST(RecordingQueue, AWritersFailureIsTheFilesLineAndLeavesNothing) {
  Seen state;
  state.fail_at_third = true;
  seen = &state;
  TempDirectory dir;
  record::RecordSettings settings;
  settings.file = dir / "demo.mp4";
  std::string message;
  try {
    record::Recording recording(settings, false, true, open_stand_in, 1);
    for (std::uint8_t i = 1; i <= 20; ++i) {
      recording.retrace_begins(i * 10u);
      recording.picture_changes(i * 10u, picture(i));
    }
    recording.finish();
  } catch (const frontend::FrontendError& e) {
    message = e.what();
  }
  EXPECT_EQ(message, settings.file.string() + ": disk full");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  seen = nullptr;
}

TEST(RecordingQueue, ARecordingThrownAwayStopsTheEncoderAndLeavesNothing) {
  Seen state;
  seen = &state;
  TempDirectory dir;
  record::RecordSettings settings;
  settings.file = dir / "demo.gif";
  {
    record::Recording recording(settings, false, true, open_stand_in, 4);
    {
      const std::lock_guard lock(state.mutex);
      state.gate_open = false;
    }
    for (std::uint8_t i = 1; i <= 3; ++i)
      recording.picture_changes(i * 10u, picture(i));
    const std::lock_guard lock(state.mutex);
    state.gate_open = true;
    state.changed.notify_all();
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  EXPECT_EQ(state.end, -1);
  seen = nullptr;
}

}  // namespace
}  // namespace ruo::test

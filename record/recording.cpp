/*
 * Turns the display's retrace callbacks into a queue of copied pictures that a second thread feeds
 * to a writer. The constructor starts that thread and waits until the writer has opened or failed;
 * picture_changes() then goes through add() and hand_over() to the queue, and encode() takes
 * pictures from there. The queue, the used buffers and the flags are shared under one mutex, with
 * one condition variable for every change of state. An encoder failure is stored in error_ and
 * thrown on the caller's thread by a later add() or by finish(). Without a successful finish(),
 * the destructor stops the thread and discards the file.
 */
#include "record/recording.hpp"

#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frontend/frontend.hpp"
#include "record/module_loader.hpp"
#include "record/timing.hpp"

namespace ruo::record {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);
// Where the idle class cannot be had: the encoder's niceness above the demo's.
constexpr int kEncoderNiceness = 10;

// Lowers the calling thread's priority: the idle scheduling class, which runs only on what the
// cores have left over, so the demo keeps its time however busy they are, and the encoder has a
// queue to catch up from. Linux keeps the class (and the niceness) per thread, and the threads it
// starts, the encoder's own, inherit it. Failing to is harmless: only the priority stays.
void lower_this_threads_priority() {
  const sched_param none{};
  if (pthread_setschedparam(pthread_self(), SCHED_IDLE, &none) == 0) return;
  const pid_t thread = gettid();
  // getpriority() can return -1 as a real niceness, so only errno, cleared first, tells a failure
  // from a value.
  errno = 0;
  const int now = getpriority(PRIO_PROCESS, static_cast<id_t>(thread));
  if (errno == 0) setpriority(PRIO_PROCESS, static_cast<id_t>(thread), now + kEncoderNiceness);
}

}  // namespace

// The capacity is at least 1: with 0, hand_over() would find the queue full even when empty and
// wait until the encoder ended.
Recording::Recording(const RecordSettings& settings, bool progress, bool real_time, OpenWriter open,
                     std::size_t queued_pictures)
    : settings_(settings),
      progress_(progress),
      real_time_(real_time),
      capacity_(std::max<std::size_t>(queued_pictures, 1)) {
  const std::optional<Container> container = container_of(settings.file);
  if (!container) {
    fail("cannot record into a file of this kind (" +
         (settings.file.extension().empty() ? std::string("no extension")
                                            : settings.file.extension().string()) +
         "); the name must end in .mp4, .webm or .gif");
  }
  const PictureSize size = settings.size.value_or(default_size(*container));
  // The extension and size are checked before the output is made, so a refused request creates no
  // file.
  if (const std::string problem = size_problem(*container, size); !problem.empty()) fail(problem);
  output_.emplace(settings.file, settings.replace);
  try {
    if (open == nullptr) open = load_recorder();
  } catch (const std::exception& e) {
    discard();
    fail(e.what());
  }
  encoder_ = std::thread(&Recording::encode, this, open,
                         WriterSettings{*container, settings.quality, size, output_->fd()});
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [this] { return opened_; });
  if (!error_.empty()) {
    const std::string cause = error_;
    // discard() reaches stop_encoder(), which takes this mutex again, so it must be free by then.
    // The thread must also be joined here: the destructor does not run after a throwing
    // constructor, and destroying a joinable std::thread ends the process.
    lock.unlock();
    discard();
    fail(cause);
  }
}

Recording::~Recording() {
  clear_progress();
  discard();
}

// The encoder's thread: opens the writer, then writes what comes until the end or a stop. The
// writer lives and dies here, so its own threads are started at this thread's priority.
void Recording::encode(OpenWriter open, WriterSettings settings) {
  lower_this_threads_priority();
  std::unique_ptr<PictureWriter> writer;
  std::string cause;
  try {
    writer = open(settings);
  } catch (const std::exception& e) {
    cause = e.what();
  }
  {
    const std::lock_guard lock(mutex_);
    opened_ = true;
    error_ = cause;
    ended_ = !cause.empty();
  }
  changed_.notify_all();
  if (!writer) return;
  for (;;) {
    Queued picture;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      // A stop wins over queued pictures: they are dropped, not encoded.
      if (stopping_) break;
      picture = std::move(queue_.front());
      queue_.pop_front();
    }
    changed_.notify_all();  // there is room
    const bool end = picture.rgb.empty();
    try {
      if (end)
        writer->finish(picture.start);
      else
        writer->add(picture.rgb, picture.start);
    } catch (const std::exception& e) {
      cause = e.what();
    }
    {
      const std::lock_guard lock(mutex_);
      // The buffer goes back through done_ so that add() can reuse its memory; the end marker has
      // none to return.
      if (!end) done_.push_back(std::move(picture.rgb));
      if (!cause.empty()) error_ = cause;
      ended_ = end || !cause.empty();
    }
    changed_.notify_all();
    if (end || !cause.empty()) break;
  }
  writer.reset();
}

void Recording::hand_over(Queued picture) {
  std::unique_lock lock(mutex_);
  if (queue_.size() >= capacity_ && !ended_) {
    if (!said_full_ && real_time_) {
      said_full_ = true;
      // Unlocked while printing, so a slow stderr does not hold up the encoder; the wait below
      // checks the queue afresh.
      lock.unlock();
      clear_progress();
      std::fprintf(stderr,
                   "ruo: recording %s: the encoder is behind; the demo waits for it, so the "
                   "recording keeps its time but the demo's pictures come late\n",
                   settings_.file.c_str());
      lock.lock();
    }
    changed_.wait(lock, [this] { return queue_.size() < capacity_ || ended_; });
  }
  // Moved under the lock into spare_, which the encoder never touches, so add() can take buffers
  // from it without locking.
  for (auto& buffer : done_)
    spare_.push_back(std::move(buffer));
  done_.clear();
  // After a failure the picture is dropped silently here; the next check_encoder() throws the
  // cause.
  if (ended_) return;
  queue_.push_back(std::move(picture));
  lock.unlock();
  changed_.notify_all();
}

void Recording::check_encoder() {
  std::unique_lock lock(mutex_);
  if (error_.empty()) return;
  const std::string cause = error_;
  lock.unlock();
  discard();
  fail(cause);
}

// Does nothing once the thread is joined or if it never started, so discard() may be called
// repeatedly. The flag is set under the mutex so that the encoder cannot miss the wake-up between
// its test and its wait.
void Recording::stop_encoder() {
  if (!encoder_.joinable()) return;
  {
    const std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  encoder_.join();
}

void Recording::discard() {
  // The encoder goes first, because its writer still uses the output's descriptor.
  stop_encoder();
  if (output_) output_->discard();
  output_.reset();
}

void Recording::fail(const std::string& cause) {
  throw frontend::FrontendError(settings_.file.string() + ": " + cause);
}

std::uint64_t Recording::continued(std::uint64_t retrace) {
  // A smaller number than the last means the count restarted: after raw 500, a raw 0 makes base_
  // 500 and returns 500, and raw 1 then gives 501.
  if (retrace < last_raw_) base_ += last_raw_;
  last_raw_ = retrace;
  return base_ + retrace;
}

void Recording::retrace_begins(std::uint64_t retrace) {
  last_begun_ = continued(retrace);
  if (progress_) show_progress();
}

void Recording::picture_changes(std::uint64_t refresh, const platform::Scanout& scanout) {
  const std::uint64_t at = continued(refresh);
  if (at < settings_.from) {
    if (!before_start_) before_start_ = std::make_unique<platform::Scanout>();
    *before_start_ = scanout;
    return;
  }
  // With from = 100 and changes at 90 and 120, the picture of 90 is added at 0 and the new one at
  // 20. A change at exactly 100 replaces the earlier picture, which would last no time.
  if (before_start_ && at > settings_.from) add(*before_start_, 0);
  before_start_.reset();
  add(scanout, at - settings_.from);
}

void Recording::add(const platform::Scanout& scanout, std::uint64_t start) {
  if (!output_ || finished_) return;
  check_encoder();
  Queued picture{{}, start};
  if (!spare_.empty()) {
    picture.rgb = std::move(spare_.back());
    spare_.pop_back();
  }
  picture.rgb.assign(scanout.rgb.begin(), scanout.rgb.end());
  hand_over(std::move(picture));
  last_start_ = start;
}

void Recording::finish() {
  if (!output_ || finished_) return;
  // No change came after the start, so the picture already on display then is the whole recording.
  if (before_start_ && last_begun_ > settings_.from) add(*before_start_, 0);
  before_start_.reset();
  if (!last_start_) {
    discard();
    fail("nothing recorded: the run ended at retrace " + std::to_string(last_begun_) +
         ", before the recording's start at " + std::to_string(settings_.from));
  }
  const std::uint64_t recorded = last_begun_ > settings_.from ? last_begun_ - settings_.from : 0;
  // The last picture lasts at least one retrace: if it starts at 400 and the last retrace begun is
  // also 400, the end is 401.
  const std::uint64_t end = std::max(recorded, *last_start_ + 1);
  clear_progress();
  hand_over({{}, end});
  finished_ = true;
  {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ended_; });
  }
  // Joining also waits for the writer's destruction, so nothing else uses the descriptor when the
  // file is put in place. The error is checked before that, so a failed recording never gets
  // FILE's name.
  encoder_.join();
  check_encoder();
  output_->put_in_place();  // throws "FILE: <cause>" itself, and leaves nothing then
  output_.reset();
}

void Recording::show_progress() {
  const auto now = std::chrono::steady_clock::now();
  if (progress_shown_ && now - progress_at_ < kProgressInterval) return;
  progress_at_ = now;
  progress_shown_ = true;
  // Guards the unsigned subtraction, which would wrap before the start. The time is rounded to
  // tenths: 701 retraces give 100, shown as 10.0 s.
  const std::uint64_t recorded = last_begun_ > settings_.from ? last_begun_ - settings_.from : 0;
  std::fprintf(stderr, "\rruo: recording %s: %.1f s\x1b[K", settings_.file.c_str(),
               static_cast<double>(rounded_time(recorded, 10)) / 10.0);
  std::fflush(stderr);
}

void Recording::clear_progress() {
  if (!progress_shown_) return;
  progress_shown_ = false;
  std::fputs("\r\x1b[K", stderr);
  std::fflush(stderr);
}

}  // namespace ruo::record

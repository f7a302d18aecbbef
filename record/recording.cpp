#include "record/recording.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "frontend/frontend.hpp"
#include "frontend/png_file.hpp"
#include "record/module_loader.hpp"
#include "record/timing.hpp"

namespace ruo::record {

namespace {

constexpr auto kProgressInterval = std::chrono::milliseconds(100);

}  // namespace

Recording::Recording(const RecordSettings& settings, bool progress, OpenWriter open)
    : settings_(settings), progress_(progress) {
  const std::optional<Container> container = container_of(settings.file);
  if (!container) {
    fail("cannot record into a file of this kind (" +
         (settings.file.extension().empty() ? std::string("no extension")
                                            : settings.file.extension().string()) +
         "); the name must end in .mp4, .webm or .gif");
  }
  const PictureSize size = settings.size.value_or(default_size(*container));
  if (const std::string problem = size_problem(*container, size); !problem.empty()) fail(problem);
  // A directory named as FILE would only fail at the rename, after the whole run.
  std::error_code error;
  if (std::filesystem::is_directory(settings.file, error)) fail(std::strerror(EISDIR));

  frontend::FileBeside beside = frontend::create_beside(settings.file);
  temporary_ = beside.path;
  fd_ = beside.fd;
  try {
    if (open == nullptr) open = load_recorder();
    writer_ = open({*container, settings.quality, size, fd_});
  } catch (const std::exception& e) {
    discard();
    fail(e.what());
  }
}

Recording::~Recording() {
  clear_progress();
  discard();
}

void Recording::discard() {
  writer_.reset();
  if (fd_ >= 0) {
    close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    unlink(temporary_.c_str());
    temporary_.clear();
  }
}

void Recording::fail(const std::string& cause) {
  throw frontend::FrontendError(settings_.file.string() + ": " + cause);
}

std::uint64_t Recording::continued(std::uint64_t retrace) {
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
  if (before_start_ && at > settings_.from) add(*before_start_, 0);
  before_start_.reset();
  add(scanout, at - settings_.from);
}

void Recording::add(const platform::Scanout& scanout, std::uint64_t start) {
  if (!writer_) return;
  try {
    writer_->add(scanout.rgb, start);
  } catch (const WriteError& e) {
    fail(e.what());
  }
  last_start_ = start;
}

void Recording::finish() {
  if (!writer_) return;
  if (before_start_ && last_begun_ > settings_.from) add(*before_start_, 0);
  before_start_.reset();
  if (!last_start_) {
    discard();
    fail("nothing recorded: the run ended at retrace " + std::to_string(last_begun_) +
         ", before the recording's start at " + std::to_string(settings_.from));
  }
  const std::uint64_t recorded = last_begun_ > settings_.from ? last_begun_ - settings_.from : 0;
  const std::uint64_t end = std::max(recorded, *last_start_ + 1);
  clear_progress();
  std::string cause;
  try {
    writer_->finish(end);
  } catch (const WriteError& e) {
    cause = e.what();
  }
  writer_.reset();
  if (cause.empty() && fsync(fd_) != 0) cause = std::strerror(errno);
  if (close(fd_) != 0 && cause.empty()) cause = std::strerror(errno);
  fd_ = -1;
  if (cause.empty() && std::rename(temporary_.c_str(), settings_.file.c_str()) != 0) {
    cause = std::strerror(errno);
  }
  if (cause.empty()) {
    temporary_.clear();
    return;
  }
  discard();
  fail(cause);
}

void Recording::show_progress() {
  const auto now = std::chrono::steady_clock::now();
  if (progress_shown_ && now - progress_at_ < kProgressInterval) return;
  progress_at_ = now;
  progress_shown_ = true;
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

#include "host/request_trace.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ruo::host {

namespace {

// A trace of a whole run is a few hundred lines; one buffer of this size takes most runs whole.
constexpr std::size_t kTraceBufferSize = 1 << 16;

int current_error() {
  return errno != 0 ? errno : EIO;
}

}  // namespace

std::string trace_line(const TracedRequest& r) {
  char line[128];
  std::snprintf(line, sizeof line,
                R"({"ah":%u,"al":%u,"bx":%u,"cx":%u,"dx":%u,"ds":%u,"ax":%u,"dx_out":%u})",
                unsigned{r.ah}, unsigned{r.al}, unsigned{r.bx}, unsigned{r.cx}, unsigned{r.dx},
                unsigned{r.ds}, unsigned{r.ax}, unsigned{r.dx_out});
  return line;
}

// The file is opened without truncating it and emptied only when the first request arrives, so
// a run that ends before the unpacker starts (the data file missing, say) leaves an existing file
// as it was.
RequestTrace::RequestTrace(const std::string& path) : path_(path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) throw TraceError(path + ": " + std::strerror(errno));
  file_.reset(::fdopen(fd, "w"));
  if (!file_) {
    const int error = errno;
    ::close(fd);
    throw TraceError(path + ": " + std::strerror(error));
  }
  std::setvbuf(file_.get(), nullptr, _IOFBF, kTraceBufferSize);
}

RequestTrace::~RequestTrace() {
  try {
    close();
  } catch (const TraceError& error) {
    std::cerr << "ruo: " << error.what() << "\n";
  }
}

void RequestTrace::record(const TracedRequest& request) {
  if (!file_ || first_error_ != 0) return;
  if (!emptied_) {
    emptied_ = true;
    struct stat st {};
    const int fd = ::fileno(file_.get());
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && ::ftruncate(fd, 0) != 0) {
      first_error_ = current_error();
      return;
    }
  }
  const std::string line = trace_line(request) + "\n";
  if (std::fwrite(line.data(), 1, line.size(), file_.get()) != line.size())
    first_error_ = current_error();
}

void RequestTrace::close() {
  if (!file_) return;
  if (std::fflush(file_.get()) != 0 && first_error_ == 0) first_error_ = current_error();
  if (std::fclose(file_.release()) != 0 && first_error_ == 0) first_error_ = current_error();
  if (first_error_ != 0) throw TraceError(path_ + ": " + std::strerror(first_error_));
}

}  // namespace ruo::host

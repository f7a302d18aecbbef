#include "host/request_trace.hpp"

#include <cerrno>
#include <cstring>
#include <iostream>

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

RequestTrace::RequestTrace(const std::string& path) : path_(path) {
  file_.reset(std::fopen(path.c_str(), "w"));
  if (!file_) throw TraceError(path + ": " + std::strerror(errno));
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

// The request trace (--trace=FILE): one JSON object per line for every request that reaches the
// in-memory file service, in the order they arrive:
//
//   {"ah":63,"al":0,"bx":10,"cx":4096,"dx":2439,"ds":4256,"ax":4096,"dx_out":2439}
//
// ah, al, bx, cx, dx and ds (the high word of EAX) are what the request brought; ax and dx_out
// are AX and DX as the service handed them back. All are unsigned integers. The lines are
// written through a buffer and flushed when the trace is closed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>

namespace ruo::host {

struct TracedRequest {
  std::uint8_t ah = 0, al = 0;
  std::uint16_t bx = 0, cx = 0, dx = 0, ds = 0;
  std::uint16_t ax = 0, dx_out = 0;
  friend bool operator==(const TracedRequest&, const TracedRequest&) = default;
};

// The trace file could not be opened or written; what() is "<file>: <cause>".
class TraceError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One JSON line, without its line end.
std::string trace_line(const TracedRequest& request);

class RequestTrace {
 public:
  // Opens (or creates) the file; an existing one is emptied when the first request is recorded.
  // Throws TraceError.
  explicit RequestTrace(const std::string& path);
  // Closes the file; a write that failed on the way is reported on stderr.
  ~RequestTrace();
  RequestTrace(const RequestTrace&) = delete;
  RequestTrace& operator=(const RequestTrace&) = delete;

  void record(const TracedRequest& request);
  // Flushes and closes the file. Throws TraceError when a write failed. Idempotent.
  void close();

 private:
  struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
  };
  std::string path_;
  std::unique_ptr<std::FILE, FileCloser> file_;
  bool emptied_ = false;
  int first_error_ = 0;  // errno of the first failed write, 0 when all went well
};

}  // namespace ruo::host

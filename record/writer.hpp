// What the recorder module (ruo-record.so: the video writer on FFmpeg's libraries and the GIF
// writer on giflib) offers to ruo. The module is loaded only when a recording is asked for, so a
// run without one never loads FFmpeg's libraries.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>

#include "record/settings.hpp"

namespace ruo::record {

// A writer cannot do its job; what() is the cause, for "ruo: FILE: <cause>". Thrown in the
// module and caught in ruo, so its type is visible across the two.
class __attribute__((visibility("default"))) WriteError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct WriterSettings {
  Container container = Container::mp4;
  Quality quality = Quality::high;
  PictureSize size;
  int fd = -1;  // a new, empty file opened for reading and writing; the writer never closes it
};

// Pictures are handed over in the order they are shown, each as the 320 x 400 RGB scanout, with
// the retrace (counted from the recording's start) from which it is shown; stamps grow. Every
// member throws WriteError.
class PictureWriter {
 public:
  virtual ~PictureWriter() = default;
  virtual void add(std::span<const std::uint8_t> scanout_rgb, std::uint64_t start) = 0;
  // The recording ends at retrace `end`, after the last picture's start; everything is written
  // out to the file. Nothing may be added after.
  virtual void finish(std::uint64_t end) = 0;
};

// The module's one entry point, looked up by this name.
using OpenWriter = std::unique_ptr<PictureWriter> (*)(const WriterSettings& settings);
inline constexpr char kOpenWriterSymbol[] = "ruo_record_open_writer";

}  // namespace ruo::record

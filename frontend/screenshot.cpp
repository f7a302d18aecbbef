#include "frontend/screenshot.hpp"

#include <unistd.h>

#include <cstdio>

#include "frontend/frontend.hpp"
#ifdef RUO_HAVE_PNG
#include "frontend/png_file.hpp"
#endif

namespace ruo::frontend {

namespace {

// Numbers tried before giving up in a directory full of screenshots.
[[maybe_unused]] constexpr unsigned kLastNumber = 999'999;  // unused without libpng

}  // namespace

Screenshots::Screenshots(std::filesystem::path directory) : directory_(std::move(directory)) {}

std::string Screenshots::file_name(unsigned number) {
  char name[32];
  std::snprintf(name, sizeof name, "ruo-%04u.png", number);
  return name;
}

void Screenshots::picture_changes(std::uint64_t, const platform::Scanout& scanout) {
  if (!shown_) shown_ = std::make_unique<platform::Scanout>();
  *shown_ = scanout;
}

std::string Screenshots::take() {
  if (!shown_) return "no picture to save yet";
#ifndef RUO_HAVE_PNG
  return "this ruo was built without libpng: no screenshots";
#else
  try {
    for (; next_ <= kLastNumber; ++next_) {
      const std::string name = file_name(next_);
      if (write_new_png(directory_ / name, platform::Scanout::kWidth, platform::Scanout::kHeight,
                        shown_->rgb)) {
        ++next_;
        return "wrote " + name;
      }
    }
    return "no free screenshot name up to " + file_name(kLastNumber);
  } catch (const FrontendError& e) {
    return e.what();
  }
#endif
}

void tell_on_stderr(const std::string& line) {
  if (line.empty()) return;
  if (isatty(STDERR_FILENO) == 1) {
    // Saved cursor, the top row, plain colours, the line, the rest of the row cleared.
    std::fprintf(stderr,
                 "\x1b"
                 "7\x1b[H\x1b[0mruo: %s\x1b[K\x1b"
                 "8",
                 line.c_str());
  } else {
    std::fprintf(stderr, "ruo: %s\n", line.c_str());
  }
  std::fflush(stderr);
}

}  // namespace ruo::frontend

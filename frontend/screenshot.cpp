/*
 * Keeps a copy of the latest picture and, on request, enlarges it to 4:3 and writes it as a
 * numbered PNG. Each picture change overwrites the copy, so take() can run at any later time. Its
 * outcome, good or bad, is a line of text for the caller to show.
 */
#include "frontend/screenshot.hpp"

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
  // Four digits is a minimum: 12345 gives ruo-12345.png.
  std::snprintf(name, sizeof name, "ruo-%04u.png", number);
  return name;
}

std::vector<std::uint8_t> Screenshots::four_by_three(const platform::Scanout& scanout) {
  using platform::Scanout;
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kWidth) * kHeight * 3);
  std::uint8_t* out = rgb.data();
  for (int y = 0; y < kHeight; ++y) {
    const std::uint8_t* line =
        &scanout
             .rgb[static_cast<std::size_t>(y * Scanout::kHeight / kHeight) * Scanout::kWidth * 3];
    for (int x = 0; x < kWidth; ++x, out += 3) {
      const std::uint8_t* p = line + static_cast<std::size_t>(x * Scanout::kWidth / kWidth) * 3;
      out[0] = p[0];
      out[1] = p[1];
      out[2] = p[2];
    }
  }
  return rgb;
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
    const std::vector<std::uint8_t> rgb = four_by_three(*shown_);
    // next_ outlives the call, so taken numbers are not tried again; a write that throws leaves it
    // unchanged, and the next call retries that number.
    for (; next_ <= kLastNumber; ++next_) {
      const std::string name = file_name(next_);
      if (write_new_png(directory_ / name, kWidth, kHeight, rgb)) {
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
  std::fprintf(stderr, "ruo: %s\n", line.c_str());
  std::fflush(stderr);
}

}  // namespace ruo::frontend

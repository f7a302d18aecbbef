// What --record and its companions ask for: the kind of file, the quality, the picture size and
// the retrace the recording starts at.
#pragma once

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace ruo::record {

enum class Container { mp4, webm, gif };
enum class Quality { small, high, lossless };

struct PictureSize {
  int width = 0;
  int height = 0;
  friend bool operator==(const PictureSize&, const PictureSize&) = default;
};

struct RecordSettings {
  std::filesystem::path file;
  Quality quality = Quality::high;
  // Time 0 of the recording is the display of this retrace; 0 is the mode set, so each picture's
  // stamp is the number of the retrace that first shows it.
  std::uint64_t from = 0;
  std::optional<PictureSize> size;  // unset: the container's default
  bool replace = false;             // --force: an existing FILE may be replaced
};

// Larger pictures than this gain nothing and only cost memory and time.
inline constexpr int kLargestSide = 8192;

// The container FILE's extension names (.mp4, .webm, .gif, in any case); nothing for others.
inline std::optional<Container> container_of(const std::filesystem::path& file) {
  std::string extension = file.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (extension == ".mp4") return Container::mp4;
  if (extension == ".webm") return Container::webm;
  if (extension == ".gif") return Container::gif;
  return std::nullopt;
}

// The monitor's 4:3 at whole-number scales of the 320 x 400 scanout: 1600 x 1200 (5 x 3) for
// video; 640 x 480 for GIF (columns doubled, rows by nearest neighbour).
inline PictureSize default_size(Container container) {
  return container == Container::gif ? PictureSize{640, 480} : PictureSize{1600, 1200};
}

// Why `size` cannot be written in `container`, empty when it can.
inline std::string size_problem(Container container, PictureSize size) {
  const std::string given = std::to_string(size.width) + "x" + std::to_string(size.height);
  if (size.width < 1 || size.height < 1 || size.width > kLargestSide ||
      size.height > kLargestSide) {
    return "the picture size " + given + " is not between 1x1 and " + std::to_string(kLargestSide) +
           "x" + std::to_string(kLargestSide);
  }
  // 4:2:0 video keeps one colour sample for every 2 x 2 pixels, so both sides must be even; the
  // lossless recordings keep every sample but share the rule, so one size serves all qualities.
  if (container != Container::gif && (size.width % 2 != 0 || size.height % 2 != 0)) {
    return "the picture size " + given + " must have an even width and height for video";
  }
  return {};
}

// "WxH", each a whole number from 1; nothing when the text is not of that form.
inline std::optional<PictureSize> parse_size(const std::string& text) {
  const auto x = text.find_first_of("xX");
  if (x == std::string::npos) return std::nullopt;
  PictureSize size;
  const auto number = [](std::string_view part, int& out) {
    const char* end = part.data() + part.size();
    const auto [p, ec] = std::from_chars(part.data(), end, out);
    return ec == std::errc{} && p == end && !part.empty() && out >= 1;
  };
  const std::string_view all(text);
  if (!number(all.substr(0, x), size.width) || !number(all.substr(x + 1), size.height)) {
    return std::nullopt;
  }
  return size;
}

}  // namespace ruo::record

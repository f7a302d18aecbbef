/*
 * Draws packed frames onto one RGB sheet and writes it as a PNG, looking colours up in each
 * frame's own palette and widening them to 8 bits.
 */
#include "pack/preview.hpp"

#include "frontend/frontend.hpp"
#include "frontend/png_file.hpp"

namespace ruo::pack {

std::vector<std::uint8_t> contact_sheet(const std::vector<PackedFrame>& frames) {
  std::vector<std::uint8_t> rgb(static_cast<std::size_t>(kSheetWidth) * kSheetHeight * 3,
                                kSheetGrey);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    const PackedFrame& frame = frames[k];
    const int left = preview_left(static_cast<int>(k)), top = preview_top(static_cast<int>(k));
    for (int y = 0; y < kPreviewHeight; ++y) {
      const int row = preview_scan_line(y) / kRowLines;
      for (int x = 0; x < kPreviewWidth; ++x) {
        const std::uint8_t index =
            frame.pixels[static_cast<std::size_t>(row * kWidth + x * kWidth / kPreviewWidth)];
        std::uint8_t* out = &rgb[(static_cast<std::size_t>(top + y) * kSheetWidth + left + x) * 3];
        for (std::size_t c = 0; c < 3; ++c)
          out[c] = platform::widen(frame.palette[index * 3u + c]);
      }
    }
  }
  return rgb;
}

void write_contact_sheet(const std::filesystem::path& path, const std::vector<PackedFrame>& frames,
                         const std::filesystem::path& named) {
  try {
    frontend::write_png(path, kSheetWidth, kSheetHeight, contact_sheet(frames));
  } catch (const frontend::FrontendError& e) {
    throw PackError(named_as(e.what(), path.string(), named.string()));
  }
}

}  // namespace ruo::pack

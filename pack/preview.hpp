// The contact sheet of --preview: the ten frames as the demo shows them, each at 4:3 (the
// visible area, 80 columns by 57 1/7 rows, in 320 x 240 pixels), five to a row on grey.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "pack/frames.hpp"

namespace ruo::pack {

inline constexpr int kPreviewWidth = 320;
inline constexpr int kPreviewHeight = 240;
inline constexpr int kPreviewGap = 8;
inline constexpr int kPreviewColumns = 5;
inline constexpr int kSheetWidth = kPreviewColumns * (kPreviewWidth + kPreviewGap) + kPreviewGap;
inline constexpr int kSheetHeight = 2 * (kPreviewHeight + kPreviewGap) + kPreviewGap;
inline constexpr std::uint8_t kSheetGrey = 96;

// The scan line (0-399) that line y of a frame's picture shows: its middle's.
constexpr int preview_scan_line(int y) {
  return ((2 * y + 1) * kScreenLines) / (2 * kPreviewHeight);
}
// Where frame k's picture starts on the sheet.
constexpr int preview_left(int k) {
  return kPreviewGap + (k % kPreviewColumns) * (kPreviewWidth + kPreviewGap);
}
constexpr int preview_top(int k) {
  return kPreviewGap + (k / kPreviewColumns) * (kPreviewHeight + kPreviewGap);
}

// The sheet's RGB bytes, kSheetWidth x kSheetHeight.
std::vector<std::uint8_t> contact_sheet(const std::vector<PackedFrame>& frames);

// An error's text "WRITTEN: cause" as "NAMED: cause": the file being written under a temporary
// name is known to the user by its final one.
inline std::string named_as(std::string text, const std::string& written,
                            const std::string& named) {
  if (text.starts_with(written)) text = named + text.substr(written.size());
  return text;
}

// Writes the sheet to `path` (the file being written) for the preview the user `named`. Throws
// PackError "NAMED: cause" when the file cannot be written whole.
void write_contact_sheet(const std::filesystem::path& path, const std::vector<PackedFrame>& frames,
                         const std::filesystem::path& named);

}  // namespace ruo::pack

/*
 * Decodes header fields from raw bytes, keeps the members' extents sorted by start, and holds
 * reads to one extent at a time. The sorted table serves both uses: the overlap check compares
 * neighbours only, and the cursor finds a member by binary search. All extents must be added
 * before a cursor seeks, because the cursor remembers an index that an insertion could shift.
 */
#include "unzip/member_extents.hpp"

#include <algorithm>

#include "unpacker/memory_map.hpp"
#include "unpacker/zip_format.hpp"
#include "unzip/names.hpp"

namespace ruo::app {

namespace {

using namespace unpacker::zip;

// Least significant byte first: 0x34 0x12 gives 0x1234. The caller must have checked that both
// bytes lie inside `b`.
std::uint32_t le16(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | std::uint32_t{b[at + 1]} << 8;
}
std::uint32_t le32(std::span<const std::uint8_t> b, std::size_t at) {
  return le16(b, at) | le16(b, at + 2) << 16;
}

}  // namespace

std::vector<WalkedEntry> walked_entries(std::span<const std::uint8_t> directory,
                                        std::uint16_t count) {
  std::vector<WalkedEntry> entries;
  std::size_t at = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The fixed part must be present before its length fields are read; the second test covers the
    // variable part.
    if (at + kCentralEntryLength > directory.size()) break;
    const std::uint32_t name_length = le16(directory, at + kEntryNameLength);
    const std::size_t length = kCentralEntryLength + name_length +
                               le16(directory, at + kEntryExtraLength) +
                               le16(directory, at + kEntryCommentLength);
    if (at + length > directory.size()) break;
    // A name exactly as long as the buffer is already too long. A skipped entry still advances
    // `at`, so the next one is found.
    if (name_length < unpacker::map::kMemberNameSize) {
      const auto name = directory.subspan(at + kCentralEntryLength, name_length);
      entries.push_back({.name = std::string(name.begin(), name.end()),
                         .local_header = le32(directory, at + kEntryLocalHeaderOffset),
                         .compressed_size = le32(directory, at + kEntryCompressedSize)});
    }
    at += length;
  }
  return entries;
}

std::optional<std::uint32_t> local_header_length(std::span<const std::uint8_t> header) {
  if (header.size() < kLocalHeaderLength ||
      !std::equal(kLocalHeaderSignature.begin(), kLocalHeaderSignature.end(), header.begin())) {
    return std::nullopt;
  }
  return kLocalHeaderLength + le16(header, kLocalNameLength) + le16(header, kLocalExtraLength);
}

void MemberExtents::add(std::string_view name, std::uint64_t begin, std::uint64_t end) {
  const Extent extent{begin, end, name};
  const auto place =
      std::upper_bound(extents_.begin(), extents_.end(), extent,
                       [](const Extent& a, const Extent& b) { return a.begin < b.begin; });
  extents_.insert(place, extent);
}

std::optional<std::string> MemberExtents::overlap(std::uint64_t directory_begin,
                                                  std::uint64_t directory_end) const {
  for (std::size_t i = 0; i < extents_.size(); ++i) {
    const Extent& e = extents_[i];
    // Neighbours are enough: if an extent reached into any later one, it would also reach past the
    // start of the next, which begins no later. Ends are exclusive, so 0-50 followed by 50-90
    // passes.
    if (i + 1 < extents_.size() && extents_[i + 1].begin < e.end) {
      return "entries '" + printable(e.name) + "' and '" + printable(extents_[i + 1].name) +
             "' overlap";
    }
    if (e.begin < directory_end && directory_begin < e.end) {
      return "entry '" + printable(e.name) + "' overlaps the central directory";
    }
  }
  return std::nullopt;
}

void ExtentCursor::seek(std::uint64_t target) {
  // The seek to the data of the member whose local header was sought just before keeps it, even
  // where the data begins at the member's very end, which may be the next member's start.
  if (selected_ && awaiting_data_ && target > extents_[*selected_].begin &&
      target <= extents_[*selected_].end) {
    awaiting_data_ = false;
    return;
  }
  // The last extent starting at or before the target is the only candidate; a target at or past
  // its end falls in a gap and selects nothing.
  const auto after =
      std::upper_bound(extents_.begin(), extents_.end(), target,
                       [](std::uint64_t p, const MemberExtents::Extent& e) { return p < e.begin; });
  selected_.reset();
  if (after != extents_.begin() && target < std::prev(after)->end) {
    selected_ = static_cast<std::size_t>(std::prev(after) - extents_.begin());
  }
  awaiting_data_ = selected_ && extents_[*selected_].begin == target;
}

// With the selected end at 100, a read of 512 at 90 becomes 10. The minimum never exceeds `count`,
// so the cast loses nothing.
std::uint16_t ExtentCursor::clip(std::uint64_t position, std::uint16_t count) const {
  if (!selected_) return count;
  const std::uint64_t end = extents_[*selected_].end;
  if (position >= end) return 0;
  return static_cast<std::uint16_t>(std::min<std::uint64_t>(count, end - position));
}

}  // namespace ruo::app

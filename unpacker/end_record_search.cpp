#include "unpacker/end_record_search.hpp"

#include <optional>
#include <utility>

namespace ruo::unpacker {

namespace {

// The largest comment an end record can announce: its length field has 16 bits.
constexpr std::uint32_t kLongestComment = 0xFFFF;

bool signature_at(const Segment& segment, std::uint16_t pattern, std::uint16_t place) {
  for (std::uint16_t i = 0; i < 4; ++i) {
    if (segment.read8(static_cast<std::uint16_t>(place + i)) !=
        segment.read8(static_cast<std::uint16_t>(pattern + i))) {
      return false;
    }
  }
  return true;
}

// One block read of the search: its start in the archive and its length.
struct Block {
  std::uint32_t start;
  std::uint16_t length;
  friend bool operator==(const Block&, const Block&) = default;
};

void read_block(Module& module, const Block& block) {
  module.archive_seek(block.start);
  module.archive_read(map::kInflateWindow, block.length);
}

// The places of the block buffer that hold the signature, as far as the search needs them.
struct BlockMatches {
  std::optional<std::uint16_t> last;      // the last place
  std::optional<std::uint16_t> reaching;  // the last place whose record reaches the archive's end
};

BlockMatches scan_block(const Segment& segment, const Block& block, std::uint32_t archive_size) {
  BlockMatches matches;
  if (block.length < kSignatureSearchMargin + 3) return matches;
  const std::uint32_t highest = block.length - kSignatureSearchMargin - 3u;
  for (std::uint32_t k = highest + 1; k-- > 0;) {
    const auto place = static_cast<std::uint16_t>(map::kInflateWindow + k);
    if (!signature_at(segment, map::kSignaturePattern, place)) continue;
    if (!matches.last) matches.last = place;
    // A record that runs past the block either lies at the archive's end, where no whole record
    // fits, or was looked at whole in the block after this one.
    const bool whole = k + kEndRecordLength <= block.length;
    if (whole &&
        block.start + k + kEndRecordLength +
                segment.read16(static_cast<std::uint16_t>(place + zip::kEndCommentLength)) ==
            archive_size) {
      matches.reaching = place;
      break;
    }
  }
  return matches;
}

}  // namespace

std::uint16_t find_last_signature(const Segment& segment, std::uint16_t pattern,
                                  std::uint16_t block, std::uint16_t count) {
  std::uint16_t found = 0;
  for (std::uint32_t k = 0; k + 3 <= count; ++k) {
    const auto place = static_cast<std::uint16_t>(block + k);
    if (signature_at(segment, pattern, place)) found = place;
  }
  return found;
}

std::uint16_t find_end_record(Module& module) {
  Segment& segment = module.segment();
  DosRegisters size_request{
      .ax = DosRegisters::function(dos_function::kSeek, platform::dos_seek::kFromEnd),
      .bx = segment.read16(map::kArchiveHandle)};
  module.host_dos_call(size_request);
  const std::uint32_t size = std::uint32_t{size_request.dx} << 16 | size_request.ax;

  // Records that start below this offset cannot reach the archive's end.
  const std::uint32_t lowest_reaching =
      size > kEndRecordLength + kLongestComment ? size - kEndRecordLength - kLongestComment : 0;

  Block block{.start = 0, .length = kSearchBlockLength};
  if (size < kSearchBlockLength) block.length = static_cast<std::uint16_t>(size);
  block.start = size - block.length;

  std::optional<std::uint16_t> reaching;
  std::optional<std::pair<Block, std::uint16_t>> last_place;  // its block, its place
  for (;;) {
    read_block(module, block);
    const BlockMatches matches = scan_block(segment, block, size);
    if (!last_place && matches.last) last_place = std::pair{block, *matches.last};
    reaching = matches.reaching;
    if (reaching || block.start == 0) break;
    if (last_place && block.start <= lowest_reaching) break;
    if (block.start >= kSearchStep) {
      block.start -= kSearchStep;
    } else {
      block.length = static_cast<std::uint16_t>(block.length - (kSearchStep - block.start));
      block.start = 0;
    }
  }

  std::uint16_t result = 0;
  if (reaching) {
    result = *reaching;
  } else if (last_place) {
    if (last_place->first != block) read_block(module, last_place->first);
    result = last_place->second;
  }
  segment.write16(map::kSearchResult, result);
  return result;
}

}  // namespace ruo::unpacker

#include "unpacker/huffman_tables.hpp"

#include <algorithm>
#include <cstring>

#include "unpacker/code_table.hpp"

namespace ruo::unpacker {

namespace {

constexpr std::uint16_t kFixedLitlenCount = 288;
constexpr std::uint16_t kFixedDistCount = 32;
constexpr std::uint16_t kLitlenBase = 257;  // HLIT + 257 symbols
constexpr std::uint16_t kCodeLengthSymbols = 19;
constexpr std::uint16_t kCodeLengthBase = 4;  // HCLEN + 4 lengths follow
constexpr unsigned kListCapacity = 320;       // 288 literal/length + 32 distance lengths
static_assert(map::kLitlenLengths + kListCapacity == map::kDistLengths,
              "the whole list of a dynamic header fits the literal/length lengths buffer");

// Code-length symbols 16, 17 and 18: extra bits and the smallest run.
constexpr unsigned kRepeatPrevious = 16;
constexpr unsigned kRepeatZero = 17;
constexpr unsigned kRepeatZeroLong = 18;

// Bad data, unless the bits it was read from were not in the input at all.
InflateStatus fault(const BitReader& bits) {
  return bits.consumed_past_end() ? InflateStatus::out_of_input : InflateStatus::bad_data;
}

}  // namespace

void build_fixed_tables(Segment& segment) {
  segment.write16(map::kLitlenCount, kFixedLitlenCount);
  segment.write16(map::kDistCount, kFixedDistCount);
  std::uint8_t* const lengths = segment.bytes().data() + map::kLitlenLengths;
  std::fill(lengths + 0, lengths + 144, 8);
  std::fill(lengths + 144, lengths + 256, 9);
  std::fill(lengths + 256, lengths + 280, 7);
  std::fill(lengths + 280, lengths + 288, 8);
  std::fill_n(segment.bytes().data() + map::kDistLengths, kFixedDistCount, 5);
  build_code_table(segment, kFixedLitlenCount, map::kLitlenLengths, kLitlenTable);
  build_code_table(segment, kFixedDistCount, map::kDistLengths, kDistTable);
}

void FixedTables::set_up(Segment& segment) {
  std::uint8_t* const bytes = segment.bytes().data();
  if (!kept_) {
    build_fixed_tables(segment);
    if (segment.read16(map::kBuilderCount) != 0) code_table_broken("fixed distances took nodes");
  }
  std::uint8_t* image = image_.data();
  for (const fixed_build::Area& a : fixed_build::kWritten) {
    if (kept_) {
      std::memcpy(bytes + a.offset, image, a.size);
    } else {
      std::memcpy(image, bytes + a.offset, a.size);
    }
    image += a.size;
  }
  kept_ = true;
}

InflateStatus read_dynamic_header(Segment& segment, BitReader& bits) {
  std::uint8_t* const bytes = segment.bytes().data();
  const auto litlen_count = static_cast<std::uint16_t>(bits.bits_read(5) + kLitlenBase);
  const auto dist_count = static_cast<std::uint16_t>(bits.bits_read(5) + 1);
  segment.write16(map::kLitlenCount, litlen_count);
  segment.write16(map::kDistCount, dist_count);

  std::uint8_t* const code_lengths = bytes + map::kCodeLengthLengths;
  std::fill_n(code_lengths, kCodeLengthSymbols, 0);
  const unsigned listed = bits.bits_read(4) + kCodeLengthBase;
  for (unsigned i = 0; i < listed; ++i) {
    code_lengths[bytes[map::kCodeLengthOrder + i]] = static_cast<std::uint8_t>(bits.bits_read(3));
  }
  if (!usable(build_code_table(segment, kCodeLengthSymbols, map::kCodeLengthLengths,
                               kCodeLengthTable))) {
    return fault(bits);
  }

  // The literal/length and the distance lengths, read as one list.
  std::uint8_t* const list = bytes + map::kLitlenLengths;
  const unsigned total = litlen_count + dist_count;
  const std::uint8_t* const direct = bytes + map::kCodeLengthDirect;
  unsigned filled = 0;
  while (filled < total) {
    const auto entry =
        static_cast<std::int16_t>(direct[2 * bits.peek8()] | direct[2 * bits.peek8() + 1] << 8);
    if (entry < 0) {  // no code begins with these bits
      return bits.sees_past_end() ? InflateStatus::out_of_input : InflateStatus::bad_data;
    }
    const auto symbol = static_cast<unsigned>(entry);
    bits.bits_drop(code_lengths[symbol]);
    if (symbol < kRepeatPrevious) {
      list[filled++] = static_cast<std::uint8_t>(symbol);
      continue;
    }
    unsigned run = 0;
    std::uint8_t value = 0;
    if (symbol == kRepeatPrevious) {
      run = bits.bits_read(2) + 3;
      // At the very start of the list the repeated value is 0.
      value = filled == 0 ? 0 : list[filled - 1];
    } else if (symbol == kRepeatZero) {
      run = bits.bits_read(3) + 3;
    } else if (symbol == kRepeatZeroLong) {
      run = bits.bits_read(7) + 11;
    }
    if (run > total - filled) return fault(bits);
    std::fill_n(list + filled, run, value);
    filled += run;
  }
  if (bits.consumed_past_end()) return InflateStatus::out_of_input;

  std::memcpy(bytes + map::kDistLengths, list + litlen_count, dist_count);
  if (!usable(build_code_table(segment, litlen_count, map::kLitlenLengths, kLitlenTable)) ||
      !usable(build_code_table(segment, dist_count, map::kDistLengths, kDistTable))) {
    return InflateStatus::bad_data;
  }
  return InflateStatus::ok;
}

}  // namespace ruo::unpacker

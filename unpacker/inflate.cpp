#include "unpacker/inflate.hpp"

#include <algorithm>
#include <cstring>

#include "unpacker/byte_order.hpp"
#include "unpacker/code_table.hpp"
#include "unpacker/huffman_tables.hpp"
#include "unpacker/segment_words.hpp"

namespace ruo::unpacker {

namespace {

constexpr std::uint8_t kStoredType = 0;
constexpr std::uint8_t kFixedType = 1;

// The fast path's bit buffer: refilled to 56 to 63 bits with one 8-byte load while 8 more input
// bytes are valid. One literal/length code with its extra bits and one distance code with its
// extra bits take at most (15 + 5) + (15 + 13) = 48 bits, so one refill serves a symbol and its
// match, and at least one bit stays in the buffer: when the fast path stops, the next bit lies in
// a byte before the last one loaded, so the exact bit reader's current and following bytes are
// both valid bytes of the buffer.
constexpr unsigned kRefillBits = 56;
constexpr unsigned kLoadBytes = 8;
constexpr unsigned kSymbolBits = (kMaxCodeLength + 5) + (kMaxCodeLength + 13);
static_assert(kSymbolBits == 48 && kSymbolBits + 1 <= kRefillBits - 7);

// The literal code length that most literals of the block have, when one length covers at least
// kCommonShare of them as the code estimates it (a code of L bits stands for a share of 2^-L);
// 0 when none does. Data that has been compressed before codes nearly all literals in 8 bits.
unsigned common_literal_length(const std::uint8_t* lengths) {
  constexpr std::uint32_t kWhole = 1u << kMaxCodeLength;
  constexpr std::uint32_t kCommonShare = kWhole / 8 * 7;
  for (unsigned length = 1; length <= kDirectBits; ++length) {
    // One pass a length, which the compiler turns into a few vector compares.
    std::uint32_t codes = 0;
    for (unsigned s = 0; s < kEndOfBlock; ++s)
      codes += lengths[s] == length ? 1u : 0u;
    if (codes << (kMaxCodeLength - length) >= kCommonShare) return length;
  }
  return 0;
}

}  // namespace

Inflater::Inflater(Module& module)
    : module_(module),
      segment_(module.segment()),
      input_(module),
      bits_(input_, module.segment().bytes().data() + map::kBitMasks),
      window_(module) {}

InflateStatus Inflater::run() {
  module_.print_message(map::kOutputName);
  segment_.write8(map::kFinalBlock, 0);
  input_.refill();
  window_.set_position(0);
  bits_.prime();

  InflateStatus status = InflateStatus::ok;
  while (status == InflateStatus::ok && segment_.read8(map::kFinalBlock) == 0) {
    segment_.write8(map::kFinalBlock, static_cast<std::uint8_t>(bits_.take_one()));
    const unsigned type = bits_.read(2);
    if (bits_.consumed_past_end()) {
      status = InflateStatus::out_of_input;
    } else if (type == kStoredType) {
      status = stored_block();
      if (status == InflateStatus::ok) bits_.prime();
    } else if (type == kFixedType) {
      fixed_.set_up(segment_);
      common_length_ = 0;  // the fixed code gives 144 literals 8 bits and 112 literals 9
      status = huffman_block();
    } else {  // 2, and 3 decoded like 2
      status = read_dynamic_header(segment_, bits_);
      if (status == InflateStatus::ok) {
        common_length_ = common_literal_length(segment_.bytes().data() + map::kLitlenLengths);
        status = huffman_block();
      }
    }
  }
  window_.final_flush();
  return status;
}

InflateStatus Inflater::stored_block() {
  // LEN: the two bytes after the byte boundary, which the buffer then holds.
  if (bits_.count() != 8) bits_.drop(bits_.count());
  std::uint32_t left = bits_.buffer();
  if (input_.overrun() > 0) return InflateStatus::out_of_input;
  // NLEN, not compared with LEN.
  input_.take();
  input_.take();
  if (input_.overrun() > 0) return InflateStatus::out_of_input;

  // The bytes, in pieces as large as the input buffer and the window allow. After each piece,
  // as after each byte: a full window is flushed, a used-up input buffer refilled.
  while (left > 0) {
    if (!input_.more()) return InflateStatus::out_of_input;
    const std::uint32_t n = std::min({left, std::uint32_t{input_.valid()} - input_.position(),
                                      InflateWindow::kSize - window_.position()});
    std::memcpy(window_.bytes() + window_.position(), input_.bytes() + input_.position(), n);
    input_.advance(static_cast<std::uint16_t>(n));
    window_.set_position(window_.position() + n);
    left -= n;
    window_.flush_if_full();
    if (input_.position() == InflateInput::kChunk) input_.refill();
  }
  return InflateStatus::ok;
}

InflateStatus Inflater::huffman_block() {
  for (;;) {
    if (input_.position() >= 2 && input_.position() + kLoadBytes - 2 <= input_.valid()) {
      const InflateResult<Block> fast = fast_symbols();
      if (!fast.ok()) return fast.status();
      if (fast.value() == Block::ended) return InflateStatus::ok;
    }
    const InflateResult<Block> slow = slow_symbol();
    if (!slow.ok()) return slow.status();
    if (slow.value() == Block::ended) return InflateStatus::ok;
  }
}

InflateResult<Inflater::Block> Inflater::fast_symbols() {
  std::uint8_t* const segment = segment_.bytes().data();
  const std::uint8_t* const in = input_.bytes();
  const std::uint32_t valid = input_.valid();
  const ConstSegmentWords<std::int16_t> litlen_direct(segment + map::kLitlenDirect);
  const std::uint8_t* const litlen_lengths = segment + map::kLitlenLengths;
  const ConstSegmentWords<std::int16_t> dist_direct(segment + map::kDistDirect);
  const std::uint8_t* const dist_lengths = segment + map::kDistLengths;
  std::uint8_t* const window = window_.bytes();

  // The bit buffer holds `count` bits, the next one lowest; `next` is the first input byte not
  // loaded into it, so the stream's next bit is bit 8 * next - count of the input buffer. The
  // bits above `count` are the stream's following bits or zeros.
  const std::uint32_t start = bits_.position();
  std::uint32_t next = start >> 3;
  if (next + kLoadBytes > valid) return Block::continues;
  std::uint64_t buffer = load_le64(in + next) >> (start & 7);
  unsigned count = kRefillBits - (start & 7);
  next += kRefillBits / 8;

  const unsigned common = common_length_;
  std::uint32_t w = window_.position();
  std::uint64_t flushed = window_.flushed();
  std::uint32_t last_fill = window_.last_fill_size();
  const auto consume = [&](unsigned n) {
    buffer >>= n;
    count -= n;
  };
  const auto flush = [&] {
    window_.set_position(w);
    window_.window_flush();
    w = 0;
    flushed = window_.flushed();
    last_fill = window_.last_fill_size();
  };

  // The loop ends at the block's end, at bad data, or near the input buffer's end.
  bool ended = false, bad = false;
  for (;;) {
    unsigned symbol;
    std::int16_t entry = litlen_direct[buffer & 0xFF];
    if (entry >= 0) {
      symbol = static_cast<unsigned>(entry);
      consume(litlen_lengths[symbol]);
    } else {
      const TreeWalk walk = tree_walk(segment, kLitlenTable, entry, (buffer >> 8) & 0x7F);
      if (walk.symbol == kNoCode) {
        bad = true;
        break;
      }
      symbol = static_cast<unsigned>(walk.symbol);
      consume(kDirectBits + walk.steps);
    }

    if (symbol < kEndOfBlock) {
      window[w++] = static_cast<std::uint8_t>(symbol);
      if (w >= InflateWindow::kSize) flush();
      // A run of literals of the block's common length. The shift uses that length, not the one
      // just read, so that while the comparison holds (as the processor predicts it will) the
      // next lookup need not wait for the length's load. It keeps the next lookup's 8 bits at
      // hand, which also leaves the bit the fast path's stop needs.
      if (common != 0) {
        while (count >= common + kDirectBits) {
          entry = litlen_direct[buffer & 0xFF];
          if (static_cast<std::uint16_t>(entry) >= kEndOfBlock || litlen_lengths[entry] != common) {
            break;
          }
          buffer >>= common;
          count -= common;
          window[w++] = static_cast<std::uint8_t>(entry);
          if (w >= InflateWindow::kSize) flush();
        }
      }
    } else if (symbol == kEndOfBlock) {
      ended = true;
    } else {
      const InflateResult<CodedValue> length_code = match_length(symbol);
      if (!length_code.ok()) {
        bad = true;
        break;
      }
      const unsigned length_extra = length_code.value().extra;
      const std::uint32_t length = length_code.value().base +
                                   static_cast<std::uint32_t>(buffer & ((1u << length_extra) - 1));
      consume(length_extra);

      entry = dist_direct[buffer & 0xFF];
      unsigned code;
      if (entry >= 0) {
        code = static_cast<unsigned>(entry);
        consume(dist_lengths[code]);
      } else {
        const TreeWalk walk = tree_walk(segment, kDistTable, entry, (buffer >> 8) & 0x7F);
        if (walk.symbol == kNoCode) {
          bad = true;
          break;
        }
        code = static_cast<unsigned>(walk.symbol);
        consume(kDirectBits + walk.steps);
      }
      const InflateResult<CodedValue> distance_code = match_distance(code);
      if (!distance_code.ok()) {
        bad = true;
        break;
      }
      const unsigned distance_extra = distance_code.value().extra;
      const std::uint32_t distance =
          distance_code.value().base +
          static_cast<std::uint32_t>(buffer & ((1u << distance_extra) - 1));
      consume(distance_extra);
      if (distance > w && distance > flushed + w) {
        bad = true;
        break;
      }
      w = copy_match(window, w, length, distance, last_fill);
      if (w >= InflateWindow::kSize) flush();
    }
    if (ended || next + kLoadBytes > valid) break;
    buffer |= load_le64(in + next) << count;
    next += (63 - count) >> 3;
    count |= kRefillBits;
  }
  window_.set_position(w);
  // Every bit it looked at was in the input: the stream itself is bad.
  if (bad) return InflateStatus::bad_data;
  bits_.set_position(8 * next - count);
  return ended ? Block::ended : Block::continues;
}

InflateResult<Inflater::Block> Inflater::slow_symbol() {
  const InflateResult<unsigned> symbol = decode_symbol(kLitlenTable, map::kLitlenLengths);
  if (!symbol.ok()) return symbol.status();
  if (symbol.value() <= kEndOfBlock) {
    if (bits_.consumed_past_end()) return InflateStatus::out_of_input;
    if (symbol.value() == kEndOfBlock) return Block::ended;
    window_.put(static_cast<std::uint8_t>(symbol.value()));
    return Block::continues;
  }
  const InflateResult<CodedValue> length_code = match_length(symbol.value());
  if (!length_code.ok()) return bits_.fault();
  const unsigned length = read_value(length_code.value());
  if (bits_.consumed_past_end()) return InflateStatus::out_of_input;

  const InflateResult<unsigned> code = decode_symbol(kDistTable, map::kDistLengths);
  if (!code.ok()) return code.status();
  const InflateResult<CodedValue> distance_code = match_distance(code.value());
  if (!distance_code.ok()) return bits_.fault();
  const unsigned distance = read_value(distance_code.value());
  if (bits_.consumed_past_end()) return InflateStatus::out_of_input;
  if (!window_.copy(length, distance)) return InflateStatus::bad_data;
  return Block::continues;
}

InflateResult<unsigned> Inflater::decode_symbol(const CodeTable& table, map::Offset lengths) {
  const std::uint8_t* const segment = segment_.bytes().data();
  const std::int16_t entry = ConstSegmentWords<std::int16_t>(segment + table.direct)[bits_.peek8()];
  if (entry >= 0) {
    bits_.drop(segment[lengths + entry]);
    return static_cast<unsigned>(entry);
  }
  if (entry != kNoCode) {
    bits_.drop(kDirectBits);
    const TreeWalk walk = tree_walk(segment, table, entry, bits_.peek8());
    if (walk.symbol != kNoCode) {
      bits_.drop(walk.steps);
      return static_cast<unsigned>(walk.symbol);
    }
  }
  // No code holds these bits; if some of them lie past the input's end, the input ran out.
  return bits_.sees_past_end() ? InflateStatus::out_of_input : InflateStatus::bad_data;
}

unsigned Inflater::read_value(CodedValue coded) {
  return coded.base + (coded.extra == 0 ? 0 : bits_.read(coded.extra));
}

void inflate_member(Module& module) {
  inflate_member_status(module);
}

InflateStatus inflate_member_status(Module& module) {
  return Inflater(module).run();
}

}  // namespace ruo::unpacker

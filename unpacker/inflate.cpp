#include "unpacker/inflate.hpp"

#include <algorithm>
#include <cstring>

#include "unpacker/byte_order.hpp"
#include "unpacker/code_table.hpp"
#include "unpacker/huffman_tables.hpp"

namespace ruo::unpacker {

namespace {

// Literal/length symbols (RFC 1951 3.2.5) and the values decode_litlen gives them.
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kFirstLength = 257;      // length 3
constexpr unsigned kLastPlainLength = 264;  // length 10, the last without extra bits
constexpr unsigned kLength258 = 285;
constexpr unsigned kLength258Value = 512;  // 258 + kMatchBias
constexpr unsigned kMatchBias = 254;       // value - 254 = length
constexpr unsigned kLitlenSymbols = 286;   // 286 and 287 have a fixed code but no meaning
// Distance symbols (RFC 1951 3.2.5): 0 to 3 without extra bits; 30 and 31 have no meaning.
constexpr unsigned kPlainDistances = 4;
constexpr unsigned kDistSymbols = 30;

// Symbols 265 to 284: (s - 257) / 4 - 1 extra bits (1 to 5) on top of a base that doubles every
// four symbols; the value is 257 + (4 + (s - 257) mod 4) * 2^extra + the extra bits.
constexpr unsigned length_extra_bits(unsigned s) {
  return (s - kFirstLength) / 4 - 1;
}
constexpr unsigned length_value_base(unsigned s) {
  return kFirstLength + ((4 + (s - kFirstLength) % 4) << length_extra_bits(s));
}
static_assert(length_value_base(265) - kMatchBias == 11 && length_extra_bits(265) == 1);
static_assert(length_value_base(284) - kMatchBias == 227 && length_extra_bits(284) == 5);

// Symbols 4 to 29: d / 2 - 1 extra bits (1 to 13); distance - 1 = (2 + d mod 2) * 2^extra + extra.
constexpr unsigned distance_extra_bits(unsigned d) {
  return d / 2 - 1;
}
constexpr unsigned distance_base(unsigned d) {
  return (2 + d % 2) << distance_extra_bits(d);
}
static_assert(distance_base(4) == 4 && distance_extra_bits(4) == 1);
static_assert(distance_base(29) + (1u << 13) - 1 == kMaxDistance - 1 &&
              distance_extra_bits(29) == 13);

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

std::int16_t entry_at(const std::uint8_t* direct, unsigned index) {
  return static_cast<std::int16_t>(load_le16(direct + 2 * index));
}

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
  bits_.bits_prime();

  InflateStatus status = InflateStatus::ok;
  while (status == InflateStatus::ok && segment_.read8(map::kFinalBlock) == 0) {
    segment_.write8(map::kFinalBlock, static_cast<std::uint8_t>(bits_.bits_take_one()));
    const unsigned type = bits_.bits_read(2);
    if (bits_.consumed_past_end()) {
      status = InflateStatus::out_of_input;
    } else if (type == kStoredType) {
      status = stored_block();
      if (status == InflateStatus::ok) bits_.bits_prime();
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
  if (bits_.count() != 8) bits_.bits_drop(bits_.count());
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
      const FastExit exit = fast_symbols();
      if (exit == FastExit::end_of_block) return InflateStatus::ok;
      if (exit == FastExit::fault) return fault_;
    }
    bool end_of_block = false;
    const InflateStatus status = slow_symbol(end_of_block);
    if (status != InflateStatus::ok || end_of_block) return status;
  }
}

Inflater::FastExit Inflater::fast_symbols() {
  std::uint8_t* const segment = segment_.bytes().data();
  const std::uint8_t* const in = input_.bytes();
  const std::uint32_t valid = input_.valid();
  const std::uint8_t* const litlen_direct = segment + map::kLitlenDirect;
  const std::uint8_t* const litlen_lengths = segment + map::kLitlenLengths;
  const std::uint8_t* const dist_direct = segment + map::kDistDirect;
  const std::uint8_t* const dist_lengths = segment + map::kDistLengths;
  std::uint8_t* const window = window_.bytes();

  // The bit buffer holds `count` bits, the next one lowest; `next` is the first input byte not
  // loaded into it, so the stream's next bit is bit 8 * next - count of the input buffer. The
  // bits above `count` are the stream's following bits or zeros.
  const std::uint32_t start = bits_.position();
  std::uint32_t next = start >> 3;
  if (next + kLoadBytes > valid) return FastExit::margin;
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

  FastExit exit = FastExit::margin;
  for (;;) {
    unsigned symbol;
    std::int16_t entry = entry_at(litlen_direct, buffer & 0xFF);
    if (entry >= 0) {
      symbol = static_cast<unsigned>(entry);
      consume(litlen_lengths[symbol]);
    } else {
      const TreeWalk walk = tree_walk(segment, kLitlenTable, entry, (buffer >> 8) & 0x7F);
      if (walk.symbol == kNoCode) {
        exit = FastExit::fault;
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
          entry = entry_at(litlen_direct, buffer & 0xFF);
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
      exit = FastExit::end_of_block;
    } else {
      std::uint32_t length;
      if (symbol <= kLastPlainLength) {
        length = symbol - kMatchBias;
      } else if (symbol == kLength258) {
        length = kLength258Value - kMatchBias;
      } else if (symbol < kLength258) {
        const unsigned extra = length_extra_bits(symbol);
        length = length_value_base(symbol) - kMatchBias +
                 static_cast<std::uint32_t>(buffer & ((1u << extra) - 1));
        consume(extra);
      } else {
        exit = FastExit::fault;
        break;
      }

      entry = entry_at(dist_direct, buffer & 0xFF);
      unsigned code;
      if (entry >= 0) {
        code = static_cast<unsigned>(entry);
        consume(dist_lengths[code]);
      } else {
        const TreeWalk walk = tree_walk(segment, kDistTable, entry, (buffer >> 8) & 0x7F);
        if (walk.symbol == kNoCode) {
          exit = FastExit::fault;
          break;
        }
        code = static_cast<unsigned>(walk.symbol);
        consume(kDirectBits + walk.steps);
      }
      std::uint32_t distance = code + 1;
      if (code >= kPlainDistances) {
        if (code >= kDistSymbols) {
          exit = FastExit::fault;
          break;
        }
        const unsigned extra = distance_extra_bits(code);
        distance =
            distance_base(code) + static_cast<std::uint32_t>(buffer & ((1u << extra) - 1)) + 1;
        consume(extra);
      }
      if (distance > w && distance > flushed + w) {
        exit = FastExit::fault;
        break;
      }
      w = copy_match(window, w, length, distance, last_fill);
      if (w >= InflateWindow::kSize) flush();
    }
    if (exit != FastExit::margin || next + kLoadBytes > valid) break;
    buffer |= load_le64(in + next) << count;
    next += (63 - count) >> 3;
    count |= kRefillBits;
  }
  window_.set_position(w);
  if (exit == FastExit::fault) {
    // Every bit it looked at was in the input: the stream itself is bad.
    fault_ = InflateStatus::bad_data;
    return exit;
  }
  bits_.set_position(8 * next - count);
  return exit;
}

InflateStatus Inflater::slow_symbol(bool& end_of_block) {
  const unsigned value = decode_litlen();
  if (value == kFault) return fault_;
  if (bits_.consumed_past_end()) return InflateStatus::out_of_input;
  if (value < kEndOfBlock) {
    window_.put(static_cast<std::uint8_t>(value));
    return InflateStatus::ok;
  }
  if (value == kEndOfBlock) {
    end_of_block = true;
    return InflateStatus::ok;
  }
  const unsigned distance_minus_1 = decode_distance();
  if (distance_minus_1 == kFault) return fault_;
  if (bits_.consumed_past_end()) return InflateStatus::out_of_input;
  if (!window_.copy(value - kMatchBias, distance_minus_1 + 1)) return InflateStatus::bad_data;
  return InflateStatus::ok;
}

unsigned Inflater::fail(InflateStatus status) {
  fault_ = bits_.consumed_past_end() ? InflateStatus::out_of_input : status;
  return kFault;
}

int Inflater::decode_symbol(const CodeTable& table, map::Offset lengths) {
  const std::uint8_t* const segment = segment_.bytes().data();
  const std::int16_t entry = entry_at(segment + table.direct, bits_.peek8());
  if (entry >= 0) {
    bits_.bits_drop(segment[lengths + entry]);
    return entry;
  }
  if (entry != kNoCode) {
    bits_.bits_drop(kDirectBits);
    const TreeWalk walk = tree_walk(segment, table, entry, bits_.peek8());
    if (walk.symbol != kNoCode) {
      bits_.bits_drop(walk.steps);
      return walk.symbol;
    }
  }
  // No code holds these bits; if some of them lie past the input's end, the input ran out.
  fault_ = bits_.sees_past_end() ? InflateStatus::out_of_input : InflateStatus::bad_data;
  return -1;
}

unsigned Inflater::decode_litlen() {
  const int symbol = decode_symbol(kLitlenTable, map::kLitlenLengths);
  if (symbol < 0) return kFault;
  const auto s = static_cast<unsigned>(symbol);
  if (s <= kLastPlainLength) return s;
  if (s == kLength258) return kLength258Value;
  if (s >= kLitlenSymbols) return fail(InflateStatus::bad_data);
  return length_value_base(s) + bits_.bits_read(length_extra_bits(s));
}

unsigned Inflater::decode_distance() {
  const int symbol = decode_symbol(kDistTable, map::kDistLengths);
  if (symbol < 0) return kFault;
  const auto d = static_cast<unsigned>(symbol);
  if (d < kPlainDistances) return d;
  if (d >= kDistSymbols) return fail(InflateStatus::bad_data);
  return distance_base(d) + bits_.bits_read(distance_extra_bits(d));
}

void inflate_member(Module& module) {
  inflate_member_status(module);
}

InflateStatus inflate_member_status(Module& module) {
  return Inflater(module).run();
}

}  // namespace ruo::unpacker

#include "unpacker/inflate.hpp"

#include <algorithm>
#include <cstring>

#include "unpacker/byte_order.hpp"
#include "unpacker/code_table.hpp"
#include "unpacker/huffman_tables.hpp"
#include "unpacker/segment_words.hpp"

namespace ruo::unpacker {

namespace {

// For the fast path's helpers, whose inlining its speed depends on.
#define RUO_INLINE __attribute__((always_inline))

constexpr std::uint8_t kStoredType = 0;
constexpr std::uint8_t kFixedType = 1;

// The fast path's bit buffer: refilled to 56 to 63 bits with one 8-byte load while 8 more input
// bytes are valid; a refill moves the load position by the whole bytes it took in, 0 to 7.
constexpr unsigned kRefillBits = 56;
constexpr unsigned kSlowStart = 64;  // symbols of a block decoded before its fast tables exist
constexpr unsigned kLoadBytes = 8;
constexpr unsigned kBufferBits = 8 * kLoadBytes - 1;  // the most a refilled buffer holds
constexpr unsigned kRefillStep = kRefillBits / 8;     // the most bytes a refill moves on
static_assert(kRefillBits % 8 == 0 && kBufferBits - kRefillBits < 8);

// The fixed code's fast tables: the same for every member on every thread, built once.
const FastTables& fixed_fast_tables(const BlockCodes& codes) {
  static const FastTables tables = [&codes] {
    FastTables t;
    t.build(codes);
    return t;
  }();
  return tables;
}

// The pieces a match is copied in where it may: 8 bytes, and 16 where the source is that far
// behind.
constexpr std::uint32_t kWordCopy = 8;
constexpr std::uint32_t kWideCopy = 16;
constexpr std::uint32_t kLitlenMask = (1u << fast::kLitlenMainBits) - 1;

// What one turn of the fast loop (below) may take and write, from the format:
// - bits between two refills (each turn starts refilled): three literal entries of the main
//   table (11 bits at most each, the main table's bits), or one literal of a sub-table (15 bits)
//   behind up to three of them, or a match: a literal/length code with its extra bits and a
//   distance code with its extra bits, at most (15 + 5) + (15 + 13) = 48 bits. A checked turn
//   refills after its literals and takes the match whole. An unchecked turn goes on from up to
//   three literal entries to the match's length and the look-up of its distance's main bits
//   (bits of the last load, below), then refills for the distance. At least one bit stays for the
//   hand-over: when the fast path stops, the next bit lies in a byte before the last one loaded, so
//   the exact bit reader's current and following bytes are both valid bytes of the buffer.
constexpr unsigned kLengthBits = kMaxCodeLength + 5;
constexpr unsigned kDistanceBits = kMaxCodeLength + 13;
constexpr unsigned kMatchBits = kLengthBits + kDistanceBits;
static_assert(kMatchBits == 48 && kMatchBits + 1 <= kRefillBits);
static_assert(3 * fast::kLitlenMainBits + kMaxCodeLength + 1 <= kRefillBits &&
              3 * fast::kLitlenMainBits + kLengthBits <= kRefillBits &&
              3 * fast::kLitlenMainBits + kLengthBits + fast::kDistMainBits <= 8 * kLoadBytes &&
              kDistanceBits + 1 <= kRefillBits);
// - the next turn's entry is looked up before the refill that ends a turn, so that the look-up
//   does not wait for it. Its bits are in the buffer then, though not all of them may be counted
//   in it: a refill's load fills all 64 bits of the buffer with the stream's bits, so 64 less the
//   bits taken since are there, and a turn takes at most a match's 48 (checked; unchecked,
//   behind its refill for the distance, the distance's 28), three literal entries, or a
//   sub-table's literal behind three. (A run of a common length may take more: the look-up
//   after it waits for the refill.)
static_assert(8 * kLoadBytes - std::max(kMatchBits, 3 * fast::kLitlenMainBits + kMaxCodeLength) >=
              fast::kLitlenMainBits);
// - refills: checked, one after the literals and one after the match; unchecked, one between a
//   match's length and distance and one after the match: at most two, the second
//   loading from at most kRefillStep bytes further on: the input a turn reads lies within
//   kTurnInput bytes of the load position it starts at.
constexpr unsigned kTurnRefills = 2;
constexpr std::uint32_t kTurnInput = (kTurnRefills - 1) * kRefillStep + kLoadBytes;
static_assert(kTurnInput == 15);
// - output: the literals (each entry stores two bytes; a run of a common length takes at least
//   6 bits a byte out of the buffer), then a match of up to 258 bytes copied in pieces of up to
//   16 that may write 15 bytes past its end.
constexpr std::uint32_t kTurnLiterals =
    std::max(3u * 2u, 2 + (kBufferBits - 1) / fast::kFirstCommonLength);
constexpr std::uint32_t kTurnOutput = kTurnLiterals + kMaxMatch + kWideCopy - 1;
static_assert(kTurnLiterals == 12 && kTurnOutput == 285);

// One literal entry's byte or bytes to the window's write position `out`. Both bytes are stored
// either way (a single literal's second byte is overwritten later); the position moves by one or
// two. Checked: at the window's end the fill ends (`flush` writes it out and sets `out` to the
// window's start), and the second of a pair across it begins the next.
template <bool kChecked, typename Flush>
RUO_INLINE inline void put_literal_entry(std::uint8_t* window, std::uint8_t*& out,
                                         std::uint32_t entry, Flush flush) {
  static_assert(fast::kPairBit >> 14 == 1);
  store_le16(out, static_cast<std::uint16_t>(fast::value_of(entry)));
  out += 1 + ((entry >> 14) & 1);
  if (kChecked && out >= window + InflateWindow::kSize) {
    const std::ptrdiff_t over = out - (window + InflateWindow::kSize);
    out = window + InflateWindow::kSize;
    flush();
    window[0] = window[InflateWindow::kSize];
    out = window + over;
  }
}

}  // namespace

// The fast path's state, handed from its loop to its tail.
struct Inflater::FastState {
  std::uint64_t buffer;
  std::uint32_t count;
  const std::uint8_t* next;
  std::uint8_t* out;
  std::uint32_t entry;  // looked up in the buffer, not yet decoded
};

Inflater::Inflater(Module& module, DecodePaths paths)
    : module_(module),
      segment_(module.segment()),
      paths_(paths),
#if RUO_INFLATE_BMI2
      bmi2_(paths == DecodePaths::both && __builtin_cpu_supports("bmi2")),
#endif
      input_(module),
      bits_(input_, module.segment().bytes().data() + map::kBitMasks),
      window_(module) {
}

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
      status = huffman_block(fixed_.codes(), &fixed_fast_tables(fixed_.codes()), fast_dynamic_,
                             nullptr, 0);
    } else {  // 2, and 3 decoded like 2
      status = read_dynamic_header(
          segment_, bits_, &dynamic_codes_,
          paths_ == DecodePaths::both ? HeaderPaths::both : HeaderPaths::bit_reader_only);
      if (status == InflateStatus::ok) {
        bool built = false;
        status = huffman_block(dynamic_codes_, nullptr, fast_dynamic_, &built,
                               last_dynamic_built_ ? 0 : kSlowStart);
        last_dynamic_built_ = built;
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

InflateStatus Inflater::huffman_block(const BlockCodes& codes, const FastTables* ready,
                                      FastTables& tables, bool* built, unsigned slow_start) {
  // A dynamic block's fast tables are built from its codes (sorted when the segment's tables
  // were built), once the block has shown `slow_start` symbols: a build costs about as
  // much as decoding some tens of symbols on the slow path, and a flood of tiny blocks would pay
  // it for every one of them. A dynamic block that follows one which got its fast tables
  // (blocks of a stream tend to be alike) has them built at once.
  if (ready != nullptr) slow_start = 0;
  const bool fast_allowed = paths_ != DecodePaths::slow_only;
  for (;;) {
    if (fast_allowed && slow_start == 0 && input_.position() >= 2 &&
        input_.position() + kLoadBytes - 2 <= input_.valid()) {
      if (ready == nullptr && !*built) {
        tables.build(codes);
        *built = true;
      }
      fast_ = ready != nullptr ? ready : &tables;
      const InflateResult<Block> fast = fast_symbols();
      if (!fast.ok()) return fast.status();
      if (fast.value() == Block::ended) return InflateStatus::ok;
    }
    const InflateResult<Block> slow = slow_symbol();
    if (!slow.ok()) return slow.status();
    if (slow.value() == Block::ended) return InflateStatus::ok;
    if (slow_start > 0) --slow_start;
  }
}

void Inflater::flush_window(std::uint32_t w) {
  window_.set_position(w);
  window_.window_flush();
}

InflateResult<Inflater::Block> Inflater::fast_symbols() {
#if RUO_INFLATE_ONE_LOOP
  return fast_loop<0>();  // built for size (the web build): the loop that serves every block
#endif
  // The common literal length is the loop's constant: its shifts and comparisons then take it
  // as an immediate.
  static_assert(fast::kFirstCommonLength == 6 && fast::kLastCommonLength == 8);
  switch (fast_->common_length) {
    case 6:
      return fast_loop<6>();
    case 7:
      return fast_loop<7>();
    case 8:
      return fast_loop<8>();
    default:
      return fast_loop<0>();
  }
}

// What a turn of the fast loop works with that stays the same through the loop.
struct Inflater::FastCodes {
  const std::uint32_t* litlen;  // and the distance table behind it (FastTables)
  std::uint8_t* window;
  const std::uint8_t* last_load;  // the last place an 8-byte load may start
};

template <unsigned kCommon>
InflateResult<Inflater::Block> Inflater::fast_loop() {
#if RUO_INFLATE_BMI2
  if (bmi2_) return fast_loop_bmi2<kCommon>();
#endif
  return fast_loop_body<kCommon>();
}

#if RUO_INFLATE_BMI2
template <unsigned kCommon>
[[gnu::target("bmi2")]] InflateResult<Inflater::Block> Inflater::fast_loop_bmi2() {
  return fast_loop_body<kCommon>();
}
#endif

template <unsigned kCommon>
RUO_INLINE inline InflateResult<Inflater::Block> Inflater::fast_loop_body() {
  const std::uint8_t* const in = input_.bytes();
  std::uint8_t* const window = window_.bytes();

  // The bit buffer holds `count` bits, the next one lowest; `next` points to the first input
  // byte not loaded into it, so the stream's next bit is bit 8 * (next - in) - count of the input
  // buffer. The bits above `count` are the stream's following bits or zeros. Only the low byte
  // of `count` is the count: a symbol's bits are taken off by subtracting its whole entry, whose
  // low byte is that number, and what the higher bytes pick up on the way is never looked at.
  const std::uint32_t start = bits_.position();
  if ((start >> 3) + kLoadBytes > input_.valid()) return Block::continues;
  const FastCodes codes{fast_->litlen(), window, in + input_.valid() - kLoadBytes};
  FastState s{};
  s.next = in + (start >> 3);
  s.buffer = load_le64(s.next) >> (start & 7);
  s.count = kRefillBits - (start & 7);
  s.next += kRefillStep;
  s.out = window + window_.position();
  // How far behind the write position a match may reach beyond it: nothing before the member's
  // first byte; once a fill has been written out every distance is within the member.
  static_assert(InflateWindow::kSize >= kMaxDistance, "a fill is longer than any distance");
  fast_reach_ = window_.flushed() != 0 ? kMaxDistance : 0;
  fast_last_fill_ = window_.last_fill_size();

  // Most symbols are decoded on the unchecked course: while the read position is kTurnInput
  // bytes or more before the input's end and the write position kTurnOutput before the window's
  // end, nothing in a turn needs to look at either end. Near an end the same turn runs checked,
  // out of line: every refill may find the input's end, every symbol may fill the window.
  static_assert((kTurnRefills - 1) * kRefillStep + kLoadBytes <= kTurnInput,
                "the loads of a turn's refills lie within kTurnInput bytes");
  static_assert(kTurnLiterals + kMaxMatch + kWideCopy - 1 <= kTurnOutput &&
                    kTurnOutput < InflateWindow::kSize,
                "a turn's literals and match, and the last piece of its copy, fit before the end");
  const std::uint8_t* const unchecked_input =
      input_.valid() >= kTurnInput ? in + input_.valid() - kTurnInput : in;
  std::uint8_t* const unchecked_output = window + (InflateWindow::kSize - kTurnOutput);

  // The loop ends at the block's end, at bad data, or near the input buffer's end. The state
  // and the codes are handed to the checked turn as copies: no address of the loop's own may
  // be taken, or every byte stored into the window would make the compiler reload it.
  if (!fast_refill<true>(s, codes)) return Block::continues;
  s.entry = codes.litlen[s.buffer & kLitlenMask];
  Turn t;
  do {
    if (s.next <= unchecked_input && s.out <= unchecked_output) {
      t = fast_turn<kCommon, false>(s, codes);
    } else {
      FastState copy = s;
      const FastCodes codes_copy = codes;
      t = checked_turn<kCommon>(copy, codes_copy);
      s = copy;
    }
  } while (t == Turn::more);
  if (t == Turn::input_end) {
    FastState copy = s;
    const FastCodes codes_copy = codes;
    if (fast_tail(copy, codes_copy)) t = Turn::ended;
    s = copy;
  }
  window_.set_position(static_cast<std::uint32_t>(s.out - window));
  // Every bit it looked at was in the input: the stream itself is bad.
  if (t == Turn::bad) return InflateStatus::bad_data;
  bits_.set_position(8 * static_cast<std::uint32_t>(s.next - in) - (s.count & 0xFF));
  return t == Turn::ended ? Block::ended : Block::continues;
}

template <bool kChecked>
RUO_INLINE inline bool Inflater::fast_refill(FastState& s, const FastCodes& codes) {
  // Refilled to 56 bits or more; checked: false, with nothing loaded, near the input's end.
  if (kChecked && s.next > codes.last_load) return false;
  s.buffer |= load_le64(s.next) << (s.count & 63);
  static_assert(kRefillStep == 7 && kRefillBits == 8 * 7, "the whole bytes taken in");
  s.next += kRefillStep - ((s.count >> 3) & 7);
  s.count |= kRefillBits;
  return true;
}

RUO_INLINE inline void Inflater::fast_consume(FastState& s, std::uint32_t entry) {
  s.buffer >>= fast::total_bits(entry) & 63;
  s.count -= entry;
}

RUO_INLINE inline void Inflater::fast_flush(FastState& s, std::uint8_t* window) {
  flush_window(static_cast<std::uint32_t>(s.out - window));
  s.out = window;
  fast_reach_ = kMaxDistance;
  fast_last_fill_ = window_.last_fill_size();
}

template <unsigned kCommon>
Inflater::Turn Inflater::checked_turn(FastState& s, const FastCodes& codes) {
  return fast_turn<kCommon, true>(s, codes);
}

// One turn: the entry at hand and what follows it, up to and including a match, in three pieces:
// the literals, the match's length and distance, and its copy. Each turn begins with the buffer
// refilled (56 bits or more) and `s.entry` looked up in it. The pieces are always inlined, so
// that the state stays in registers.
template <unsigned kCommon, bool kChecked>
RUO_INLINE inline Inflater::Turn Inflater::fast_turn(FastState& s, const FastCodes& codes) {
  std::uint32_t entry = s.entry;
  if ((entry & fast::kLiteralBit) != 0) {
    const Turn t = fast_literals<kCommon, kChecked>(s, codes, entry);
    if (t != Turn::match) return t;
  }
  const FastMatch m = fast_match<kChecked>(s, codes, entry);
  if (m.turn != Turn::match) return m.turn;
  return fast_copy<kChecked>(s, codes, m);
}

// The literals: up to three literal entries (11 bits at most each) before the next refill, or
// with a common length the run of literals of that length that the buffer holds. Hands on
// (Turn::match) with `entry` the first entry that is not a literal, looked up behind three
// literal entries at most: 56 - 33 = 23 bits or more counted and 64 - 33 = 31 of the last load at
// hand, enough for a sub-table's look-up, and for the match's length and its distance's main
// bits.
template <unsigned kCommon, bool kChecked>
RUO_INLINE inline Inflater::Turn Inflater::fast_literals(FastState& s, const FastCodes& codes,
                                                         std::uint32_t& entry) {
  std::uint8_t* const window = codes.window;
  const auto put_literals = [&](std::uint32_t e) RUO_INLINE {
    fast_consume(s, e);
    put_literal_entry<kChecked>(window, s.out, e, [&]() RUO_INLINE { fast_flush(s, window); });
  };
  const auto look_up = [&]() RUO_INLINE { return codes.litlen[s.buffer & kLitlenMask]; };
  // The next turn's entry, looked up before the refill (its bits are in the buffer).
  const auto next_turn = [&]() RUO_INLINE {
    s.entry = look_up();
    if (!fast_refill<kChecked>(s, codes)) return Turn::input_end;
    return Turn::more;
  };

  put_literals(entry);
  if constexpr (kCommon != 0) {
    constexpr std::uint32_t kKey = fast::entry(fast::kLiteral, 0, kCommon) & 0xFFFF;
    // While the next entry is a literal of the common length, which the code it was looked up
    // with then is; at least one bit stays for the hand-over.
    while ((s.count & 0xFF) > kCommon) {
      entry = look_up();
      if ((entry & 0xFFFF) != kKey) break;
      s.buffer >>= kCommon;
      s.count -= kCommon;
      *s.out++ = static_cast<std::uint8_t>(fast::value_of(entry));
      if (kChecked && s.out >= window + InflateWindow::kSize) fast_flush(s, window);
    }
    // The run may leave fewer of the last load's bits than the main table's: the look-up after
    // the refill.
    if (!fast_refill<kChecked>(s, codes)) return Turn::input_end;
    s.entry = look_up();
    return Turn::more;
  }
  entry = look_up();
  if ((entry & fast::kLiteralBit) != 0) {
    put_literals(entry);
    entry = look_up();
    if ((entry & fast::kLiteralBit) != 0) {
      put_literals(entry);
      // Unchecked, a match behind the third entry follows without a refill.
      if constexpr (!kChecked) {
        entry = look_up();
        s.entry = entry;
        if ((entry & fast::kLiteralBit) == 0) return Turn::match;
        fast_refill<false>(s, codes);
        return Turn::more;
      }
      return next_turn();
    }
  }
  s.entry = entry;
  // Checked, the match starts refilled; unchecked, fast_match refills where it must.
  if (kChecked && !fast_refill<true>(s, codes)) return Turn::input_end;
  return Turn::match;
}

// The entry that is not a literal of the main table: a sub-table's literal (then the next turn),
// the block's end, bad data, or a match's length and distance with their bits taken.
template <bool kChecked>
RUO_INLINE inline Inflater::FastMatch Inflater::fast_match(FastState& s, const FastCodes& codes,
                                                           std::uint32_t entry) {
  if ((entry & fast::kKindBits) != 0) {
    if (fast::kind_of(entry) == fast::kSubTable) {
      entry = fast::look_up(codes.litlen, fast::kLitlenMainBits, s.buffer);
      if ((entry & fast::kLiteralBit) != 0) {
        fast_consume(s, entry);
        put_literal_entry<kChecked>(codes.window, s.out, entry,
                                    [&]() RUO_INLINE { fast_flush(s, codes.window); });
        s.entry = codes.litlen[s.buffer & kLitlenMask];
        if (!fast_refill<kChecked>(s, codes)) return {Turn::input_end};
        return {Turn::more};
      }
    }
    if (fast::kind_of(entry) == fast::kEnd) {
      fast_consume(s, entry);
      return {Turn::ended};
    }
    if (fast::kind_of(entry) != fast::kLength) return {Turn::bad};
  }
  const std::uint32_t length = fast::coded_value(entry, s.buffer);
  fast_consume(s, entry);
  const std::uint32_t* const dist = codes.litlen + FastTables::kDistOffset;
  std::uint32_t dist_entry = dist[s.buffer & ((1u << fast::kDistMainBits) - 1)];
  // Unchecked: the bits of the longest distance and of the next turn's look-up at hand. Always
  // refilled: whether a refill is due depends on the literals before the match, and a branch on
  // it is mispredicted more often than the refill costs.
  if (!kChecked) fast_refill<false>(s, codes);
  if ((dist_entry & fast::kKindBits) != 0) {
    dist_entry = fast::look_up(dist, fast::kDistMainBits, s.buffer);
    if (fast::kind_of(dist_entry) != fast::kLength) return {Turn::bad};
  }
  const std::uint32_t distance = fast::coded_value(dist_entry, s.buffer);
  fast_consume(s, dist_entry);
  return {Turn::match, length, distance};
}

// The match's copy. Its source, as a number, may lie before the window's start, in the previous
// fill, as far as fast_reach_ allows; one in the window is always allowed, the others are looked at
// before anything is copied (the refill before that changes nothing that a bad stream's end
// hands over). The entry after the match is looked up before the copy, so that the look-up and
// the copy overlap.
template <bool kChecked>
RUO_INLINE inline Inflater::Turn Inflater::fast_copy(FastState& s, const FastCodes& codes,
                                                     const FastMatch& m) {
  std::uint8_t* const window = codes.window;
  const std::uint32_t length = m.length;
  const std::uint32_t distance = m.distance;
  const std::uintptr_t source = reinterpret_cast<std::uintptr_t>(s.out) - distance;
  // The next turn's entry, looked up before the refill (used after one).
  const std::uint32_t following = codes.litlen[s.buffer & kLitlenMask];
  const bool more = fast_refill<kChecked>(s, codes);
  // Unchecked, a match whose source lies wholly in the window or wholly in the previous fill is
  // copied in pieces: a source behind the window's start stands at the same distance behind the
  // previous fill's end (in the window's place too), at least 4,096 bytes ahead of the output.
  // Worked out without branches: whether the source lies behind the window's start is as
  // likely as not in long text.
  const auto start = reinterpret_cast<std::uintptr_t>(window);
  const std::uintptr_t behind = std::uintptr_t{0} - std::uintptr_t{source < start};
  const std::uintptr_t from_at = source + (fast_last_fill_ & behind);
  const bool wholly = (source >= start) | ((fast_reach_ != 0) & (start - source >= length));
  if (!kChecked && (distance >= kWordCopy) & wholly) {
    // In pieces that each read final bytes: 16 bytes where the source is that far behind (two
    // pieces cover most matches), else 8 (five pieces). The last piece may read 15 bytes past
    // the source's end: behind the previous fill's, the slack and the literal/length lengths.
    static_assert(map::kInflateWindow + map::kWindowSize + map::kSlackSize == map::kLitlenLengths &&
                  kWideCopy - 1 <= 320);
    const auto* from = reinterpret_cast<const std::uint8_t*>(from_at);
    std::uint8_t* to = s.out;
    s.out += length;
    if (distance >= kWideCopy) {
      for (int k = 0; k < 2; ++k, to += kWideCopy, from += kWideCopy)
        std::memcpy(to, from, kWideCopy);
      for (; to < s.out; to += kWideCopy, from += kWideCopy)
        std::memcpy(to, from, kWideCopy);
    } else {
      for (int k = 0; k < 5; ++k, to += kWordCopy, from += kWordCopy)
        std::memcpy(to, from, kWordCopy);
      for (; to < s.out; to += kWordCopy, from += kWordCopy)
        std::memcpy(to, from, kWordCopy);
    }
  } else {
    if (source + fast_reach_ < reinterpret_cast<std::uintptr_t>(window)) return Turn::bad;
    const auto w = static_cast<std::uint32_t>(s.out - window);
    s.out = window +
            copy_match(window, w, length, distance, distance > w ? window_.last_fill_size() : 0);
    if (kChecked && s.out >= window + InflateWindow::kSize) fast_flush(s, window);
  }
  if (!more) return Turn::input_end;
  s.entry = following;
  return Turn::more;
}

// The input buffer's last bytes, which an 8-byte load would read past: taken a byte at a time,
// and a symbol decoded here only where at least 9 of the buffer's bits stay behind it. The symbol
// that takes the exact bit reader into the buffer's last byte, with the refill that comes with
// it, is then the exact reader's, and the reader handed over has its current and following byte
// in the buffer. What does not decode plainly here (a sub-table's long code, bad data, a
// distance too far) is left to the exact reader as well: it may see bits this does not have.
// (When the loop stopped at a refill, at least 8 bits were left and a byte is still to come.)
bool Inflater::fast_tail(FastState& s, const FastCodes& codes) {
  constexpr unsigned kLeftBehind = 9;
  const std::uint32_t* const litlen = codes.litlen;
  const std::uint32_t* const dist = codes.litlen + FastTables::kDistOffset;
  std::uint8_t* const window = codes.window;
  const std::uint8_t* const end = codes.last_load + kLoadBytes;
  const auto consume = [&](std::uint32_t entry) { fast_consume(s, entry); };
  const auto flush = [&]() { fast_flush(s, window); };
  for (;;) {
    while (s.next < end && (s.count & 0xFF) <= kRefillBits) {
      s.buffer |= std::uint64_t{*s.next++} << (s.count & 63);
      s.count += 8;
    }
    const unsigned have = s.count & 0xFF;
    const std::uint32_t e = fast::look_up(litlen, fast::kLitlenMainBits, s.buffer);
    const unsigned bits = fast::total_bits(e);
    if ((e & fast::kLiteralBit) != 0) {
      if (bits + kLeftBehind > have) return false;
      consume(e);
      put_literal_entry<true>(window, s.out, e, flush);
      continue;
    }
    if (fast::kind_of(e) == fast::kEnd && bits + kLeftBehind <= have) {
      consume(e);
      return true;
    }
    if (fast::kind_of(e) != fast::kLength || bits + kLeftBehind > have) return false;
    const std::uint32_t d = fast::look_up(dist, fast::kDistMainBits, s.buffer >> bits);
    if (fast::kind_of(d) != fast::kLength || bits + fast::total_bits(d) + kLeftBehind > have)
      return false;
    const std::uint32_t length = fast::coded_value(e, s.buffer);
    const std::uint32_t distance = fast::coded_value(d, s.buffer >> bits);
    const auto w = static_cast<std::uint32_t>(s.out - window);
    if (distance > w + fast_reach_) return false;
    consume(e);
    consume(d);
    s.out = window +
            copy_match(window, w, length, distance, distance > w ? window_.last_fill_size() : 0);
    if (s.out >= window + InflateWindow::kSize) flush();
  }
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

InflateStatus inflate_member_status(Module& module, DecodePaths paths) {
  return Inflater(module, paths).run();
}

}  // namespace ruo::unpacker

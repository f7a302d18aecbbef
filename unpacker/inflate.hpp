// The inflate stream decoder: decodes one member's deflate data (RFC 1951) into its output file.
//
// Input comes through InflateInput (2,048 bytes a read) and the BitReader; symbols are decoded
// with the CodeTables of each block; output goes through the InflateWindow, written out when the
// window is full and once more at the member's end. Everything the module's memory map names
// lives in the module's segment; what this class holds are the positions, the bit buffer and the
// fast path's tables.
//
// Two paths decode a Huffman-coded block. The slow path is the module's own: the BitReader and
// the segment's CodeTables (one 8-bit direct read, then a node per further bit). The fast path,
// far from the input buffer's end, reads the input with a 64-bit bit buffer and looks symbols up
// in FastTables built from the same code lengths; it gives the same symbols (the tests hold it to
// the slow path's tables, bit pattern for bit pattern) and stops at bad data where the slow path
// would.
//
// The decoder ends every stream in time proportional to its input and output. A stream that holds
// what no valid stream holds ends at that place as bad_data; one whose archive ends before its
// final block ends as out_of_input. Either way what was decoded before stays written (the final
// flush is made), and the member's CRC comparison then reports the member as damaged.
#pragma once

#include "unpacker/bit_reader.hpp"
#include "unpacker/huffman_tables.hpp"
#include "unpacker/inflate_fast_tables.hpp"
#include "unpacker/inflate_input.hpp"
#include "unpacker/inflate_match.hpp"
#include "unpacker/inflate_status.hpp"
#include "unpacker/inflate_window.hpp"
#include "unpacker/module.hpp"

#if defined(__x86_64__) && defined(__GNUC__)
#define RUO_INFLATE_BMI2 1
#else
#define RUO_INFLATE_BMI2 0
#endif

namespace ruo::unpacker {

// Which paths decode: both (the fast path wherever it may run), or the slow path alone, the
// reference that the differential tests hold the fast path to. On x86-64 the fast path's loop is
// made twice, for processors with BMI2 (its shifts and masks take any register) and for the
// others, and `both` takes the one the processor runs; `both_without_bmi2` takes the other always,
// so that the tests hold it to the slow path too.
enum class DecodePaths : std::uint8_t { both, slow_only, both_without_bmi2 };

class Inflater {
 public:
  explicit Inflater(Module& module, DecodePaths paths = DecodePaths::both);
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // The whole member: the output name to the message channel, every block, the final flush.
  InflateStatus run();

 private:
  // How far a Huffman-coded block got.
  enum class Block : std::uint8_t { continues, ended };

  InflateStatus stored_block();
  // One Huffman-coded block of `codes`. Its fast path's tables are `ready` where they exist
  // already (the fixed code's); else they are built into `tables` after `slow_start` symbols,
  // and `*built` says whether they were.
  InflateStatus huffman_block(const BlockCodes& codes, const FastTables* ready, FastTables& tables,
                              bool* built, unsigned slow_start);
  // Symbols decoded with the fast tables and a 64-bit bit buffer straight from the input buffer,
  // while at least 8 valid bytes lie ahead; hands the state back to bits_ and window_ when it
  // stops.
  InflateResult<Block> fast_symbols();
  // The same, for tables with the common literal length kCommon (6 to 8), or none (0).
  template <unsigned kCommon>
  InflateResult<Block> fast_loop();
  // The loop itself, made into each of the two.
  template <unsigned kCommon>
  InflateResult<Block> fast_loop_body();
#if RUO_INFLATE_BMI2
  template <unsigned kCommon>
  [[gnu::target("bmi2")]] InflateResult<Block> fast_loop_bmi2();
#endif
  // The fast path's state, and what stays the same through its loop.
  struct FastState;
  struct FastCodes;
  // How a turn of the fast loop ended (match: between its pieces, it goes on with a match).
  enum class Turn : std::uint8_t { more, input_end, ended, bad, match };
  // A match's length and distance, when `turn` is match.
  struct FastMatch {
    Turn turn;
    std::uint32_t length = 0;
    std::uint32_t distance = 0;
  };
  // One turn of the fast loop, and its pieces: the literals, the match, its copy.
  template <unsigned kCommon, bool kChecked>
  Turn fast_turn(FastState& s, const FastCodes& codes);
  template <unsigned kCommon, bool kChecked>
  Turn fast_literals(FastState& s, const FastCodes& codes, std::uint32_t& entry);
  template <bool kChecked>
  FastMatch fast_match(FastState& s, const FastCodes& codes, std::uint32_t entry);
  template <bool kChecked>
  Turn fast_copy(FastState& s, const FastCodes& codes, const FastMatch& m);
  // The turn near the input's or the window's end, out of the loop.
  template <unsigned kCommon>
  [[gnu::noinline]] Turn checked_turn(FastState& s, const FastCodes& codes);
  template <bool kChecked>
  static bool fast_refill(FastState& s, const FastCodes& codes);
  // The fast path's last symbols before the input buffer's end; true at the block's end.
  [[gnu::noinline]] bool fast_tail(FastState& state, const FastCodes& codes);
  // A symbol's bits taken off the fast path's buffer; a full window written out.
  static void fast_consume(FastState& s, std::uint32_t entry);
  void fast_flush(FastState& s, std::uint8_t* window);
  // The fast path's window flush, kept out of its loop.
  [[gnu::noinline]] void flush_window(std::uint32_t w);
  // One symbol (a literal, the end of the block, or a match) through bits_.
  InflateResult<Block> slow_symbol();
  // One symbol of `table` through bits_.
  InflateResult<unsigned> decode_symbol(const struct CodeTable& table, map::Offset lengths);
  // A coded quantity's value through bits_.
  unsigned read_value(CodedValue coded);

  Module& module_;
  Segment& segment_;
  DecodePaths paths_;
#if RUO_INFLATE_BMI2
  bool bmi2_ = false;  // the fast loop made for BMI2 runs
#endif
  InflateInput input_;
  BitReader bits_;
  InflateWindow window_;
  FixedTables fixed_;
  BlockCodes dynamic_codes_;  // the current dynamic block's codes in the code's order
  // The current dynamic block's fast tables (the fixed code's are built once for the process);
  // fast_ points to the ones in use.
  FastTables fast_dynamic_;
  bool last_dynamic_built_ = false;  // the member's last dynamic block got its fast tables
  const FastTables* fast_ = nullptr;
  // How far behind the window's start the fast path's matches may reach (in the loop's rare
  // paths only, so not in its state): nothing before the member's first byte, and once a fill has
  // been written out every distance.
  std::uint32_t fast_reach_ = 0;
  std::uint32_t fast_last_fill_ = 0;  // last_fill_size, for the same paths
};

// The member's decoding as the ZIP walk calls it, saying how the stream ended. Expects the
// archive's position at the member's first data byte, the output file created and its handle in
// the output handle, and the output name in the output-name buffer.
InflateStatus inflate_member_status(Module& module, DecodePaths paths = DecodePaths::both);

}  // namespace ruo::unpacker

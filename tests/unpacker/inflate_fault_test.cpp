// Streams that no valid deflate data holds, and archives that end too soon: each ends the member
// at the fault, in time proportional to its input and output, with what was decoded before it
// written out. Before these were mended, an archive that ended before the final block kept
// decoding the stale input buffer, and a bit pattern that no code held read as symbol 0 with a
// code length of 0, which consumes no bits: both never ended.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>
#include <tuple>

#include "deflate_writer.hpp"
#include "inflate_fixture.hpp"
#include "inflate_paths.hpp"
#include "unpacker/inflate.hpp"

namespace ruo::unpacker::testing {
namespace {

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> v, std::size_t n) {
  v.resize(n);
  return v;
}

// Where a fault stands: at the start (the first symbols, which the slow path decodes), after 200
// or 1,000 symbols (on the fast path), or right after the first input refill (the fast path
// again, on the new bytes).
enum class Lead { none, after200, after1000, after_refill };

const char* lead_name(Lead lead) {
  switch (lead) {
    case Lead::none:
      return "AtTheStart";
    case Lead::after200:
      return "After200Symbols";
    case Lead::after1000:
      return "After1000Symbols";
    default:
      return "RightAfterARefill";
  }
}

// A faulty stream and what the member holds up to its fault.
struct Case {
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> before;
};

// The literals that lead up to the fault, in `code`, appended to `before` as well: none, 200,
// 1,000, or as many as take the stream past the first input buffer's 2,048 bytes.
void lead_in(DeflateWriter& d, const PrefixCode& code, Lead lead,
             std::vector<std::uint8_t>& before) {
  for (unsigned i = 0;; ++i) {
    const bool more = lead == Lead::after200    ? i < 200
                      : lead == Lead::after1000 ? i < 1'000
                      : lead == Lead::after_refill
                          ? d.w.bit_count() < 8 * std::size_t{InflateInput::kChunk}
                          : false;
    if (!more) return;
    const auto b = static_cast<std::uint8_t>('a' + i % 26);
    d.symbol(code, b);
    before.push_back(b);
  }
}

// For a fault in a block's header or between blocks: a fixed block of the leading literals
// before it, when there are any.
DeflateWriter lead_block(Lead lead, std::vector<std::uint8_t>& before) {
  DeflateWriter d;
  if (lead == Lead::none) return d;
  d.header(false, 1);
  lead_in(d, fixed_litlen_code(), lead, before);
  d.end_of_block(fixed_litlen_code());
  return d;
}

// A dynamic block header over the given lengths, with the code-length code that gives every
// length 0 to 15 four bits.
void dynamic_block(DeflateWriter& d, const std::vector<std::uint8_t>& litlen,
                   const std::vector<std::uint8_t>& dist) {
  std::vector<std::uint8_t> cl(19, 0);
  for (unsigned s = 0; s < 16; ++s)
    cl[s] = 4;
  std::vector<DeflateWriter::ListEntry> list;
  for (std::uint8_t l : litlen)
    list.push_back({l});
  for (std::uint8_t l : dist)
    list.push_back({l});
  d.header(true, 2);
  d.dynamic_header(static_cast<unsigned>(litlen.size() - 257),
                   static_cast<unsigned>(dist.size() - 1), 15, PrefixCode(cl), list);
}

// A fixed block with the lead, then `fault` written into it; `before` gains `also`.
Case fixed_fault(Lead lead, const std::function<void(DeflateWriter&, const PrefixCode&)>& fault,
                 const std::vector<std::uint8_t>& also = {}) {
  Case c;
  DeflateWriter d;
  d.header(true, 1);
  lead_in(d, fixed_litlen_code(), lead, c.before);
  fault(d, fixed_litlen_code());
  d.end_of_block(fixed_litlen_code());
  c.stream = d.data();
  c.before.insert(c.before.end(), also.begin(), also.end());
  return c;
}

// Literal/length symbol 286 or 287, which has a fixed code and no meaning, after 'q' and 40
// matches of 258 bytes. A decoder that took the symbol for a match would read a distance of
// 4,100 to 6,147 from its bits and the 8 that follow (within the 10,321 bytes before it), copy
// nothing, and go on with the literals "xyz" behind them.
Case meaningless_length(Lead lead, unsigned symbol) {
  std::vector<std::uint8_t> also(1 + 40 * 258, 'q');
  return fixed_fault(
      lead,
      [symbol](DeflateWriter& d, const PrefixCode& l) {
        d.symbol(l, 'q');
        for (int i = 0; i < 40; ++i)
          d.length(l, 258).distance(fixed_distance_code(), 1);
        d.symbol(l, symbol);
        d.w.bits(0, 8);
        d.symbol(l, 'x').symbol(l, 'y').symbol(l, 'z');
      },
      also);
}

// Distance symbol 30 or 31, which has a fixed code and no meaning, after 'q' and a length.
Case meaningless_distance(Lead lead, unsigned symbol) {
  return fixed_fault(lead,
                     [symbol](DeflateWriter& d, const PrefixCode& l) {
                       d.symbol(l, 'q').length(l, 3).symbol(fixed_distance_code(), symbol);
                     },
                     {'q'});
}

// A block whose header is bad, after the lead's block, and 32 zero bits behind it.
Case header_fault(Lead lead, const std::function<void(DeflateWriter&)>& header) {
  Case c;
  DeflateWriter d = lead_block(lead, c.before);
  header(d);
  d.w.bits(0, 32);
  c.stream = d.data();
  return c;
}

// After the lead, `literals` literals (digits) and a match of `length` bytes whose distance
// reaches `beyond` bytes behind the member's first byte.
Case match_behind_first_byte(Lead lead, int literals, unsigned length, unsigned beyond) {
  Case c;
  DeflateWriter d;
  d.header(true, 1);
  lead_in(d, fixed_litlen_code(), lead, c.before);
  for (int i = 0; i < literals; ++i) {
    const auto b = static_cast<std::uint8_t>('0' + i % 10);
    d.symbol(fixed_litlen_code(), b);
    c.before.push_back(b);
  }
  d.length(fixed_litlen_code(), length);
  d.distance(fixed_distance_code(), static_cast<unsigned>(c.before.size()) + beyond);
  d.end_of_block(fixed_litlen_code());
  c.stream = d.data();
  return c;
}

struct Fault {
  const char* name;
  std::function<Case(Lead)> make;
  InflateStatus status;
  bool at_archive_end = false;  // the stream ends the archive
  friend void PrintTo(const Fault& c, std::ostream* os) { *os << c.name; }
};

const std::vector<std::uint8_t> kStoredData = random_bytes(5'000, 21);

const Fault kFaults[] = {
    {"ArchiveEndingInsideAStoredBlockKeepsTheBytesThatWereThere",
     [](Lead lead) {
       Case c;
       DeflateWriter d = lead_block(lead, c.before);
       const std::size_t at = d.data().size();
       d.stored(true, kStoredData);
       c.stream = cut(d.data(), at + 3'000);
       // The stored data begin after the header's byte, LEN and NLEN.
       const std::size_t kept = c.stream.size() - (at + (d.data().size() - at - 5'000));
       c.before.insert(c.before.end(), kStoredData.begin(),
                       kStoredData.begin() + static_cast<std::ptrdiff_t>(kept));
       return c;
     },
     InflateStatus::out_of_input, true},
    {"ArchiveEndingBeforeTheFinalBlock",
     [](Lead lead) {
       Case c;
       DeflateWriter d = lead_block(lead, c.before);
       d.stored(false, cut(kStoredData, 100));
       c.stream = d.data();
       c.before.insert(c.before.end(), kStoredData.begin(), kStoredData.begin() + 100);
       return c;
     },
     InflateStatus::out_of_input, true},
    {"ArchiveEndingInsideAFixedBlock",
     [](Lead lead) {
       Case c;
       DeflateWriter d;
       d.header(true, 1);
       lead_in(d, fixed_litlen_code(), lead, c.before);
       const std::size_t at = c.before.size();
       for (int i = 0; i < 1'000; ++i)
         d.symbol(fixed_litlen_code(), static_cast<std::uint8_t>('a' + i % 26));
       // 3 header bits and 8-bit literals: a cut after byte n keeps n - 1 whole literals.
       c.stream = cut(d.data(), at + 500);
       for (int i = 0; i < 499; ++i)
         c.before.push_back(static_cast<std::uint8_t>('a' + i % 26));
       return c;
     },
     InflateStatus::out_of_input, true},
    {"ArchiveEndingInsideADynamicHeader",
     [](Lead lead) {
       Case c;
       DeflateWriter d = lead_block(lead, c.before);
       const std::size_t at = d.data().size();
       dynamic_block(d, complete_lengths(286), complete_lengths(30));
       c.stream = cut(d.data(), at + 40);
       return c;
     },
     InflateStatus::out_of_input, true},
    {"ArchiveEndingAfterTheLead",  // with no lead: an empty archive
     [](Lead lead) {
       Case c;
       c.stream = lead_block(lead, c.before).data();
       return c;
     },
     InflateStatus::out_of_input, true},
    {"ZerosUntilTheArchiveEndsAreEmptyStoredBlocks",
     [](Lead lead) {
       Case c;
       c.stream = lead_block(lead, c.before).data();
       c.stream.resize(c.stream.size() + 100'000, 0);
       return c;
     },
     InflateStatus::out_of_input, true},
    {"BitsThatTheSingleDistanceCodeDoesNotHold",
     [](Lead lead) {
       Case c;
       DeflateWriter d;
       dynamic_block(d, complete_lengths(286), {1});  // distance 1 has code 0; 1 has none
       const PrefixCode litlen(complete_lengths(286));
       lead_in(d, litlen, lead, c.before);
       d.symbol(litlen, 'a').symbol(litlen, 'b').length(litlen, 3);
       d.w.bits(1, 1);
       d.end_of_block(litlen);
       c.stream = d.data();
       c.before.insert(c.before.end(), {'a', 'b'});
       return c;
     },
     InflateStatus::bad_data},
    {"MatchWithoutAnyDistanceCode",
     [](Lead lead) {
       Case c;
       DeflateWriter d;
       dynamic_block(d, complete_lengths(286), {0});
       const PrefixCode litlen(complete_lengths(286));
       lead_in(d, litlen, lead, c.before);
       d.symbol(litlen, 'a').length(litlen, 3);
       d.w.bits(0, 16);
       c.stream = d.data();
       c.before.push_back('a');
       return c;
     },
     InflateStatus::bad_data},
    {"LiteralLengthSymbol286", [](Lead lead) { return meaningless_length(lead, 286); },
     InflateStatus::bad_data},
    {"LiteralLengthSymbol287", [](Lead lead) { return meaningless_length(lead, 287); },
     InflateStatus::bad_data},
    {"DistanceSymbol30", [](Lead lead) { return meaningless_distance(lead, 30); },
     InflateStatus::bad_data},
    {"DistanceSymbol31", [](Lead lead) { return meaningless_distance(lead, 31); },
     InflateStatus::bad_data},
    {"DistanceBehindTheMembersFirstByte",
     [](Lead lead) { return match_behind_first_byte(lead, 2, 3, 1); }, InflateStatus::bad_data},
    // The same with a long match and a long distance, which the fast path copies in pieces.
    {"LongMatchBehindTheMembersFirstByte",
     [](Lead lead) { return match_behind_first_byte(lead, 40, 200, 20); }, InflateStatus::bad_data},
    {"CodeLengthZeroRunPastTheList",
     [](Lead lead) {
       return header_fault(lead, [](DeflateWriter& d) {
         // 257 + 1 lengths; a run of 138 zeros starts 100 before the end.
         std::vector<DeflateWriter::ListEntry> list;
         for (int i = 0; i < 158; ++i)
           list.push_back({8});
         list.push_back({18, 127});
         std::vector<std::uint8_t> cl(19, 0);
         cl[8] = cl[18] = 1;
         d.header(true, 2).dynamic_header(0, 0, 15, PrefixCode(cl), list);
       });
     },
     InflateStatus::bad_data},
    {"CodeLengthRepeatRunPastTheList",
     [](Lead lead) {
       return header_fault(lead, [](DeflateWriter& d) {
         std::vector<DeflateWriter::ListEntry> list;
         for (int i = 0; i < 256; ++i)
           list.push_back({8});
         list.push_back({16, 0});  // 3 copies where 2 are left
         std::vector<std::uint8_t> cl(19, 0);
         cl[8] = cl[16] = 1;
         d.header(true, 2).dynamic_header(0, 0, 15, PrefixCode(cl), list);
       });
     },
     InflateStatus::bad_data},
    {"OverSubscribedLiteralLengthCode",
     [](Lead lead) {
       return header_fault(lead, [](DeflateWriter& d) {
         dynamic_block(d, std::vector<std::uint8_t>(257, 8), {1, 1});  // 257 codes of 8 bits
       });
     },
     InflateStatus::bad_data},
    {"IncompleteLiteralLengthCodeWhereSymbol0HasNoCode",
     [](Lead lead) {
       return header_fault(lead, [](DeflateWriter& d) {
         // Only 'a' and the end of block, 2 bits each: half the patterns have no code. This is the
         // stream that used to read symbol 0 with 0 bits, forever.
         std::vector<std::uint8_t> litlen(257, 0);
         litlen['a'] = litlen[256] = 2;
         dynamic_block(d, litlen, {1, 1});
         d.w.bits(0xFFFF, 16);
       });
     },
     InflateStatus::bad_data},
    {"OverSubscribedDistanceCode",
     [](Lead lead) {
       return header_fault(lead, [](DeflateWriter& d) {
         dynamic_block(d, complete_lengths(286), {1, 1, 1});
       });
     },
     InflateStatus::bad_data},
    {"IncompleteCodeLengthCode",
     [](Lead lead) {
       return header_fault(lead, [](DeflateWriter& d) {
         std::vector<std::uint8_t> cl(19, 0);
         cl[8] = 1;
         cl[0] = 2;  // half plus a quarter of the space
         d.header(true, 2).dynamic_header(0, 0, 15, PrefixCode(cl), {{8}, {8}});
       });
     },
     InflateStatus::bad_data},
};

using FaultAndLead = std::tuple<Fault, Lead>;
class InflateFault : public ::testing::TestWithParam<FaultAndLead> {};

TEST_P(InflateFault, EndsTheMemberKeepingWhatWasDecodedBefore) {
  const auto& [fault, lead] = GetParam();
  const Case c = fault.make(lead);
  if (lead == Lead::after_refill) {
    ASSERT_GT(c.stream.size(), InflateInput::kChunk);
  }
  InflateFixture f;
  const Member m = fault.at_archive_end ? f.inflate_at_end(c.stream) : f.inflate(c.stream);
  EXPECT_EQ(m.status, fault.status);
  EXPECT_TRUE(m.output == c.before)
      << "output of " << m.output.size() << " bytes, " << c.before.size() << " expected";
  // The final flush is made, and the register holds the CRC of exactly what was written.
  ASSERT_FALSE(m.writes.empty());
  EXPECT_EQ(m.crc, crc32_of(m.output));
  // Every read asked for 2,048 bytes, and no more were read than the stream holds plus two (the
  // read ahead, and the one that found the end).
  EXPECT_LE(m.reads.size(), c.stream.size() / 2'048 + 2);
  // And the slow path alone ends it the same way, with the same requests.
  PathComparison paths;
  const auto difference = paths.differences(c.stream);
  EXPECT_FALSE(difference) << *difference;
}

INSTANTIATE_TEST_SUITE_P(Faults, InflateFault,
                         ::testing::Combine(::testing::ValuesIn(kFaults),
                                            ::testing::Values(Lead::none, Lead::after200,
                                                              Lead::after1000, Lead::after_refill)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).name) +
                                  lead_name(std::get<1>(info.param));
                         });

TEST(InflateFaults, DistanceIntoThePreviousMembersWindowIsBadData) {
  // The window still holds the first member's bytes; the second member may not reach them, after
  // any lead.
  for (const Lead lead : {Lead::none, Lead::after200, Lead::after1000, Lead::after_refill}) {
    SCOPED_TRACE(lead_name(lead));
    InflateFixture f;
    DeflateWriter one, two;
    one.stored(true, random_bytes(40'000, 22));
    std::vector<std::uint8_t> before;
    two.header(true, 1);
    lead_in(two, fixed_litlen_code(), lead, before);
    two.symbol(fixed_litlen_code(), 'x');
    before.push_back('x');
    two.length(fixed_litlen_code(), 10);
    two.distance(fixed_distance_code(), static_cast<unsigned>(before.size() + 1'000));
    two.end_of_block(fixed_litlen_code());
    std::vector<std::uint8_t> archive = one.data();
    const auto second = static_cast<std::uint32_t>(archive.size());
    const auto data2 = two.data();
    archive.insert(archive.end(), data2.begin(), data2.end());
    archive.resize(archive.size() + 4'096, 0);
    f.service.archive = archive;
    EXPECT_EQ(f.inflate(0).status, InflateStatus::ok);
    const Member m = f.inflate(second);
    EXPECT_EQ(m.status, InflateStatus::bad_data);
    EXPECT_TRUE(m.output == before) << m.output.size() << " bytes";
  }
}

TEST(InflateFaults, RandomBytesAlwaysEnd) {
  std::mt19937 rng(23);
  InflateFixture f;
  for (int i = 0; i < 1'500; ++i) {
    std::vector<std::uint8_t> stream =
        random_bytes(rng() % 3'000, static_cast<std::uint32_t>(rng()));
    // Start half of them with a dynamic or fixed block header so that more of them get far.
    if (!stream.empty() && i % 2 == 0)
      stream[0] = static_cast<std::uint8_t>((stream[0] & ~6u) | (i % 4 == 0 ? 4 : 2));
    const Member m = (i % 3 == 0) ? f.inflate_at_end(stream) : f.inflate(stream);
    EXPECT_EQ(m.crc, crc32_of(m.output));
    // A match of 258 bytes takes at least 2 bits: no stream gives more than 8 * 129 bytes a byte.
    EXPECT_LE(m.output.size(), (stream.size() + InflateFixture::kTrailer) * 8 * 129 + 258);
  }
}

TEST(InflateFaults, ValidStreamsWithAFlippedBitEnd) {
  std::string text;
  std::mt19937 rng(24);
  const char* words[] = {"window ", "fill ", "match ", "literal ", "stored ", "block ", "\n"};
  while (text.size() < 60'000)
    text += words[rng() % 7];
  std::vector<std::uint8_t> compressed(compressBound(static_cast<uLong>(text.size())));
  z_stream z{};
  ASSERT_EQ(deflateInit2(&z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY), Z_OK);
  z.next_in = reinterpret_cast<Bytef*>(text.data());
  z.avail_in = static_cast<uInt>(text.size());
  z.next_out = compressed.data();
  z.avail_out = static_cast<uInt>(compressed.size());
  ASSERT_EQ(::deflate(&z, Z_FINISH), Z_STREAM_END);
  compressed.resize(z.total_out);
  deflateEnd(&z);

  InflateFixture f;
  for (int i = 0; i < 200; ++i) {
    std::vector<std::uint8_t> stream = compressed;
    // Flips fall mostly into the header and the first symbols, where they change the most.
    const std::size_t bit = i < 100 ? rng() % 2'000 : rng() % (stream.size() * 8);
    stream[bit / 8] = static_cast<std::uint8_t>(stream[bit / 8] ^ (1u << (bit % 8)));
    const Member m = f.inflate(stream);
    EXPECT_EQ(m.crc, crc32_of(m.output));
  }
}

}  // namespace
}  // namespace ruo::unpacker::testing

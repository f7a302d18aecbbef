// Streams that no valid deflate data holds, and archives that end too soon: each ends the member
// at the fault, in time proportional to its input and output, with what was decoded before it
// written out. Before these were mended, an archive that ended before the final block kept
// decoding the stale input buffer, and a bit pattern that no code held read as symbol 0 with a
// code length of 0, which consumes no bits: both never ended.
#include <gtest/gtest.h>
#include <zlib.h>

#include <functional>
#include <random>

#include "deflate_writer.hpp"
#include "inflate_fixture.hpp"
#include "unpacker/inflate.hpp"

namespace ruo::unpacker::testing {
namespace {

std::vector<std::uint8_t> cut(std::vector<std::uint8_t> v, std::size_t n) {
  v.resize(n);
  return v;
}

// A dynamic block header over the given lengths, with the code-length code that gives every
// length 0 to 15 four bits.
DeflateWriter dynamic_block(const std::vector<std::uint8_t>& litlen,
                            const std::vector<std::uint8_t>& dist) {
  std::vector<std::uint8_t> cl(19, 0);
  for (unsigned s = 0; s < 16; ++s)
    cl[s] = 4;
  std::vector<DeflateWriter::ListEntry> list;
  for (std::uint8_t l : litlen)
    list.push_back({l});
  for (std::uint8_t l : dist)
    list.push_back({l});
  DeflateWriter d;
  d.header(true, 2);
  d.dynamic_header(static_cast<unsigned>(litlen.size() - 257),
                   static_cast<unsigned>(dist.size() - 1), 15, PrefixCode(cl), list);
  return d;
}

struct Fault {
  const char* name;
  std::function<std::vector<std::uint8_t>()> stream;
  InflateStatus status;
  std::vector<std::uint8_t> before;  // what the member holds up to the fault
  bool at_archive_end = false;       // the stream ends the archive
  friend void PrintTo(const Fault& c, std::ostream* os) { *os << c.name; }
};

const std::vector<std::uint8_t> kStoredData = random_bytes(5'000, 21);

const Fault kFaults[] = {
    {"ArchiveEndingInsideAStoredBlockKeepsTheBytesThatWereThere",
     [] {
       DeflateWriter d;
       d.stored(true, kStoredData);
       return cut(d.data(), 3'000);
     },
     InflateStatus::out_of_input, cut(kStoredData, 2'995), true},
    {"ArchiveEndingBeforeTheFinalBlock",
     [] {
       DeflateWriter d;
       d.stored(false, cut(kStoredData, 100));
       return d.data();
     },
     InflateStatus::out_of_input, cut(kStoredData, 100), true},
    {"ArchiveEndingInsideAFixedBlock",
     [] {
       DeflateWriter d;
       std::vector<Token> t;
       for (int i = 0; i < 1'000; ++i)
         t.push_back(lit('a' + i % 26));
       d.fixed(true, t);
       return cut(d.data(), 500);  // 3 header bits and 8-bit literals: 499 whole ones
     },
     InflateStatus::out_of_input,
     [] {
       std::vector<std::uint8_t> v;
       for (int i = 0; i < 499; ++i)
         v.push_back(static_cast<std::uint8_t>('a' + i % 26));
       return v;
     }(),
     true},
    {"ArchiveEndingInsideADynamicHeader",
     [] {
       DeflateWriter d = dynamic_block(complete_lengths(286), complete_lengths(30));
       return cut(d.data(), 40);
     },
     InflateStatus::out_of_input,
     {},
     true},
    {"EmptyArchive",
     [] { return std::vector<std::uint8_t>{}; },
     InflateStatus::out_of_input,
     {},
     true},
    {"ArchiveOfZerosIsEmptyStoredBlocksUntilTheInputEnds",
     [] { return std::vector<std::uint8_t>(100'000, 0); },
     InflateStatus::out_of_input,
     {},
     true},
    {"BitsThatTheSingleDistanceCodeDoesNotHold",
     [] {
       std::vector<std::uint8_t> dist = {1};  // distance 1 has code 0; the pattern 1 has none
       DeflateWriter d = dynamic_block(complete_lengths(286), dist);
       const PrefixCode litlen(complete_lengths(286));
       d.symbol(litlen, 'a').symbol(litlen, 'b').length(litlen, 3);
       d.w.bits(1, 1);
       d.end_of_block(litlen);
       return d.data();
     },
     InflateStatus::bad_data,
     {'a', 'b'}},
    {"MatchWithoutAnyDistanceCode",
     [] {
       DeflateWriter d = dynamic_block(complete_lengths(286), {0});
       const PrefixCode litlen(complete_lengths(286));
       d.symbol(litlen, 'a').length(litlen, 3);
       d.w.bits(0, 16);
       return d.data();
     },
     InflateStatus::bad_data,
     {'a'}},
    {"LiteralLengthSymbol286",
     [] {
       DeflateWriter d;
       d.header(true, 1).symbol(fixed_litlen_code(), 'q').symbol(fixed_litlen_code(), 286);
       d.end_of_block(fixed_litlen_code());
       return d.data();
     },
     InflateStatus::bad_data,
     {'q'}},
    {"LiteralLengthSymbol287",
     [] {
       DeflateWriter d;
       d.header(true, 1).symbol(fixed_litlen_code(), 'q').symbol(fixed_litlen_code(), 287);
       d.end_of_block(fixed_litlen_code());
       return d.data();
     },
     InflateStatus::bad_data,
     {'q'}},
    {"DistanceSymbol30",
     [] {
       DeflateWriter d;
       d.header(true, 1).symbol(fixed_litlen_code(), 'q').length(fixed_litlen_code(), 3);
       d.symbol(fixed_distance_code(), 30).end_of_block(fixed_litlen_code());
       return d.data();
     },
     InflateStatus::bad_data,
     {'q'}},
    {"DistanceSymbol31",
     [] {
       DeflateWriter d;
       d.header(true, 1).symbol(fixed_litlen_code(), 'q').length(fixed_litlen_code(), 3);
       d.symbol(fixed_distance_code(), 31).end_of_block(fixed_litlen_code());
       return d.data();
     },
     InflateStatus::bad_data,
     {'q'}},
    {"DistanceBehindTheMembersFirstByte",
     [] {
       DeflateWriter d;
       d.fixed(true, {lit('a'), lit('b'), match(3, 3)});
       return d.data();
     },
     InflateStatus::bad_data,
     {'a', 'b'}},
    {"CodeLengthZeroRunPastTheList",
     [] {
       // 257 + 1 lengths; a run of 138 zeros starts 100 before the end.
       std::vector<DeflateWriter::ListEntry> list;
       for (int i = 0; i < 158; ++i)
         list.push_back({8});
       list.push_back({18, 127});
       std::vector<std::uint8_t> cl(19, 0);
       cl[8] = cl[18] = 1;
       DeflateWriter d;
       d.header(true, 2).dynamic_header(0, 0, 15, PrefixCode(cl), list);
       d.w.bits(0, 32);
       return d.data();
     },
     InflateStatus::bad_data,
     {}},
    {"CodeLengthRepeatRunPastTheList",
     [] {
       std::vector<DeflateWriter::ListEntry> list;
       for (int i = 0; i < 256; ++i)
         list.push_back({8});
       list.push_back({16, 0});  // 3 copies where 2 are left
       std::vector<std::uint8_t> cl(19, 0);
       cl[8] = cl[16] = 1;
       DeflateWriter d;
       d.header(true, 2).dynamic_header(0, 0, 15, PrefixCode(cl), list);
       d.w.bits(0, 32);
       return d.data();
     },
     InflateStatus::bad_data,
     {}},
    {"OverSubscribedLiteralLengthCode",
     [] {
       std::vector<std::uint8_t> litlen(257, 8);  // 257 codes of 8 bits
       DeflateWriter d = dynamic_block(litlen, {1, 1});
       d.w.bits(0, 32);
       return d.data();
     },
     InflateStatus::bad_data,
     {}},
    {"IncompleteLiteralLengthCodeWhereSymbol0HasNoCode",
     [] {
       // Only 'a' and the end of block, 2 bits each: half the patterns have no code. This is the
       // stream that used to read symbol 0 with 0 bits, forever.
       std::vector<std::uint8_t> litlen(257, 0);
       litlen['a'] = litlen[256] = 2;
       DeflateWriter d = dynamic_block(litlen, {1, 1});
       d.w.bits(0xFFFF, 16);
       return d.data();
     },
     InflateStatus::bad_data,
     {}},
    {"OverSubscribedDistanceCode",
     [] {
       DeflateWriter d = dynamic_block(complete_lengths(286), {1, 1, 1});
       d.w.bits(0, 32);
       return d.data();
     },
     InflateStatus::bad_data,
     {}},
    {"IncompleteCodeLengthCode",
     [] {
       std::vector<std::uint8_t> cl(19, 0);
       cl[8] = 1;
       cl[0] = 2;  // half plus a quarter of the space
       DeflateWriter d;
       d.header(true, 2).dynamic_header(0, 0, 15, PrefixCode(cl), {{8}, {8}});
       d.w.bits(0, 32);
       return d.data();
     },
     InflateStatus::bad_data,
     {}},
};

class InflateFault : public ::testing::TestWithParam<Fault> {};

TEST_P(InflateFault, EndsTheMemberKeepingWhatWasDecodedBefore) {
  const Fault& fault = GetParam();
  const std::vector<std::uint8_t> stream = fault.stream();
  InflateFixture f;
  const Member m = fault.at_archive_end ? f.inflate_at_end(stream) : f.inflate(stream);
  EXPECT_EQ(m.status, fault.status);
  if (fault.status != InflateStatus::ok) {
    EXPECT_TRUE(m.output == fault.before) << "output of " << m.output.size() << " bytes";
  }
  // The final flush is made, and the register holds the CRC of exactly what was written.
  ASSERT_FALSE(m.writes.empty());
  EXPECT_EQ(m.crc, crc32_of(m.output));
  // Every read asked for 2,048 bytes, and no more were read than the stream holds plus two (the
  // read ahead, and the one that found the end).
  EXPECT_LE(m.reads.size(), stream.size() / 2'048 + 2);
}

INSTANTIATE_TEST_SUITE_P(Faults, InflateFault, ::testing::ValuesIn(kFaults),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(InflateFaults, DistanceIntoThePreviousMembersWindowIsBadData) {
  // The window still holds the first member's bytes; the second member may not reach them.
  InflateFixture f;
  DeflateWriter one, two;
  one.stored(true, random_bytes(40'000, 22));
  two.fixed(true, {lit('x'), match(10, 1'000)});
  std::vector<std::uint8_t> archive = one.data();
  const auto second = static_cast<std::uint32_t>(archive.size());
  const auto data2 = two.data();
  archive.insert(archive.end(), data2.begin(), data2.end());
  archive.resize(archive.size() + 100, 0);
  f.service.archive = archive;
  EXPECT_EQ(f.inflate(0).status, InflateStatus::ok);
  const Member m = f.inflate(second);
  EXPECT_EQ(m.status, InflateStatus::bad_data);
  EXPECT_EQ(m.output, std::vector<std::uint8_t>{'x'});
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
  ASSERT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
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

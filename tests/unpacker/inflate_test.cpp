// The decoder on the real path (module, gate, file service), on streams written field by field.
#include "unpacker/inflate.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "deflate_writer.hpp"
#include "inflate_fixture.hpp"

namespace ruo::unpacker::testing {
namespace {

std::vector<Token> literals(const std::vector<std::uint8_t>& bytes) {
  std::vector<Token> t;
  for (std::uint8_t b : bytes)
    t.push_back(lit(b));
  return t;
}

// Lengths 1, 2, ..., 14, 15, 15 for the symbols in `order`: a complete code whose two longest
// codes take 15 bits. Other symbols get no code.
std::vector<std::uint8_t> chain_lengths(std::size_t size, const std::vector<unsigned>& order) {
  std::vector<std::uint8_t> l(size, 0);
  for (std::size_t i = 0; i < order.size(); ++i) {
    l.at(order[i]) = static_cast<std::uint8_t>(std::min<std::size_t>(i + 1, 15));
  }
  return l;
}

struct Built {
  std::vector<std::uint8_t> stream;
  std::vector<std::uint8_t> expected;
  std::vector<std::uint16_t> writes = {};  // empty: not checked
  std::vector<std::uint16_t> reads = {};   // empty: not checked
};

struct EdgeCase {
  const char* name;
  std::function<Built()> build;
  friend void PrintTo(const EdgeCase& c, std::ostream* os) { *os << c.name; }
};

const EdgeCase kEdgeCases[] = {
    {"EmptyMemberMakesOneWriteOfZeroBytes",
     [] {
       DeflateWriter d;
       d.fixed(true, {});
       return Built{d.data(), {}, {0}, {2048}};
     }},
    {"ExactlyOneWindowIsOneFlushAndAFinalWriteOfZero",
     [] {
       std::vector<Token> t = {lit('a')};
       for (int i = 0; i < 142; ++i)
         t.push_back(match(258, 1));
       t.push_back(match(227, 1));
       DeflateWriter d;
       d.fixed(true, t);
       std::vector<std::uint8_t> out;
       expand(out, t);
       EXPECT_EQ(out.size(), 36'864u);
       return Built{d.data(), out, {36'864, 0}};
     }},
    {"StoredBlockOfOneWindowIsOneFlushAndAFinalWriteOfZero",
     [] {
       const auto data = random_bytes(36'864, 1);
       DeflateWriter d;
       d.stored(true, data);
       return Built{d.data(), data, {36'864, 0}};
     }},
    {"Match258AtTheWindowsLastByteFlushes37121AndMapsLaterMatches",
     [] {
       auto out = random_bytes(36'863, 2);
       DeflateWriter d;
       d.stored(false, out);
       // 258 bytes from the last byte on; then, at 0, 100 bytes wholly from the previous fill;
       // at 100 a plain match; at 150 one that starts 10 bytes back in the previous fill.
       const std::vector<Token> t = {match(258, 1000), match(100, 200), match(50, 30),
                                     match(100, 160)};
       d.fixed(true, t);
       expand(out, t);
       return Built{d.data(), out, {37'121, 250}};
     }},
    {"Distance32768RightAfterAFlushTakesAllFromThePreviousFill",
     [] {
       auto out = random_bytes(36'864, 3);
       DeflateWriter d;
       d.stored(false, out);
       const std::vector<Token> t = {match(258, 32'768), match(258, 32'768)};
       d.fixed(true, t);
       expand(out, t);
       return Built{d.data(), out, {36'864, 516}};
     }},
    {"MatchSplitAcrossTwoFillsGivesThePlainCopysBytes",
     [] {
       auto out = random_bytes(36'864, 4);
       DeflateWriter d;
       d.stored(false, out);
       // 20 bytes in the previous fill, then 30 from the window's start, overlapping the output;
       // then one whose second part repeats a 5-byte pattern.
       std::vector<Token> t = literals({1, 2, 3, 4, 5, 6, 7, 8, 9, 10});
       t.push_back(match(50, 30));
       t.push_back(match(20, 63));
       t.push_back(match(3, 3));
       d.fixed(true, t);
       expand(out, t);
       return Built{d.data(), out, {36'864, 83}};
     }},
    {"Distance1Length258RepeatsTheLastByte",
     [] {
       DeflateWriter d;
       d.fixed(true, {lit('x'), match(258, 1)});
       return Built{d.data(), std::vector<std::uint8_t>(259, 'x'), {0 + 259}};
     }},
    {"StoredLen0CopiesNothingAndAnEmptyFinalStoredBlockEndsTheMember",
     [] {
       DeflateWriter d;
       d.stored(false, {});
       d.fixed(false, {lit('a'), lit('b')});
       d.stored(false, {});
       d.stored(true, {});
       return Built{d.data(), {'a', 'b'}, {2}};
     }},
    {"NlenAcrossAnInputRefillIsTakenAndNotCompared",
     [] {
       // Block 1: header byte, LEN, NLEN, 2,039 bytes (bytes 0 to 2,043). Block 2: header at
       // 2,044, LEN at 2,045 and 2,046, NLEN at 2,047 and 2,048, on both sides of the refill.
       auto out = random_bytes(2'039, 5);
       const auto more = random_bytes(100, 6);
       DeflateWriter d;
       d.stored(false, out);
       d.stored(true, more, 0x1234);
       out.insert(out.end(), more.begin(), more.end());
       return Built{d.data(), out, {}, {2'048, 2'048}};
     }},
    {"HuffmanBlockAfterStoredDataThatEndsOneByteBeforeTheBuffersEnd",
     [] {
       auto out = random_bytes(2'042, 7);  // data at bytes 5 to 2,046
       DeflateWriter d;
       d.stored(false, out);
       std::vector<Token> t = literals(random_bytes(300, 8));
       t.push_back(match(40, 2'000));
       d.fixed(true, t);
       expand(out, t);
       return Built{d.data(), out, {}, {2'048, 2'048}};
     }},
    {"WindowFullInTheMiddleOfAStoredBlockFlushesExactly36864",
     [] {
       const auto data = random_bytes(40'000, 9);
       DeflateWriter d;
       d.stored(true, data);
       return Built{d.data(), data, {36'864, 3'136}};
     }},
    {"StoredHeaderThatEndsAByteStartsLenAtTheNextByteWithoutADrop",
     [] {
       // 3 header bits, three 9-bit literals, the 7-bit end of block: 37 bits; the stored
       // block's 3 header bits are bits 5 to 7 of byte 4.
       DeflateWriter d;
       d.fixed(false, {lit(200), lit(201), lit(202)});
       EXPECT_EQ(d.w.bit_count(), 37u);
       d.stored(true, {'o', 'k'});
       EXPECT_EQ(d.data().size(), 5u + 4 + 2);
       return Built{d.data(), {200, 201, 202, 'o', 'k'}};
     }},
    {"AllLengthsAndDistanceExtraBitsOfNineToThirteen",
     [] {
       auto out = random_bytes(33'000, 10);
       std::vector<Token> t;
       for (unsigned len = 3; len <= 258; ++len)
         t.push_back(match(static_cast<std::uint16_t>(len),
                           static_cast<std::uint16_t>(len * 97 % 30'000 + 1)));
       for (unsigned code = 18; code < 30; ++code) {
         t.push_back(match(5, kDistanceBase[code]));
         t.push_back(match(6, static_cast<std::uint16_t>(kDistanceBase[code] +
                                                         (1u << kDistanceExtra[code]) - 1)));
       }
       DeflateWriter d;
       d.stored(false, out);
       d.fixed(true, t);
       expand(out, t);
       return Built{d.data(), out};
     }},
    {"BlockType3DecodesLikeType2",
     [] {
       const PrefixCode litlen(complete_lengths(286));
       const PrefixCode dist(complete_lengths(30));
       std::vector<Token> t = literals({'t', 'y', 'p', 'e', ' ', '3'});
       t.push_back(match(12, 6));
       DeflateWriter d;
       d.dynamic(true, litlen, dist, t, 3);
       std::vector<std::uint8_t> out;
       expand(out, t);
       return Built{d.data(), out};
     }},
    {"FifteenBitCodesInBothTablesDecode",
     [] {
       // 'a' 1 bit, 'b' 2 bits, ... the end of block and length 3 (symbol 257) 15 bits; in the
       // distance code distances 1 and 2 (symbols 0 and 1) take 15 bits.
       std::vector<unsigned> order;
       for (unsigned c = 'a'; c < 'a' + 14; ++c)
         order.push_back(c);
       order.push_back(256);
       order.push_back(257);
       const PrefixCode litlen(chain_lengths(258, order));
       const PrefixCode dist(
           chain_lengths(30, {29, 28, 27, 26, 25, 24, 23, 22, 21, 20, 19, 18, 17, 16, 0, 1}));
       EXPECT_EQ(litlen.lengths[257], 15);
       EXPECT_EQ(dist.lengths[1], 15);
       std::vector<Token> t = literals({'a', 'n', 'a', 'm'});
       t.push_back(match(3, 1));
       t.push_back(match(3, 2));
       t.push_back(lit('b'));
       DeflateWriter d;
       d.dynamic(true, litlen, dist, t);
       std::vector<std::uint8_t> out;
       expand(out, t);
       return Built{d.data(), out};
     }},
    {"HlitAndHdistOf31BuildTablesOver288And32Symbols",
     [] {
       std::vector<std::uint8_t> l(288, 8);
       for (unsigned s = 224; s < 288; ++s)
         l[s] = 9;  // 224/256 + 64/512 = 1
       const PrefixCode litlen(l);
       const PrefixCode dist(std::vector<std::uint8_t>(32, 5));
       std::vector<Token> t = literals(random_bytes(400, 11));
       t.push_back(match(258, 399));
       t.push_back(match(100, 1));
       DeflateWriter d;
       d.dynamic(true, litlen, dist, t);
       std::vector<std::uint8_t> out;
       expand(out, t);
       return Built{d.data(), out};
     }},
    {"Hclen11LeavesTheLastFourCodeLengthSymbolsWithoutCode",
     [] {
       // The first 15 symbols of the order get a complete code; 2, 14, 1 and 15 get none.
       const std::vector<unsigned> listed = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13};
       std::vector<std::uint8_t> cl(19, 0);
       const auto cl_lengths = complete_lengths(15);
       for (std::size_t i = 0; i < listed.size(); ++i)
         cl[listed[i]] = cl_lengths[i];
       const PrefixCode litlen(complete_lengths(286));  // 8 and 9 bits
       const PrefixCode dist(complete_lengths(30));     // 4 and 5 bits
       std::vector<DeflateWriter::ListEntry> list;
       for (std::uint8_t x : litlen.lengths)
         list.push_back({x});
       for (std::uint8_t x : dist.lengths)
         list.push_back({x});
       std::vector<Token> t = literals({'h', 'c', 'l', 'e', 'n'});
       t.push_back(match(10, 5));
       DeflateWriter d;
       d.header(true, 2);
       d.dynamic_header(29, 29, 11, PrefixCode(cl), list);
       d.tokens(litlen, dist, t);
       d.end_of_block(litlen);
       std::vector<std::uint8_t> out;
       expand(out, t);
       return Built{d.data(), out};
     }},
    {"RunsAtTheListsStartAndAcrossIntoTheDistanceLengths",
     [] {
       // Literal/length lengths (260): 0 0 0 (symbol 16 at the start), 8 for symbols 3 to 258
       // (an 8, then repeats of it), 0 for 259 and distance lengths 0 to 9 (one symbol 18 run
       // of 11 crossing over), then distances 10 and 11 of 1 bit.
       std::vector<DeflateWriter::ListEntry> list = {{16, 0}, {8}};
       for (int i = 0; i < 42; ++i)
         list.push_back({16, 3});
       list.push_back({16, 0});
       list.push_back({18, 0});
       list.push_back({1});
       list.push_back({1});
       std::vector<std::uint8_t> l(260, 0);
       for (unsigned s = 3; s <= 258; ++s)
         l[s] = 8;
       std::vector<std::uint8_t> dl(12, 0);
       dl[10] = dl[11] = 1;
       const PrefixCode litlen(l), dist(dl);
       std::vector<std::uint8_t> cl(19, 0);
       cl[16] = cl[18] = cl[8] = cl[1] = 2;
       std::vector<Token> t = literals(random_bytes(0, 0));
       for (unsigned c = 3; c < 103; ++c)
         t.push_back(lit(static_cast<std::uint8_t>(c)));
       t.push_back(match(3, 40));  // distance symbol 10
       t.push_back(match(4, 60));  // distance symbol 11
       DeflateWriter d;
       d.header(true, 2);
       d.dynamic_header(3, 11, 15, PrefixCode(cl), list);
       d.tokens(litlen, dist, t);
       d.end_of_block(litlen);
       std::vector<std::uint8_t> out;
       expand(out, t);
       return Built{d.data(), out};
     }},
    {"RepeatAfterTheLastLiteralLengthCarriesItIntoTheDistanceLengths",
     [] {
       // Literal/length lengths (258): 8 for 0 to 191, 0 for 192 to 255 (one run of 64 zeros),
       // 3 for 256 and 257; a symbol 16 then carries the 3 into distances 0 to 2, another into
       // 3 to 7: eight distance codes of 3 bits.
       std::vector<DeflateWriter::ListEntry> list = {{8}};
       for (int i = 0; i < 31; ++i)
         list.push_back({16, 3});
       list.push_back({16, 2});
       list.push_back({18, 53});
       list.push_back({3});
       list.push_back({3});
       list.push_back({16, 0});
       list.push_back({16, 2});
       std::vector<std::uint8_t> l(258, 0);
       for (unsigned s = 0; s < 192; ++s)
         l[s] = 8;
       l[256] = l[257] = 3;
       const PrefixCode litlen(l), dist(std::vector<std::uint8_t>(8, 3));
       std::vector<std::uint8_t> cl(19, 0);
       cl[16] = cl[18] = cl[8] = cl[3] = 2;
       std::vector<Token> t = literals({10, 20, 30, 40, 50, 60, 70, 80, 90});
       for (std::uint16_t dist_value = 1; dist_value <= 8; ++dist_value)
         t.push_back(match(3, dist_value));
       DeflateWriter d;
       d.header(true, 2);
       d.dynamic_header(1, 7, 15, PrefixCode(cl), list);
       d.tokens(litlen, dist, t);
       d.end_of_block(litlen);
       std::vector<std::uint8_t> out;
       expand(out, t);
       return Built{d.data(), out};
     }},
    {"SingleOneBitDistanceCodeOfSymbol0",
     [] {
       std::vector<std::uint8_t> dl(1, 1);
       const PrefixCode litlen(complete_lengths(286)), dist(dl);
       const std::vector<Token> t = {lit('s'), match(30, 1), lit('t'), match(3, 1)};
       DeflateWriter d;
       d.dynamic(true, litlen, dist, t);
       std::vector<std::uint8_t> out;
       expand(out, t);
       return Built{d.data(), out};
     }},
    {"SingleOneBitDistanceCodeOfSymbol5",
     [] {
       std::vector<std::uint8_t> dl(6, 0);
       dl[5] = 1;  // distances 7 and 8
       const PrefixCode litlen(complete_lengths(286)), dist(dl);
       std::vector<Token> t = literals({1, 2, 3, 4, 5, 6, 7, 8});
       t.push_back(match(9, 7));
       t.push_back(match(10, 8));
       DeflateWriter d;
       d.dynamic(true, litlen, dist, t);
       std::vector<std::uint8_t> out;
       expand(out, t);
       return Built{d.data(), out};
     }},
    {"TwoShortLiteralsAcrossTheWindowsEndEndTheFillBetweenThem",
     [] {
       // Literals of 4 bits, decoded two at a time; one 8-bit literal first, too long to share
       // an entry with the next, puts every pair at an odd position, so one pair has its first
       // byte at 36,863 and its second at 36,864.
       std::vector<std::uint8_t> lengths(257, 0);
       for (unsigned c = 'a'; c < 'a' + 14; ++c)
         lengths[c] = 4;
       for (unsigned s : {unsigned{'z'}, unsigned{'u'}, 256u})
         lengths[s] = 5;
       lengths['y'] = 6;
       lengths['x'] = 7;
       lengths['w'] = 8;
       lengths['v'] = 8;
       const PrefixCode litlen(lengths), dist(std::vector<std::uint8_t>(1, 1));
       std::vector<Token> t = {lit('w')};
       for (unsigned i = 0; i < 36'900; ++i)
         t.push_back(lit(static_cast<std::uint8_t>('a' + i * 5 % 14)));
       DeflateWriter d;
       d.dynamic(true, litlen, dist, t);
       std::vector<std::uint8_t> out;
       expand(out, t);
       return Built{d.data(), out, {36'864, 37}};
     }},
    {"DynamicAfterFixedAndFixedAfterDynamicReplaceBothTables",
     [] {
       std::vector<unsigned> order;
       for (unsigned c = 'a'; c < 'a' + 14; ++c)
         order.push_back(c);
       order.push_back(256);
       order.push_back(258);  // length 4
       const PrefixCode litlen(chain_lengths(259, order));
       const PrefixCode dist(
           chain_lengths(30, {3, 0, 1, 2, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}));
       const std::vector<Token> t1 = {lit('X'), lit('Y'), lit(250), match(3, 3)};
       const std::vector<Token> t2 = {lit('a'), lit('b'), match(4, 2), match(4, 4)};
       const std::vector<Token> t3 = {lit('Z'), lit(0), lit(255), match(258, 2)};
       DeflateWriter d;
       d.fixed(false, t1);
       d.dynamic(false, litlen, dist, t2);
       d.fixed(false, t3);
       d.dynamic(true, litlen, dist, t2);
       std::vector<std::uint8_t> out;
       expand(out, t1);
       expand(out, t2);
       expand(out, t3);
       expand(out, t2);
       return Built{d.data(), out};
     }},
};

class InflateEdgeCase : public ::testing::TestWithParam<EdgeCase> {};

TEST_P(InflateEdgeCase, DecodesAsTheFormatSays) {
  const Built built = GetParam().build();
  InflateFixture f;
  const Member m = f.inflate(built.stream);
  EXPECT_EQ(m.status, InflateStatus::ok);
  ASSERT_EQ(m.output.size(), built.expected.size());
  EXPECT_TRUE(m.output == built.expected);
  EXPECT_EQ(m.crc, crc32_of(built.expected));
  if (!built.writes.empty()) {
    EXPECT_EQ(m.writes, built.writes);
  }
  if (!built.reads.empty()) {
    EXPECT_EQ(m.reads, built.reads);
  }
  // Every fill but the last is written whole, and every read asks for 2,048 bytes.
  for (std::size_t i = 0; i + 1 < m.writes.size(); ++i)
    EXPECT_GE(m.writes[i], 36'864);
  for (std::uint16_t r : m.reads)
    EXPECT_EQ(r, 2'048);
}

INSTANTIATE_TEST_SUITE_P(Edges, InflateEdgeCase, ::testing::ValuesIn(kEdgeCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Inflate, WritesTheOutputNameFirstAndAsksForTheMembersInputInPiecesOf2048) {
  InflateFixture f;
  const auto data = random_bytes(5'000, 12);
  DeflateWriter d;
  d.stored(true, data);
  std::vector<std::uint8_t> archive(100, 0xEE);  // something before the member's data
  const auto stream = d.data();
  archive.insert(archive.end(), stream.begin(), stream.end());
  archive.resize(archive.size() + 1'000, 0xCC);  // and something after them
  f.service.archive = archive;
  const Member m = f.inflate(100);
  EXPECT_EQ(m.status, InflateStatus::ok);
  EXPECT_EQ(f.service.messages, "member.bin");
  ASSERT_FALSE(f.service.requests.empty());
  EXPECT_EQ(f.service.requests.front().function, 0x40);
  EXPECT_EQ(f.service.requests.front().handle, 1);
  EXPECT_EQ(m.reads, (std::vector<std::uint16_t>{2'048, 2'048, 2'048}));
  EXPECT_TRUE(m.output == data);
}

// The bit reader takes byte 2,048, and so reads the next piece of input, when byte 2,047
// becomes current; a literal that does so and fills the window is followed by the refill first
// and then the flush. One 9-bit literal fewer moves that literal one bit earlier: the flush then
// comes first and the next symbol brings the refill. (Stream: 3 header bits, 'x', 136 matches of
// 258 bytes in 13 bits each, q literals of 9 bits and then 8-bit literals up to 36,864 bytes.)
TEST(Inflate, RefillAndFlushComeInTheOrderThatTheBitReaderTakesItsBytes) {
  for (const unsigned nine_bit_literals : {397u, 396u}) {
    SCOPED_TRACE(nine_bit_literals);
    std::vector<Token> t = {lit('x')};
    for (int i = 0; i < 136; ++i)
      t.push_back(match(258, 1));
    for (unsigned i = 0; i < nine_bit_literals; ++i)
      t.push_back(lit(static_cast<std::uint8_t>(144 + i % 112)));
    while (1 + 136 * 258 + (t.size() - 137) < 36'864)
      t.push_back(lit(static_cast<std::uint8_t>('a' + t.size() % 26)));
    DeflateWriter d;
    d.header(true, 1).tokens(fixed_litlen_code(), fixed_distance_code(), t);
    // The bit at which the window fills: the 8 * 2,047th, or one before it.
    EXPECT_EQ(d.w.bit_count(), 8u * 2'047 - (397 - nine_bit_literals));
    d.end_of_block(fixed_litlen_code());
    InflateFixture f;
    const Member m = f.inflate(d.data());
    ASSERT_EQ(m.status, InflateStatus::ok);
    std::vector<std::uint8_t> expected;
    expand(expected, t);
    EXPECT_TRUE(m.output == expected);
    std::vector<std::uint8_t> order;  // requests after the output name: R(ead) and W(rite)
    for (const FileRequest& q : f.service.requests) {
      if (q.function == 0x3F) order.push_back('R');
      if (q.function == 0x40 && q.handle != TestFileService::kMessageHandle) order.push_back('W');
    }
    const std::vector<std::uint8_t> refill_first = {'R', 'R', 'W', 'W'};
    const std::vector<std::uint8_t> flush_first = {'R', 'W', 'R', 'W'};
    EXPECT_EQ(order, nine_bit_literals == 397 ? refill_first : flush_first);
  }
}

TEST(Inflate, EachMemberStartsFromAFreshInputBufferAtItsOwnPosition) {
  // Member 1 reads ahead over member 2's data; member 2 must still start at its own first byte.
  InflateFixture f;
  DeflateWriter one, two;
  const auto a = random_bytes(3'000, 13);
  std::vector<Token> t = literals({'m', '2'});
  t.push_back(match(50, 2));
  one.stored(true, a);
  two.fixed(true, t);
  std::vector<std::uint8_t> archive = one.data();
  const std::uint32_t second = static_cast<std::uint32_t>(archive.size());
  const auto stream2 = two.data();
  archive.insert(archive.end(), stream2.begin(), stream2.end());
  f.service.archive = archive;
  const Member m1 = f.inflate(0);
  const Member m2 = f.inflate(second);
  EXPECT_TRUE(m1.output == a);
  std::vector<std::uint8_t> expected;
  expand(expected, t);
  EXPECT_EQ(m2.status, InflateStatus::ok);
  EXPECT_TRUE(m2.output == expected);
}

}  // namespace
}  // namespace ruo::unpacker::testing

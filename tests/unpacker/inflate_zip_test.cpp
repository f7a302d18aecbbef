// Deflated members on the program's whole path: the module's entry, the ZIP walk, the inflater,
// the in-memory file service and the OutputBuffer.
#include <gtest/gtest.h>
#include <zlib.h>

#include <random>

#include "deflate_writer.hpp"
#include "inflate_fixture.hpp"
#include "support/zlib_deflate.hpp"
#include "unpacker/crc_mismatch_report.hpp"
#include "unpacker_rig.hpp"
#include "zip_builder.hpp"

namespace ruo::unpacker::testing {
namespace {

using test::Bytes;
using test::MemorySnapshot;
using test::UnpackerRig;
using test::ZipBuilder;

const std::string kReport(kCrcMismatchReport);

Bytes deflated(const Bytes& data, int level) {
  return ::ruo::test::zlib_deflate(data, level);
}

Bytes text(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  const char* words[] = {"lighthouse ", "beam ", "sea ", "night ", "wave ", "star ", "\n"};
  Bytes v;
  while (v.size() < n) {
    const char* w = words[rng() % 7];
    v.insert(v.end(), w, w + std::char_traits<char>::length(w));
  }
  v.resize(n);
  return v;
}

TEST(InflateInTheWalk, DeflatedMembersUnpackAndTheLastOneStaysInTheOutputBuffer) {
  const Bytes first = text(120'000, 1);
  const Bytes second = text(70'000, 2);
  UnpackerRig rig;
  rig.set_archive(ZipBuilder{}
                      .add({.name = "doc/first.txt",
                            .data = deflated(first, 9),
                            .method = 8,
                            .crc = test::crc32_of(first)})
                      .add({.name = "second.txt",
                            .data = deflated(second, 1),
                            .method = 8,
                            .crc = test::crc32_of(second)})
                      .build());
  rig.run();
  EXPECT_EQ(rig.messages, "first.txtsecond.txt") << "both CRCs right";
  EXPECT_EQ(rig.created, (std::vector<std::string>{"first.txt", "second.txt"}));
  EXPECT_TRUE(rig.output() == second);
  // Each member's data are written as whole windows of 36,864 bytes or more and then the rest;
  // its reads all ask for 2,048 bytes.
  std::vector<std::vector<std::uint16_t>> writes;
  bool inflating = false;
  for (const auto& r : rig.requests) {
    if (r.ah == 0x3C) writes.emplace_back();
    if (r.ah == 0x40 && r.bx != host::kMessageHandle) writes.back().push_back(r.cx);
    if (r.ah == 0x40 && r.bx == host::kMessageHandle) inflating = true;
    if (r.ah == 0x3E) inflating = false;
    if (r.ah == 0x3F && inflating) {
      EXPECT_EQ(r.cx, 2'048);
    }
  }
  ASSERT_EQ(writes.size(), 2u);
  for (const auto& member : writes) {
    ASSERT_FALSE(member.empty());
    for (std::size_t k = 0; k + 1 < member.size(); ++k)
      EXPECT_GE(member[k], 36'864);
  }
  EXPECT_EQ(writes[0].size(), 120'000 / 36'864 + 1);
}

TEST(InflateInTheWalk, ADamagedMemberKeepsWhatWasDecodedAndIsReportedAndTheWalkGoesOn) {
  // "hello, world" and then a match that reaches behind the member's first byte.
  DeflateWriter bad;
  std::vector<Token> t;
  for (char c : std::string("hello, world"))
    t.push_back(lit(static_cast<std::uint8_t>(c)));
  t.push_back(match(5, 100));
  bad.header(true, 1).tokens(fixed_litlen_code(), fixed_distance_code(), t);
  bad.end_of_block(fixed_litlen_code());
  const Bytes intended = text(2'000, 3);
  const Bytes after = text(500, 4);
  Bytes cut = deflated(intended, 6);
  cut.resize(40);
  UnpackerRig rig;
  rig.set_archive(
      ZipBuilder{}
          .add(
              {.name = "bad.txt", .data = bad.data(), .method = 8, .crc = test::crc32_of(intended)})
          .add({.name = "cut.txt", .data = cut, .method = 8, .crc = test::crc32_of(intended)})
          .add({.name = "after.txt",
                .data = deflated(after, 6),
                .method = 8,
                .crc = test::crc32_of(after)})
          .build());
  std::vector<Bytes> outputs;
  rig.on_request = [&](const host::TracedRequest& r) {
    if (r.ah == 0x3E) outputs.push_back(rig.output());  // each member's output at its close
  };
  rig.run();
  EXPECT_EQ(rig.messages, "bad.txt" + kReport + "cut.txt" + kReport + "after.txt");
  ASSERT_EQ(outputs.size(), 3u);
  EXPECT_TRUE(outputs[0] == test::bytes("hello, world"));
  // The cut member decodes on into the next member's bytes; whatever it made is a damaged
  // member, reported, and never more than its input could give.
  EXPECT_LT(outputs[1].size(), 40u * 8 * 129);
  EXPECT_TRUE(outputs[2] == after);
}

// Before, a stream could make the decoder read or write past its tables and window.
TEST(InflateInTheWalk, HostileStreamsChangeNothingOutsideTheInflatersAreas) {
  struct Area {
    map::Offset begin;
    std::uint32_t size;
  };
  const Area areas[] = {
      {map::kSymbolCodes, map::kLitlenLengths - map::kSymbolCodes},      // codes, window, slack
      {map::kLitlenLengths, map::kNextCode + 34 - map::kLitlenLengths},  // lengths, tables, nodes
      {map::kBuilderCount, 2},
      {map::kLengthCounts, 32},
      {map::kDistCount, 2},
      {map::kCodeLengthLengths, 19},
      {map::kLitlenCount, 2},
      {map::kBuilderTable, 2},
      {map::kLastFillSize, 2},
      {map::kFinalBlock, 1},
      {map::kInflateInput, map::kInputChunk},
      {map::kCodeLengthDirect, 512},
      {map::kCrcRegister, 4},
  };
  InflateFixture f;
  std::mt19937 rng(7);
  for (int i = 0; i < 60; ++i) {
    Bytes stream(rng() % 4'000);
    for (auto& b : stream)
      b = static_cast<std::uint8_t>(rng());
    if (!stream.empty()) stream[0] = static_cast<std::uint8_t>((stream[0] & ~6u) | 4u);  // dynamic
    Segment& s = f.module.segment();
    for (std::uint32_t k = 0; k < map::kSegmentSize; ++k)
      s.write8(static_cast<map::Offset>(k), static_cast<std::uint8_t>(k * 13 + i));
    f.module.load();
    const Bytes before(s.bytes().begin(), s.bytes().end());
    const MemorySnapshot memory(f.machine.memory());
    f.inflate(stream);
    for (std::uint32_t k = 0; k < map::kSegmentSize; ++k) {
      bool inside = false;
      for (const Area& a : areas)
        inside = inside || (k >= a.begin && k < a.begin + a.size);
      // The inflater sets the output handle's and the CRC's words through the fixture too.
      if (k == map::kOutputHandle || k == map::kOutputHandle + 1) continue;
      if (!inside) {
        ASSERT_EQ(s.read8(static_cast<map::Offset>(k)), before[k])
            << "offset " << k << ", stream " << i;
      }
    }
    const platform::LinearAddress block = kProgramBase + host::kRegisterBlockOffset;
    const platform::LinearAddress seg = s.base();
    EXPECT_FALSE(memory.changed_outside(
        {{seg, seg + map::kSegmentSize}, {block, block + host::RealModeRegisters::kSize}}));
  }
}

}  // namespace
}  // namespace ruo::unpacker::testing

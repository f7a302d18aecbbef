// ruo-unzip's file service, driven as the module's gate drives it (the request's registers in
// RealModeRegisters, then the extender's real-mode-to-protected-mode call), and under the module
// itself on presented slices.
#include "unzip/host.hpp"

#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "app/program_image.hpp"
#include "host/unpacker_launch.hpp"
#include "support/temp_directory.hpp"
#include "unpacker/memory_map.hpp"
#include "zip_builder.hpp"

namespace ruo::app {
namespace {

using platform::Registers;
using ruo::test::Bytes;
using ruo::test::TempDirectory;
using ruo::test::ZipBuilder;
namespace map = unpacker::map;

// The low words of the registers after a request, and the high words that must not change.
struct Answer {
  std::uint16_t ax, bx, cx, dx, si, di;
  // Folded with XOR, so one comparison with kHighWords covers all four registers.
  std::uint32_t high_words;  // of ECX, EDX, ESI and EDI, folded together
};

// What the host handed on: per member begun, its name, bytes and how it ended.
struct RecordingSink : MemberSink {
  struct Member {
    std::string name;
    std::string bytes;
    // Stays empty until end() is called, which tells a member that was begun but never finished
    // from one that ended badly.
    std::optional<unpacker::MemberOutcome> outcome;
  };
  std::vector<Member> members;
  // What begin() answers; false makes the host refuse the module's create request.
  bool accept = true;
  bool begin(const ZipEntry& e) override {
    // The member is recorded even when it is about to be refused, so a test can tell a refusal
    // from a member that was never offered.
    members.push_back({std::string(e.name), "", std::nullopt});
    return accept;
  }
  void write(std::span<const std::uint8_t> b) override {
    // Data may come in several pieces, so each is appended. begin() must have come first, as
    // back() needs a member.
    members.back().bytes.append(b.begin(), b.end());
  }
  void end(const ZipEntry&, const MemberEnd& how) override { members.back().outcome = how.outcome; }
};

struct UnzipHostFixture : ::testing::Test {
  TempDirectory work;
  // Declaration order matters from here: the image is laid out in this machine, and the extender
  // and the module are built from both.
  platform::Machine machine{platform::MachineConfig{.extended_size = 1 << 16}};
  ProgramImage image = lay_out_program(machine);
  host::Extender extender{machine, image.layout};
  // The archive, directory and host are optional because they depend on the test's bytes; use()
  // fills them in order, since the directory is read from the archive and the host is given the
  // archive.
  std::optional<ArchiveFile> archive;
  std::optional<ZipDirectory> directory;
  RecordingSink sink;
  std::optional<UnzipHost> host;
  unpacker::Module module{machine, image.unpacker_segment, kMemoryFileServiceCode};

  // The archive `bytes`, read and presented whole (`members`: the entries to present, by index).
  void use(const Bytes& bytes, std::vector<std::size_t> members = {}) {
    work.write("archive.zip", bytes);
    archive.emplace(ArchiveFile::open((work / "archive.zip").string()).value());
    directory = read_zip_directory(*archive).value();
    host.emplace(extender, *archive, sink);
    host->install(kMemoryFileServiceCode);
    module.load();
    module.set_observer(&*host);
    std::vector<const ZipEntry*> presented;
    for (const std::size_t i : members)
      presented.push_back(&directory->entries[i]);
    host->present(presented, directory->shift, nullptr);
  }
  void run_module() { host::launch_unpacker(extender, image.unpacker_segment); }

  std::uint16_t segment() const { return image.unpacker_segment; }
  platform::LinearAddress at(std::uint16_t offset) const {
    return platform::real_mode_linear(segment(), offset);
  }
  // Makes one request as the module would. The high word of EAX carries the real-mode segment that
  // DX is relative to. The other high words are distinct patterns, so that a service which writes
  // a whole register where only the low word is its result shows up in the answer.
  Answer request(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx = 0, std::uint16_t dx = 0) {
    host::RealModeRegisters block = extender.register_block();
    block.set_eax(std::uint32_t{segment()} << 16 | ax);
    block.set_ebx(std::uint32_t{segment()} << 16 | bx);
    block.set_ecx(0x11110000u | cx);
    block.set_edx(0x22220000u | dx);
    block.set_esi(0x3333ABCDu);
    block.set_edi(0x44441234u);
    Registers real_mode;
    // The call's own registers carry only the program pointer of the service; the request and its
    // results travel in the register block.
    real_mode.edx = kMemoryFileServiceCode;
    machine.interrupt(host::kRealToProtectedVector, real_mode);
    // Checked at every request, so the tests need not look at the segment in EAX or at EBX
    // themselves.
    EXPECT_EQ(block.eax() >> 16, segment());
    EXPECT_EQ(block.ebx(), std::uint32_t{segment()} << 16 | bx) << "BX is no result";
    return {static_cast<std::uint16_t>(block.eax()),
            static_cast<std::uint16_t>(block.ebx()),
            static_cast<std::uint16_t>(block.ecx()),
            static_cast<std::uint16_t>(block.edx()),
            static_cast<std::uint16_t>(block.esi()),
            static_cast<std::uint16_t>(block.edi()),
            (block.ecx() >> 16) ^ (block.edx() >> 16) ^ (block.esi() >> 16) ^ (block.edi() >> 16)};
  }
};

// Works out to 0x4444, because the first three patterns cancel: 0x1111 ^ 0x2222 is 0x3333.
constexpr std::uint32_t kHighWords = 0x1111 ^ 0x2222 ^ 0x3333 ^ 0x4444;
constexpr std::uint16_t kArchive = UnzipHost::kArchiveHandle;

// The two outer members are tiny and the middle one large, so that a read well inside the archive
// falls within a single member's data.
Bytes three_members() {
  ZipBuilder zip;
  zip.add({.name = "a/one.txt", .data = ruo::test::bytes("first")});
  zip.add({.name = "two.txt", .data = ruo::test::pattern_bytes(5'000)});
  zip.add({.name = "b/three.txt", .data = ruo::test::bytes("third")});
  return zip.build();
}

// A directory holds its entries with no room to spare and each name's bytes once where the name
// as meant is its raw bytes; its names live as long as any copy of it.
TEST(ZipDirectoryReading, HoldsNoSpareEntriesAndItsNamesWhileACopyLives) {
  TempDirectory work;
  ZipBuilder zip;
  for (int i = 0; i < 1'100; ++i) {
    zip.add({.name = "folder/member" + std::to_string(i) + ".txt", .data = ruo::test::bytes("x")});
  }
  zip.add({.name = "dos\\name.txt", .data = ruo::test::bytes("y")});
  work.write("archive.zip", zip.build());
  std::optional<ZipDirectory> copy;
  {
    // The archive and the first directory are gone at the end of this block, so the checks after
    // it read names that only the copy can be keeping alive.
    const ArchiveFile archive = ArchiveFile::open((work / "archive.zip").string()).value();
    const ZipDirectory read = read_zip_directory(archive).value();
    ASSERT_EQ(read.entries.size(), 1'101u);
    // Allows 1,101 + 68 = 1,169 entries; a vector grown by doubling would hold room for 2,048.
    EXPECT_LE(read.entries.capacity(), read.entries.size() + read.entries.size() / 16);
    EXPECT_EQ(read.entries[7].name.data(), read.entries[7].raw_name.data())
        << "a name as meant that is its raw bytes is not kept twice";
    copy = read;
  }
  EXPECT_EQ(copy->entries[1'099].name, "folder/member1099.txt");
  // The last entry is the one whose two names differ, so here both the raw bytes and the converted
  // name must have outlived the original.
  EXPECT_EQ(copy->entries[1'100].raw_name, "dos\\name.txt");
  EXPECT_EQ(copy->entries[1'100].name, "dos/name.txt");
}

TEST_F(UnzipHostFixture, OpenGivesTheArchiveWhateverTheNameAndKeepsEveryOtherRegister) {
  use(three_members());
  // CX and DX hold arbitrary values and nothing is written at DX as a name: the open must neither
  // depend on them nor change them.
  const Answer a = request(0x3D00, 0, 7, 0x0054);
  EXPECT_EQ(a.ax, kArchive);
  EXPECT_EQ(a.cx, 7);
  EXPECT_EQ(a.dx, 0x0054);
  EXPECT_EQ(a.si, 0xABCD);
  EXPECT_EQ(a.di, 0x1234);
  EXPECT_EQ(a.high_words, kHighWords);
}

TEST_F(UnzipHostFixture, ReadsAndSeeksReachThePresentedArchiveOnlyThroughItsHandle) {
  const Bytes bytes = three_members();
  use(bytes, {1});
  // A seek of 0 from the end moves to the end and returns that position in DX:AX, which is the
  // size.
  Answer a = request(0x4202, kArchive, 0, 0);
  EXPECT_EQ(std::uint32_t{a.dx} << 16 | a.ax, host->presented_size()) << "the size";
  EXPECT_GE(host->presented_size(), 4'096u) << "the search's first block holds nothing else";
  a = request(0x4200, kArchive, 0, 100);
  EXPECT_EQ(a.ax, 100);
  EXPECT_EQ(a.cx, 0);
  a = request(0x3F00, kArchive, 300, map::kInflateWindow);
  EXPECT_EQ(a.ax, 300);
  EXPECT_EQ(a.cx, 300);
  EXPECT_EQ(a.dx, map::kInflateWindow);
  EXPECT_EQ(a.si, 0xABCD);
  EXPECT_EQ(a.high_words, kHighWords);
  const auto got = machine.memory().bytes(at(map::kInflateWindow), 300);
  // Offset 100 lies in the data of the presented member, which starts at 44 + 30 + 7 = 81, and the
  // bytes there are the archive's own.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), bytes.begin() + 100));

  for (const std::uint16_t other : {std::uint16_t{1}, std::uint16_t{11}, std::uint16_t{0}}) {
    // An ignored request leaves AX as it was sent, so the function number coming back means that
    // nothing was done.
    EXPECT_EQ(request(0x3F00, other, 10, map::kInflateWindow).ax, 0x3F00) << "ignored";
    EXPECT_EQ(request(0x4200, other, 0, 0).ax, 0x4200) << "ignored";
  }
  // A seek of 0 from the current position only reports it: 100 from the seek plus the 300 bytes
  // read.
  EXPECT_EQ(request(0x4201, kArchive, 0, 0).ax, 400) << "the ignored calls moved nothing";
  EXPECT_EQ(request(0x0200, kArchive).ax, 0x0200);
  EXPECT_EQ(request(0x3C00, 0, 0x20, map::kOutputName).ax, 0) << "no member started: refused";
}

TEST_F(UnzipHostFixture, AReadIsCutAtTheEndOfTheModulesSegment) {
  use(three_members());
  const Answer a = request(0x3F00, kArchive, 100, 0xFFF0);
  // From 0xFFF0 only 0x10000 - 0xFFF0 = 16 bytes are left in the segment, so AX reports 16 of the
  // 100 asked for.
  EXPECT_EQ(a.ax, 16);
  EXPECT_EQ(machine.memory().read8(at(0) + 0x10000), 0) << "nothing behind the segment";
}

TEST_F(UnzipHostFixture, TheModuleExtractsThePresentedMembersAloneAndSaysHowEachEnded) {
  use(three_members(), {0, 2});
  run_module();
  EXPECT_TRUE(host->walk_matched());
  ASSERT_EQ(sink.members.size(), 2u);
  // The sink gets the entry's full name with its folder, not just the part behind the last slash
  // that the module uses for its output.
  EXPECT_EQ(sink.members[0].name, "a/one.txt");
  EXPECT_EQ(sink.members[0].bytes, "first");
  EXPECT_EQ(sink.members[1].name, "b/three.txt");
  EXPECT_EQ(sink.members[1].bytes, "third");
  for (const auto& m : sink.members) {
    // Must hold before the outcome is dereferenced below; a member that never ended has none.
    ASSERT_TRUE(m.outcome);
    EXPECT_EQ(m.outcome->status, unpacker::InflateStatus::ok);
    EXPECT_TRUE(m.outcome->crc_matches);
  }
}

TEST_F(UnzipHostFixture, ARefusedCreateSkipsTheMemberAndADamagedOneSaysSo) {
  ZipBuilder zip;
  zip.add({.name = "bad", .data = ruo::test::bytes("data"), .crc = 1});
  zip.add({.name = "other", .data = ruo::test::bytes("abc")});
  Bytes bytes = zip.build();
  use(bytes, {0});
  run_module();
  ASSERT_EQ(sink.members.size(), 1u);
  EXPECT_FALSE(sink.members[0].outcome->crc_matches);

  sink.members.clear();
  sink.accept = false;
  // The same host takes a new presentation without another use(), and the new one replaces the
  // old: only "other" is begun in this run.
  host->present({&directory->entries[1]}, 0, nullptr);
  run_module();
  ASSERT_EQ(sink.members.size(), 1u);
  EXPECT_EQ(sink.members[0].bytes, "") << "nothing written after a refused create";
  EXPECT_FALSE(sink.members[0].outcome) << "nor ended";
}

TEST(UnzipHostSlices, EverySliceFitsTheModulesDirectoryBufferAndKeepsTheOrder) {
  std::vector<ZipEntry> entries(5'000);
  // Sized in full beforehand: the entries refer to these strings and `members` to the entries, so
  // neither vector may reallocate while the loop fills them.
  std::vector<std::string> names(entries.size());
  std::vector<const ZipEntry*> members;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    entries[i].index = i;
    names[i] = "f" + std::to_string(100'000 + i) + ".txt";
    entries[i].raw_name = entries[i].name = names[i];
    members.push_back(&entries[i]);
  }
  const auto slices = UnzipHost::slices(members);
  std::size_t next = 0;
  for (const auto& slice : slices) {
    std::size_t bytes = 0;
    for (const ZipEntry* e : slice) {
      // Counting across all slices catches an entry out of order, repeated or left out between two
      // slices; the check of `next` at the end catches any missing from the tail.
      EXPECT_EQ(e->index, next++);
      // A central entry takes 46 fixed bytes plus its name, here 11 characters, so 57 bytes.
      bytes += 46 + e->raw_name.size();
    }
    EXPECT_LE(bytes, map::kDirectoryBufferSize);
  }
  EXPECT_EQ(next, entries.size());
  // All entries together take 5,000 * 57 = 285,000 bytes. The quotient rounded up by one is the
  // count for well-filled slices; slices closed early would come to more.
  EXPECT_EQ(slices.size(), 5'000u * 57 / map::kDirectoryBufferSize + 1);
}

}  // namespace
}  // namespace ruo::app

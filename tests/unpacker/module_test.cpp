/*
 * Checks how the module talks to its host and in what state each run begins. The gate tests put a
 * recording routine at the service's address, so they see the exact registers of each request and
 * choose the answers. They cover the register block, message writes, the entry's order of requests
 * and the stack handed back. The remaining tests use the full rig with an archive: one dirties the
 * module's memory and runs it twice, the other reads the constants stored in the segment.
 */
#include "unpacker/module.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "unpacker/crc_mismatch_report.hpp"
#include "unpacker/memory_map.hpp"
#include "unpacker_rig.hpp"

namespace ruo::unpacker {
namespace {

using platform::Registers;
using test::Bytes;
using test::UnpackerRig;

// The module with a stand-in for the host's service that records what reached it and answers
// every request with registers of its own choosing, carry set.
struct GateFixture : ::testing::Test {
  // The program lies at 0x10000 and the module's segment at 0x2000 * 16 = 0x20000. A 16-bit offset
  // there reaches 0x2FFFF at most, just below the extender's low memory at 0x30000.
  static constexpr std::uint32_t kProgramBase = 0x10000;
  static constexpr std::uint16_t kModuleSegment = 0x2000;
  static constexpr host::ProgramPointer kService = 0x0100;

  // The extender and the module are both built on this machine, so it has to stay declared before
  // them.
  platform::Machine machine{platform::MachineConfig{.extended_size = 1 << 16}};
  host::Extender extender{machine,
                          host::ExtenderLayout{.program_base = kProgramBase, .low_begin = 0x30000}};
  Module module{machine, kModuleSegment, kService};
  std::vector<Registers> received;
  // Looked up anew at each request, so a test can replace it after the fixture is built. Requests
  // it does not handle come back with their registers as sent, apart from the carry.
  std::function<void(Registers&)> answer = [](Registers& r) {
    if (r.ah() == 0x42) r.set_dx(0), r.set_ax(0);  // an empty archive
    if (r.ah() == 0x3F) r.set_ax(0);
  };

  GateFixture() {
    machine.routines().install(extender.linear(kService), "stand-in service", [this](Registers& r) {
      // Recorded before the answer changes the registers, so the entries show what the module
      // sent.
      received.push_back(r);
      answer(r);
      r.set_carry(true);
    });
    module.load();
    Registers launch;
    launch.eax = kProgramBase;
    // A whole entry runs over the empty archive first; clearing the record afterwards lets each
    // test count only its own requests.
    module.entry(launch);
    received.clear();
  }
};

TEST_F(GateFixture, FillsTheRegisterBlockFieldByFieldAndReloadsTheLowWords) {
  host::RealModeRegisters block = extender.register_block();
  // EAX and EBX are dirtied in both halves because the call must overwrite both. ECX to EDI get
  // only a marked high half, which has to survive.
  block.set_eax(0xEEEE'EEEE);
  block.set_ebx(0xEEEE'EEEE);
  block.set_ecx(0xC1C1'0000);
  block.set_edx(0xD1D1'0000);
  block.set_esi(0x5151'0000);
  block.set_edi(0xD0D0'0000);
  block.set_ebp(0xBBBB'BBBB);
  block.set_ds(0x1111);
  block.set_es(0x2222);
  block.set_fs(0x3333);
  block.set_gs(0x4444);
  answer = [](Registers& r) {
    // Both halves of each answer are marked, yet only the low one may return: 0xAAAA0A0A reaches
    // the request as 0x0A0A.
    r.eax = 0xAAAA'0A0A;
    r.ebx = 0xBBBB'0B0B;
    r.ecx = 0xCCCC'0C0C;
    r.edx = 0xDDDD'0D0D;
    r.esi = 0x5555'0505;
    r.edi = 0xDDDD'0D0E;
  };

  DosRegisters request{.ax = 0x4001, .bx = 0x0002, .cx = 0x0003, .dx = 0x0004, .si = 5, .di = 6};
  module.host_dos_call(request);

  ASSERT_EQ(received.size(), 1u);
  const Registers& in = received[0];
  EXPECT_EQ(in.eax, 0x2000'4001u) << "DS in the high word";
  EXPECT_EQ(in.ebx, 0x2000'0002u) << "ES in the high word";
  EXPECT_EQ(in.ecx, 0xC1C1'0003u) << "the high word keeps what an earlier call left";
  EXPECT_EQ(in.edx, 0xD1D1'0004u);
  EXPECT_EQ(in.esi, 0x5151'0005u);
  EXPECT_EQ(in.edi, 0xD0D0'0006u);
  EXPECT_EQ(in.ebp, 0xBBBB'BBBBu) << "EBP is not written";
  EXPECT_EQ(
      request,
      (DosRegisters{
          .ax = 0x0A0A, .bx = 0x0B0B, .cx = 0x0C0C, .dx = 0x0D0D, .si = 0x0505, .di = 0x0D0E}));
  EXPECT_EQ(block.ds(), 0x1111) << "segment fields are not written";
  EXPECT_EQ(block.es(), 0x2222);
  EXPECT_EQ(block.fs(), 0x3333);
  EXPECT_EQ(block.gs(), 0x4444);
}

TEST_F(GateFixture, AnEmptyMessageIsStillAWriteOfNothing) {
  // The terminator alone at 0x1000 makes a message of length 0.
  module.segment().write8(0x1000, 0);
  module.print_message(0x1000);
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].ax(), 0x4000);
  EXPECT_EQ(received[0].bx(), 1) << "the message handle";
  EXPECT_EQ(received[0].cx(), 0);
  EXPECT_EQ(received[0].dx(), 0x1000);
}

TEST_F(GateFixture, RequestsGoOnWhateverCarryTheAnswersLeave) {
  // The stand-in sets the carry on every answer; the entry still opened, sized and searched.
  Registers launch;
  launch.eax = kProgramBase;
  module.entry(launch);
  // The exact count matters: with a size of 0 the search reads an empty block, finds no member and
  // sends nothing further.
  ASSERT_EQ(received.size(), 4u);
  EXPECT_EQ(received[0].ax(), 0x3D00);  // open, read only
  EXPECT_EQ(received[0].dx(), map::kArchiveName);
  EXPECT_EQ(received[1].ax(), 0x4202);  // the archive's size
  EXPECT_EQ(received[2].ax(), 0x4200);  // to the block's start
  EXPECT_EQ(received[3].ah(), 0x3F);    // the block, of 0 bytes
  EXPECT_EQ(received[3].cx(), 0);
}

TEST_F(GateFixture, TheEntryHandsBackTheHostsStack) {
  Registers launch;
  launch.eax = kProgramBase;
  launch.ss = 0x0F00;
  launch.sp = 0x0FFA;
  module.entry(launch);
  EXPECT_EQ(launch.ss, 0x0F00);
  EXPECT_EQ(launch.sp, 0x0FFA);
  // The entry sets this word to the stack's top at its start, and an archive without a directory
  // leaves it there.
  EXPECT_EQ(module.segment().read16(map::kDirectoryStart), map::kStackTop);
}

TEST(ModuleEntry, EveryRunStartsFromClearedVariablesAndStoredConstants) {
  UnpackerRig rig;
  rig.set_archive(
      test::ZipBuilder{}.add({.name = "a.bin", .data = test::pattern_bytes(3000)}).build());
  Segment& segment = rig.segment();
  // A view of the live segment, not a copy: the fills below write through it into the module's
  // memory. The constants are copied into stored because they must be compared later.
  const auto first = rig.segment().bytes();
  const Bytes stored(first.begin() + map::kArchiveName, first.begin() + map::kClearedBegin);

  int runs = 0;
  rig.on_request = [&](const host::TracedRequest& r) {
    if (r.ah != 0x3D) return;  // the open is the entry's first request
    ++runs;
    // By the open the entry has set only the directory's start, the stack's top.
    const auto bytes = segment.bytes();
    const auto zero = [](std::uint8_t b) { return b == 0; };
    // The two ranges leave out the word at kDirectoryStart, the one variable already set by the
    // time of the open.
    EXPECT_TRUE(
        std::all_of(bytes.begin() + map::kClearedBegin, bytes.begin() + map::kDirectoryStart, zero))
        << "run " << runs;
    EXPECT_EQ(segment.read16(map::kDirectoryStart), map::kStackTop);
    EXPECT_TRUE(std::all_of(bytes.begin() + map::kDirectoryStart + 2,
                            bytes.begin() + map::kClearedEnd, zero))
        << "run " << runs;
    EXPECT_EQ(Bytes(bytes.begin() + map::kArchiveName, bytes.begin() + map::kClearedBegin), stored);
    EXPECT_EQ(segment.read8(map::kStackBottom), 0xCC) << "the stack is not cleared";
  };
  // Dirtying the memory before the first run too means that neither run can rely on zeros that
  // happened to be there. The fill reaches the segment's end and so covers the stack, whose bottom
  // byte must still read 0xCC at the open.
  std::fill(first.begin() + map::kClearedBegin, first.end(), 0xCC);
  rig.run();
  const Bytes output = rig.output();
  const std::string messages = rig.messages;
  ASSERT_EQ(output, test::pattern_bytes(3000));

  // Leave every variable and buffer of the module dirty, then run again.
  std::fill(first.begin() + map::kClearedBegin, first.end(), 0xCC);
  rig.run();
  // One open per run; this also proves that the checks inside the callback ran both times.
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(rig.output(), output);
  EXPECT_EQ(rig.messages, messages);
}

TEST(ModuleConstants, TheCrcReportIsStoredWithTheModule) {
  UnpackerRig rig;
  const auto bytes = rig.segment().bytes();
  // Built from a bare pointer, the string ends at the first zero byte, so the comparison also
  // requires the stored text to be terminated.
  const std::string stored(reinterpret_cast<const char*>(&bytes[map::kCrcMismatchText]));
  EXPECT_EQ(stored, kCrcMismatchReport);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&bytes[map::kArchiveName])), "tarnvik.zip");
  EXPECT_EQ(rig.segment().read16(map::kMessageHandle), 1);
}

}  // namespace
}  // namespace ruo::unpacker

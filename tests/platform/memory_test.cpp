/*
 * Checks Memory's byte order, its fault on an access past the end, and the mark behind
 * written_end(). The constructor's argument sizes only the part from kExtendedMemory up, so a
 * Memory of 0x1000 bytes still holds the addresses below that.
 */
#include "platform/memory.hpp"

#include <gtest/gtest.h>

#include <utility>

namespace ruo::platform {
namespace {

TEST(Memory, StartsZeroedAndStoresLittleEndian) {
  Memory memory(1 << 20);
  EXPECT_EQ(memory.read32(0x12345), 0u);
  memory.write32(0x12345, 0x11223344);
  EXPECT_EQ(memory.read8(0x12345), 0x44);
  // The stored bytes are 44 33 22 11, so a read one byte further on takes 33 as its low half and
  // 22 as its high half.
  EXPECT_EQ(memory.read16(0x12346), 0x2233);
  EXPECT_EQ(memory.end(), kExtendedMemory + (1u << 20));
}

TEST(Memory, AccessPastTheEndIsAProcessorFaultNamingTheAddress) {
  Memory memory(0x1000);
  const LinearAddress end = memory.end();
  EXPECT_NO_THROW(memory.bytes(end, 0));
  EXPECT_NO_THROW(memory.read8(end - 1));
  try {
    // Two of the four bytes exist. The fault names the start of the access, not the first missing
    // byte; with the end at 0x111000 that prints as 00110FFEh.
    memory.read32(end - 2);
    FAIL() << "no fault";
  } catch (const ProcessorFault& fault) {
    EXPECT_EQ(fault.address(), end - 2);
    EXPECT_NE(std::string(fault.what()).find("00110FFEh"), std::string::npos) << fault.what();
  }
  EXPECT_THROW(memory.copy(0, end - 4, 8), ProcessorFault);
  // 0xFFFFFFF0 + 0x20 is 0x10 in 32 bits, so a check that compared the wrapped sum with the end
  // would let this through.
  EXPECT_THROW(memory.bytes(0xFFFFFFF0u, 0x20), ProcessorFault);
}

// What a kept block's next run zeroes again (in the browser): every kind of write moves the end
// of what was written, reads and faults do not.
TEST(Memory, WrittenEndIsPastEveryWriteAndOnlyWrites) {
  struct Case {
    const char* what;
    void (*act)(Memory&);
    LinearAddress end;
  };
  const Case cases[] = {
      {"write8", [](Memory& m) { m.write8(0x2000, 1); }, 0x2001},
      {"write16", [](Memory& m) { m.write16(0x2000, 1); }, 0x2002},
      {"write32", [](Memory& m) { m.write32(0x2000, 1); }, 0x2004},
      {"fill", [](Memory& m) { m.fill(0x2000, 0x300, 0); }, 0x2300},
      {"copy, at its destination", [](Memory& m) { m.copy(0x2000, 0x9000, 16); }, 0x2010},
      {"a writable view", [](Memory& m) { (void)m.bytes(0x2000, 0x40); }, 0x2040},
      {"at the last byte", [](Memory& m) { m.write8(m.end() - 1, 1); }, kExtendedMemory + 0x1000},
      {"a lower write after a higher",
       [](Memory& m) {
         m.write8(0x5000, 1);
         m.write32(0x100, 1);
       },
       0x5001},
      {"reads and a read-only view",
       [](Memory& m) {
         (void)m.read32(0x9000);
         (void)std::as_const(m).bytes(0x9000, 0x100);
       },
       0},
      {"nothing moved",
       [](Memory& m) {
         // An empty fill or copy writes no byte, so the mark must not jump to 0x9000.
         m.fill(0x9000, 0, 1);
         m.copy(0x9000, 0, 0);
       },
       0},
      {"a write that faults",
       [](Memory& m) { EXPECT_THROW(m.write32(m.end() - 2, 1), ProcessorFault); }, 0},
  };
  for (const Case& c : cases) {
    Memory memory(0x1000);
    c.act(memory);
    EXPECT_EQ(memory.written_end(), c.end) << c.what;
  }
}

}  // namespace
}  // namespace ruo::platform

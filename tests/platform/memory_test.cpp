#include "platform/memory.hpp"

#include <gtest/gtest.h>

namespace ruo::platform {
namespace {

TEST(Memory, StartsZeroedAndStoresLittleEndian) {
  Memory memory(1 << 20);
  EXPECT_EQ(memory.read32(0x12345), 0u);
  memory.write32(0x12345, 0x11223344);
  EXPECT_EQ(memory.read8(0x12345), 0x44);
  EXPECT_EQ(memory.read16(0x12346), 0x2233);
  EXPECT_EQ(memory.end(), kExtendedMemory + (1u << 20));
}

TEST(Memory, AccessPastTheEndIsAProcessorFaultNamingTheAddress) {
  Memory memory(0x1000);
  const LinearAddress end = memory.end();
  EXPECT_NO_THROW(memory.bytes(end, 0));
  EXPECT_NO_THROW(memory.read8(end - 1));
  try {
    memory.read32(end - 2);
    FAIL() << "no fault";
  } catch (const ProcessorFault& fault) {
    EXPECT_EQ(fault.address(), end - 2);
    EXPECT_NE(std::string(fault.what()).find("00110FFEh"), std::string::npos) << fault.what();
  }
  EXPECT_THROW(memory.copy(0, end - 4, 8), ProcessorFault);
  EXPECT_THROW(memory.bytes(0xFFFFFFF0u, 0x20), ProcessorFault);
}

}  // namespace
}  // namespace ruo::platform

/*
 * Checks a service that answers DOS file calls from memory: one archive image to read and seek in,
 * and one output buffer to write to. A test builds a register set, lets the service change it, and
 * compares the whole set with the input plus the expected result words, so an unwanted change to
 * any register or flag fails. The archive position and the output write pointer live in structures
 * shared by test and service, which lets tests set and inspect them directly. Open keeps the
 * position, create rewinds the output, and an observer can record each request.
 */
#include "host/memory_file_service.hpp"

#include <gtest/gtest.h>

#include "case_name.hpp"

#include <unistd.h>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numeric>
#include <sstream>
#include <vector>

namespace ruo::host {
namespace {

using platform::Registers;

// The archive and output structures hold addresses relative to this base, so the fixture subtracts
// it from the linear ones.
constexpr std::uint32_t kProgramBase = 0x10000;
constexpr platform::LinearAddress kArchiveAt = 0x30000;
constexpr platform::LinearAddress kOutputAt = platform::kExtendedMemory;
// The caller's buffer, as the unpacker's gate names it: segment 0x2000, offset 0x0100.
constexpr std::uint16_t kBufferSegment = 0x2000;
constexpr std::uint16_t kBufferOffset = 0x0100;
// Segment 0x2000 * 16 + offset 0x0100 = 0x20100.
constexpr platform::LinearAddress kBufferAt = 0x20100;

// A request as the gate leaves it in RealModeRegisters: DS in the high word of EAX, leftovers of
// earlier calls in the high words of ECX, EDX, ESI and EDI.
Registers request(std::uint8_t ah, std::uint8_t al, std::uint16_t bx, std::uint16_t cx,
                  std::uint16_t dx) {
  Registers r;
  r.eax = std::uint32_t{kBufferSegment} << 16 | std::uint32_t{ah} << 8 | al;
  // The filled high words expose a service that uses a full 32-bit register where DOS defines a
  // 16-bit one, or that clears the upper half of a result register.
  r.ebx = 0x2000'0000u | bx;
  r.ecx = 0xC1C1'0000u | cx;
  r.edx = 0xD1D1'0000u | dx;
  r.esi = 0x5151'1234u;
  r.edi = 0xD1D1'5678u;
  r.ebp = 0xBBBB'9ABCu;
  // The carry is set on entry and expected unchanged even after a successful call, so it tells the
  // caller nothing about the outcome.
  r.flags = platform::flag::kInterrupt | platform::flag::kCarry;
  return r;
}

// The service is built last because it takes the memory, archive and output declared above it.
// Changes a test makes to archive or output are seen by the next call.
struct ServiceFixture : ::testing::Test {
  platform::Memory memory{1 << 20};
  ArchiveImage archive{.size = 1000, .base = kArchiveAt - kProgramBase, .position = 0};
  OutputBuffer output{.base = kOutputAt - kProgramBase, .write_pointer = kOutputAt - kProgramBase};
  MemoryFileService service{memory, kProgramBase, archive, output};

  ServiceFixture() {
    for (std::uint32_t i = 0; i < archive.size; ++i) {
      // The values step by 7 modulo 256: 3, 10, 17 and so on. Neighbouring bytes differ, so a copy
      // that starts one byte off is noticed.
      memory.write8(kArchiveAt + i, static_cast<std::uint8_t>(i * 7 + 3));
    }
  }

  // Takes the registers by value, so the test's own copy keeps the input for comparison.
  Registers serve(Registers r) {
    service.serve(r);
    return r;
  }
  std::uint32_t written() const { return output.write_pointer - output.base; }
};

// --- Ignored calls ---------------------------------------------------------------------------

struct IgnoredCall {
  const char* what;
  std::uint8_t ah, al;
  std::uint16_t bx;
  friend void PrintTo(const IgnoredCall& c, std::ostream* os) { *os << c.what; }
};

class IgnoredCalls : public ServiceFixture, public ::testing::WithParamInterface<IgnoredCall> {};

TEST_P(IgnoredCalls, HandEveryRegisterBackAndChangeNothing) {
  const IgnoredCall& c = GetParam();
  // Position, write pointer and buffer get values that a call wrongly carried out would disturb;
  // the request asks for 32 bytes.
  archive.position = 400;
  output.write_pointer = output.base + 17;
  memory.fill(kBufferAt, 64, 0xEE);
  const Registers before = request(c.ah, c.al, c.bx, 32, kBufferOffset);
  EXPECT_EQ(serve(before), before) << c.what;
  EXPECT_EQ(archive.position, 400u);
  EXPECT_EQ(written(), 17u);
  EXPECT_EQ(memory.read8(kBufferAt), 0xEE);
  EXPECT_EQ(memory.read8(kOutputAt), 0);
  // Moving the write pointer by hand does not count; the high-water mark grows when a write is
  // served.
  EXPECT_EQ(service.bytes_written_high_water(), 0u);
}

// Reads and seeks count for the archive handle, 10, alone, and writes for any handle but 1.
// Closing either file is accepted in silence, so AX still holds the function number afterwards.
INSTANTIATE_TEST_SUITE_P(Service, IgnoredCalls,
                         ::testing::Values(IgnoredCall{"read on the output handle", 0x3F, 0, 11},
                                           IgnoredCall{"read on the message handle", 0x3F, 0, 1},
                                           IgnoredCall{"read on handle 0", 0x3F, 0, 0},
                                           IgnoredCall{"seek on the output handle", 0x42, 0, 11},
                                           IgnoredCall{"seek on handle 1", 0x42, 2, 1},
                                           IgnoredCall{"write to the message handle", 0x40, 0, 1},
                                           IgnoredCall{"close of the archive", 0x3E, 0, 10},
                                           IgnoredCall{"close of the output", 0x3E, 0, 11},
                                           IgnoredCall{"function 02h", 0x02, 0, 10},
                                           IgnoredCall{"function 00h", 0x00, 0, 10},
                                           IgnoredCall{"function 41h (delete)", 0x41, 0, 10},
                                           IgnoredCall{"function FFh", 0xFF, 0xFF, 10}),
                         test::CaseName());

// --- Open and create -------------------------------------------------------------------------

TEST_F(ServiceFixture, OpenReturnsTheArchiveHandleAndDoesNotRewind) {
  archive.position = 250;
  // The access mode makes no difference, nor does BX, which holds the unrelated value 99. No name
  // is stored at DS:DX either.
  for (const std::uint8_t mode : {0, 2, 0xFF}) {
    const Registers in = request(0x3D, mode, 99, 0, 0x0054);
    Registers expected = in;
    expected.set_ax(kArchiveHandle);
    EXPECT_EQ(serve(in), expected);
  }
  EXPECT_EQ(archive.position, 250u);
}

// There is one output buffer, so a second create does not open a second file: it moves the write
// pointer back to the base and drops what was written before.
TEST_F(ServiceFixture, EveryCreateReturnsTheOutputHandleAndStartsTheBufferOver) {
  output.write_pointer = output.base + 1234;
  const Registers in = request(0x3C, 0, 0, 0x20, 0xA5B3);
  Registers expected = in;
  expected.set_ax(kOutputHandle);
  EXPECT_EQ(serve(in), expected);
  EXPECT_EQ(written(), 0u);
  serve(request(0x40, 0, kOutputHandle, 10, kBufferOffset));
  EXPECT_EQ(serve(in).ax(), kOutputHandle);
  EXPECT_EQ(written(), 0u);
}

// --- Read --------------------------------------------------------------------------------------

struct ReadCase {
  const char* what;
  std::uint32_t position;
  std::uint16_t count;
  std::uint32_t copied;
  friend void PrintTo(const ReadCase& c, std::ostream* os) { *os << c.what; }
};

class Reads : public ServiceFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(Reads, CopyFromThePositionClippedAtTheEnd) {
  const ReadCase& c = GetParam();
  archive.position = c.position;
  memory.fill(kBufferAt, 0x200, 0xEE);
  const Registers in = request(0x3F, 0, kArchiveHandle, c.count, kBufferOffset);
  Registers expected = in;
  expected.set_ax(static_cast<std::uint16_t>(c.copied));
  EXPECT_EQ(serve(in), expected);
  EXPECT_EQ(archive.position, c.position + c.copied);
  for (std::uint32_t i = 0; i < c.copied; ++i) {
    ASSERT_EQ(memory.read8(kBufferAt + i), static_cast<std::uint8_t>((c.position + i) * 7 + 3));
  }
  // The byte just after the copied part must keep its fill value. For a read of nothing, that is
  // the first byte of the buffer.
  EXPECT_EQ(memory.read8(kBufferAt + c.copied), 0xEE) << "nothing beyond the count";
}

// The archive is 1000 bytes long. From 900, a count of 101 is cut to 100. From 990, a count of
// 0xFFFF gives 10; the sum 66,525 does not fit in 16 bits, where it would wrap to 989.
INSTANTIATE_TEST_SUITE_P(Service, Reads,
                         ::testing::Values(ReadCase{"Inside", 0, 100, 100},
                                           ReadCase{"OfZeroBytes", 500, 0, 0},
                                           ReadCase{"UpToTheEnd", 900, 100, 100},
                                           ReadCase{"AcrossTheEnd", 900, 101, 100},
                                           ReadCase{"OfTheLargestCount", 990, 0xFFFF, 10},
                                           ReadCase{"AtTheEnd", 1000, 5, 0}),
                         test::CaseName());

// A short read is not an error: 5 of 20 bytes arrive from 995, and the following read returns 0.
TEST_F(ServiceFixture, AReadAcrossTheEndLeavesThePositionAtTheEndAndTheNextReadGetsNothing) {
  archive.position = 995;
  EXPECT_EQ(serve(request(0x3F, 0, kArchiveHandle, 20, kBufferOffset)).ax(), 5);
  EXPECT_EQ(archive.position, 1000u);
  EXPECT_EQ(serve(request(0x3F, 0, kArchiveHandle, 20, kBufferOffset)).ax(), 0);
}

// --- Seek --------------------------------------------------------------------------------------

struct SeekCase {
  const char* what;
  std::uint32_t position;
  std::uint8_t mode;
  std::uint32_t offset;  // CX:DX
  std::uint32_t landed;
  friend void PrintTo(const SeekCase& c, std::ostream* os) { *os << c.what; }
};

class Seeks : public ServiceFixture, public ::testing::WithParamInterface<SeekCase> {};

TEST_P(Seeks, SetThePositionAndReturnItInDxAx) {
  const SeekCase& c = GetParam();
  archive.position = c.position;
  const Registers in =
      request(0x42, c.mode, kArchiveHandle, static_cast<std::uint16_t>(c.offset >> 16),
              static_cast<std::uint16_t>(c.offset));
  Registers expected = in;
  // Just the low words change, so the leftovers in the high words of EDX and EAX have to survive.
  expected.set_dx(static_cast<std::uint16_t>(c.landed >> 16));
  expected.set_ax(static_cast<std::uint16_t>(c.landed));
  EXPECT_EQ(serve(in), expected) << c.what;
  EXPECT_EQ(archive.position, c.landed) << c.what;
}

// Unsigned subtraction wraps, so this gives the two's complement that a DOS caller passes for a
// backward seek: minus(1) is 0xFFFFFFFF.
constexpr std::uint32_t minus(std::uint32_t n) {
  return 0u - n;
}

// The target is taken modulo 2^32, and anything above the size becomes the size. From 300,
// minus(300) lands on 0, but minus(301) wraps to 0xFFFFFFFF and so lands on 1000, not 0. The
// offset 0x00010000 would land on 0 if CX were ignored. Any mode other than 0 and 1 counts from
// the end.
INSTANTIATE_TEST_SUITE_P(
    Service, Seeks,
    ::testing::Values(SeekCase{"from the start", 300, 0, 123, 123},
                      SeekCase{"from the start to the end", 300, 0, 1000, 1000},
                      SeekCase{"from the start beyond the end", 300, 0, 1001, 1000},
                      SeekCase{"from the start, high word set", 300, 0, 0x0001'0000, 1000},
                      SeekCase{"forward from the position", 300, 1, 50, 350},
                      SeekCase{"back from the position", 300, 1, minus(300), 0},
                      SeekCase{"back from the position below 0", 300, 1, minus(301), 1000},
                      SeekCase{"from the end, offset 0 (the size)", 300, 2, 0, 1000},
                      SeekCase{"back from the end", 300, 2, minus(22), 978},
                      SeekCase{"back from the end below 0", 300, 2, minus(1001), 1000},
                      SeekCase{"forward from the end", 300, 2, 1, 1000},
                      SeekCase{"mode 3 counts from the end", 300, 3, minus(10), 990},
                      SeekCase{"mode FFh counts from the end", 300, 0xFF, 0, 1000}),
    test::CaseName());

TEST_F(ServiceFixture, ASeekToTheEndLeavesNothingToRead) {
  EXPECT_EQ(serve(request(0x42, 2, kArchiveHandle, 0, 0)).ax(), 1000);
  EXPECT_EQ(serve(request(0x3F, 0, kArchiveHandle, 10, kBufferOffset)).ax(), 0);
}

// The fixture's 1000-byte archive leaves DX at 0, so this one is larger than 65,535 bytes:
// 0x00021234 splits into DX 2 and AX 0x1234. Its bytes are not filled in, as a seek needs just the
// size and position.
TEST(ServiceSeek, ReturnsBothWordsOfALargePosition) {
  platform::Memory memory{0x30000};
  ArchiveImage archive{.size = 0x0002'1234, .base = 0x100000, .position = 0};
  OutputBuffer output{};
  MemoryFileService service{memory, kProgramBase, archive, output};
  Registers r = request(0x42, 2, kArchiveHandle, 0, 0);
  service.serve(r);
  EXPECT_EQ(r.dx(), 0x0002);
  EXPECT_EQ(r.ax(), 0x1234);
}

// --- Write -------------------------------------------------------------------------------------

TEST_F(ServiceFixture, WritesOnAnyHandleButTheMessageHandleAppend) {
  std::vector<std::uint8_t> expected;
  // A write does not look for a matching open file. Even one on the archive handle goes to the
  // output, so the four blocks end up one after another in call order.
  for (const std::uint16_t handle :
       {kOutputHandle, kArchiveHandle, std::uint16_t{2}, std::uint16_t{0}}) {
    for (std::uint16_t i = 0; i < 8; ++i) {
      // The handle is part of each byte, so a block that is lost or out of order shows: handle 11
      // writes 176 to 183, handle 10 writes 160 to 167.
      memory.write8(kBufferAt + i, static_cast<std::uint8_t>(handle * 16 + i));
      expected.push_back(static_cast<std::uint8_t>(handle * 16 + i));
    }
    const Registers in = request(0x40, 0, handle, 8, kBufferOffset);
    Registers result = in;
    result.set_ax(8);
    EXPECT_EQ(serve(in), result);
  }
  ASSERT_EQ(written(), expected.size());
  const auto out = memory.bytes(kOutputAt, static_cast<std::uint32_t>(expected.size()));
  EXPECT_EQ(std::vector<std::uint8_t>(out.begin(), out.end()), expected);
}

TEST_F(ServiceFixture, AWriteOfNothingReturnsZeroAndLeavesThePointer) {
  output.write_pointer = output.base + 5;
  EXPECT_EQ(serve(request(0x40, 0, kOutputHandle, 0, kBufferOffset)).ax(), 0);
  EXPECT_EQ(written(), 5u);
}

// Before, a member longer than the buffer was written on into whatever memory followed it.
TEST_F(ServiceFixture, WritesKeepTheFirst300000BytesAndDropTheRest) {
  // This fill runs on past 0x30000 and overwrites the first 255 bytes of the archive, which does
  // not matter here because the test reads none of them.
  memory.fill(kBufferAt, 0xFFFF, 0xAB);
  // Guard bytes right behind the buffer show whether a write runs over its end.
  memory.fill(kOutputAt + OutputBuffer::kSize, 16, 0x5A);
  std::uint32_t asked = 0;
  // Four writes store 262,140 bytes. The fifth has room for 37,860 of its 65,535, and AX still
  // reports the full count, so the caller cannot tell that bytes were dropped.
  for (int i = 0; i < 5; ++i) {
    const Registers r = serve(request(0x40, 0, kOutputHandle, 0xFFFF, kBufferOffset));
    EXPECT_EQ(r.ax(), 0xFFFF) << "the count asked comes back";
    asked += 0xFFFF;
  }
  ASSERT_GT(asked, OutputBuffer::kSize);
  EXPECT_EQ(written(), OutputBuffer::kSize);
  EXPECT_EQ(memory.read8(kOutputAt + OutputBuffer::kSize - 1), 0xAB);
  for (std::uint32_t i = 0; i < 16; ++i)
    EXPECT_EQ(memory.read8(kOutputAt + OutputBuffer::kSize + i), 0x5A);
  EXPECT_EQ(service.bytes_written_high_water(), OutputBuffer::kSize);
  // Once the buffer is full, even a single byte leaves the write pointer where it is.
  serve(request(0x40, 0, kOutputHandle, 1, kBufferOffset));
  EXPECT_EQ(written(), OutputBuffer::kSize);
}

TEST_F(ServiceFixture, HighWaterIsTheLongestRunOfBytesWrittenFromTheBase) {
  serve(request(0x40, 0, kOutputHandle, 300, kBufferOffset));
  serve(request(0x3C, 0, 0, 0x20, 0));
  serve(request(0x40, 0, kOutputHandle, 100, kBufferOffset));
  // The create moved the pointer back to the base, so the later 100 bytes do not reach the earlier
  // mark of 300.
  EXPECT_EQ(service.bytes_written_high_water(), 300u);
  service.restart_count();
  EXPECT_EQ(service.bytes_written_high_water(), 0u);
  serve(request(0x40, 0, kOutputHandle, 100, kBufferOffset));
  // Restarting the count clears the mark but not the write pointer. That stood at 100, so another
  // 100 bytes reach 200 from the base.
  EXPECT_EQ(service.bytes_written_high_water(), 200u);
}

// --- Trace -------------------------------------------------------------------------------------

std::string temporary_path(const char* name) {
  // The process id keeps test processes that run at the same time from sharing a file.
  return (std::filesystem::temp_directory_path() /
          (std::string(name) + "." + std::to_string(getpid())))
      .string();
}

TEST_F(ServiceFixture, TraceHasOneJsonLinePerRequestInOrder) {
  const std::string path = temporary_path("ruo_trace_test");
  {
    // The inner block ends the trace, and so its file, before the text is read back. The observer
    // refers to the trace, so no request may be served after the block.
    RequestTrace trace(path);
    service.set_observer([&](const TracedRequest& r) { trace.record(r); });
    serve(request(0x3D, 0, 0, 0, 0x0054));
    serve(request(0x42, 2, kArchiveHandle, 0, 0));
    serve(request(0x3F, 0, 11, 16, kBufferOffset));  // ignored: AX keeps the function
    serve(request(0x40, 0, kMessageHandle, 5, 0xA5B3));
  }
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  std::remove(path.c_str());
  // The numbers are decimal: 61 is 3Dh, and ds 8192 is segment 0x2000 from the high word of EAX.
  // An ignored call shows its unchanged AX, so 16128 is 0x3F00 and 16384 is 0x4000. dx_out differs
  // from dx when a seek returns a new high word there.
  EXPECT_EQ(text.str(),
            R"({"ah":61,"al":0,"bx":0,"cx":0,"dx":84,"ds":8192,"ax":10,"dx_out":84})"
            "\n"
            R"({"ah":66,"al":2,"bx":10,"cx":0,"dx":0,"ds":8192,"ax":1000,"dx_out":0})"
            "\n"
            R"({"ah":63,"al":0,"bx":11,"cx":16,"dx":256,"ds":8192,"ax":16128,"dx_out":256})"
            "\n"
            R"({"ah":64,"al":0,"bx":1,"cx":5,"dx":42419,"ds":8192,"ax":16384,"dx_out":42419})"
            "\n");
}

TEST(RequestTrace, AFileThatCannotBeCreatedIsAnErrorNamingIt) {
  try {
    RequestTrace trace("/nonexistent-directory/trace.jsonl");
    // Reached when the constructor does not throw, so a trace that opens after all is reported as
    // a failure.
    FAIL() << "opened";
  } catch (const TraceError& error) {
    // The message joins the path and the system's error text, so the user can see which file could
    // not be created and why.
    EXPECT_STREQ(error.what(), "/nonexistent-directory/trace.jsonl: No such file or directory");
  }
}

}  // namespace
}  // namespace ruo::host

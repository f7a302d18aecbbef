/*
 * Checks the file routines that a protected-mode program uses to reach DOS, by running them on an
 * emulated machine against real files in a temporary directory. A test puts a name or data into
 * machine memory, calls a routine, then compares the result and carry, the recorded DOS requests
 * and the bytes moved. The calls share state through the extender's register block: open and
 * create leave the handle in BX, and read, write, seek, size and close act on it. Transfers go
 * straight to a buffer that ends by 1 MB, and otherwise through a 4 KB buffer in low memory.
 */
#include "host/dos_file_routines.hpp"

#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/dos_spy.hpp"
#include "support/temp_directory.hpp"

namespace ruo::host {
namespace {

using platform::LinearAddress;
using ruo::test::DosRequest;
using ruo::test::DosSpy;
using ruo::test::scattered_bytes;
using ruo::test::TempDirectory;

// DOS function numbers as they stand in AH, used to pick one kind of request out of the spy's
// record.
constexpr std::uint8_t kRead = 0x3F;
constexpr std::uint8_t kWrite = 0x40;
constexpr std::uint8_t kSeek = 0x42;

// Names live in the program segment, below the register block's neighbours.
constexpr ProgramPointer kName = 0x1000;
constexpr ProgramPointer kOtherName = 0x1100;

// Members are built in this order and later ones refer to earlier ones: extender and spy take the
// machine, files takes the extender.
struct RoutinesFixture : ::testing::Test {
  platform::Machine machine{platform::MachineConfig{.extended_size = 1 << 20}};
  TempDirectory dir;
  Extender extender{machine, ExtenderLayout{.program_base = 0x10000,
                                            .low_begin = 0x20000,
                                            .low_limit = 0xA0000,
                                            .high_begin = platform::kExtendedMemory,
                                            .high_limit = platform::kExtendedMemory + (1 << 20)}};
  DosFileRoutines files{extender};
  DosSpy spy{machine};

  // The temporary directory becomes the DOS current directory, so tests can pass bare names such
  // as "f". EXPECT is used because GoogleTest's ASSERT macros return from the function and do not
  // compile in a constructor.
  RoutinesFixture() {
    EXPECT_TRUE(machine.dos().change_directory(dir.path().string()));
    EXPECT_TRUE(files.set_up_transfer_buffer());
  }

  void put_name(ProgramPointer at, const std::string& name) {
    // DOS names end in a zero byte, hence one byte more than the length.
    const auto bytes = machine.memory().bytes(extender.linear(at), name.size() + 1);
    std::memcpy(bytes.data(), name.c_str(), name.size() + 1);
  }
  // Leaves the file as the current handle in BX, so a test that works on one file can ignore the
  // return value.
  std::uint16_t open(const std::string& name) {
    put_name(kName, name);
    const DosResult r = files.open(kName);
    EXPECT_FALSE(r.carry) << name;
    return static_cast<std::uint16_t>(r.value);
  }
  std::vector<std::uint8_t> bytes_at(ProgramPointer p, std::uint32_t n) {
    const auto s = machine.memory().bytes(extender.linear(p), n);
    return {s.begin(), s.end()};
  }
  LinearAddress transfer_buffer() const { return extender.linear(files.transfer_buffer().pointer); }
};

TEST_F(RoutinesFixture, TransferBufferIsFourKilobytesOfLowMemory) {
  EXPECT_EQ(files.transfer_buffer().size, 4096);
  // The buffer is the first low allocation, so it starts at low_begin and leaves 0x80000 - 4096 =
  // 520,192 bytes free.
  EXPECT_EQ(transfer_buffer(), 0x20000u);
  EXPECT_EQ(extender.low_free(), 0xA0000u - 0x20000 - 4096);
}

TEST_F(RoutinesFixture, TransferBufferSetUpFailsWithoutLowMemory) {
  platform::Machine small{platform::MachineConfig{.extended_size = 0x1000}};
  // Low memory holds 4,095 bytes here, one too few. The extended memory is no substitute, and the
  // buffer's pointer stays 0.
  Extender tight{
      small,
      ExtenderLayout{.program_base = 0x10000, .low_begin = 0x20000, .low_limit = 0x20000 + 4095}};
  DosFileRoutines routines{tight};
  EXPECT_FALSE(routines.set_up_transfer_buffer());
  EXPECT_EQ(routines.transfer_buffer().pointer, 0u);
}

// Fixed fault: open asked for read/write access (3D02h), so a read-only data file could not be
// opened at all.
TEST_F(RoutinesFixture, OpenAsksForReadingOnlyAndPutsTheHandleInBx) {
  dir.write("ruo.kvf", scattered_bytes(10));
  std::filesystem::permissions(dir / "ruo.kvf", std::filesystem::perms::owner_read);
  const std::uint16_t handle = open("ruo.kvf");
  ASSERT_EQ(spy.requests().size(), 1u);
  const DosRequest& q = spy.requests()[0];
  EXPECT_EQ(q.ax, 0x3D00);
  EXPECT_EQ(q.buffer(), extender.linear(kName));
  // With an offset of at most 15, a request for 65,520 bytes still ends inside the segment: 15 +
  // 65,520 = 65,535.
  EXPECT_LT(q.dx, 16) << "the real-mode address of a program pointer has an offset of 0 to 15";
  // DOS starts a program with handles 0 to 4 taken, so the first file opened gets 5.
  EXPECT_EQ(handle, 5);
  EXPECT_EQ(extender.register_block().ebx() & 0xFFFF, 5u);
}

TEST_F(RoutinesFixture, ARefusedOpenReachesTheCallerAsTheCarry) {
  put_name(kName, "missing");
  const DosResult r = files.open(kName);
  EXPECT_TRUE(r.carry);
  EXPECT_EQ(r.value, platform::dos_error::kFileNotFound);
  // Open stores AX in BX even when DOS refuses, so a caller has to test the carry before it makes
  // any call on the current handle.
  EXPECT_EQ(extender.register_block().ebx() & 0xFFFF, platform::dos_error::kFileNotFound)
      << "the current handle is then the error code, not a handle";
  EXPECT_EQ(machine.dos().last_error_text(), "No such file or directory");
}

TEST_F(RoutinesFixture, SizeMeasuresTheFileAndLeavesThePositionWhereItWas) {
  dir.write("f", scattered_bytes(100'000));
  open("f");
  // A position above 65,535 makes both words of the offset count.
  ASSERT_FALSE(files.seek(70'000, 0).carry);
  spy.clear();
  EXPECT_EQ(files.size(), (DosResult{100'000, false}));
  const auto seeks = spy.of(kSeek);
  ASSERT_EQ(seeks.size(), 3u);
  // The three seeks ask for the current position, go to the end to learn the size, and go back to
  // the saved position.
  EXPECT_EQ(seeks[0].ax, 0x4201);
  EXPECT_EQ(seeks[1].ax, 0x4202);
  EXPECT_EQ(seeks[2].ax, 0x4200);
  // CX holds the high word: 1 * 65,536 + 4,464 = 70,000.
  EXPECT_EQ(std::uint32_t{seeks[2].cx} << 16 | seeks[2].dx, 70'000u);
  EXPECT_EQ(files.seek(0, 1).value, 70'000u);
}

TEST_F(RoutinesFixture, SizeOfAnEmptyFileIsZero) {
  dir.write("empty", {});
  open("empty");
  EXPECT_EQ(files.size(), (DosResult{0, false}));
}

// requests lists the expected CX of each DOS read in order; direct tells whether they should aim
// at the destination or at the transfer buffer.
struct ReadCase {
  const char* what;
  LinearAddress destination;
  std::uint32_t count;
  std::vector<std::uint16_t> requests;
  bool direct;
};

// Full 4,096-byte requests plus one for the remainder. An exact multiple gets no extra entry:
// 8,192 gives two, 0xC0001 gives 192 and a last one of 1 byte.
std::vector<std::uint16_t> staged_counts(std::uint32_t n) {
  std::vector<std::uint16_t> counts(n / 4'096, 4'096);
  if (n % 4'096 != 0) counts.push_back(static_cast<std::uint16_t>(n % 4'096));
  return counts;
}

void PrintTo(const ReadCase& c, std::ostream* os) {
  *os << c.what;
}

class ReadRequests : public RoutinesFixture, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadRequests, FollowTheDirectOrStagedPath) {
  const ReadCase& c = GetParam();
  // The file is 100 bytes longer than the read, so no request comes back short and the counts
  // depend on the path alone.
  const auto data = scattered_bytes(c.count + 100);
  dir.write("f", data);
  open("f");
  spy.clear();
  const ProgramPointer destination = extender.pointer(c.destination);
  const DosResult r = files.read(destination, c.count);
  EXPECT_EQ(r, (DosResult{c.count, false}));

  const auto reads = spy.of(kRead);
  ASSERT_EQ(reads.size(), c.requests.size());
  for (std::size_t i = 0; i < reads.size(); ++i) {
    EXPECT_EQ(reads[i].cx, c.requests[i]) << "request " << i;
    EXPECT_EQ(reads[i].bx, 5) << "the current handle";
    if (c.direct) {
      // Each request starts 65,520 bytes further on, which is 0xFFF paragraphs of 16 bytes, so DS
      // can move while DX stays.
      EXPECT_EQ(reads[i].buffer(), c.destination + i * 65'520u) << "request " << i;
      EXPECT_EQ(reads[i].dx, reads[0].dx) << "the offset stays, DS moves by 0xFFF";
    } else {
      EXPECT_EQ(reads[i].buffer(), transfer_buffer()) << "request " << i;
    }
  }
  EXPECT_EQ(bytes_at(destination, c.count),
            std::vector<std::uint8_t>(data.begin(), data.begin() + c.count));
}

// The path is chosen by where the whole destination ends. 0xFF000 + 0x1000 is exactly 1 MB and
// goes direct; one byte more is staged, even when nearly all of the range lies below 1 MB.
INSTANTIATE_TEST_SUITE_P(
    DosFileRoutines, ReadRequests,
    ::testing::Values(
        ReadCase{"LowMemory200000", 0x30000, 200'000, {65'520, 65'520, 65'520, 3'440}, true},
        ReadCase{"HighMemory10000",
                 platform::kExtendedMemory + 0x100,
                 10'000,
                 {4'096, 4'096, 1'808},
                 false},
        ReadCase{"EndingAtOneMegabyte", 0xFF000, 0x1000, {0x1000}, true},
        ReadCase{"EndingOneBytePastOneMegabyte", 0xFF001, 0x1000, {4'096}, false},
        ReadCase{"StartingFarBelowAndEndingPastOneMegabyte", 0x40000, 0xC0001,
                 staged_counts(0xC0001), false}),
    [](const auto& info) { return std::string(info.param.what); });

TEST_F(RoutinesFixture, AReadOfNothingReturnsZeroWithTheCarryClear) {
  dir.write("f", scattered_bytes(10));
  open("f");
  spy.clear();
  EXPECT_EQ(files.read(0x30000, 0), (DosResult{0, false}));
  EXPECT_EQ(files.read(extender.pointer(platform::kExtendedMemory), 0), (DosResult{0, false}));
  EXPECT_EQ(files.read(extender.pointer(platform::kRealModeLimit), 0), (DosResult{0, false}));
  // Either no request at all or a request for zero bytes is accepted.
  for (const auto& q : spy.requests())
    EXPECT_EQ(q.cx, 0);
}

TEST_F(RoutinesFixture, AReadPastTheEndReturnsWhatRemained) {
  const auto data = scattered_bytes(70'000);
  dir.write("f", data);
  open("f");
  ASSERT_FALSE(files.seek(1'000, 0).carry);
  spy.clear();
  // From 1,000 there are 69,000 bytes left: 65,520 in the first request, 3,480 in the second, 0 in
  // the third. Running out of file is not an error, so the carry stays clear.
  EXPECT_EQ(files.read(0x30000, 200'000), (DosResult{69'000, false}));
  const auto reads = spy.of(kRead);
  ASSERT_EQ(reads.size(), 3u);
  EXPECT_EQ(reads[1].result_ax, 69'000 - 65'520);
  EXPECT_EQ(reads[2].result_ax, 0) << "the short request is followed by one that returns 0";

  const ProgramPointer high = extender.pointer(platform::kExtendedMemory);
  ASSERT_FALSE(files.seek(65'000, 0).carry);
  EXPECT_EQ(files.read(high, 10'000), (DosResult{5'000, false}));
  EXPECT_EQ(bytes_at(high, 5'000), std::vector<std::uint8_t>(data.begin() + 65'000, data.end()));
}

TEST_F(RoutinesFixture, TheFirstDosErrorEndsTheReadWithTheBytesReadBeforeIt) {
  dir.write("f", scattered_bytes(200'000));
  const std::uint16_t handle = open("f");
  // The first destination takes the direct path and the second the staged one, so the bytes
  // counted before the failure are one full request of either size.
  for (const ProgramPointer destination :
       {ProgramPointer{0x30000}, extender.pointer(platform::kExtendedMemory)}) {
    ASSERT_FALSE(files.seek(0, 0).carry);
    int reads = 0;
    // The second read goes to a handle that is not open: DOS refuses it.
    spy.before = [&](platform::Registers& r) {
      if (r.ah() == kRead && ++reads == 2) r.set_bx(19);
    };
    const DosResult r = files.read(destination, 200'000);
    spy.before = nullptr;
    EXPECT_TRUE(r.carry);
    EXPECT_EQ(r.value, destination == 0x30000 ? 65'520u : 4'096u);
    EXPECT_EQ(machine.dos().last_error_text(), "Bad file descriptor");
    // Put the real handle back in BX, or the next pass could seek on handle 19.
    extender.register_block().set_ebx(handle);
  }
}

TEST_F(RoutinesFixture, WriteMirrorsReadAndCreateStartsTheFileAfresh) {
  dir.write("out", scattered_bytes(5));
  put_name(kName, "out");
  const DosResult created = files.create(kName);
  ASSERT_FALSE(created.carry);
  EXPECT_EQ(spy.requests().back().ax, 0x3C00);
  // For a create, CX carries the attributes of the new file.
  EXPECT_EQ(spy.requests().back().cx, 0x20);

  const auto low = scattered_bytes(200'000, 7);
  const auto high = scattered_bytes(10'000, 9);
  std::memcpy(machine.memory().bytes(0x30000, low.size()).data(), low.data(), low.size());
  const LinearAddress high_at = platform::kExtendedMemory + 0x10;
  std::memcpy(machine.memory().bytes(high_at, high.size()).data(), high.data(), high.size());
  spy.clear();
  EXPECT_EQ(files.write(extender.pointer(0x30000), 200'000), (DosResult{200'000, false}));
  EXPECT_EQ(files.write(extender.pointer(high_at), 10'000), (DosResult{10'000, false}));
  std::vector<std::uint16_t> counts;
  for (const DosRequest& q : spy.of(kWrite))
    counts.push_back(q.cx);
  // The first four requests are the direct write from low memory; the last three are the staged
  // one from high memory.
  EXPECT_EQ(counts,
            (std::vector<std::uint16_t>{65'520, 65'520, 65'520, 3'440, 4'096, 4'096, 1'808}));
  files.close();

  auto expected = low;
  expected.insert(expected.end(), high.begin(), high.end());
  EXPECT_EQ(dir.read("out"), expected);
}

TEST_F(RoutinesFixture, SeekGivesTheNewPositionAndCloseEndsTheHandle) {
  dir.write("f", scattered_bytes(1000));
  open("f");
  EXPECT_EQ(files.seek(0, 2), (DosResult{1000, false}));
  // The offset is unsigned, so -10 is passed as its two's complement and wraps: 1000 - 10 = 990.
  EXPECT_EQ(files.seek(static_cast<std::uint32_t>(-10), 1), (DosResult{990, false}));
  EXPECT_EQ(files.seek(5, 0), (DosResult{5, false}));
  EXPECT_FALSE(files.close().carry);
  EXPECT_EQ(files.seek(0, 0), (DosResult{platform::dos_error::kInvalidHandle, true}));
}

TEST_F(RoutinesFixture, DeleteRemovesTheNamedFile) {
  dir.write("gone", {1});
  put_name(kName, "gone");
  EXPECT_FALSE(files.remove(kName).carry);
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
  EXPECT_EQ(files.remove(kName), (DosResult{platform::dos_error::kFileNotFound, true}));
}

TEST_F(RoutinesFixture, CopyMovesBytesFromTheSiHandleToTheDiHandleAndKeepsTheCurrentOne) {
  const auto data = scattered_bytes(10'000);
  dir.write("from", data);
  const std::uint16_t from = open("from");
  put_name(kOtherName, "to");
  const auto to = static_cast<std::uint16_t>(files.create(kOtherName).value);
  // The block is a view of the registers in machine memory, so setting a field here changes what
  // the routines see.
  RealModeRegisters block = extender.register_block();
  block.set_esi(from);
  block.set_edi(to);
  // Create made "to" the current handle; the source is put back so the test can see that copy
  // keeps BX.
  block.set_ebx(from);
  spy.clear();
  EXPECT_EQ(files.copy(9'000), (DosResult{9'000, false}));
  EXPECT_EQ(block.ebx(), from);
  std::vector<std::uint16_t> counts;
  for (const DosRequest& q : spy.requests())
    counts.push_back(q.cx);
  // Each piece is read and then written, so every count appears twice: 4,096 + 4,096 + 808 =
  // 9,000.
  EXPECT_EQ(counts, (std::vector<std::uint16_t>{4'096, 4'096, 4'096, 4'096, 808, 808}));
  block.set_ebx(to);
  files.close();
  EXPECT_EQ(dir.read("to"), std::vector<std::uint8_t>(data.begin(), data.begin() + 9'000));
}

TEST_F(RoutinesFixture, FindCopiesTheNameFromTheDiskTransferAreaOfThePsp) {
  dir.write("ruo.kvf", {});
  dir.write("demo.kvf", {});
  put_name(kName, "*.kvf");
  const ProgramPointer found = 0x1200;
  EXPECT_FALSE(files.find(0x4E, 0, kName, found).carry);
  // 13 bytes hold the longest DOS name: 8 + 1 + 3 characters and the zero byte.
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes_at(found, 13).data()), "demo.kvf");
  EXPECT_EQ(spy.requests().back().ax, 0x4E00);
  EXPECT_FALSE(files.find(0x4F, 0, kName, found).carry);
  // This name is one character shorter than the last, so a missing zero byte would show as
  // "ruo.kvff".
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes_at(found, 13).data()), "ruo.kvf");
  EXPECT_EQ(files.find(0x4F, 0, kName, found),
            (DosResult{platform::dos_error::kNoMoreFiles, true}));
}

}  // namespace
}  // namespace ruo::host

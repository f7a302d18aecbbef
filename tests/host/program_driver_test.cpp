/*
 * Runs the program driver against an emulated DOS machine and checks where it puts the data file,
 * in what order its steps run and how it fails. The fixture makes a temporary folder DOS's current
 * directory and plants the file name in program memory; a run then records into a DriverRun what
 * the launch step sees. A DosSpy on the same machine keeps the DOS requests, so tests can tell
 * what happened before the launch. A normal run ends in ProgramExit, a failed load in LoadError.
 */
#include "host/program_driver.hpp"

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/dos_spy.hpp"
#include "support/temp_directory.hpp"

namespace ruo::host {
namespace {

using platform::LinearAddress;
using ruo::test::DosSpy;
using ruo::test::scattered_bytes;
using ruo::test::TempDirectory;

// An offset from the program base, not a linear address: with the base at 0x10000 the name lies at
// 0x11000.
constexpr ProgramPointer kDataFileName = 0x1000;
// The low region holds 384 KB: a file of that size less the TransferBuffer fits, a larger one
// goes high.
constexpr LinearAddress kLowBegin = 0x40000;
constexpr std::uint32_t kLowSize = 0xA0000 - kLowBegin;

// The defaults of position and status differ from the expected 0, so a launch or exit that never
// happens cannot pass for a good one.
struct DriverRun {
  std::vector<std::string> events;
  ProgramState state;
  std::vector<test::DosRequest> requests_at_launch;
  bool interrupts_at_launch = false;
  std::uint32_t position_at_launch = 1;
  ProgramPointer write_pointer_at_launch = 0;
  std::vector<std::uint8_t> image_at_launch;
  int status = -1;
};

struct DriverFixture : ::testing::Test {
  TempDirectory dir;
  platform::Machine machine{platform::MachineConfig{.extended_size = 2 << 20}};
  // The high region must end where the machine's 2 MB of extended memory ends, so both sizes
  // change together.
  ExtenderLayout layout{.program_base = 0x10000,
                        .low_begin = kLowBegin,
                        .low_limit = 0xA0000,
                        .high_begin = platform::kExtendedMemory,
                        .high_limit = platform::kExtendedMemory + (2 << 20)};

  DriverFixture() {
    EXPECT_TRUE(machine.dos().change_directory(dir.path().string()));
    // Eight bytes are the seven characters and the terminating NUL.
    std::memcpy(machine.memory().bytes(0x10000 + kDataFileName, 8).data(), "ruo.kvf", 8);
  }

  // Runs the driver to its exit with steps that record what they see.
  DriverRun run(DosSpy& spy) {
    // Built anew on each run from the layout as it is then, so a test that alters the layout must
    // do so before calling run.
    Extender extender(machine, layout);
    DriverRun out;
    out.state.data_file_name = kDataFileName;
    DriverSteps steps;
    steps.launch = [&] {
      out.events.push_back("launch");
      out.requests_at_launch = spy.requests();
      out.interrupts_at_launch = machine.cpu().interrupts_enabled;
      out.position_at_launch = out.state.archive.position;
      out.write_pointer_at_launch = out.state.output.write_pointer;
      // Copied out during the launch, so the comparison covers the bytes the unpacker would find,
      // not what memory holds after the exit.
      const auto image =
          machine.memory().bytes(extender.linear(out.state.archive.base), out.state.archive.size);
      out.image_at_launch.assign(image.begin(), image.end());
    };
    steps.display = [&] {
      // The interrupt state goes into the event text, so one comparison of the list checks both
      // order and flag.
      out.events.push_back(machine.cpu().interrupts_enabled ? "display, interrupts on" : "display");
    };
    steps.text_mode = [&] {
      out.events.push_back(machine.cpu().interrupts_enabled ? "text mode, interrupts on"
                                                            : "text mode");
    };
    // Only ProgramExit is caught here; a LoadError passes through to load_error, and the partly
    // filled result is lost with it.
    try {
      run_program_driver(extender, out.state, steps);
    } catch (const ProgramExit& exit) {
      out.status = exit.status();
    }
    return out;
  }
  DriverRun run() {
    DosSpy spy(machine);
    return run(spy);
  }
  // The text of the LoadError the driver throws, or "" when it throws none.
  std::string load_error(DosSpy& spy) {
    try {
      run(spy);
    } catch (const LoadError& error) {
      return error.what();
    }
    return "";
  }
};

TEST_F(DriverFixture, RunsLoadingLaunchDisplayAndExitInOrderWithInterruptsOnlyAroundTheLaunch) {
  const auto data = scattered_bytes(1000);
  dir.write("ruo.kvf", data);
  DosSpy spy(machine);
  const DriverRun r = run(spy);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.events, (std::vector<std::string>{"launch", "display", "text mode"}));
  EXPECT_TRUE(r.interrupts_at_launch);
  EXPECT_FALSE(machine.cpu().interrupts_enabled);
  // Program pointers count from the program base, so linear 0xA0000 is seen by the program as
  // 0x90000.
  EXPECT_EQ(r.state.screen_ptr, 0xA0000u - 0x10000);
  EXPECT_EQ(r.state.archive.size, 1000u);
  EXPECT_EQ(r.position_at_launch, 0u);
  EXPECT_EQ(r.write_pointer_at_launch, r.state.output.base);
  EXPECT_GE(r.state.output.base + 0x10000, platform::kExtendedMemory) << "the OutputBuffer is high";
  EXPECT_EQ(r.image_at_launch, data);

  // Opened once, closed before the launch, and no DOS request while the unpacker runs.
  std::vector<std::uint16_t> functions;
  // Masking off AL drops the access mode and the seek origin, leaving just the function: open,
  // three seeks, one read, close.
  for (const auto& q : r.requests_at_launch)
    functions.push_back(q.ax & 0xFF00);
  EXPECT_EQ(functions,
            (std::vector<std::uint16_t>{0x3D00, 0x4200, 0x4200, 0x4200, 0x3F00, 0x3E00}));
  EXPECT_EQ(spy.requests().size(), r.requests_at_launch.size());
}

TEST_F(DriverFixture, ASmallFileIsPlacedLowAndReadDirectlyALargeOneHighAndStaged) {
  struct Case {
    std::uint32_t size;
    bool low;
  };
  // The two sizes, 389,120 and 389,121 bytes, lie on either side of the limit: the first fills the
  // low region exactly once the 4096-byte TransferBuffer is taken.
  for (const Case c : {Case{kLowSize - 4096, true}, Case{kLowSize - 4096 + 1, false}}) {
    platform::Machine fresh{platform::MachineConfig{.extended_size = 2 << 20}};
    std::memcpy(fresh.memory().bytes(0x10000 + kDataFileName, 8).data(), "ruo.kvf", 8);
    ASSERT_TRUE(fresh.dos().change_directory(dir.path().string()));
    const auto data = scattered_bytes(c.size, c.size);
    dir.write("ruo.kvf", data);

    Extender extender(fresh, layout);
    DosSpy spy(fresh);
    ProgramState state;
    state.data_file_name = kDataFileName;
    std::vector<std::uint8_t> image;
    DriverSteps steps;
    steps.launch = [&] {
      const auto bytes =
          fresh.memory().bytes(extender.linear(state.archive.base), state.archive.size);
      image.assign(bytes.begin(), bytes.end());
    };
    EXPECT_THROW(run_program_driver(extender, state, steps), ProgramExit);

    const LinearAddress base = extender.linear(state.archive.base);
    const auto reads = spy.of(0x3F);
    ASSERT_FALSE(reads.empty());
    if (c.low) {
      EXPECT_EQ(base, kLowBegin + 4096) << "right after the TransferBuffer";
      // Direct reads take up to 65,520 bytes each, so 389,120 bytes need 6.
      EXPECT_EQ(reads.size(), (c.size + 65'519) / 65'520 + 0);
      EXPECT_EQ(reads[0].buffer(), base) << "read directly";
    } else {
      EXPECT_EQ(base, platform::kExtendedMemory);
      // Staged reads are bounded by the 4096-byte buffer: 95 full ones and a last one of a single
      // byte make 96.
      EXPECT_EQ(reads.size(), (c.size + 4095) / 4096);
      EXPECT_EQ(reads[0].buffer(), kLowBegin) << "staged through the TransferBuffer";
    }
    EXPECT_EQ(image, data) << c.size;
  }
}

TEST_F(DriverFixture, AnEmptyFileGivesSizeZeroAndTheLaunchStillHappens) {
  dir.write("ruo.kvf", {});
  const DriverRun r = run();
  EXPECT_EQ(r.state.archive.size, 0u);
  EXPECT_EQ(r.events.front(), "launch");
  EXPECT_EQ(r.status, 0);
}

// Fixed fault: the data file was opened for reading and writing, so a read-only one could not
// be played.
TEST_F(DriverFixture, AReadOnlyDataFileLoads) {
  dir.write("ruo.kvf", scattered_bytes(64));
  std::filesystem::permissions(
      dir / "ruo.kvf", std::filesystem::perms::owner_read | std::filesystem::perms::group_read);
  const DriverRun r = run();
  EXPECT_EQ(r.image_at_launch, scattered_bytes(64));
}

TEST_F(DriverFixture, LoadFailuresNameTheFileAndTheCauseBeforeAnythingElseRuns) {
  DosSpy spy(machine);
  EXPECT_EQ(load_error(spy), "ruo.kvf: No such file or directory");

  std::filesystem::create_directory(dir / "ruo.kvf");
  EXPECT_EQ(load_error(spy), "ruo.kvf: Is a directory");
  // The directory has to go, or the next case would meet it again instead of a missing file.
  std::filesystem::remove(dir / "ruo.kvf");

  std::filesystem::create_directory(dir / "sub");
  dir.write("sub/ruo.kvf", {1, 2, 3});
  EXPECT_EQ(load_error(spy), "ruo.kvf: No such file or directory")
      << "the bare name is looked for in the current directory only";

  // Removing all permissions does not stop a privileged user such as root, so this case runs only
  // where they take effect.
  if (ruo::test::permissions_bind()) {
    dir.write("ruo.kvf", {1});
    std::filesystem::permissions(dir / "ruo.kvf", std::filesystem::perms::none);
    EXPECT_EQ(load_error(spy), "ruo.kvf: Permission denied");
    std::filesystem::remove(dir / "ruo.kvf");
  }
  EXPECT_FALSE(machine.cpu().interrupts_enabled);
}

TEST_F(DriverFixture, AFileLargerThanMemoryIsRefused) {
  const std::uint32_t size = kLowSize + (2 << 20);  // more than the low and the high region hold
  dir.write("ruo.kvf", {});
  std::filesystem::resize_file(dir / "ruo.kvf", size);
  DosSpy spy(machine);
  EXPECT_EQ(load_error(spy), "ruo.kvf: File too large (" + std::to_string(size) + " bytes)");
  // The size is judged before any read, and the close must still be the last request.
  EXPECT_TRUE(spy.of(0x3F).empty());
  EXPECT_EQ(spy.requests().back().ax, 0x3E00) << "the file is closed";
}

// At 2 MB the file is too big for the low region and takes the whole high one, where the
// OutputBuffer would go next.
TEST_F(DriverFixture, AFileThatFillsTheHighRegionLeavesNoRoomForTheOutputBuffer) {
  dir.write("ruo.kvf", {});
  std::filesystem::resize_file(dir / "ruo.kvf", 2 << 20);
  DosSpy spy(machine);
  EXPECT_EQ(load_error(spy), "ruo.kvf: Cannot allocate memory");
}

TEST_F(DriverFixture, AShortReadOrAReadErrorIsReported) {
  dir.write("ruo.kvf", scattered_bytes(1000));
  DosSpy spy(machine);
  // The file loses half its bytes between the measurement and the read.
  spy.before = [&](platform::Registers& r) {
    // Cutting to 500 again on a repeated read changes nothing, so the count in the message holds
    // however often the driver tries.
    if (r.ah() == 0x3F) std::filesystem::resize_file(dir / "ruo.kvf", 500);
  };
  EXPECT_EQ(load_error(spy), "ruo.kvf: read only 500 of 1000 bytes");

  // Restores the full length, so that the bad handle is the only cause of the second failure.
  dir.write("ruo.kvf", scattered_bytes(1000));
  spy.before = [&](platform::Registers& r) {
    if (r.ah() == 0x3F) r.set_bx(19);  // a handle DOS does not know
  };
  spy.clear();
  EXPECT_EQ(load_error(spy), "ruo.kvf: Bad file descriptor");
}

TEST_F(DriverFixture, NoLowMemoryForTheTransferBufferEndsBeforeTheFileIsOpened) {
  dir.write("ruo.kvf", scattered_bytes(10));
  // Leaves 4095 bytes, one too few for the TransferBuffer. The free 2 MB of high memory does not
  // help, and the empty request list shows the buffer is claimed before the open.
  layout.low_begin = layout.low_limit - 4095;
  DosSpy spy(machine);
  EXPECT_EQ(load_error(spy), "ruo.kvf: Cannot allocate memory");
  EXPECT_TRUE(spy.requests().empty());
}

}  // namespace
}  // namespace ruo::host

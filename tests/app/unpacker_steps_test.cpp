/*
 * Drives the program's whole start-up sequence on an emulated machine and checks what the unpacker
 * leaves behind: output bytes, warnings and the request trace. Program puts the archive in a
 * temporary directory, makes that the DOS current directory and wires the unpacker into the
 * driver's steps. Its run() then goes on until the exit exception, and the tests read the shared
 * state and the diagnostics stream afterwards.
 */
#include "app/unpacker_steps.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "support/temp_directory.hpp"
#include "zip_builder.hpp"

namespace ruo::app {
namespace {

using test::Bytes;
using test::pattern_bytes;
using test::ZipBuilder;

// The whole program but its display, with the archive as the data file the driver loads.
struct Program {
  test::TempDirectory directory;
  platform::Machine machine{platform::MachineConfig{.extended_size = 1 << 20}};
  // Members are built in the order declared: the layout needs the machine, and the unpacker and
  // extender need both, so moving one up would hand it an object not yet built.
  ProgramImage image = lay_out_program(machine);
  std::ostringstream diagnostics;
  UnpackerSteps unpacker;
  host::Extender extender{machine, image.layout};
  host::ProgramState state;
  host::DriverSteps steps;

  explicit Program(const Bytes& archive, const std::optional<std::string>& trace = {})
      : unpacker(machine, image, trace, diagnostics) {
    // This has to name the same file as kDataFileName, which is looked up in the directory set
    // next.
    directory.write("ruo.kvf", archive);
    EXPECT_TRUE(machine.dos().change_directory(directory.path().string()));
    state.data_file_name = kDataFileName;
    unpacker.wire(extender, state, steps);
  }

  // The driver's whole sequence; it ends through the extender's exit.
  void run() { EXPECT_THROW(host::run_program_driver(extender, state, steps), host::ProgramExit); }
  // Copies from the output base up to, not including, the write pointer; the base goes through the
  // extender because machine memory takes linear addresses.
  Bytes output() const {
    const auto b = machine.memory().bytes(extender.linear(state.output.base),
                                          state.output.write_pointer - state.output.base);
    return Bytes(b.begin(), b.end());
  }
};

Bytes animation_archive(std::size_t member_size) {
  return ZipBuilder{}.add({.name = "anim/ruo.ani", .data = pattern_bytes(member_size)}).build();
}

TEST(UnpackerSteps, TheLaunchRunsWithInterruptsEnabledAndTheDriverDisablesThemAfter) {
  Program program(animation_archive(kAnimationBytes));
  int requests = 0;
  program.unpacker.service().set_observer([&](const host::TracedRequest&) {
    ++requests;
    EXPECT_TRUE(program.machine.cpu().interrupts_enabled);
  });
  program.run();
  // Without a minimum count, an observer that is not called would let the flag check inside it
  // pass untested.
  EXPECT_GT(requests, 5);
  EXPECT_FALSE(program.machine.cpu().interrupts_enabled);
  EXPECT_EQ(program.output(), pattern_bytes(kAnimationBytes));
  EXPECT_EQ(program.diagnostics.str(), "") << "a whole animation: no warning";
}

// One byte short is the tightest case; comparing the whole diagnostics text also rules out a
// second warning.
TEST(UnpackerSteps, WarnsOnceWhenTheArchiveHoldsLessThanAWholeAnimation) {
  Program program(animation_archive(kAnimationBytes - 1));
  program.run();
  EXPECT_EQ(program.output(), pattern_bytes(kAnimationBytes - 1)) << "and plays on with it";
  EXPECT_EQ(program.diagnostics.str(), std::string(kIncompleteAnimationWarning) + "\n");
}

TEST(UnpackerSteps, AnEmptyDataFileIsLaunchedAndWarnedAbout) {
  Program program(Bytes{});
  program.run();
  EXPECT_EQ(program.diagnostics.str(), std::string(kIncompleteAnimationWarning) + "\n");
}

TEST(UnpackerSteps, TraceHasALinePerRequestStartingWithTheOpen) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("ruo_steps_trace." + std::to_string(getpid())))
          .string();
  {
    // The inner scope destroys the program before the trace is read back.
    Program program(animation_archive(100), path);
    program.run();
  }
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);)
    lines.push_back(line);
  std::filesystem::remove(path);
  ASSERT_FALSE(lines.empty());
  // rfind from position 0 tests for a prefix. AH is written in decimal: 61 is 0x3D, the DOS open,
  // and 62 is 0x3E, the close.
  EXPECT_EQ(lines.front().rfind(R"({"ah":61,"al":0,)", 0), 0u) << lines.front();
  EXPECT_EQ(lines.back().rfind(R"({"ah":62,)", 0), 0u) << "the close ends it: " << lines.back();
}

// The parent directory does not exist, so the constructor itself must throw, before any wiring.
TEST(UnpackerSteps, ATraceFileThatCannotBeCreatedStopsBeforeAnythingRuns) {
  platform::Machine machine{platform::MachineConfig{.extended_size = 1 << 16}};
  const ProgramImage image = lay_out_program(machine);
  EXPECT_THROW(UnpackerSteps(machine, image, std::string("/nonexistent-dir/t.jsonl")),
               host::TraceError);
}

}  // namespace
}  // namespace ruo::app

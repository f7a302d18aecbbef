// Fuzz harness: the bytes as ruo.kvf, through the program driver's loading (the hosted DOS reads
// the file into the ArchiveImage) and the unpacker launch into the in-memory file service. The
// display phase is left out: the driver goes on to the extender's exit, which ends the run.
//
// Checked: after every request the OutputBuffer's write pointer lies within base + 300,000 and the
// archive's position within its size; after the launch nothing outside the module's segment, the
// OutputBuffer and the register block has changed. Every run must end (libFuzzer's -timeout).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"
#include "host/program_driver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace ruo;
  const std::filesystem::path& directory = fuzz::scratch_directory();
  fuzz::write_file(directory / "ruo.kvf", {data, size});

  fuzz::Unpacker unpacker;
  if (!unpacker.machine().dos().change_directory(directory.string())) {
    fuzz::fail("cannot use %s", directory.c_str());
  }
  host::DriverSteps steps;
  bool launched = false;
  steps.launch = [&] {
    launched = true;
    unpacker.launch();
  };
  try {
    host::run_program_driver(unpacker.extender(), unpacker.state(), steps);
  } catch (const host::ProgramExit& exit) {
    if (exit.status() != 0) fuzz::fail("the program ended with status %d", exit.status());
  } catch (const host::LoadError&) {
    // Too large for the small memory of the harness: not the unpacker's concern.
    return 0;
  }
  if (!launched) fuzz::fail("the driver ended without launching the unpacker");
  return 0;
}

// Fuzz harness: the bytes as ruo.kvf, through the program driver's loading (the hosted DOS reads
// the file into the ArchiveImage) and the unpacker launch into the in-memory file service. The
// display phase is left out: the driver goes on to the extender's exit, which ends the run.
//
// Checked: after every request the OutputBuffer's write pointer lies within base + 300,000 and the
// archive's position within its size; after the launch nothing outside the module's segment, the
// OutputBuffer and the register block has changed, and the warning of an incomplete animation
// was printed exactly when fewer than its 55,780 bytes were written. Every run must end
// (libFuzzer's -timeout).
#include <cstddef>
#include <cstdint>

#include "fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::filesystem::path& directory = ruo::fuzz::scratch_directory();
  ruo::fuzz::write_file(directory / "ruo.kvf", {data, size});

  ruo::fuzz::Program program;
  if (!program.machine().dos().change_directory(directory.string())) {
    ruo::fuzz::fail("cannot use %s", directory.c_str());
  }
  // A file too large for the harness's small memory is no concern of the unpacker's.
  if (program.run_driver()) program.check_warning();
  return 0;
}

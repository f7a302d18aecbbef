/*
 * Runs the program as one straight sequence: the data file is read whole into extender memory, the
 * shared state is filled in along the way, and then the optional steps run. Each DOS call returns
 * its failure cause in its result, and the driver turns that into a LoadError headed by the file
 * name. The state must be complete before the launch, because the steps receive no arguments.
 */
#include "host/program_driver.hpp"

#include <cerrno>
#include <cstring>

#include "host/dos_file_routines.hpp"

namespace ruo::host {

namespace {

// The zero-terminated data file name in the image, for messages.
std::string name_at(const Extender& extender, ProgramPointer p, platform::Memory& memory) {
  std::string name;
  for (platform::LinearAddress a = extender.linear(p); memory.read8(a) != 0; ++a) {
    name.push_back(static_cast<char>(memory.read8(a)));
  }
  return name;
}

}  // namespace

void run_program_driver(Extender& extender, ProgramState& state, const DriverSteps& steps) {
  platform::Machine& machine = extender.machine();
  const std::string file = name_at(extender, state.data_file_name, machine.memory());
  const auto refuse = [&](const std::string& cause) { return LoadError(file + ": " + cause); };

  // Loading, interrupts disabled.
  state.screen_ptr = platform::kVgaMemory - extender.program_base();

  DosFileRoutines files(extender);
  if (!files.set_up_transfer_buffer()) throw refuse(std::strerror(ENOMEM));

  if (const DosResult open = files.open(state.data_file_name); open.carry) throw refuse(open.cause);

  // The size is needed first: it fixes both the allocation and the byte count of the single read.
  const DosResult size = files.size();
  if (size.carry) {
    files.close();
    throw refuse(size.cause);
  }
  state.archive.size = size.value;

  const auto base = extender.allocate_any(state.archive.size);
  if (!base) {
    files.close();
    throw refuse(std::string(std::strerror(EFBIG)) + " (" + std::to_string(state.archive.size) +
                 " bytes)");
  }
  state.archive.base = *base;
  state.archive.position = 0;

  const auto output = extender.allocate_high(OutputBuffer::kSize);
  if (!output) {
    files.close();
    throw refuse(std::strerror(ENOMEM));
  }
  state.output.base = *output;
  // Nothing is written yet, so both pointers start equal; their difference is later the output's
  // length.
  state.output.write_pointer = *output;

  const DosResult read = files.read(state.archive.base, state.archive.size);
  // Closed before the result is checked, so neither failure below leaves the file open.
  files.close();
  if (read.carry) throw refuse(read.cause);
  // A read can succeed without carry and still deliver fewer bytes than asked.
  if (read.value != state.archive.size) {
    throw refuse("read only " + std::to_string(read.value) + " of " +
                 std::to_string(state.archive.size) + " bytes");
  }

  // Unpacking, interrupts enabled.
  if (steps.launch) {
    machine.cpu().interrupts_enabled = true;
    steps.launch();
    machine.cpu().interrupts_enabled = false;
  }

  // Display and exit, interrupts disabled.
  if (steps.display) steps.display();
  if (steps.text_mode) steps.text_mode();
  extender.exit();
}

}  // namespace ruo::host

/*
 * Builds the data file and proves it by running the real unpacker on it. Frames become one byte
 * string, two encoders compete to deflate it, and the smaller result is wrapped as a ZIP member.
 * The check then sets up a fresh machine, puts the archive straight into its memory in place of
 * the driver's DOS loading, launches the unpacker module and returns what it wrote.
 */
#include "pack/archive.hpp"

#include <cstring>

#include "app/program_image.hpp"
#include "display/animation_frame_records.hpp"
#include "host/extender.hpp"
#include "host/memory_file_service.hpp"
#include "host/program_state.hpp"
#include "host/unpacker_launch.hpp"
#include "platform/machine.hpp"
#include "unpacker/crc_mismatch_report.hpp"
#include "unpacker/module.hpp"
#include "zip/deflate_encoder.hpp"
#include "zip/zip_writer.hpp"
#include "zip/zlib_deflate.hpp"

namespace ruo::pack {

namespace {

// zlib at its best: level 9 with all its memory. Its failures (it cannot start, say) are the
// program's one line.
Bytes zlib_level_9(const Bytes& data) {
  try {
    return deflate::zlib_deflate(data, 9, 9);
  } catch (const std::runtime_error& error) {
    throw PackError(error.what());
  }
}

}  // namespace

Bytes animation_bytes(const std::vector<PackedFrame>& frames) {
  return display::frame_records(frames);
}

Deflated deflate_best(const Bytes& data) {
  Deflated zlib{zlib_level_9(data), "zlib -9"};
  Deflated own{deflate::deflate(data), "ruo's encoder"};
  // Both sizes are recorded before the choice, so whichever is returned also tells the loser's
  // size. On a tie zlib wins, as the comparison is strict.
  zlib.other_size = own.data.size();
  own.other_size = zlib.data.size();
  return own.data.size() < zlib.data.size() ? own : zlib;
}

Bytes zip_archive(std::string_view name, const Bytes& data, const Bytes& deflated,
                  std::uint16_t dos_date, std::uint16_t dos_time) {
  zip::Archive archive;
  // The CRC and size describe the data before compression, while the stored bytes are the deflated
  // ones; both arguments must therefore belong together.
  archive.members.push_back(zip::Member{
      .name = std::string(name),
      .method = zip::kDeflated,
      .stored = deflated,
      .crc = zip::crc32_of(data),
      .size = static_cast<std::uint32_t>(data.size()),
      .version_needed = 20,  // 2.0: deflate
      .dos_time = dos_time,
      .dos_date = dos_date,
  });
  return zip::write_archive(archive);
}

Bytes unpack_as_the_demo_does(const Bytes& archive) {
  platform::Machine machine;
  const app::ProgramImage image = app::lay_out_program(machine);
  host::Extender extender(machine, image.layout);
  host::ProgramState state;
  const auto size = static_cast<std::uint32_t>(archive.size());
  const auto archive_base = extender.allocate_any(size);
  const auto output_base = extender.allocate_high(host::OutputBuffer::kSize);
  if (!archive_base || !output_base) throw PackError("the archive is too big for the demo");
  std::memcpy(machine.memory().bytes(extender.linear(*archive_base), size).data(), archive.data(),
              size);
  state.archive = host::ArchiveImage{.size = size, .base = *archive_base, .position = 0};
  state.output.base = state.output.write_pointer = *output_base;

  host::MemoryFileService service(machine.memory(), extender.program_base(), state.archive,
                                  state.output);
  int created = 0;
  std::string messages;
  // Messages are told from output by their handle. Their text lies at DS:DX, so DS 4256 and DX
  // 2439 give 4256 * 16 + 2439 = 70535.
  service.set_observer([&](const host::TracedRequest& r) {
    if (r.ah == platform::dos_function::kCreate) ++created;
    if (r.ah == platform::dos_function::kWrite && r.bx == host::kMessageHandle) {
      const auto text = machine.memory().bytes(platform::real_mode_linear(r.ds, r.dx), r.cx);
      messages.append(text.begin(), text.end());
    }
  });
  // The service must be in place before the launch, since the module is given this same code
  // address for its file requests.
  machine.routines().install(extender.linear(app::kMemoryFileServiceCode), "MemoryFileService",
                             service.routine());
  unpacker::Module module(machine, image.unpacker_segment, app::kMemoryFileServiceCode);
  module.load();
  machine.cpu().interrupts_enabled = true;
  host::launch_unpacker(extender, image.unpacker_segment);
  machine.cpu().interrupts_enabled = false;

  if (created == 0) throw PackError("the demo's unpacker finds no member in it");
  // Searching the joined text finds the report even when it was written in several pieces.
  if (messages.find(unpacker::kCrcMismatchReport) != std::string::npos) {
    throw PackError("the demo's unpacker reports a CRC mismatch");
  }
  const auto written = machine.memory().bytes(extender.linear(state.output.base),
                                              state.output.write_pointer - state.output.base);
  // Copied out because the bytes lie in the local machine's memory, which ends with this function.
  return Bytes(written.begin(), written.end());
}

}  // namespace ruo::pack

#include "pack/archive.hpp"

#include <zlib.h>

#include <cstring>

#include "app/program_image.hpp"
#include "host/extender.hpp"
#include "host/memory_file_service.hpp"
#include "host/program_state.hpp"
#include "host/unpacker_launch.hpp"
#include "platform/machine.hpp"
#include "tools/deflate_encoder.hpp"
#include "unpacker/crc32.hpp"
#include "unpacker/crc_mismatch_report.hpp"
#include "unpacker/module.hpp"

namespace ruo::pack {

namespace {

void put16(Bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v));
  out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(Bytes& out, std::uint32_t v) {
  put16(out, static_cast<std::uint16_t>(v));
  put16(out, static_cast<std::uint16_t>(v >> 16));
}

Bytes zlib_level_9(const Bytes& data) {
  z_stream z{};
  if (deflateInit2(&z, 9, Z_DEFLATED, -MAX_WBITS, 9, Z_DEFAULT_STRATEGY) != Z_OK) {
    throw PackError("zlib: cannot start deflate");
  }
  Bytes out(deflateBound(&z, static_cast<uLong>(data.size())));
  z.next_in = const_cast<Bytef*>(data.data());
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = out.data();
  z.avail_out = static_cast<uInt>(out.size());
  const int result = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (result != Z_STREAM_END) throw PackError("zlib: deflate did not finish");
  return out;
}

}  // namespace

Bytes animation_bytes(const std::vector<PackedFrame>& frames) {
  Bytes out;
  out.reserve(frames.size() * display::kFrameSize);
  for (std::size_t k = 0; k < frames.size(); ++k) {
    out.insert(out.end(), {'R', 'U', 'O', 'F'});
    put16(out, static_cast<std::uint16_t>(k));
    put16(out, kWidth);
    put16(out, kHeight);
    out.insert(out.end(), frames[k].palette.begin(), frames[k].palette.end());
    out.insert(out.end(), frames[k].pixels.begin(), frames[k].pixels.end());
  }
  return out;
}

Deflated deflate_best(const Bytes& data) {
  Deflated zlib{zlib_level_9(data), "zlib -9"};
  Deflated own{tools::deflate::deflate(data), "ruo"};
  return own.data.size() < zlib.data.size() ? own : zlib;
}

Bytes zip_archive(std::string_view name, const Bytes& data, const Bytes& deflated,
                  std::uint16_t dos_date, std::uint16_t dos_time) {
  constexpr std::uint16_t kVersion = 20;  // 2.0: deflate
  constexpr std::uint16_t kDeflated = 8;
  const std::uint32_t crc = ~unpacker::Crc32::update(0xFFFFFFFFu, std::span(data));
  const auto name_length = static_cast<std::uint16_t>(name.size());
  const auto fields = [&](Bytes& out) {
    put16(out, kVersion);
    put16(out, 0);  // flags
    put16(out, kDeflated);
    put16(out, dos_time);
    put16(out, dos_date);
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(deflated.size()));
    put32(out, static_cast<std::uint32_t>(data.size()));
    put16(out, name_length);
    put16(out, 0);  // extra field
  };
  Bytes out;
  put32(out, 0x04034B50);
  fields(out);
  out.insert(out.end(), name.begin(), name.end());
  out.insert(out.end(), deflated.begin(), deflated.end());
  const auto directory = static_cast<std::uint32_t>(out.size());
  put32(out, 0x02014B50);
  put16(out, kVersion);  // made by: MS-DOS, 2.0
  fields(out);
  put16(out, 0);  // comment
  put16(out, 0);  // disk number start
  put16(out, 0);  // internal attributes
  put32(out, 0);  // external attributes
  put32(out, 0);  // the local header's offset
  out.insert(out.end(), name.begin(), name.end());
  const auto directory_size = static_cast<std::uint32_t>(out.size()) - directory;
  put32(out, 0x06054B50);
  put16(out, 0);
  put16(out, 0);
  put16(out, 1);
  put16(out, 1);
  put32(out, directory_size);
  put32(out, directory);
  put16(out, 0);  // no comment
  return out;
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
  service.set_observer([&](const host::TracedRequest& r) {
    if (r.ah == platform::dos_function::kCreate) ++created;
    if (r.ah == platform::dos_function::kWrite && r.bx == host::MESSAGE_HANDLE) {
      const auto text = machine.memory().bytes(platform::real_mode_linear(r.ds, r.dx), r.cx);
      messages.append(text.begin(), text.end());
    }
  });
  machine.routines().install(extender.linear(app::kMemoryFileServiceCode), "MemoryFileService",
                             service.routine());
  unpacker::Module module(machine, image.unpacker_segment, app::kMemoryFileServiceCode);
  module.load();
  machine.cpu().interrupts_enabled = true;
  host::launch_unpacker(extender, image.unpacker_segment);
  machine.cpu().interrupts_enabled = false;

  if (created == 0) throw PackError("the demo's unpacker finds no member in it");
  if (messages.find(unpacker::kCrcMismatchReport) != std::string::npos) {
    throw PackError("the demo's unpacker reports a CRC mismatch");
  }
  const auto written = machine.memory().bytes(extender.linear(state.output.base),
                                              state.output.write_pointer - state.output.base);
  return Bytes(written.begin(), written.end());
}

}  // namespace ruo::pack

// The real path for the decoder's tests: a hosted PC with the extender, the unpacker module in its
// segment, and a file service behind the module's gate. A member is decoded as the ZIP walk hands
// it over: archive position at its data, output created, output name in its buffer.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "host/extender.hpp"
#include "platform/machine.hpp"
#include "test_file_service.hpp"
#include "unpacker/crc32.hpp"
#include "unpacker/inflate.hpp"
#include "unpacker/memory_map.hpp"
#include "unpacker/module.hpp"

namespace ruo::unpacker::testing {

inline constexpr platform::LinearAddress kProgramBase = 0x10000;
inline constexpr std::uint16_t kModuleSegment = 0x2000;  // 20000h to 2FFFFh
inline constexpr host::ProgramPointer kServicePointer = 0x0100;

// n bytes of a seeded pseudo-random sequence: input no encoder can shrink.
inline std::vector<std::uint8_t> random_bytes(std::size_t n, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::uint8_t> v(n);
  for (auto& b : v)
    b = static_cast<std::uint8_t>(rng());
  return v;
}

struct Member {
  InflateStatus status;
  std::vector<std::uint8_t> output;
  std::vector<std::uint16_t> writes;  // counts of the output writes, in order
  std::vector<std::uint16_t> reads;   // counts of the archive reads, in order
  std::uint32_t crc;                  // CRC-32 of what was written, from the module's register
  std::vector<FileRequest> requests;  // every request, in order
};

class InflateFixture {
 public:
  InflateFixture() {
    service.install(machine, extender, kServicePointer);
    module.load();
    module.set_program_base(kProgramBase);
    clear();
  }

  // The segment as a run of the module starts it: the cleared area zero, so no window content
  // stays from earlier members.
  void clear() {
    Segment& s = module.segment();
    std::fill_n(s.bytes().begin() + map::kClearedBegin, map::kClearedSize, 0);
    s.write16(map::kArchiveHandle, TestFileService::kArchiveHandle);
    const char name[] = "member.bin";
    std::copy(std::begin(name), std::end(name), s.bytes().begin() + map::kOutputName);
  }

  // Decodes one member whose data start at `offset` of the archive. The window's content and
  // last_fill_size stay from the member before, as in one run of the module.
  Member inflate(std::uint32_t offset = 0) {
    Segment& s = module.segment();
    service.position = offset;
    service.output.clear();
    service.requests.clear();
    s.write16(map::kOutputHandle, TestFileService::kOutputHandle);
    s.write32(map::kCrcRegister, 0xFFFFFFFFu);
    Member m;
    m.status = inflate_member_status(module, paths);
    m.output = service.output;
    m.writes = service.write_counts();
    m.reads = service.read_counts();
    m.crc = ~s.read32(map::kCrcRegister);
    m.requests = service.requests;
    return m;
  }

  // A member whose data start the archive and are followed by kTrailer bytes of something
  // else, as a ZIP member is followed by the next member or the central directory.
  Member inflate(const std::vector<std::uint8_t>& stream) {
    service.archive = stream;
    service.archive.resize(stream.size() + kTrailer, 0xCC);
    return inflate(0);
  }
  // The same with the data at the archive's very end.
  Member inflate_at_end(const std::vector<std::uint8_t>& stream) {
    service.archive = stream;
    return inflate(0);
  }

  static constexpr std::size_t kTrailer = 4'096;

  DecodePaths paths = DecodePaths::both;  // which paths decode

  platform::Machine machine{platform::MachineConfig{.extended_size = 1 << 16}};
  host::Extender extender{machine, host::ExtenderLayout{.program_base = kProgramBase,
                                                        .low_begin = 0x30000,
                                                        .low_limit = 0xA0000,
                                                        .high_begin = platform::kExtendedMemory,
                                                        .high_limit = platform::kExtendedMemory}};
  TestFileService service;
  Module module{machine, kModuleSegment, kServicePointer};
};

inline std::uint32_t crc32_of(const std::vector<std::uint8_t>& bytes) {
  return ~Crc32::update(0xFFFFFFFFu, bytes);
}

}  // namespace ruo::unpacker::testing

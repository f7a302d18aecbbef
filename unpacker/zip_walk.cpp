/*
 * Reads a ZIP archive's central directory into the segment with one request, then extracts its
 * members in turn. For each entry the name is copied aside, the local header checked, the archive
 * positioned at the data and the output created, before the data is copied or inflated and the
 * file closed. These steps hand on the archive position, and through fixed places in the segment
 * the names, the output handle and the CRC register, so their order matters. The block buffer
 * holds first the local header and then the pieces of a stored member.
 */
#include "unpacker/zip_walk.hpp"

#include <algorithm>
#include <array>

#include "unpacker/end_record_search.hpp"
#include "unpacker/inflate.hpp"
#include "unpacker/zip_format.hpp"

namespace ruo::unpacker {

namespace {

using namespace zip;

// Methods 1 to 8000h are decoded as deflate; 0 and 8001h and above are copied.
constexpr std::uint16_t kLastDeflateMethod = 0x8000;
// The create request's attributes: the archive attribute.
constexpr std::uint16_t kArchiveAttribute = 0x20;
constexpr std::uint8_t kPathSeparator = '/';

// The sum is cut to 16 bits, as an offset wraps in real mode: FFF0h + 20h gives 0010h.
std::uint16_t at(std::uint16_t base, std::uint32_t field) {
  return static_cast<std::uint16_t>(base + field);
}

// The bytes of the central entry at `entry`, or 0 when it does not lie wholly before `end`.
std::uint32_t entry_length(const Segment& segment, std::uint16_t entry, std::uint32_t end) {
  // Added in 32 bits, so an entry near the segment's end cannot wrap to a small offset and pass:
  // FFF0h + 46 is 1001Eh.
  if (std::uint32_t{entry} + kCentralEntryLength > end) return 0;
  const std::uint32_t length = kCentralEntryLength + segment.read16(at(entry, kEntryNameLength)) +
                               segment.read16(at(entry, kEntryExtraLength)) +
                               segment.read16(at(entry, kEntryCommentLength));
  return entry + length <= end ? length : 0;
}

// Reads the member's local header into the block buffer and seeks to the member's data. False
// when the header is not there.
bool seek_member_data(Module& module, std::uint16_t entry) {
  Segment& segment = module.segment();
  const std::uint32_t local_header = segment.read32(at(entry, kEntryLocalHeaderOffset));
  module.archive_seek(local_header);
  if (module.archive_read(map::kInflateWindow, kLocalHeaderLength) != kLocalHeaderLength) {
    return false;
  }
  for (std::uint16_t i = 0; i < kLocalHeaderSignature.size(); ++i) {
    if (segment.read8(at(map::kInflateWindow, i)) != kLocalHeaderSignature[i]) return false;
  }
  // The lengths must be taken from the buffer before the next archive read overwrites it. A header
  // at 1000 with an 8-byte name and 28 extra bytes puts the data at 1066.
  module.archive_seek(local_header + kLocalHeaderLength +
                      segment.read16(at(map::kInflateWindow, kLocalNameLength)) +
                      segment.read16(at(map::kInflateWindow, kLocalExtraLength)));
  return true;
}

}  // namespace

void extract_archive(Module& module) {
  Segment& segment = module.segment();
  const std::uint16_t record = find_end_record(module);
  if (record == 0) return;

  const std::uint16_t entries = segment.read16(at(record, kEndEntryCount));
  const std::uint16_t directory_size = segment.read16(at(record, kEndDirectorySize));
  const std::uint32_t directory_offset = segment.read32(at(record, kEndDirectoryOffset));

  const std::uint16_t directory = segment.read16(map::kDirectoryStart);
  const auto room = static_cast<std::uint16_t>(map::kSegmentSize - directory);
  module.archive_seek(directory_offset);
  const std::uint16_t read = module.archive_read(directory, std::min(directory_size, room));
  // The returned count is capped again, so the end stays within the buffer whatever number the
  // request gave back.
  const std::uint32_t end = std::uint32_t{directory} + std::min(read, room);
  module.observer().directory_read(segment.bytes().subspan(directory, end - directory), entries);

  std::uint16_t entry = directory;
  for (std::uint16_t i = 0; i < entries; ++i) {
    const std::uint32_t length = entry_length(segment, entry, end);
    if (length == 0) return;
    // Strictly less, because extract_member adds a zero after the name; it does not check the
    // length itself.
    if (segment.read16(at(entry, kEntryNameLength)) < map::kMemberNameSize) {
      module.observer().member_started(i, segment.bytes().subspan(entry, length));
      extract_member(module, entry);
    }
    entry = at(entry, length);
  }
}

void extract_member(Module& module, std::uint16_t entry) {
  Segment& segment = module.segment();
  const std::uint16_t name_length = segment.read16(at(entry, kEntryNameLength));
  std::copy_n(segment.bytes().begin() + at(entry, kCentralEntryLength), name_length,
              segment.bytes().begin() + map::kMemberName);
  segment.write8(at(map::kMemberName, name_length), 0);

  // Done before the create, so an entry without a valid local header leaves no output file behind.
  if (!seek_member_data(module, entry)) return;
  if (create_output(module, name_length) == 0) return;

  // CRC-32 starts from all ones and is complemented at the end; output_write updates it in
  // between. With no byte written the result is 0, the CRC of an empty member.
  segment.write32(map::kCrcRegister, 0xFFFFFFFFu);
  const std::uint16_t method = segment.read16(at(entry, kEntryMethod));
  const InflateStatus status = method == 0 || method > kLastDeflateMethod
                                   ? copy_stored(module, entry)
                                   : inflate_member_status(module);
  const std::uint32_t crc = ~segment.read32(map::kCrcRegister);
  segment.write32(map::kCrcRegister, crc);
  const bool crc_matches = crc == segment.read32(at(entry, kEntryCrc));
  // A mismatch is only reported: the output stays as written and is still closed.
  if (!crc_matches) module.print_message(map::kCrcMismatchText);
  module.observer().member_ended({.status = status, .crc = crc, .crc_matches = crc_matches});

  DosRegisters close{.ax = DosRegisters::function(dos_function::kClose),
                     .bx = segment.read16(map::kOutputHandle)};
  module.host_dos_call(close);
}

std::uint16_t create_output(Module& module, std::uint16_t name_length) {
  Segment& segment = module.segment();
  std::uint16_t base = map::kMemberName;
  // Searches backward from the name's last byte. In "a/b.txt" the separator is found at 1, so the
  // base name starts at 2; without a separator it is the whole name.
  for (std::uint16_t k = name_length; k-- > 0;) {
    if (segment.read8(at(map::kMemberName, k)) == kPathSeparator) {
      base = at(map::kMemberName, k + 1);
      break;
    }
  }
  module.string_copy(map::kOutputName, map::kOutputPrefix);
  module.string_append(map::kOutputName, base);

  DosRegisters create{.ax = DosRegisters::function(dos_function::kCreate),
                      .cx = kArchiveAttribute,
                      .dx = map::kOutputName};
  module.host_dos_call(create);
  segment.write16(map::kOutputHandle, create.ax);
  return create.ax;
}

InflateStatus copy_stored(Module& module, std::uint16_t entry) {
  module.print_message(map::kOutputName);
  std::uint32_t remaining = module.segment().read32(at(entry, kEntryCompressedSize));
  for (;;) {
    // The minimum is taken in 32 bits before narrowing: 100,000 bytes go as 39,778, 39,778 and
    // 20,444.
    const auto piece = static_cast<std::uint16_t>(std::min(remaining, map::kStoredChunk));
    const std::uint16_t got = module.archive_read(map::kInflateWindow, piece);
    // The loop's only exit: once nothing remains, the next request asks for 0 bytes, and a count
    // of 0 then means success rather than an early end.
    if (got == 0) return remaining == 0 ? InflateStatus::ok : InflateStatus::out_of_input;
    remaining -= got;
    module.output_write(map::kInflateWindow, got);
  }
}

}  // namespace ruo::unpacker

// The ZIP directory walk: finds the end record, reads the central directory with one request
// and extracts every entry in directory order, each into an output file named after the last
// component of its path. Stored entries (method 0, or 8001h and above) are copied; every other
// method is handed to the inflater.
//
// What the walk takes from the archive, and what it checks, since the archive is outside input:
// - The end record gives the entry count N (offset 10), the low 16 bits of the directory size Z
//   (offset 12) and the directory offset O (offset 16). At most the directory buffer's 17,741
//   bytes are read; a larger Z reads only what the buffer holds.
// - The walk ends at the first entry that does not lie wholly inside the bytes read (its fixed 46
//   bytes, its name, extra field and comment), so a count larger than the entries present ends
//   it there.
// - An entry whose name has 1,088 bytes or more does not fit the member-name buffer; it is
//   skipped.
// - The member's data follows its local header, whose fixed 30 bytes are read: the data begins
//   at local header offset + 30 + the local name length + the local extra length, which may
//   differ from the central entry's. A local header without its signature skips the member.
// So every byte the walk writes lies in the module's own segment.
#pragma once

#include <cstdint>

#include "unpacker/module.hpp"

namespace ruo::unpacker {

// The whole walk. Called once by the module's entry, after the archive is open.
void extract_archive(Module& module);

// Extracts the central entry at `entry` (an offset in the segment, inside the directory buffer).
void extract_member(Module& module, std::uint16_t entry);

// Builds the output name from the member name (its first `name_length` bytes) and creates the
// output file; stores and returns the handle that the create returned.
std::uint16_t create_output(Module& module, std::uint16_t name_length);

// The stored copy of the entry's compressed size in pieces of at most 39,778 bytes; out_of_input
// when the archive gave fewer bytes.
InflateStatus copy_stored(Module& module, std::uint16_t entry);

}  // namespace ruo::unpacker

// Where each member of a ZIP archive lies, for ruo-unzip's defence against overlapping entries.
//
// A zip bomb of overlapping entries lists many central entries whose data share one stretch of
// the archive (one deflate stream that expands hugely, or one member's bytes named a thousand
// times), so that a small archive fills the disk. The trusted unzip tools refuse an archive in
// which one member's bytes overlap another's or the central directory, and read each member
// only within its compressed size. The unpacker's inflater does not look at the compressed size:
// it decodes until the stream's final block, wherever that lies. So ruo-unzip's host does both:
//
// - When the module has read the central directory (before it extracts anything), the host takes
//   the entries the walk will extract from the same bytes, reads each one's local header, and
//   refuses the archive if two members' extents, or a member's extent and the central directory,
//   share a byte. A member's extent runs from its local header to the end of its data: local
//   header offset + 30 + the local name and extra lengths + the compressed size.
// - While members are extracted, reads are held to the extent of the member being extracted,
//   so a member's data is only its own bytes of the archive. The walk seeks to each member's
//   local header, reads it, then seeks to the member's data: a seek selects the member whose
//   extent holds the target (none outside every extent), except that the seek to the data that
//   follows a seek to a local header keeps that member, even where its data begins at its very
//   end (which may be the next member's start). Reads past the selected member's extent give
//   no bytes.
//
// Together these bound the output by the archive: every archive byte feeds at most one member,
// a stored member copies its bytes once, and deflate expands a byte at most 1,032 times.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace ruo::app {

// A central entry that the ZIP walk extracts: its name and where its local header and data are.
struct WalkedEntry {
  std::string name;
  std::uint32_t local_header = 0;
  std::uint32_t compressed_size = 0;
};

// The entries of `directory` (the bytes the module read into its central-directory buffer) that
// the walk goes through, by the walk's rules: at most `count` entries, ending at the first that
// does not lie wholly inside the bytes, skipping those whose name does not fit the module's
// member-name buffer.
std::vector<WalkedEntry> walked_entries(std::span<const std::uint8_t> directory,
                                        std::uint16_t count);

// The length of the local header at `header` with its name and extra field, or nothing when its
// 30 bytes do not start with the local header signature (the walk then skips the member).
std::optional<std::uint32_t> local_header_length(std::span<const std::uint8_t> header);

// The extents of the members to extract, made once by the plan and then only read: any number
// of threads may read them at once, each through its own ExtentCursor.
class MemberExtents {
 public:
  // Room for `count` members, so that the table holds no more than it needs.
  void reserve(std::size_t count) { extents_.reserve(count); }
  // A member whose bytes run from `begin` to before `end` (archive offsets). Its name is not
  // copied: it is only read for a refusal's message, and must outlive the extents.
  void add(std::string_view name, std::uint64_t begin, std::uint64_t end);

  // Why the archive is refused: the first two members whose extents overlap, or a member whose
  // extent overlaps the central directory [directory_begin, directory_end); nothing when none.
  std::optional<std::string> overlap(std::uint64_t directory_begin,
                                     std::uint64_t directory_end) const;

 private:
  friend class ExtentCursor;
  struct Extent {
    std::uint64_t begin, end;
    std::string_view name;
  };
  std::vector<Extent> extents_;  // sorted by begin
};

// One reader's place in the extents: which member its reads are held to.
class ExtentCursor {
 public:
  explicit ExtentCursor(const MemberExtents& extents) : extents_(extents.extents_) {}

  // A seek to `target`: selects the member whose bytes are read from here on.
  void seek(std::uint64_t target);
  // `count` cut so that a read at `position` ends at the selected member's end (0 at or past
  // it); unchanged when no member is selected.
  std::uint16_t clip(std::uint64_t position, std::uint16_t count) const;

 private:
  const std::vector<MemberExtents::Extent>& extents_;
  std::optional<std::size_t> selected_;
  bool awaiting_data_ = false;  // the selected member's local header was the last seek's target
};

}  // namespace ruo::app

// ruo-unzip's host: runs the unpacker module as the ordinary DOS program it was written as, and
// answers its file requests from the archive and into the output.
//
// The file service is a protected-mode routine at a program pointer, called by the module's gate
// through the extender, with the register contract of the demo's in-memory service: AH the
// function, the module's DS in the high word of EAX, BX the handle, CX the count, DX the buffer
// or name; the results are AX (and DX for a seek), every other register comes back unchanged.
//
//   3Dh open    AX = the archive's handle, whatever the name
//   3Fh read    on the archive's handle: reads the presented archive; any other handle: ignored
//   42h seek    on the archive's handle: seeks in the presented archive; others: ignored
//   3Ch create  the member the walk started on goes to the MemberSink: AX = the output handle,
//               or 0 when the sink refuses it (the module then skips the member); the module's
//               name is not used
//   40h write   the output handle: to the sink; handle 1 (the module's messages): dropped, the
//               host says itself what became of each member; others: ignored
//   3Eh close   the output handle: the sink ends the member; others (the archive's): ignored
//
// The presented archive. The module reads at most 17,741 bytes of central directory, takes its
// entry count from the end record and hands every method but 0 to its inflater. So the host,
// which has read the whole directory itself (unzip_archive.hpp), presents the module one slice
// of the members to extract at a time, as an archive of its own: below `directory_at` the real
// archive's bytes (at the recorded offsets, moved by the shift where bytes precede the archive),
// then a central directory of the slice's entries alone (stored or deflated, never encrypted)
// and an end record. The end-record search finds that record in its first block, which holds
// nothing else: the presented directory is padded to the search block's length. The module
// tells the host which entry it starts on and how each ended (unpacker::ModuleObserver).
//
// Overlapping entries (member_extents.hpp): before anything is extracted, the host checks every
// member of every slice; while members are extracted, every read of the archive's bytes that
// starts inside a member's bytes is cut at their end.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <vector>

#include "host/extender.hpp"
#include "platform/registers.hpp"
#include "unpacker/module.hpp"
#include "unzip/archive.hpp"
#include "unzip/crypto.hpp"
#include "unzip/member_extents.hpp"
#include "unzip/names.hpp"
#include "unzip/output.hpp"

namespace ruo::app {

// How a member's data ended.
struct MemberEnd {
  unpacker::MemberOutcome outcome;  // the decoder's status and the CRC of what came out
  std::uint64_t written = 0;        // the bytes that came out
  bool authentic = true;            // the encryption's authentication code matched (or has none)
};

// Why a member whose data ended as `how` says did not come out whole, or "" when it did: the
// decoder's status, the authentication code, the length against the entry's size, the CRC (not
// where the code alone checks, AE-2).
std::string member_damage(const ZipEntry& e, const MemberEnd& how);

// Where the members' bytes go.
class MemberSink {
 public:
  virtual ~MemberSink() = default;
  // The output of `entry` begins: false has the member skipped.
  virtual bool begin(const ZipEntry& entry) = 0;
  virtual void write(std::span<const std::uint8_t> bytes) = 0;
  // The member's data ended as `how` says.
  virtual void end(const ZipEntry& entry, const MemberEnd& how) = 0;
};

// Decodes the member `e` (of a method decoded_on_host, or stored) on the host: its data, at its
// recorded offset + `shift` in `archive`, decrypted by `decryption` where it is encrypted, goes
// to `sink` as the module's would. Reads no byte past the member's compressed size; stops once
// more comes out than the entry's size.
void decode_on_host(const ZipEntry& e, const ArchiveFile& archive, std::uint64_t shift,
                    MemberDecryption* decryption, MemberSink& sink);

class UnzipHost : public unpacker::ModuleObserver {
 public:
  // The handles the host answers with.
  static constexpr std::uint16_t kArchiveHandle = 5;
  static constexpr std::uint16_t kOutputHandle = 6;

  UnzipHost(host::Extender& extender, const ArchiveFile& archive, MemberSink& sink);

  // Registers the file service at the program pointer.
  void install(host::ProgramPointer at);
  // One request of the module.
  void serve(platform::Registers& r);

  // Presents the module an archive of `members` alone (they must fit one slice), whose own
  // bytes lie at their recorded offsets + `shift` in the real archive and are read no further
  // than `extents` (this host's own cursor) allow.
  // An encrypted member's data is presented decrypted, as its real method's, where
  // `decryptions` (by entry index) holds its decryption. Where `data_offsets` (by entry index)
  // gives where each member's data begins (as recorded, after its local header), its local header
  // is not read again.
  void present(std::vector<const ZipEntry*> members, std::uint64_t shift, ExtentCursor* extents,
               const std::vector<std::unique_ptr<MemberDecryption>>* decryptions = nullptr,
               const std::vector<std::uint64_t>* data_offsets = nullptr);
  // The bytes of the presented archive (the end record at its end).
  std::uint64_t presented_size() const { return directory_at_ + synthetic_.size(); }
  // False when the module's walk did not see the presented directory as the host made it.
  bool walk_matched() const { return walk_matched_; }

  // The walk's steps (unpacker::ModuleObserver).
  void directory_read(std::span<const std::uint8_t> directory, std::uint16_t count) override;
  void member_started(std::uint16_t ordinal, std::span<const std::uint8_t> entry) override;
  void member_ended(const unpacker::MemberOutcome& outcome) override;

  // The members, in directory order, cut into slices whose presented entries fit the module's
  // directory buffer.
  static std::vector<std::vector<const ZipEntry*>> slices(
      const std::vector<const ZipEntry*>& members);

 private:
  void read(platform::Registers& r);
  void seek(platform::Registers& r);
  void write(platform::Registers& r);
  platform::LinearAddress buffer(const platform::Registers& r) const;
  // CX, cut where the buffer would run past the end of DS's 64 KB segment.
  std::uint16_t count_within_segment(const platform::Registers& r) const;
  // An encrypted member of the slice: its data as presented at [data_at, data_at + payload),
  // from the archive's bytes after its encryption header.
  struct Encrypted {
    const ZipEntry* entry = nullptr;
    std::uint64_t data_at = 0, payload = 0, end = 0;  // end: of its bytes in the archive
    std::uint64_t archive_at = 0;                     // the payload's real offset
    std::size_t trailer = 0;
    MemberDecryption* decryption = nullptr;
    std::uint64_t taken = 0;  // the payload's bytes decrypted (or skipped) so far
  };
  Encrypted* encrypted_at(std::uint64_t position);
  Encrypted* encrypted_of(const ZipEntry* e);
  std::size_t read_encrypted(Encrypted& x, std::span<std::uint8_t> into);
  // Takes the rest of the encrypted member's data and checks its authentication code.
  bool finish_encrypted(Encrypted& x);

  host::Extender& extender_;
  const ArchiveFile& archive_;
  ArchiveWindow window_;  // the module's reads of the archive
  MemberSink& sink_;

  std::vector<const ZipEntry*> members_;
  std::uint64_t shift_ = 0;
  ExtentCursor* extents_ = nullptr;
  std::uint32_t directory_at_ = 0;  // where the presented directory (with its padding) begins
  std::vector<std::uint8_t> synthetic_;
  std::uint64_t position_ = 0;
  std::vector<Encrypted> encrypted_;

  const ZipEntry* current_ = nullptr;  // the member the walk started on
  std::optional<unpacker::MemberOutcome> outcome_;
  bool output_open_ = false;
  std::uint64_t written_ = 0;
  bool walk_matched_ = true;
  bool in_member_ = false;  // between the walk's start of a member and the end of its data
};

enum class UnzipMode : std::uint8_t { extract, list, test, pipe };

struct UnzipOptions {
  std::string archive;
  std::optional<std::string> directory;  // -d DIR; the current directory otherwise
  UnzipMode mode = UnzipMode::extract;
  Overwrite overwrite = Overwrite::refuse;
  bool flat = false;   // -j
  bool quiet = false;  // -q
  MemberSelection selection;
  NameReading names;                         // --raw-names: names.raw
  std::shared_ptr<const Password> password;  // -P PASSWORD
  std::optional<std::string> password_file;  // --password-file=FILE: its first line
  bool ask_password = false;  // with no password given, ask on the terminal when one is needed
  // -J/--jobs: the threads that decode (1: the main thread alone); 0: as many as there are CPUs
  // this process may run on.
  unsigned jobs = 0;
};

// The most threads --jobs takes.
inline constexpr unsigned kMostJobs = 256;

// ruo-unzip as a command: status 0 when every selected file member was extracted (tested,
// written out) whole with a matching CRC and size, 1 otherwise; 11 (kExitNoMatch) when all that
// were selected came out whole but a pattern matched no member. Each member not extracted is
// named on `diagnostics` with its reason, one line each; names of members done (and -l's listing,
// -p's bytes) go to `out`.
int run_unzip(const UnzipOptions& options, std::FILE* out, std::ostream& diagnostics);

}  // namespace ruo::app

// ruo-unzip's host: runs the unpacker module as the ordinary DOS program it was written as, and
// answers its file requests from real files through the hosted DOS.
//
// The file service is a protected-mode routine at a program pointer, called by the module's gate
// through the extender, with the register contract of the demo's in-memory service: AH the
// function, the module's DS in the high word of EAX, BX the handle, CX the count, DX the buffer
// or name; the results are AX (and DX for a seek), every other register comes back unchanged.
//
//   3Dh open    the archive the user named, opened before the run; the module's name is ignored
//   3Fh read    on the archive's handle: reads the archive; any other handle: ignored
//   42h seek    on the archive's handle: seeks in the archive; any other handle: ignored
//   3Ch create  creates the output name in the output directory: AX = its handle, or 0 when the
//               name is refused or the file cannot be made (the module then skips the member)
//   40h write   handle 1: standard output; the open output's handle: the file; others: ignored
//   3Eh close   the open output's handle: closes it; others (the archive's): ignored
//
// Member names come from the archive: the names "", "." and ".." are refused here, and the DOS
// refuses anything but a plain name of its directory and never follows a symbolic link.
//
// Overlapping entries (member_extents.hpp): the module's one read into its central-directory
// buffer is where the host looks at the entries before anything is extracted. An archive whose
// members' bytes overlap each other or the central directory is refused there: that read answers
// 0 bytes, so the walk finds no entry and nothing is created. Otherwise every later read that
// starts inside a member's bytes is cut at their end.
#pragma once

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/member_extents.hpp"
#include "host/dos_file_routines.hpp"
#include "host/extender.hpp"
#include "platform/registers.hpp"
#include "unpacker/crc_mismatch_report.hpp"

namespace ruo::app {

// Recognizes the ZIP walk's report of a CRC mismatch in what the module wrote to its message
// channel while one member was open, the member's output name taken off the front.
class CrcReportRecognizer {
 public:
  CrcReportRecognizer() = default;
  explicit CrcReportRecognizer(std::string report_text) : report_text_(std::move(report_text)) {}
  bool reports_mismatch(std::string_view messages) const {
    return messages.find(report_text_) != std::string_view::npos;
  }

 private:
  std::string report_text_{unpacker::kCrcMismatchReport};
};

struct UnzipLabels {
  std::string archive;    // the archive as the user named it
  std::string directory;  // the output directory as the user named it; "" for the current one
};

class UnzipHost {
 public:
  // `archive_handle` is the DOS handle of the opened archive; `module_segment` the paragraph of
  // the unpacker module, whose memory map the host reads for the member name, the search result
  // and the central directory. `files` must have its TransferBuffer, into which the host reads
  // the members' local headers.
  UnzipHost(host::Extender& extender, host::DosFileRoutines& files, std::uint16_t archive_handle,
            std::uint16_t module_segment, UnzipLabels labels, CrcReportRecognizer recognizer = {});

  // Registers the file service at the program pointer.
  void install(host::ProgramPointer at);
  // One request of the module.
  void serve(platform::Registers& r);
  // After the module returned: closes an output it left open and checks that the end record was
  // found.
  void finish();

  // The reasons, in the order met, why the archive was not extracted whole.
  const std::vector<std::string>& problems() const { return problems_; }
  // One line saying why, or nothing when every member was extracted with a matching CRC.
  std::optional<std::string> failure() const;
  // The output names of the members written and closed.
  const std::vector<std::string>& extracted() const { return extracted_; }

 private:
  struct OpenOutput {
    std::uint16_t handle = 0;
    std::string name;
    std::string messages;  // written to the message channel while it was open
    bool write_failed = false;
  };

  void read(platform::Registers& r);
  void seek(platform::Registers& r);
  void create(platform::Registers& r);
  void write(platform::Registers& r);
  void close(platform::Registers& r);
  void close_output();
  // After the read into the module's central-directory buffer: the overlap check. False when
  // the archive is refused.
  bool check_directory(std::uint32_t directory_offset, std::uint16_t bytes_read);

  // The program pointer of DS:DX, DS being the high word of EAX.
  host::ProgramPointer buffer(const platform::Registers& r) const;
  // CX, cut where the buffer would run past the end of DS's 64 KB segment.
  std::uint16_t count_within_segment(const platform::Registers& r) const;
  std::string zero_terminated_at(platform::LinearAddress a, std::uint32_t limit) const;
  void use_handle(std::uint16_t handle);
  std::string output_label(const std::string& name) const;

  host::Extender& extender_;
  host::DosFileRoutines& files_;
  std::uint16_t archive_handle_;
  std::uint16_t module_segment_;
  UnzipLabels labels_;
  CrcReportRecognizer recognizer_;
  std::optional<OpenOutput> output_;
  std::uint64_t position_ = 0;  // the archive's position, as the module's requests moved it
  bool directory_checked_ = false;
  MemberExtents extents_;
  std::vector<std::string> problems_;
  std::vector<std::string> extracted_;
};

// ruo-unzip ARCHIVE [-d DIR]: extracts the archive into DIR (default: the current directory),
// which it makes when it does not exist. The exit status: 0 when every member was extracted with
// a matching CRC, 1 otherwise, with one line on `diagnostics` saying why.
int run_unzip(const std::string& archive, const std::optional<std::string>& directory,
              std::ostream& diagnostics, const CrcReportRecognizer& recognizer = {});

// Text for a one-line message: control bytes shown as \xHH.
std::string printable(std::string_view text);

}  // namespace ruo::app

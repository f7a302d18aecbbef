// ruo-unzip's file service, driven as the module's gate drives it: the request's registers in
// RealModeRegisters, then the extender's real-mode-to-protected-mode call.
#include "app/unzip_host.hpp"

#include <cstring>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "app/program_image.hpp"
#include "support/temp_directory.hpp"
#include "unpacker/memory_map.hpp"

namespace ruo::app {
namespace {

using platform::Registers;
using ruo::test::scattered_bytes;
using ruo::test::TempDirectory;
namespace map = unpacker::map;

// The low words of the registers after a request, and the high words that must not change.
struct Answer {
  std::uint16_t ax, bx, cx, dx, si, di;
  // Folded with exclusive or, so one comparison notices a change in one of the four.
  std::uint32_t high_words;  // of ECX, EDX, ESI and EDI, folded together
};

// Two directories keep the archive apart from the output, so a listing of `out` shows just what
// the service made. The tests talk to the host through request(), and read its problems and
// extracted names directly.
struct UnzipHostFixture : ::testing::Test {
  TempDirectory work;
  TempDirectory out;
  platform::Machine machine{platform::MachineConfig{.extended_size = 1 << 16}};
  ProgramImage image = lay_out_program(machine);
  host::Extender extender{machine, image.layout};
  host::DosFileRoutines files{extender};
  std::vector<std::uint8_t> archive = scattered_bytes(5'000);
  std::uint16_t archive_handle = 0;
  std::string standard_output;
  std::optional<UnzipHost> host;

  UnzipHostFixture() {
    EXPECT_TRUE(files.set_up_transfer_buffer());
    work.write("archive.zip", archive);
    // Opened by its host path, so the later change of directory does not matter to it. That change
    // makes relative member names land in `out`.
    archive_handle = *machine.dos().open_host_path((work / "archive.zip").string());
    EXPECT_TRUE(machine.dos().change_directory(out.path().string()));
    machine.dos().set_standard_output(
        [&](std::span<const std::uint8_t> b) { standard_output.append(b.begin(), b.end()); });
    make_host({});
  }
  // emplace destroys the previous host before building the next, so each new one has to be
  // installed again under the service code. The archive handle and the captured standard output
  // carry over.
  void make_host(CrcReportRecognizer recognizer) {
    host.emplace(extender, files, archive_handle, image.unpacker_segment,
                 UnzipLabels{"archive.zip", "out"}, std::move(recognizer));
    host->install(kMemoryFileServiceCode);
  }

  std::uint16_t segment() const { return image.unpacker_segment; }
  platform::LinearAddress at(std::uint16_t offset) const {
    return platform::real_mode_linear(segment(), offset);
  }
  // Copies the terminating zero too, so a short name written over a longer one leaves no tail to
  // be read.
  void put_text(std::uint16_t offset, const std::string& text) {
    std::memcpy(machine.memory().bytes(at(offset), text.size() + 1).data(), text.c_str(),
                text.size() + 1);
  }
  // The request as the gate makes it: DS:AX and ES:BX in full, CX, DX, SI and DI in the low
  // words of fields whose high words keep what was there.
  Answer request(std::uint16_t ax, std::uint16_t bx, std::uint16_t cx = 0, std::uint16_t dx = 0) {
    host::RealModeRegisters block = extender.register_block();
    block.set_eax(std::uint32_t{segment()} << 16 | ax);
    block.set_ebx(std::uint32_t{segment()} << 16 | bx);
    // Each high word gets its own pattern, so a service that stores a full 32-bit result where a
    // 16-bit one belongs shows up in the fold.
    block.set_ecx(0x11110000u | cx);
    block.set_edx(0x22220000u | dx);
    // SI and DI are not inputs of these requests; fixed values let a test see that they come back
    // as they were.
    block.set_esi(0x3333ABCDu);
    block.set_edi(0x44441234u);
    Registers real_mode;
    // EDX selects the service, and must be the code that make_host installed it under.
    real_mode.edx = kMemoryFileServiceCode;
    machine.interrupt(host::kRealToProtectedVector, real_mode);
    EXPECT_EQ(block.eax() >> 16, segment());
    EXPECT_EQ(block.ebx(), std::uint32_t{segment()} << 16 | bx) << "BX is no result";
    return {static_cast<std::uint16_t>(block.eax()),
            static_cast<std::uint16_t>(block.ebx()),
            static_cast<std::uint16_t>(block.ecx()),
            static_cast<std::uint16_t>(block.edx()),
            static_cast<std::uint16_t>(block.esi()),
            static_cast<std::uint16_t>(block.edi()),
            (block.ecx() >> 16) ^ (block.edx() >> 16) ^ (block.esi() >> 16) ^ (block.edi() >> 16)};
  }
  // DOS create: AH 0x3C, the archive attribute 0x20 in CX and the name's offset in DX. The result
  // is the new handle, or 0 when the host refuses the member.
  std::uint16_t create(const std::string& name) {
    put_text(map::kOutputName, name);
    return request(0x3C00, 0, 0x20, map::kOutputName).ax;
  }
  void set_member_name(const std::string& name) { put_text(map::kMemberName, name); }
  // Directory iteration has no fixed order, so a caller that compares several names has to sort
  // them first.
  std::vector<std::string> files_in_out() const {
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(out.path())) {
      names.push_back(e.path().filename().string());
    }
    return names;
  }
};

// Works out to 0x4444, as 0x1111 ^ 0x2222 is 0x3333, which cancels the third term.
constexpr std::uint32_t kHighWords = 0x1111 ^ 0x2222 ^ 0x3333 ^ 0x4444;

// No file of this name was written; the answer is the handle opened by the fixture.
TEST_F(UnzipHostFixture, OpenGivesTheArchiveWhateverTheNameAndKeepsEveryOtherRegister) {
  put_text(0x0054, "tarnvik.zip");
  const Answer a = request(0x3D00, 0, 7, 0x0054);
  EXPECT_EQ(a.ax, archive_handle);
  EXPECT_EQ(a.cx, 7);
  EXPECT_EQ(a.dx, 0x0054);
  EXPECT_EQ(a.si, 0xABCD);
  EXPECT_EQ(a.di, 0x1234);
  EXPECT_EQ(a.high_words, kHighWords);
}

TEST_F(UnzipHostFixture, ReadsAndSeeksReachTheArchiveOnlyThroughItsHandle) {
  // AL gives the seek's origin: 0 the start, 1 the current position, 2 the end. The offset goes in
  // as CX:DX and the new position comes back as DX:AX, so seeking 0 from the end yields the size.
  Answer a = request(0x4202, archive_handle, 0, 0);
  EXPECT_EQ(std::uint32_t{a.dx} << 16 | a.ax, 5'000u) << "the size";
  a = request(0x4200, archive_handle, 0, 100);
  EXPECT_EQ(a.ax, 100);
  EXPECT_EQ(a.cx, 0);
  a = request(0x3F00, archive_handle, 300, map::kInflateWindow);
  EXPECT_EQ(a.ax, 300);
  EXPECT_EQ(a.cx, 300);
  EXPECT_EQ(a.dx, map::kInflateWindow);
  EXPECT_EQ(a.si, 0xABCD);
  EXPECT_EQ(a.high_words, kHighWords);
  const auto got = machine.memory().bytes(at(map::kInflateWindow), 300);
  // The read began at position 100, so the window holds archive bytes 100 to 399.
  EXPECT_TRUE(std::equal(got.begin(), got.end(), archive.begin() + 100));

  // An ignored request leaves AX as it was sent, so getting the function number back is the sign
  // that nothing was done. Handles 0 and 1 are DOS standard input and output.
  for (const std::uint16_t other : {std::uint16_t{1}, std::uint16_t{11}, std::uint16_t{0}}) {
    EXPECT_EQ(request(0x3F00, other, 10, map::kInflateWindow).ax, 0x3F00) << "ignored";
    EXPECT_EQ(request(0x4200, other, 0, 0).ax, 0x4200) << "ignored";
  }
  // 100 from the seek plus 300 read; a seek by 0 from the current position reports it without
  // moving.
  EXPECT_EQ(request(0x4201, archive_handle, 0, 0).ax, 400) << "the ignored calls moved nothing";
  EXPECT_EQ(request(0x0200, archive_handle).ax, 0x0200);
}

TEST_F(UnzipHostFixture, AReadIsCutAtTheEndOfTheModulesSegment) {
  // From 0xFFF0 there are 0x10000 - 0xFFF0 = 16 bytes left in the segment, so 16 of the 100 are
  // read.
  const Answer a = request(0x3F00, archive_handle, 100, 0xFFF0);
  EXPECT_EQ(a.ax, 16);
  EXPECT_EQ(machine.memory().read8(at(0) + 0x10000), 0) << "nothing behind the segment";
}

TEST_F(UnzipHostFixture, MembersAreWrittenIntoTheOutputDirectoryAndMessagesToStandardOutput) {
  const std::uint16_t h = create("c.dat");
  ASSERT_NE(h, 0);
  EXPECT_NE(h, archive_handle);
  put_text(map::kOutputName, "c.dat");
  // Handle 1 is the message channel: the text goes to standard output and not into the open
  // member.
  EXPECT_EQ(request(0x4000, 1, 5, map::kOutputName).ax, 5);
  put_text(map::kInflateWindow, "hello");
  Answer a = request(0x4000, h, 5, map::kInflateWindow);
  EXPECT_EQ(a.ax, 5);
  EXPECT_EQ(a.high_words, kHighWords);
  EXPECT_EQ(request(0x4000, archive_handle, 5, map::kInflateWindow).ax, 0x4000) << "ignored";
  EXPECT_EQ(request(0x4000, 11, 5, map::kInflateWindow).ax, 0x4000) << "ignored";
  EXPECT_EQ(request(0x3E00, archive_handle).ax, 0x3E00) << "the archive stays open";
  // Closing completes the member: its name counts as extracted and its message line gets a
  // newline.
  request(0x3E00, h);

  EXPECT_EQ(out.read("c.dat"), (std::vector<std::uint8_t>{'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(work.read("archive.zip"), archive);
  EXPECT_EQ(standard_output, "c.dat\n") << "the host ends the member's line";
  EXPECT_EQ(request(0x3F00, archive_handle, 1, map::kInflateWindow).ax, 1);
  // finish() takes a nonzero word here as the end record having been found, so it must be set
  // first.
  machine.memory().write16(at(map::kSearchResult), map::kInflateWindow + 10);
  host->finish();
  EXPECT_EQ(host->failure(), std::nullopt);
  EXPECT_EQ(host->extracted(), std::vector<std::string>{"c.dat"});
}

// output_name is what the module asks to create, member_name the full name held in the archive, as
// in "." from "a/.".
struct RefusedName {
  const char* output_name;
  const char* member_name;
  const char* problem;  // "" when the skip is no loss
};

// GoogleTest finds this by argument-dependent lookup. printable() keeps the escape character of
// the last case from reaching the terminal raw.
void PrintTo(const RefusedName& c, std::ostream* os) {
  *os << "\"" << printable(c.output_name) << "\" of \"" << printable(c.member_name) << "\"";
}

class RefusedNames : public UnzipHostFixture, public ::testing::WithParamInterface<RefusedName> {};

TEST_P(RefusedNames, CreateAnswersZeroAndMakesNothing) {
  const RefusedName& c = GetParam();
  set_member_name(c.member_name);
  EXPECT_EQ(create(c.output_name), 0);
  EXPECT_TRUE(files_in_out().empty());
  // Where "..\x" would land if its backslash were taken as a separator.
  EXPECT_FALSE(std::filesystem::exists(out.path().parent_path() / "x"));
  if (*c.problem == '\0') {
    EXPECT_TRUE(host->problems().empty());
  } else {
    ASSERT_EQ(host->problems().size(), 1u);
    EXPECT_EQ(host->problems()[0], c.problem);
  }
}

// An empty output name is a problem by itself, but with the member name "docs/" it is a directory
// entry, so nothing is lost by skipping it. The unsafe-name messages quote the member name, the
// others the output path.
INSTANTIATE_TEST_SUITE_P(
    UnzipHost, RefusedNames,
    ::testing::Values(
        RefusedName{"", "", "archive.zip: member '' skipped, its name is unsafe"},
        RefusedName{".", "a/.", "archive.zip: member 'a/.' skipped, its name is unsafe"},
        RefusedName{"..", "..", "archive.zip: member '..' skipped, its name is unsafe"},
        RefusedName{"", "docs/", ""},
        RefusedName{"..\\x", "..\\x", "out/..\\x: not a plain file name; member skipped"},
        RefusedName{"x\x1b[2J", "x\x1b[2J",
                    "out/x\\x1B[2J: not a plain file name; member skipped"}));

TEST_F(UnzipHostFixture, AnExistingSymbolicLinkIsNeverFollowed) {
  TempDirectory elsewhere;
  elsewhere.write("victim", {1, 2, 3});
  // Creating through this link would truncate a file outside the output directory, hence the check
  // of the victim's bytes.
  std::filesystem::create_symlink(elsewhere / "victim", out / "link.txt");
  set_member_name("link.txt");
  EXPECT_EQ(create("link.txt"), 0);
  EXPECT_EQ(elsewhere.read("victim"), (std::vector<std::uint8_t>{1, 2, 3}));
  ASSERT_EQ(host->problems().size(), 1u);
  EXPECT_EQ(host->problems()[0], "out/link.txt: a symbolic link, not followed; member skipped");
}

TEST_F(UnzipHostFixture, ACrcReportBetweenCreateAndCloseFailsTheMember) {
  const std::uint16_t h = create("c.dat");
  put_text(map::kOutputName, "c.dat");
  request(0x4000, 1, 5, map::kOutputName);
  const std::string report(unpacker::kCrcMismatchReport);
  put_text(map::kInflateWindow, report);
  // The report arrives as an ordinary message on handle 1 while the member is open, which is how
  // the host knows which file to blame.
  request(0x4000, 1, static_cast<std::uint16_t>(report.size()), map::kInflateWindow);
  request(0x3E00, h);
  ASSERT_EQ(host->problems().size(), 1u);
  EXPECT_EQ(host->problems()[0], "out/c.dat: CRC mismatch, the file is damaged");
  EXPECT_TRUE(host->extracted().empty());
  // Exact comparison: unlike after a good member, the host adds no newline of its own here.
  EXPECT_EQ(standard_output, "c.dat" + report);
}

TEST_F(UnzipHostFixture, AGivenReportTextIsWhatTheRecognizerLooksFor) {
  make_host(CrcReportRecognizer(" bad CRC"));
  // The first message lacks the given text and its member counts as extracted; the second contains
  // it and becomes the one problem.
  for (const char* message : {"c.dat note", "c.dat bad CRC"}) {
    const std::uint16_t h = create("c.dat");
    put_text(map::kInflateWindow, message);
    request(0x4000, 1, static_cast<std::uint16_t>(std::strlen(message)), map::kInflateWindow);
    request(0x3E00, h);
  }
  EXPECT_EQ(host->extracted(), std::vector<std::string>{"c.dat"});
  ASSERT_EQ(host->problems().size(), 1u);
}

TEST_F(UnzipHostFixture, AnArchiveWithoutEndRecordFails) {
  // A zero search result stands for no end record.
  machine.memory().write16(at(map::kSearchResult), 0);
  host->finish();
  EXPECT_EQ(host->failure(), "archive.zip: no ZIP end record found");
}

TEST_F(UnzipHostFixture, TheFailureLineNamesTheFirstProblemAndCountsTheRest) {
  set_member_name("..");
  create("..");
  create("..");
  create("..");
  // Nonzero, so the failure line comes from the three refusals: the first in words, the other two
  // as a count.
  machine.memory().write16(at(map::kSearchResult), map::kInflateWindow);
  host->finish();
  EXPECT_EQ(host->failure(),
            "archive.zip: member '..' skipped, its name is unsafe (and 2 more problems)");
}

}  // namespace
}  // namespace ruo::app

/*
 * Checks the DOS file services by raising the interrupt as a real-mode program would: registers
 * in, the carry flag and AX out, with names and data in the emulated machine's memory. The fixture
 * points DOS at a fresh temporary directory, so a test can make files on the host and compare what
 * a call did with what the host then sees. Handles carry state from call to call, so a file is
 * opened or created before it is read, written or moved in. Several tests check a refusal on both
 * sides: the DOS error in AX and the host's cause in last_failure.
 */
#include "platform/dos.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iomanip>
#include <string>

#include <gtest/gtest.h>

#include "platform/machine.hpp"
#include "support/temp_directory.hpp"

namespace ruo::platform {
namespace {

using ruo::test::scattered_bytes;
using ruo::test::TempDirectory;

// Where the tests put names and buffers: a real-mode segment of conventional memory.
constexpr std::uint16_t kData = 0x5000;
constexpr std::uint16_t kNameOffset = 0x0000;
// DS:0x1000 is linear 0x51000. The 4096 bytes below it hold the name and, in the find test, the
// transfer area at 0x0200.
constexpr std::uint16_t kBufferOffset = 0x1000;

struct DosFixture : ::testing::Test {
  Machine machine{MachineConfig{.extended_size = 1 << 16}};
  TempDirectory dir;

  DosFixture() { EXPECT_TRUE(machine.dos().change_directory(dir.path().string())); }

  // The tests reach the interrupt through here. AX selects the function, and DS is always kData,
  // so DX alone places a name or buffer. ESI and the upper half of EAX carry known values, which
  // checks on each call that these come back unchanged.
  Registers call(std::uint16_t ax, std::uint16_t bx = 0, std::uint16_t cx = 0,
                 std::uint16_t dx = kBufferOffset) {
    Registers r;
    r.eax = 0xABCD0000u | ax;
    r.ebx = bx;
    r.ecx = cx;
    r.edx = dx;
    r.esi = 0x12345678;
    r.ds = kData;
    machine.interrupt(kDosVector, r);
    EXPECT_EQ(r.esi, 0x12345678u) << "a register that is no result changed";
    EXPECT_EQ(r.eax >> 16, 0xABCDu);
    return r;
  }
  // A request on the name `name`, placed at DS:0.
  Registers on_name(std::uint16_t ax, const std::string& name, std::uint16_t cx = 0) {
    const auto bytes =
        machine.memory().bytes(real_mode_linear(kData, kNameOffset), name.size() + 1);
    std::memcpy(bytes.data(), name.c_str(), name.size() + 1);
    return call(ax, 0, cx, kNameOffset);
  }
  // A view of the machine's own memory, not a copy: filling it sets what a write sends, and after
  // a read it holds what was delivered.
  std::span<std::uint8_t> buffer(std::uint32_t n) {
    return machine.memory().bytes(real_mode_linear(kData, kBufferOffset), n);
  }
};

TEST_F(DosFixture, CreateWriteSeekAndReadWorkOnAHostFileFromHandleFive) {
  const Registers created = on_name(0x3C00, "out.dat", 0x20);
  ASSERT_FALSE(created.carry());
  const std::uint16_t h = created.ax();
  EXPECT_EQ(h, Dos::kFirstFileHandle);

  const auto data = scattered_bytes(1000);
  std::copy(data.begin(), data.end(), buffer(1000).begin());
  Registers w = call(0x4000, h, 1000);
  ASSERT_FALSE(w.carry());
  EXPECT_EQ(w.ax(), 1000);

  // CX:DX is one signed 32-bit distance: 0xFFFFFFF6 is -10, and 1000 - 10 = 990 comes back in
  // DX:AX. The next seek adds 4, so 6 bytes remain for the read below.
  Registers s = call(0x4202, h, 0xFFFF, 0xFFF6);  // 10 bytes back from the end
  ASSERT_FALSE(s.carry());
  EXPECT_EQ(std::uint32_t{s.dx()} << 16 | s.ax(), 990u);
  s = call(0x4201, h, 0, 4);
  EXPECT_EQ(s.ax(), 994);
  EXPECT_EQ(s.dx(), 0);

  // The buffer still holds the start of the written data; clearing it makes the comparison depend
  // on what the read delivers.
  std::fill_n(buffer(16).begin(), 16, 0);
  Registers r = call(0x3F00, h, 16);  // only 6 remain
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(r.ax(), 6);
  EXPECT_TRUE(std::equal(data.begin() + 994, data.end(), buffer(6).begin()));
  EXPECT_EQ(call(0x3F00, h, 16).ax(), 0) << "the end of a file is no error";

  EXPECT_FALSE(call(0x3E00, h).carry());
  EXPECT_EQ(dir.read("out.dat"), data);
}

TEST_F(DosFixture, OpenGivesTheAccessItWasAskedFor) {
  dir.write("data.bin", scattered_bytes(100));
  const Registers opened = on_name(0x3D00, "data.bin");
  ASSERT_FALSE(opened.carry());
  const Registers w = call(0x4000, opened.ax(), 10);
  EXPECT_TRUE(w.carry());
  EXPECT_EQ(w.ax(), dos_error::kAccessDenied);
  EXPECT_EQ(dir.read("data.bin"), scattered_bytes(100));

  // Mode 1 is write-only, so the read is what fails; 3 is no access mode, so there the open itself
  // fails.
  const Registers wo = on_name(0x3D01, "data.bin");
  ASSERT_FALSE(wo.carry());
  EXPECT_EQ(call(0x3F00, wo.ax(), 10).ax(), dos_error::kAccessDenied);

  EXPECT_EQ(on_name(0x3D03, "data.bin").ax(), dos_error::kInvalidAccess);
}

TEST_F(DosFixture, AReadOnlyFileOpensForReadingButNotForWriting) {
  dir.write("ro.bin", scattered_bytes(10));
  std::filesystem::permissions(dir / "ro.bin", std::filesystem::perms::owner_read);
  EXPECT_FALSE(on_name(0x3D00, "ro.bin").carry());
  // A superuser is not held by permission bits, so the refusal is checked only where they count.
  if (ruo::test::permissions_bind()) {
    const Registers rw = on_name(0x3D02, "ro.bin");
    EXPECT_TRUE(rw.carry());
    EXPECT_EQ(rw.ax(), dos_error::kAccessDenied);
    EXPECT_EQ(machine.dos().last_failure().cause, "Permission denied");
  }
}

struct NameCase {
  const char* name;
  std::uint16_t ax;
  std::uint16_t error;
  const char* cause;
};

// gtest finds this function through the argument's namespace and uses it to describe a failed
// case. Control characters are written as hex, so the name with a newline in it stays on one line.
void PrintTo(const NameCase& c, std::ostream* os) {
  *os << std::hex << c.ax << " on \"";
  for (const char* p = c.name; *p; ++p) {
    // Where char is signed, a byte from 0x80 up would be negative and pass for a control
    // character; the cast prevents that.
    if (static_cast<unsigned char>(*p) < 0x20)
      *os << "\\x" << std::setw(2) << std::setfill('0') << int{*p};
    else
      *os << *p;
  }
  *os << "\"";
}

class RefusedNames : public DosFixture, public ::testing::WithParamInterface<NameCase> {};

TEST_P(RefusedNames, FailWithTheDosErrorAndKeepTheHostCause) {
  std::filesystem::create_directory(dir / "sub");
  // sub/inner exists, so its refusal comes from the slash in the name and not from a missing file.
  dir.write("sub/inner", {1});
  const NameCase& c = GetParam();
  const Registers r = on_name(c.ax, c.name, 0x20);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax(), c.error);
  EXPECT_EQ(machine.dos().last_failure().cause, c.cause);
  // Nothing was made anywhere: not in the directory, not beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
  // "../x" would land here if the name were followed out of the directory.
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "x"));
}

// Names with a separator, colon, wildcard or control character give "path not found" and never
// count as files. The others are plain names, "." and ".." among them, and fail for what they lead
// to: nothing, or a directory.
INSTANTIATE_TEST_SUITE_P(
    Dos, RefusedNames,
    ::testing::Values(
        NameCase{"missing", 0x3D00, dos_error::kFileNotFound, "No such file or directory"},
        NameCase{"", 0x3D00, dos_error::kFileNotFound, "No such file or directory"},
        NameCase{"sub", 0x3D00, dos_error::kAccessDenied, "Is a directory"},
        NameCase{"sub", 0x3C00, dos_error::kAccessDenied, "Is a directory"},
        NameCase{".", 0x3C00, dos_error::kAccessDenied, "Is a directory"},
        NameCase{"..", 0x3D00, dos_error::kAccessDenied, "Is a directory"},
        NameCase{"sub/inner", 0x3D00, dos_error::kPathNotFound, "not a plain file name"},
        NameCase{"../x", 0x3C00, dos_error::kPathNotFound, "not a plain file name"},
        NameCase{"sub\\x", 0x3C00, dos_error::kPathNotFound, "not a plain file name"},
        NameCase{"C:x", 0x3C00, dos_error::kPathNotFound, "not a plain file name"},
        NameCase{"a*", 0x3C00, dos_error::kPathNotFound, "not a plain file name"},
        NameCase{"a\nb", 0x3C00, dos_error::kPathNotFound, "not a plain file name"},
        NameCase{"missing", 0x4100, dos_error::kFileNotFound, "No such file or directory"},
        NameCase{"sub", 0x4100, dos_error::kAccessDenied, "Is a directory"}),
    // The call and the name: "Open_", "Create_" or "Delete_", then the name's letters and digits,
    // each other byte as _HH.
    [](const auto& info) {
      const NameCase& c = info.param;
      std::string name = c.ax == 0x3D00 ? "Open_" : c.ax == 0x3C00 ? "Create_" : "Delete_";
      if (*c.name == '\0') name += "Empty";
      for (const char* p = c.name; *p; ++p) {
        if (std::isalnum(static_cast<unsigned char>(*p)) != 0) {
          name += *p;
        } else {
          // Room for an underscore, two hex digits and the terminating zero. ".." becomes
          // "_2E_2E", which keeps to the letters, digits and underscores that gtest takes in a
          // name.
          char hex[4];
          std::snprintf(hex, sizeof hex, "_%02X", static_cast<unsigned char>(*p));
          name += hex;
        }
      }
      return name;
    });

TEST_F(DosFixture, CreateNeverFollowsASymbolicLinkNorOpensAPipe) {
  TempDirectory outside;
  outside.write("target", {1, 2, 3});
  std::filesystem::create_symlink(outside / "target", dir / "link");
  // The create must fail rather than empty the file the link names, which lies outside the DOS
  // directory.
  const Registers r = on_name(0x3C00, "link", 0x20);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax(), dos_error::kAccessDenied);
  EXPECT_EQ(machine.dos().last_failure().cause, "a symbolic link, not followed");
  EXPECT_EQ(outside.read("target"), (std::vector<std::uint8_t>{1, 2, 3}));

  // Opening a pipe can wait for its other end, so a create or open that did not refuse it could
  // hang the test.
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  EXPECT_EQ(on_name(0x3C00, "pipe", 0x20).ax(), dos_error::kAccessDenied);
  EXPECT_EQ(on_name(0x3D00, "pipe").ax(), dos_error::kAccessDenied);
  EXPECT_EQ(machine.dos().last_failure().cause, "not a regular file");
}

TEST_F(DosFixture, HandlesRunOutAfterFifteenFilesAndCloseFreesThem) {
  dir.write("f", {});
  std::vector<std::uint16_t> handles;
  // Handles 5 to 19 make fifteen. The same file is opened each time, and every open takes a handle
  // of its own.
  for (int i = Dos::kFirstFileHandle; i < Dos::kHandleLimit; ++i) {
    const Registers r = on_name(0x3D00, "f");
    ASSERT_FALSE(r.carry());
    handles.push_back(r.ax());
  }
  EXPECT_EQ(handles.front(), 5);
  EXPECT_EQ(handles.back(), 19);
  EXPECT_EQ(on_name(0x3D00, "f").ax(), dos_error::kTooManyOpenFiles);
  EXPECT_FALSE(call(0x3E00, 7).carry());
  EXPECT_EQ(on_name(0x3D00, "f").ax(), 7);
}

TEST_F(DosFixture, AHandleThatIsNotOpenIsInvalid) {
  struct Case {
    std::uint16_t ax, bx;
  };
  // 9 was never opened, 300 is beyond the handle limit, and 0, 1 and 2 lie below the file handles.
  // Reading from 1 is refused although writing to it works.
  for (const Case c : {Case{0x3E00, 9}, Case{0x3F00, 9}, Case{0x4000, 9}, Case{0x4200, 9},
                       Case{0x3F00, 0}, Case{0x4000, 2}, Case{0x3F00, 1}, Case{0x4000, 300}}) {
    const Registers r = call(c.ax, c.bx, 1);
    EXPECT_TRUE(r.carry()) << std::hex << c.ax << " on " << c.bx;
    EXPECT_EQ(r.ax(), dos_error::kInvalidHandle) << std::hex << c.ax << " on " << c.bx;
  }
}

TEST_F(DosFixture, WritesToHandleOneGoToStandardOutput) {
  std::string out;
  machine.dos().set_standard_output(
      [&](std::span<const std::uint8_t> b) { out.append(b.begin(), b.end()); });
  const char text[] = "c.dat";
  std::memcpy(buffer(5).data(), text, 5);
  const Registers r = call(0x4000, Dos::kStandardOutput, 5);
  EXPECT_FALSE(r.carry());
  EXPECT_EQ(r.ax(), 5);
  // On standard output a count of zero adds nothing; on a file it cuts, as the next test shows.
  call(0x4000, Dos::kStandardOutput, 0);
  EXPECT_EQ(out, "c.dat");
}

TEST_F(DosFixture, AWriteOfNoBytesCutsTheFileAtItsPosition) {
  dir.write("cut", scattered_bytes(50));
  const std::uint16_t h = on_name(0x3D02, "cut").ax();
  call(0x4200, h, 0, 20);
  const Registers r = call(0x4000, h, 0);
  EXPECT_FALSE(r.carry());
  EXPECT_EQ(r.ax(), 0);
  call(0x3E00, h);
  EXPECT_EQ(std::filesystem::file_size(dir / "cut"), 20u);
}

TEST_F(DosFixture, SeekRefusesAnUnknownModeAndAPositionBeforeTheStart) {
  dir.write("s", scattered_bytes(8));
  const std::uint16_t h = on_name(0x3D00, "s").ax();
  EXPECT_EQ(call(0x4203, h).ax(), dos_error::kInvalidFunction);
  // 0xFFFF:0xFFFF is -1, which from position 0 would be one byte before the start.
  EXPECT_EQ(call(0x4201, h, 0xFFFF, 0xFFFF).ax(), dos_error::kSeekError);
  const Registers here = call(0x4201, h, 0, 0);
  EXPECT_FALSE(here.carry());
  EXPECT_EQ(here.ax(), 0) << "a refused seek leaves the position";
}

TEST_F(DosFixture, DeleteRemovesTheFileButNeverWhatALinkPointsAt) {
  TempDirectory outside;
  outside.write("target", {7});
  std::filesystem::create_symlink(outside / "target", dir / "link");
  dir.write("gone", {1});
  EXPECT_FALSE(on_name(0x4100, "gone").carry());
  EXPECT_FALSE(std::filesystem::exists(dir / "gone"));
  EXPECT_FALSE(on_name(0x4100, "link").carry());
  EXPECT_FALSE(std::filesystem::is_symlink(dir / "link"));
  EXPECT_EQ(outside.read("target"), std::vector<std::uint8_t>{7});
}

TEST_F(DosFixture, FindWalksTheMatchingShortNamesInOrderIntoTheDiskTransferArea) {
  dir.write("B.KVF", scattered_bytes(1234));
  dir.write("a.kvf", {});
  dir.write("c.txt", {});
  // Eleven letters do not fit the eight of a short name, and .hidden.kvf has nothing before its
  // first dot, so the searches below must pass over both.
  dir.write("toolongname.kvf", {});
  dir.write(".hidden.kvf", {});
  std::filesystem::create_directory(dir / "sub.kvf");
  const std::uint16_t dta_offset = 0x0200;
  call(0x1A00, 0, 0, dta_offset);
  const LinearAddress dta = real_mode_linear(kData, dta_offset);
  EXPECT_EQ(machine.dos().disk_transfer_area(), dta);

  const auto found_name = [&] {
    return std::string(
        reinterpret_cast<const char*>(machine.memory().bytes(dta + dta::kName, 13).data()));
  };
  // Case does not count in the match but does in the order: B (0x42) comes before a (0x61).
  // Attribute 0 leaves out the directory sub.kvf.
  Registers r = on_name(0x4E00, "*.KVF", 0);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(found_name(), "B.KVF");
  EXPECT_EQ(machine.memory().read32(dta + dta::kSize), 1234u);
  EXPECT_EQ(machine.memory().read8(dta + dta::kAttribute), dos_attribute::kArchive);
  r = call(0x4F00);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(found_name(), "a.kvf");
  r = call(0x4F00);
  EXPECT_TRUE(r.carry());
  EXPECT_EQ(r.ax(), dos_error::kNoMoreFiles);

  // The ? stands for one character, so sub.kvf stays out although directories are now allowed.
  r = on_name(0x4E00, "?.*", dos_attribute::kDirectory);
  EXPECT_EQ(found_name(), "B.KVF");
  EXPECT_EQ(call(0x4F00).carry(), false);
  EXPECT_EQ(found_name(), "a.kvf");
  EXPECT_EQ(call(0x4F00).carry(), false);
  EXPECT_EQ(found_name(), "c.txt");
  EXPECT_TRUE(call(0x4F00).carry());

  r = on_name(0x4E00, "s*.*", dos_attribute::kDirectory);
  ASSERT_FALSE(r.carry());
  EXPECT_EQ(found_name(), "sub.kvf");
  EXPECT_EQ(machine.memory().read8(dta + dta::kAttribute), dos_attribute::kDirectory);
  EXPECT_EQ(on_name(0x4E00, "s*.*", 0).ax(), dos_error::kNoMoreFiles);
  EXPECT_EQ(on_name(0x4E00, "../*.*", 0).ax(), dos_error::kPathNotFound);
}

TEST_F(DosFixture, AHostPathNamedByTheUserOpensForReadingOnly) {
  TempDirectory elsewhere;
  elsewhere.write("archive.zip", scattered_bytes(30));
  // This entry takes a host path with slashes, which a DOS name may not have; the handle it gives
  // then works with the same read and write calls.
  const auto h = machine.dos().open_host_path((elsewhere / "archive.zip").string());
  ASSERT_TRUE(h);
  EXPECT_EQ(call(0x3F00, *h, 30).ax(), 30);
  EXPECT_EQ(call(0x4000, *h, 1).ax(), dos_error::kAccessDenied);
  const DosOutcome directory = machine.dos().open_host_path(elsewhere.path().string());
  EXPECT_FALSE(directory);
  EXPECT_EQ(directory.error.cause, "Is a directory");
  const DosOutcome missing = machine.dos().open_host_path((elsewhere / "none").string());
  EXPECT_FALSE(missing);
  EXPECT_EQ(missing.error.cause, "No such file or directory");
}

}  // namespace
}  // namespace ruo::platform

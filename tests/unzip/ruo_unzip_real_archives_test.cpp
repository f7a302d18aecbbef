// ruo-unzip on archives as real tools make them (Debian's zip, 7z, Python's zipfile), with unzip
// as the oracle where it has an answer: every member extracted or named with its reason, the
// status saying which, folders, times and modes as in the archive, nothing replaced unless asked.
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "case_name.hpp"
#include "support/process.hpp"
#include "support/temp_directory.hpp"

namespace {

namespace fs = std::filesystem;
using ruo::test::ProcessResult;
using ruo::test::TempDirectory;

// Makes archives with the system's own tools or small Python programs, runs ruo-unzip on them and
// compares status, messages and the files that result. A test builds its input through sh() and
// python(), runs the binary through unzip() or capture(), then reads the outcome back with text()
// and tree(). All of these work relative to root, which is new for each test, so names such as
// x.zip and out can be used again. Later sections patch single header fields of a good archive, so
// that one fault is tested at a time.
struct RuoUnzipRealArchives : ::testing::Test {
  TempDirectory root;  // the files, the archives and "out"

  // DOS times in an archive carry no zone and are read as local time. With UTC set before the
  // first test, child processes that inherit the environment give the epoch seconds the tests
  // expect.
  static void SetUpTestSuite() { setenv("TZ", "UTC", 1); }

  // Runs `command` with /bin/sh in root; the test fails when it does.
  void sh(const std::string& command) {
    // The parentheses make the redirection cover the whole command, not just its last part.
    // Standard error stays visible, so a failing tool can be diagnosed.
    const std::string line = "cd '" + root.path().string() + "' && (" + command + ") >/dev/null";
    // ASSERT_EQ returns from this helper only: the test is marked as failed, but its body goes on
    // with the next statement.
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
  }
  // Runs a Python program in root.
  void python(const std::string& program) {
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes
    // make.py before Python reads it.
    std::ofstream(root / "make.py") << program;
    sh("python3 make.py");
  }
  // Gives the command's standard output. Its exit status is dropped, so a caller that needs it
  // lets the shell print it, as with "echo status $?". If popen fails the result is empty.
  std::string capture(const std::string& command) {
    const std::string line = "cd '" + root.path().string() + "' && " + command;
    std::string text;
    if (FILE* p = popen(line.c_str(), "r")) {
      char buffer[4096];
      // A pipe may deliver less than a full buffer, so the loop appends what came and stops at a
      // read of 0 bytes.
      for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        text.append(buffer, n);
      pclose(p);
    }
    return text;
  }
  ProcessResult unzip(const std::vector<std::string>& args) {
    return ruo::test::run_process(RUO_UNZIP_BINARY, args, root.path());
  }
  // Reads the bytes unchanged. A file that does not exist gives "", so comparing with text that is
  // not empty also proves that the file is there.
  std::string text(const fs::path& p) const {
    std::ifstream in(root / p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Every entry below out, "name" for files, "name/" for folders, "name -> target" for links.
  std::vector<std::string> tree(const fs::path& dir = "out") const {
    std::vector<std::string> names;
    // The iterator does not descend through links to folders by default, so a link is listed once
    // and what it leads to is not repeated below it. A `dir` that does not exist makes it throw.
    for (auto it = fs::recursive_directory_iterator(root / dir);
         it != fs::recursive_directory_iterator(); ++it) {
      std::string n = it->path().lexically_relative(root / dir).string();
      // symlink_status looks at the link itself. With status(), a link to a folder would count as
      // a directory and get a "/" after its target.
      const fs::file_status s = fs::symlink_status(it->path());
      if (fs::is_symlink(s)) n += " -> " + fs::read_symlink(it->path()).string();
      if (fs::is_directory(s)) n += "/";
      names.push_back(n);
    }
    // Directory order is unspecified; sorting by bytes lets tests compare with a fixed list.
    // Capitals therefore come before small letters, and names in UTF-8 after ASCII ones.
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(RuoUnzipRealArchives, FiveThousandMembersComeOutWhole) {
  python(
      "import zipfile\n"
      "with zipfile.ZipFile('many.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for i in range(5000):\n"
      "        z.writestr('f%05d.txt' % i, 'member %d\\n' % i * (1 + i % 7))\n");
  const ProcessResult r = unzip({"-q", "many.zip", "-d", "out"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tree().size(), 5000u);
  EXPECT_EQ(text("out/f04999.txt"), "member 4999\nmember 4999\n");
  EXPECT_EQ(text("out/f00000.txt"), "member 0\n");
}

TEST_F(RuoUnzipRealArchives, TwoReadmesGoToTheirOwnFolders) {
  sh("mkdir -p src/a src/b && echo one > src/a/README && echo two > src/b/README");
  sh("cd src && zip -qr ../tree.zip a b");
  const ProcessResult r = unzip({"tree.zip", "-d", "out"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tree(), (std::vector<std::string>{"a/", "a/README", "b/", "b/README"}));
  EXPECT_EQ(text("out/a/README"), "one\n");
  EXPECT_EQ(text("out/b/README"), "two\n");
  // zip -r also stores entries for the folders a/ and b/. They are made, as the tree shows, but
  // only files are announced.
  EXPECT_EQ(r.out, "out/a/README\nout/b/README\n");

  // With -j both members become plain "README", so the second meets the first one's file. Without
  // -o it would be refused as existing.
  const ProcessResult flat = unzip({"-j", "-o", "tree.zip", "-d", "flat"});
  EXPECT_EQ(flat.status, 0) << "-o: the second README replaces the first";
  EXPECT_EQ(tree("flat"), std::vector<std::string>{"README"});
}

// The order of the runs matters: the refused, the skipped and the damaged run must each leave
// "old" in place, and the last run then shows that the same command with a whole member does
// replace it.
TEST_F(RuoUnzipRealArchives, AnExistingFileIsReplacedOnlyWhenAskedAndOnlyByAWholeMember) {
  sh("echo new > a.txt && zip -q good.zip a.txt && cp good.zip bad.zip");
  // The stored CRC of the one member, in its central entry, made wrong.
  python(
      "b = bytearray(open('bad.zip', 'rb').read())\n"
      "at = b.rfind(b'PK\\x01\\x02') + 16\n"
      "b[at] ^= 0xFF\n"
      "open('bad.zip', 'wb').write(b)\n");
  sh("mkdir out && echo old > out/a.txt");

  ProcessResult r = unzip({"good.zip", "-d", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ruo-unzip: good.zip: member 'a.txt': out/a.txt: exists; not replaced (-o "
            "replaces, -n skips)\n");
  EXPECT_EQ(text("out/a.txt"), "old\n");

  r = unzip({"-n", "good.zip", "-d", "out"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0) << "-n skips quietly";
  EXPECT_EQ(text("out/a.txt"), "old\n");

  // -o permits replacing, so only the wrong CRC can keep the old file. The decoded bytes must
  // therefore not reach out/a.txt before the CRC has been compared.
  r = unzip({"-o", "bad.zip", "-d", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ruo-unzip: bad.zip: member 'a.txt': damaged: the CRC differs\n");
  EXPECT_EQ(text("out/a.txt"), "old\n") << "a damaged member replaces nothing";
  EXPECT_EQ(tree(), std::vector<std::string>{"a.txt"}) << "no temporary file left";

  r = unzip({"-o", "good.zip", "-d", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(text("out/a.txt"), "new\n");
}

TEST_F(RuoUnzipRealArchives, LinesAndProblemsComeInTheMembersOrder) {
  // Forty small members and a name twice; m12 is found in the output directory already and
  // m25's CRC is made wrong.
  python(
      "import warnings, zipfile\n"
      "warnings.simplefilter('ignore')\n"
      "names = ['m%02d' % i for i in range(40)]\n"
      "names[5:5] = ['dup']\n"
      "names[30:30] = ['dup']\n"
      "with zipfile.ZipFile('order.zip', 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "    for i, n in enumerate(names):\n"
      "        z.writestr(n, ('line %d of %s\\n' % (i, n)) * (20 + 37 * i))\n"
      "b = bytearray(open('order.zip', 'rb').read())\n"
      "at = b.rfind(b'PK\\x01\\x02\\x14\\x03', 0, b.rfind(b'm25')) + 16\n"
      "b[at] ^= 0xFF\n"
      "open('order.zip', 'wb').write(b)\n");
  // Standard output and standard error are expected as one text in the members' order. A run that
  // printed its problems at the end, or in the order in which threads finish, would differ.
  std::string expected;
  const auto line = [&](const std::string& name) { expected += "out/" + name + "\n"; };
  const auto problem = [&](const std::string& name, const std::string& why) {
    expected += "ruo-unzip: order.zip: member '" + name + "': " + why + "\n";
  };
  const std::string not_replaced = "exists; not replaced (-o replaces, -n skips)";
  // The first "dup" is inserted at index 5, before m05. That moves the later names up by one, so
  // index 30 is then m29 and the second "dup" lands before it. The loop adds the two lines at i ==
  // 5 and i == 29 for that reason.
  for (int i = 0; i < 40; ++i) {
    char name[8];
    std::snprintf(name, sizeof name, "m%02d", i);
    if (i == 5) line("dup");
    if (i == 29) problem("dup", "out/dup: " + not_replaced);
    if (i == 12) {
      problem(name, "out/m12: " + not_replaced);
    } else if (i == 25) {
      problem(name, "damaged: the CRC differs");
    } else {
      line(name);
    }
  }
  expected += "status 1\n";
  sh("mkdir out && echo old > out/m12");
  // Both streams go into one pipe, which keeps the order in which they were written. Output held
  // back in a buffer while a problem is printed would show up here as a swapped line.
  EXPECT_EQ(capture("'" RUO_UNZIP_BINARY "' order.zip -d out 2>&1; echo status $?"), expected);
  EXPECT_EQ(text("out/m12"), "old\n");
  // Each member's text holds its index, so the first 14 characters tell which "dup" was kept:
  // index 5 for the first, 30 for the second.
  EXPECT_EQ(text("out/dup").substr(0, 14), "line 5 of dup\n");
  EXPECT_FALSE(fs::exists(root / "out/m25"));
  // Of the 40 numbered names m12 and m25 are not extracted, which leaves 38; "dup" once and the
  // older m12 bring it to 40.
  EXPECT_EQ(tree().size(), 40u) << "38 members, one name twice and m12, nothing else";

  // With -n the second dup and m12 are kept quietly.
  const ProcessResult r = unzip({"-n", "-q", "order.zip", "-d", "out"});
  EXPECT_EQ(r.err, "ruo-unzip: order.zip: member 'm25': damaged: the CRC differs\n");
  EXPECT_EQ(text("out/m12"), "old\n");
  EXPECT_EQ(text("out/dup").substr(0, 14), "line 5 of dup\n");
}

// A member data.bin that must be refused, the command that packs it and the exact reason expected
// after its name.
struct RefusedCase {
  const char* what;
  std::string make;  // the shell command that makes x.zip holding "plain.txt" and "data.bin"
  std::string reason;
  std::string password = "";  // given with -P when not empty
};

class RefusedMembers : public RuoUnzipRealArchives,
                       public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedMembers, AreNamedAndLeaveNothingBehind) {
  sh("seq 1 20000 > data.bin");  // compressible: 7z stores what its method cannot shrink
  sh(GetParam().make);
  // plain.txt is added to the archive afterwards, so a good member follows the refused one. It
  // must still come out: a refusal ends the member, not the run.
  sh("echo plain > plain.txt && zip -q x.zip plain.txt");
  std::vector<std::string> args{"x.zip", "-d", "out"};
  // Options go in front of the archive's name, which gives "-P letmein x.zip -d out" for the wrong
  // passwords.
  if (!GetParam().password.empty()) args.insert(args.begin(), {"-P", GetParam().password});
  const ProcessResult r = unzip(args);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ruo-unzip: x.zip: member 'data.bin': " + GetParam().reason + "\n");
  EXPECT_EQ(tree(), std::vector<std::string>{"plain.txt"}) << "the other member is extracted";
  // The search is made only with a password: an empty string is found at position 0 of any text
  // and would fail the check.
  if (!GetParam().password.empty()) {
    EXPECT_EQ((r.out + r.err).find(GetParam().password), std::string::npos) << "never shown";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Archives, RefusedMembers,
    ::testing::Values(
        RefusedCase{"Deflate64", "7z a -bd -tzip -m0=Deflate64 x.zip data.bin",
                    "compression method 9 (deflate64) is not supported"},
        RefusedCase{"Ppmd", "7z a -bd -tzip -m0=PPMd x.zip data.bin",
                    "compression method 98 (PPMd) is not supported"},
        RefusedCase{"EncryptedWithoutAPassword", "zip -q -e -P secret x.zip data.bin",
                    "encrypted, and no password was given (-P or --password-file); "
                    "not extracted"},
        RefusedCase{"ZipCryptoWithAWrongPassword", "zip -q -e -P secret x.zip data.bin",
                    "the password is wrong (its check byte differs); not extracted", "letmein"},
        RefusedCase{"AesWithAWrongPassword", "7z a -bd -tzip -mem=AES256 -psecret x.zip data.bin",
                    "the password is wrong (its password verifier differs); not "
                    "extracted",
                    "letmein"}),
    ruo::test::CaseName());

// Every method and encryption that archivers here make comes out byte-exact, in extraction, -t
// and -p, with the password where one is needed.
struct MethodCase {
  const char* what;
  std::string make;  // the shell command that makes x.zip holding data.bin and small.txt
};

class Methods : public RuoUnzipRealArchives, public ::testing::WithParamInterface<MethodCase> {};

// Runs one archive through extraction, testing and piping. The password is given to the archives
// without encryption as well, where it must change nothing and cause no message.
TEST_P(Methods, ComeOutByteExact) {
  // echo ends the file with a newline. The -t run below succeeds only if that newline is not taken
  // as part of the password.
  sh("echo secret > pw");
  // data.bin has a part that compresses well and 3000 random bytes that do not, while small.txt
  // holds 6 bytes, less than one AES block.
  sh("seq 1 20000 > data.bin && head -c 3000 /dev/urandom >> data.bin && echo small > small.txt");
  sh(GetParam().make);
  const ProcessResult r = unzip({"-P", "secret", "x.zip", "-d", "out"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(text("out/data.bin"), text("data.bin"));
  EXPECT_EQ(text("out/small.txt"), "small\n");
  const ProcessResult t = unzip({"-t", "--password-file=pw", "x.zip"});
  EXPECT_EQ(t.status, 0) << t.err;
  // The lines follow the order in which the make commands name the files: data.bin, then
  // small.txt.
  EXPECT_EQ(t.out, "data.bin: OK\nsmall.txt: OK\nno errors in the 2 members tested\n");
  const ProcessResult p = unzip({"-p", "-Psecret", "x.zip", "data.bin"});
  EXPECT_EQ(p.status, 0) << p.err;
  EXPECT_EQ(p.out, text("data.bin"));
}

// Starts with a space because it is appended directly to the options. The pipe case below does
// without it: zip stores what it reads from the pipe under the name "-", and zipnote then renames
// that member to data.bin.
constexpr char kBoth[] = " x.zip data.bin small.txt";
INSTANTIATE_TEST_SUITE_P(
    Archives, Methods,
    ::testing::Values(
        MethodCase{"SevenZipBzip2", std::string("7z a -bd -tzip -mm=BZip2") + kBoth},
        MethodCase{"SevenZipLzma", std::string("7z a -bd -tzip -mm=LZMA") + kBoth},
        MethodCase{"SevenZipAes256", std::string("7z a -bd -tzip -mem=AES256 -psecret") + kBoth},
        MethodCase{"SevenZipAes128Lzma",
                   std::string("7z a -bd -tzip -mm=LZMA -mem=AES128 -psecret") + kBoth},
        MethodCase{"SevenZipZipCrypto",
                   std::string("7z a -bd -tzip -mem=ZipCrypto -psecret") + kBoth},
        MethodCase{"ZipEncrypted", std::string("zip -q -e -P secret") + kBoth},
        MethodCase{"ZipEncryptedStored", std::string("zip -q -0 -e -P secret") + kBoth},
        MethodCase{"ZipEncryptedFromAPipe",
                   "cat data.bin | zip -q -e -P secret x.zip - && printf '@ -\\n@=data.bin\\n' | "
                   "zipnote -w x.zip && zip -q -e -P secret x.zip small.txt"},
        MethodCase{"PythonBzip2",
                   "python3 -c \"import zipfile; z = zipfile.ZipFile('x.zip', 'w', "
                   "zipfile.ZIP_BZIP2); z.write('data.bin'); z.write('small.txt')\""},
        MethodCase{"PythonLzma",
                   "python3 -c \"import zipfile; z = zipfile.ZipFile('x.zip', 'w', "
                   "zipfile.ZIP_LZMA); z.write('data.bin'); z.write('small.txt')\""}),
    ruo::test::CaseName());

TEST_F(RuoUnzipRealArchives, BytesBeforeTheArchiveAreWarnedOfOnceAndSkipped) {
  sh("mkdir d && echo one > d/one.txt && head -c 50000 /dev/urandom > two.bin");
  // The 1000 zero bytes in front leave every offset recorded in the archive 1000 too low, both
  // that of the central directory and those of the members. The two members cause one warning, not
  // one each.
  sh("zip -q plain.zip d/one.txt two.bin && head -c 1000 /dev/zero > stub.zip && "
     "cat plain.zip >> stub.zip");
  const ProcessResult r = unzip({"stub.zip", "-d", "out"});
  EXPECT_EQ(r.err,
            "ruo-unzip: warning: stub.zip: 1000 bytes before the archive (or within it); offsets "
            "moved by as many\n");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(text("out/d/one.txt"), "one\n");
  EXPECT_EQ(text("out/two.bin"), text("two.bin"));
}

TEST_F(RuoUnzipRealArchives, AZip64ArchiveIsReadThroughItsZip64EndRecord) {
  sh("mkdir d && echo one > d/one.txt && head -c 50000 /dev/urandom > two.bin");
  // -fz forces Zip64 records although these small files would fit the 32-bit fields, so the Zip64
  // path is tested without a huge archive.
  sh("zip -q -fz z64.zip d/one.txt two.bin");
  const ProcessResult r = unzip({"z64.zip", "-d", "out"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(text("out/d/one.txt"), "one\n");
  EXPECT_EQ(text("out/two.bin"), text("two.bin"));
}

// A member the module's 32-bit walk cannot reach is named, not skipped in silence.
TEST_F(RuoUnzipRealArchives, AMemberBeyondFourGibibytesIsRefusedByName) {
  // Deflated: the unpacker's; a stored member there is copied on the host.
  python(
      "import struct\n"
      "name = b'far'\n"
      "extra = struct.pack('<HHQ', 1, 8, 5 << 30)\n"
      "central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 0x031E, 45, 0, 8, 0, 0, 0, 0, 0,\n"
      "                      len(name), len(extra), 0, 0, 0, 0, 0xFFFFFFFF) + name + extra\n"
      "end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 1, 1, len(central), 0, 0)\n"
      "open('far.zip', 'wb').write(central + end)\n");
  // The file holds a central entry and an end record, nothing else. The entry's 32-bit offset is
  // 0xFFFFFFFF, which sends the reader to the Zip64 field, and that says 5 << 30, or 5 GiB. The
  // refusal must thus come from the entry alone, as there is no data at that offset.
  const ProcessResult r = unzip({"far.zip", "-d", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ruo-unzip: far.zip: member 'far': lies beyond 4 GiB, where the unpacker cannot "
            "reach; not extracted\n");
}

// The field holds a version byte, the CRC of the raw name and the UTF-8 name. The CRC ties it to
// the name it was made for: "cafe_.txt" matches and becomes "café.txt", while the second field
// gives 1 as the CRC, so "old.txt" keeps its raw name.
TEST_F(RuoUnzipRealArchives, TheUnicodePathFieldNamesTheMemberWhenItsCrcMatches) {
  python(
      "import struct, zipfile, zlib\n"
      "def unicode_path(raw, name, crc=None):\n"
      "    data = b'\\x01' + struct.pack('<I', zlib.crc32(raw) if crc is None else crc) + name\n"
      "    return struct.pack('<HH', 0x7075, len(data)) + data\n"
      "with zipfile.ZipFile('u.zip', 'w') as z:\n"
      "    for raw, extra in [(b'cafe_.txt', unicode_path(b'cafe_.txt', 'café.txt'.encode())),\n"
      "                       (b'old.txt', unicode_path(b'old.txt', b'stale.txt', 1))]:\n"
      "        info = zipfile.ZipInfo(raw.decode())\n"
      "        info.extra = extra\n"
      "        z.writestr(info, b'x')\n");
  const ProcessResult r = unzip({"u.zip", "-d", "out"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tree(), (std::vector<std::string>{"café.txt", "old.txt"}))
      << "a field whose CRC is not the raw name's is stale";
}

// 0o120777 in the upper 16 bits of the external attributes is the Unix mode of a symbolic link,
// and the member's data is its target. The members come in an order where earlier links change
// what later ones mean.
TEST_F(RuoUnzipRealArchives, SymbolicLinksAreMadeOnlyInsideAndNeverWrittenThrough) {
  python(
      "import zipfile\n"
      "def link(z, name, target):\n"
      "    info = zipfile.ZipInfo(name)\n"
      "    info.create_system = 3\n"
      "    info.external_attr = 0o120777 << 16\n"
      "    z.writestr(info, target)\n"
      "with zipfile.ZipFile('l.zip', 'w') as z:\n"
      "    z.writestr('d/f.txt', 'file')\n"
      "    link(z, 'in', 'd/f.txt')\n"
      "    link(z, 'd/up', '../d')\n"
      "    link(z, 'out', '../../etc')\n"
      "    link(z, 'abs', '/etc/passwd')\n"
      "    link(z, 'via', 'd/up/f.txt')\n"
      "    link(z, 'to', 'd')\n"
      "    link(z, 'later', 'e/l/../x')\n"
      "    link(z, 'e/l', '..')\n"
      "    z.writestr('to/planted.txt', 'through the link')\n");
  const ProcessResult r = unzip({"l.zip", "-d", "out"});
  EXPECT_EQ(r.status, 1);
  // 'later' is acceptable when it is made, since e/l/../x stays inside. If e/l then became a link
  // to "..", that path would go up to the output directory and one further, outside it. So e/l is
  // refused, and the folder e/ made for it remains.
  EXPECT_EQ(tree(), (std::vector<std::string>{"d/", "d/f.txt", "d/up -> ../d", "e/",
                                              "in -> d/f.txt", "later -> e/l/../x", "to -> d"}))
      << "e/l would have led 'later' out of the directory";
  // 'via' and 'to/planted.txt' would both end inside the output directory. They are refused all
  // the same, because a path through another link is not followed, wherever it leads.
  EXPECT_EQ(r.err,
            "ruo-unzip: l.zip: member 'out': a symbolic link to '../../etc', outside the output "
            "directory; not made\n"
            "ruo-unzip: l.zip: member 'abs': a symbolic link to '/etc/passwd', outside the output "
            "directory; not made\n"
            "ruo-unzip: l.zip: member 'via': a symbolic link to 'd/up/f.txt', through another "
            "symbolic link; not made\n"
            "ruo-unzip: l.zip: member 'e/l': out/e/l: an earlier link's target passes through "
            "it\n"
            "ruo-unzip: l.zip: member 'to/planted.txt': out/to/planted.txt: a symbolic link on "
            "its way, not followed\n");
}

TEST_F(RuoUnzipRealArchives, TimesAndModesAreRestoredWithoutSetuidSetgidOrSticky) {
  sh("mkdir d && echo x > d/run && echo y > d/private && echo z > d/suid");
  sh("chmod 755 d/run && chmod 600 d/private && chmod 4755 d/suid && chmod 700 d");
  // The times are set after the files are made, because adding a file to d changes d's own time.
  sh("touch -d '2001-02-03 04:05:06' d/run d/private d/suid d && zip -q -r m.zip d");
  // Without the extended timestamp: the DOS time (2-second steps) as local time.
  sh("touch -d '1999-12-31 23:59:58' d/run && zip -q -X dos.zip d/run");
  ProcessResult r = unzip({"m.zip", "-d", "out"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // lstat and the mask 07777 keep the setuid, setgid and sticky bits in the result, so a bit that
  // should have been dropped would show.
  const auto mode_of = [&](const char* p) {
    struct stat st {};
    EXPECT_EQ(lstat((root / "out" / p).c_str(), &st), 0);
    return std::pair{st.st_mode & 07777, st.st_mtime};
  };
  EXPECT_EQ(mode_of("d/run"), std::pair(0755u, time_t{981173106}));
  EXPECT_EQ(mode_of("d/private").first, 0600u);
  EXPECT_EQ(mode_of("d/suid").first, 0755u) << "setuid is never set";
  // Writing members into d changes its time, so this holds only if the folder's time is set after
  // its contents are in place.
  EXPECT_EQ(mode_of("d"), std::pair(0700u, time_t{981173106}));

  r = unzip({"dos.zip", "-d", "dos"});
  EXPECT_EQ(r.status, 0);
  struct stat st {};
  ASSERT_EQ(stat((root / "dos/d/run").c_str(), &st), 0);
  // 23:59:58 is an even second, so DOS's 2-second steps hold it exactly; the value is two seconds
  // before 2000-01-01 00:00:00 UTC.
  EXPECT_EQ(st.st_mtime, time_t{946684798});
}

// -l, -t and -p against unzip's on the same archive: the same members, sizes, times and bytes.
TEST_F(RuoUnzipRealArchives, ListTestAndPipeAgreeWithUnzip) {
  sh("mkdir -p src/o && head -c 30000 /dev/urandom > src/r.bin && seq 1 5000 > src/s.txt");
  sh("echo obj > src/o/m.o && echo lib > src/o/l.a && echo keep > src/o/k.c");
  sh("touch -d '2010-06-07 08:09:10' src/r.bin && zip -q -r a.zip src");

  // unzip -l's rows: size, date, time, name; the header and the total differ in layout only.
  const auto rows = [](const std::string& listing) {
    std::vector<std::string> out;
    std::size_t from = 0;
    for (std::size_t end; (end = listing.find('\n', from)) != std::string::npos; from = end + 1) {
      const std::string line = listing.substr(from, end - from);
      // A row starts with a space, as its size is aligned to the right, and has a colon in its
      // time. The total has no time, and the heading and the rules are excluded by their text.
      if (line.size() > 30 && line[0] == ' ' && line.find("-----") == std::string::npos &&
          line.find("Length") == std::string::npos && line.find(':') != std::string::npos) {
        out.push_back(line);
      }
    }
    return out;
  };
  const ProcessResult list = unzip({"-l", "a.zip"});
  EXPECT_EQ(list.status, 0);
  EXPECT_EQ(rows(list.out), rows(capture("unzip -l a.zip")));
  // Five files and the two folders src/ and src/o/. The count also keeps two empty results from
  // passing as equal.
  EXPECT_EQ(rows(list.out).size(), 7u);

  const ProcessResult test = unzip({"-t", "a.zip"});
  EXPECT_EQ(test.status, 0);
  EXPECT_NE(test.out.find("src/r.bin: OK\n"), std::string::npos) << test.out;
  EXPECT_FALSE(fs::exists(root / "r.bin"));
  EXPECT_EQ(capture("unzip -tq a.zip").rfind("No errors detected", 0), 0u);

  const ProcessResult pipe = unzip({"-p", "a.zip", "src/*", "-x", "*.o", "*.a"});
  EXPECT_EQ(pipe.status, 0);
  EXPECT_EQ(pipe.out, capture("unzip -p a.zip 'src/*' -x '*.o' '*.a'"));
  // r.bin's 30000 bytes, s.txt and the 5 bytes of "keep\n" from k.c; the .o and .a members are
  // excluded.
  EXPECT_EQ(pipe.out.size(), 30000u + text("src/s.txt").size() + 5);
  EXPECT_FALSE(fs::exists(root / "out")) << "nothing on disk";
}

// SIGINT while a large member is written: no file under its name, no temporary file.
TEST_F(RuoUnzipRealArchives, AnInterruptedRunLeavesNoHalfFile) {
  // A member of 1 GB of zeros: one flushed 1 MB block of deflate repeated, so the archive is made
  // at once. Its CRC is never reached. With -o it is a named temporary file (without, an unnamed
  // one, which leaves nothing anyway).
  python(
      "import struct, zlib\n"
      "c = zlib.compressobj(9, zlib.DEFLATED, -15)\n"
      "chunk = c.compress(bytes(1 << 20)) + c.flush(zlib.Z_FULL_FLUSH)\n"
      "data = chunk * 1024 + b'\\x03\\x00'\n"
      "name = b'big.bin'\n"
      "local = struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, 0, 8, 0, 0, 0, len(data), 1 << 30,\n"
      "                    len(name), 0) + name\n"
      "central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 0x031E, 20, 0, 8, 0, 0, 0,\n"
      "                      len(data), 1 << 30, len(name), 0, 0, 0, 0, 0, 0) + name\n"
      "end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 1, 1, len(central),\n"
      "                  len(local) + len(data), 0)\n"
      "open('big.zip', 'wb').write(local + data + central + end)\n"
      // big2.zip: a small member after it, so that two threads decode.
      "name2 = b'small.txt'\n"
      "local2 = struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, 0, 0, 0, 0, zlib.crc32(b'x'), 1, 1,\n"
      "                     len(name2), 0) + name2 + b'x'\n"
      "central2 = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 0x031E, 20, 0, 0, 0, 0,\n"
      "                       zlib.crc32(b'x'), 1, 1, len(name2), 0, 0, 0, 0, 0,\n"
      "                       len(local) + len(data)) + name2\n"
      "end2 = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 2, 2, len(central) + len(central2),\n"
      "                   len(local) + len(data) + len(local2), 0)\n"
      "open('big2.zip', 'wb').write(local + data + local2 + central + central2 + end2)\n");
  // The folder must exist before the runs, because the watch below is placed on it.
  fs::create_directory(root / "out");
  // Run until the temporary file is made, then sent `signal_number`; the file's name. With
  // `hangup_ignored` it starts with SIGHUP ignored (as nohup starts it), and still ignores it.
  const auto interrupted = [&](int signal_number, bool hangup_ignored = false,
                               const char* archive = "big.zip") {
    const int watch = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    // The watch is set before the fork. Set later, it could miss the creation of the temporary
    // file, and the read below would then wait without end.
    EXPECT_GE(inotify_add_watch(watch, (root / "out").c_str(), IN_CREATE), 0);
    const pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
      if (chdir(root.path().c_str()) != 0) _exit(127);
      // SIGQUIT dumps core by default; a limit of 0 prevents a core file for each such run.
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      // An ignored signal stays ignored across exec, whereas a handler is reset. This is how a
      // program started by nohup finds SIGHUP.
      if (hangup_ignored) signal(SIGHUP, SIG_IGN);
      execl(RUO_UNZIP_BINARY, RUO_UNZIP_BINARY, "-q", "-o", "--jobs=4", archive, "-d", "out",
            static_cast<char*>(nullptr));
      // Reached only if exec fails. _exit ends the child without running the test program's own
      // exit handlers or flushing its copied buffers a second time.
      _exit(127);
    }
    // The kernel writes inotify_event structures into this buffer, so it needs their alignment for
    // the cast below.
    alignas(inotify_event) char event[4096];
    // Blocks until the first file appears in out. The member of 1 GB is then still being written,
    // so the signal arrives in the middle of it.
    EXPECT_GT(read(watch, event, sizeof event), 0) << "the temporary file is made";
    const std::string name = reinterpret_cast<const inotify_event*>(event)->name;
    if (hangup_ignored) {
      // Read while the child still runs and after it has begun to write, when it has had the
      // chance to set up its signal handling.
      std::ifstream status_file("/proc/" + std::to_string(child) + "/status");
      unsigned long long ignored = 0;
      for (std::string line; std::getline(status_file, line);) {
        if (line.starts_with("SigIgn:")) ignored = std::stoull(line.substr(7), nullptr, 16);
      }
      // The mask has bit n - 1 set for an ignored signal n; SIGHUP is 1, so this is the lowest
      // bit.
      EXPECT_TRUE(ignored & (1ull << (SIGHUP - 1))) << "SIGHUP is no longer ignored";
    }
    kill(child, signal_number);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    close(watch);
    // The child must die of the signal itself after cleaning up. An ordinary exit, even with a
    // failing status, would hide from its caller that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    return name;
  };
  // The folder is shared by all the runs, so each must leave it empty. A file left over would also
  // be seen by the checks that follow.
  for (const int signal_number : {SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGALRM}) {
    interrupted(signal_number);
    EXPECT_EQ(tree(), std::vector<std::string>{}) << strsignal(signal_number);
  }
  // With worker threads decoding: the main thread takes the signal.
  for (const int signal_number : {SIGINT, SIGTERM}) {
    interrupted(signal_number, false, "big2.zip");
    EXPECT_EQ(tree(), std::vector<std::string>{}) << strsignal(signal_number) << ", two threads";
  }
  // A hangup ignored as nohup ignores it stays ignored.
  interrupted(SIGINT, true);
  EXPECT_EQ(tree(), std::vector<std::string>{});
  // Killed, it leaves the file; the next run into the folder removes it and says so.
  const std::string left = interrupted(SIGKILL);
  // SIGKILL cannot be caught, so nothing is cleaned up. This also proves that the name read from
  // the event is that of the temporary file.
  EXPECT_EQ(tree(), std::vector<std::string>{left});
  python(
      "import zipfile\n"
      "with zipfile.ZipFile('small.zip', 'w') as z:\n"
      "    z.writestr('small.txt', 'small')\n");
  const ProcessResult r = unzip({"small.zip", "-d", "out"});
  EXPECT_EQ(r.status, 0);
  // The file is removed, but with a warning that names it, and the status stays 0 because the
  // member itself came out whole.
  EXPECT_EQ(r.err, "ruo-unzip: warning: small.zip: out/" + left +
                       ": a temporary file an earlier run left; removed\n");
  EXPECT_EQ(tree(), std::vector<std::string>{"small.txt"});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Sizes and the directory: a member is whole only at its entry's size; a damaged directory is
// said, and what could be read is extracted.

// Python that edits archives in place: the offsets of the central entries and of the end record.
constexpr char kEdits[] =
    "import struct, zlib\n"
    "def central(b):\n"
    "    out, at = [], b.find(b'PK\\x01\\x02')\n"
    "    while at >= 0:\n"
    "        out.append(at)\n"
    "        at = b.find(b'PK\\x01\\x02', at + 4)\n"
    "    return out\n"
    "def end(b):\n"
    "    return b.rfind(b'PK\\x05\\x06')\n"
    "def entry_length(b, at):\n"
    "    n, m, k = struct.unpack_from('<HHH', b, at + 28)\n"
    "    return 46 + n + m + k\n";

TEST_F(RuoUnzipRealArchives, AMemberWhoseLengthDiffersFromItsEntryIsDamagedEverywhere) {
  // As Go's readme-undersize.zip: 1,096 bytes, the central size 1; and a size that claims more.
  sh("head -c 1096 /dev/urandom | base64 -w 0 | head -c 1096 > README && cp README OTHER && "
     "zip -q under.zip README && zip -q over.zip OTHER");
  // Offset 24 of a central entry is the uncompressed size. Only that field is changed, so the data
  // and its CRC still agree and the length alone gives the fault away.
  python(std::string(kEdits) +
         "for name, size in (('under.zip', 1), ('over.zip', 5000)):\n"
         "    b = bytearray(open(name, 'rb').read())\n"
         "    struct.pack_into('<I', b, central(b)[0] + 24, size)\n"
         "    open(name, 'wb').write(b)\n");
  const std::string under =
      "ruo-unzip: under.zip: member 'README': damaged: its data holds more "
      "than the 1 bytes its entry says\n";
  // Extraction, testing and piping must give the same words and status, so that no mode passes a
  // member that another one rejects.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"under.zip", "-d", "out"},
                                               {"-t", "under.zip"},
                                               {"-p", "under.zip"}}) {
    const ProcessResult r = unzip(args);
    EXPECT_EQ(r.status, 1) << args[0];
    EXPECT_EQ(r.err, under) << args[0];
  }
  EXPECT_FALSE(fs::exists(root / "out" / "README")) << "nothing is left under its name";
  const ProcessResult r = unzip({"over.zip", "-d", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ruo-unzip: over.zip: member 'OTHER': damaged: its data holds 1096 bytes, its entry "
            "says 5000\n");
  EXPECT_FALSE(fs::exists(root / "out" / "OTHER"));
}

TEST_F(RuoUnzipRealArchives, AStreamRunningPastItsSizeIsDamagedWhereverItStands) {
  // The deflated member's compressed size made 2 bytes short: alone, last of two, first of two.
  sh("seq 1 3000 > a.txt && seq 5 900 > b.txt");
  sh("zip -q alone.zip a.txt && zip -q last.zip b.txt a.txt && zip -q first.zip a.txt b.txt");
  // Offset 20 is the compressed size and 46 the length of an entry's fixed part, where the name
  // starts. The local header keeps the true size, and the bytes cut off are still in the file.
  python(std::string(kEdits) +
         "for name in ('alone.zip', 'last.zip', 'first.zip'):\n"
         "    b = bytearray(open(name, 'rb').read())\n"
         "    for at in central(b):\n"
         "        if b[at + 46:at + 51] == b'a.txt':\n"
         "            size = struct.unpack_from('<I', b, at + 20)[0]\n"
         "            struct.pack_into('<I', b, at + 20, size - 2)\n"
         "    open(name, 'wb').write(b)\n");
  // What follows a.txt's data differs: another member in first.zip, the central directory in the
  // other two. A decoder that read on would find the end of the stream in each of them and report
  // nothing.
  for (const char* archive : {"alone.zip", "last.zip", "first.zip"}) {
    const ProcessResult r = unzip({"-t", archive});
    EXPECT_EQ(r.status, 1) << archive;
    EXPECT_EQ(r.err, std::string("ruo-unzip: ") + archive +
                         ": member 'a.txt': damaged: the data ends early\n")
        << archive;
  }
}

TEST_F(RuoUnzipRealArchives, ADamagedDirectoryIsSaidAndWhatCouldBeReadIsExtracted) {
  sh("echo one > one && echo two > two && echo three > three && zip -q full.zip one two three");
  // len(cut) - 22 is the start of the end record, as it has no comment. Offsets 8 and 10 hold its
  // two entry counts and 12 the directory's size. In cut.zip the count of 1 agrees with what is
  // left, so the damage shows only in the size, which still covers three entries.
  python(std::string(kEdits) +
         "b = open('full.zip', 'rb').read()\n"
         "c, e = central(b), end(b)\n"
         "# Cut after the first entry, the count made 1 (what is left), the size kept.\n"
         "cut = bytearray(b[:c[1]] + b[e:])\n"
         "struct.pack_into('<HH', cut, len(cut) - 22 + 8, 1, 1)\n"
         "open('cut.zip', 'wb').write(cut)\n"
         "# The second entry's signature broken, the count 0.\n"
         "zero = bytearray(b)\n"
         "zero[c[1]] = 0\n"
         "struct.pack_into('<HH', zero, e + 8, 0, 0)\n"
         "open('zero.zip', 'wb').write(zero)\n"
         "# Go's test-baddirsz.zip: the recorded size holds the first entry only.\n"
         "small = bytearray(b)\n"
         "struct.pack_into('<I', small, e + 12, entry_length(b, c[0]))\n"
         "open('small.zip', 'wb').write(small)\n");
  ProcessResult r = unzip({"cut.zip", "-d", "cut"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::StartsWith("ruo-unzip: cut.zip: the central directory is damaged: "
                                           "the entries after the first 1 could not be read ("));
  EXPECT_EQ(text("cut/one"), "one\n");
  // Kept so that -l and -t can be held to the very same text, including the part in brackets that
  // is not spelled out above.
  const std::string damage = r.err;
  for (const char* mode : {"-l", "-t"}) {
    r = unzip({mode, "cut.zip"});
    EXPECT_EQ(r.status, 1) << mode;
    EXPECT_EQ(r.err, damage) << mode << ": -l says what extraction says";
  }

  // A count of 0 must not make this an empty archive: the first entry is intact, so its member is
  // extracted and the broken remainder is reported.
  r = unzip({"zero.zip", "-d", "zero"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::HasSubstr("the central directory is damaged"));
  EXPECT_EQ(text("zero/one"), "one\n");
  r = unzip({"-t", "zero.zip"});
  EXPECT_EQ(r.status, 1);
  // The members that can be read may well be whole, but a summary without errors would contradict
  // the status.
  EXPECT_THAT(r.out, ::testing::Not(::testing::HasSubstr("no errors")));

  // Here only the recorded size is wrong and the three entries can all be read. That makes it a
  // warning with status 0, unlike the two archives above, which have lost entries.
  r = unzip({"small.zip", "-d", "small"});
  EXPECT_EQ(r.status, 0) << "every entry is there: all are extracted, as Go and unzip do";
  EXPECT_THAT(r.err, ::testing::HasSubstr("warning: small.zip: the central directory holds"));
  EXPECT_EQ(tree("small"), (std::vector<std::string>{"one", "three", "two"}));
  r = unzip({"-l", "small.zip"});
  EXPECT_EQ(r.status, 0);
  EXPECT_THAT(r.out, ::testing::HasSubstr("3 files"));
}

TEST_F(RuoUnzipRealArchives, ACountShortOfTheEndRecordsIsSaidWithTheNumberMissing) {
  sh("echo one > one && echo two > two && zip -q two.zip one two");
  // Both count fields of the end record say 5 where there are 2 entries, so the message must give
  // 5 - 2 = 3 as unreadable. The two members present are still tested.
  python(std::string(kEdits) +
         "b = bytearray(open('two.zip', 'rb').read())\n"
         "struct.pack_into('<HH', b, end(b) + 8, 5, 5)\n"
         "open('five.zip', 'wb').write(b)\n");
  const ProcessResult r = unzip({"-t", "five.zip"});
  EXPECT_EQ(r.status, 1);
  EXPECT_THAT(r.err, ::testing::HasSubstr("the central directory is damaged: 3 of its 5 entries "
                                          "could not be read"));
  EXPECT_THAT(r.out, ::testing::HasSubstr("one: OK\ntwo: OK\n"));
}

// The size 4294967295 is 0xFFFFFFFF, the value that otherwise refers to a Zip64 field. This entry
// has no such field, so the number must be taken as the real size, both when the member is tested
// and when it is listed.
TEST_F(RuoUnzipRealArchives, AMemberOfFourGibibytesLessOneWithoutZip64IsTested) {
  // A deflate stream of 4 GiB - 1 zero bytes (run-length matches, 4 MB), made in memory.
  python(
      "import struct, zlib\n"
      "size = (1 << 32) - 1\n"
      "c = zlib.compressobj(9, zlib.DEFLATED, -15, 9, zlib.Z_RLE)\n"
      "block = bytes(1 << 24)\n"
      "parts, crc, left = [], 0, size\n"
      "while left:\n"
      "    piece = block[:min(left, len(block))]\n"
      "    parts.append(c.compress(piece))\n"
      "    crc = zlib.crc32(piece, crc)\n"
      "    left -= len(piece)\n"
      "parts.append(c.flush())\n"
      "data = b''.join(parts)\n"
      "name = b'big'\n"
      "local = struct.pack('<IHHHHHIIIHH', 0x04034B50, 20, 0, 8, 0, 0x21, crc, len(data), size,\n"
      "                    len(name), 0) + name\n"
      "central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 0x031E, 20, 0, 8, 0, 0x21, crc,\n"
      "                      len(data), size, len(name), 0, 0, 0, 0, 0, 0) + name\n"
      "end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 1, 1, len(central),\n"
      "                  len(local) + len(data), 0)\n"
      "open('big.zip', 'wb').write(local + data + central + end)\n");
  const ProcessResult r = unzip({"-t", "big.zip"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "big: OK\nno errors in the 1 member tested\n");
  const ProcessResult l = unzip({"-l", "big.zip"});
  EXPECT_THAT(l.out, ::testing::HasSubstr("4294967295"));
}

// ---------------------------------------------------------------------------------------------
// Patterns that match nothing.

TEST_F(RuoUnzipRealArchives, APatternThatMatchesNothingIsNamedAndGivesStatusEleven) {
  sh("echo a > a.txt && echo b > b.dat && zip -q x.zip a.txt b.dat");
  const std::string caution = "ruo-unzip: x.zip: caution: no member matches 'none*'\n";
  // The pattern without a match stands before or after one that matches, or alone. In each mode
  // the run goes on and ends with 11 and a single caution.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"x.zip", "none*", "*.txt", "-d", "out"},
        {"-t", "x.zip", "*.txt", "none*"},
        {"-l", "x.zip", "none*"},
        {"-p", "x.zip", "none*", "a.txt"}}) {
    const ProcessResult r = unzip(args);
    EXPECT_EQ(r.status, 11) << args[0];
    EXPECT_EQ(r.err, caution) << args[0];
  }
  // Of the four runs only the first writes files, and there "*.txt" still extracts its member
  // after "none*" has matched nothing.
  EXPECT_EQ(tree(), std::vector<std::string>{"a.txt"});
  const ProcessResult excluded = unzip({"-t", "x.zip", "-x", "nothing"});
  EXPECT_EQ(excluded.status, 0) << "an exclusion that matches nothing is no fault";
  EXPECT_EQ(excluded.err, "");

  // Damage wins over 11.
  python(std::string(kEdits) +
         "b = bytearray(open('x.zip', 'rb').read())\n"
         "struct.pack_into('<I', b, central(b)[0] + 16, 1)\n"
         "open('bad.zip', 'wb').write(b)\n");
  const ProcessResult damaged = unzip({"-t", "bad.zip", "a.txt", "none*"});
  EXPECT_EQ(damaged.status, 1);
  EXPECT_THAT(damaged.err, ::testing::HasSubstr("member 'a.txt': damaged: the CRC differs"));
  EXPECT_THAT(damaged.err, ::testing::HasSubstr("caution: no member matches 'none*'"));
}

// ---------------------------------------------------------------------------------------------
// Names as their makers meant them.

TEST_F(RuoUnzipRealArchives, BsdtarsDotEntryIsTheOutputDirectoryItself) {
  // Packing "." gives the archive an entry for the folder itself. It names the output directory,
  // which exists already, and must be neither refused nor reported.
  sh("mkdir src && echo hi > src/a.txt && cd src && bsdtar --format zip -cf ../x.zip .");
  const ProcessResult r = unzip({"x.zip", "-d", "out"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(text("out/a.txt"), "hi\n");
}

// A name's bytes are read according to the host that made the entry. For hosts 0 and 11 the byte
// 0x82 is "é" and a backslash separates folders. From Unix, valid UTF-8 stays as it is; "x\x82y"
// is not valid UTF-8, so it is read through the DOS code page too.
TEST_F(RuoUnzipRealArchives, NamesAreReadAsTheirArchiverMeantThem) {
  // Python writes ASCII names without the UTF-8 flag; bytes are put in by editing. made_by: the
  // host in its high byte (0 DOS, 11 as Go's winxp.zip records, 3 Unix).
  python(std::string(kEdits) +
         "import zipfile\n"
         "def make(path, entries):\n"
         "    with zipfile.ZipFile(path, 'w') as z:\n"
         "        for name, host, _ in entries:\n"
         "            info = zipfile.ZipInfo(name)\n"
         "            info.create_system = host\n"
         "            z.writestr(info, b'x')\n"
         "    b = bytearray(open(path, 'rb').read())\n"
         "    for name, _, raw in entries:\n"
         "        assert len(raw) == len(name.encode())\n"
         "        b = b.replace(name.encode(), raw)\n"
         "    open(path, 'wb').write(b)\n"
         "make('dos.zip', [('caf_.txt', 0, b'caf\\x82.txt'), ('dir_b_c.txt', 0, "
         "b'dir\\\\b\\\\c.txt'),\n"
         "                 ('YY.txt', 11, b'\\x8e\\x99.txt')])\n"
         "make('unix.zip', [('gr____e.txt', 3, 'gr\\u00f6\\u00dfe.txt'.encode()),\n"
         "                  ('x_y.txt', 3, b'x\\x82y.txt'), ('a_b.txt', 3, b'a\\\\b.txt'),\n"
         "                  ('a:b.txt', 3, b'a:b.txt')])\n"
         "make('drive.zip', [('C__x.txt', 0, b'C:\\\\x.txt')])\n");
  ProcessResult r = unzip({"dos.zip", "-d", "dos"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tree("dos"),
            (std::vector<std::string>{"café.txt", "dir/", "dir/b/", "dir/b/c.txt", "ÄÖ.txt"}));
  r = unzip({"unix.zip", "-d", "unix"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // "a:b.txt" comes from a Unix host, where a colon is an ordinary character, so it is not taken
  // for a drive letter as "C:\x.txt" from DOS is below.
  EXPECT_EQ(tree("unix"),
            (std::vector<std::string>{"a/", "a/b.txt", "a:b.txt", "größe.txt", "xéy.txt"}))
      << "UTF-8 without the flag from a Unix archiver stays as it is (macOS writes it so)";
  r = unzip({"drive.zip", "-d", "drive"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ruo-unzip: drive.zip: member 'C:/x.txt': its name starts with a drive letter; "
            "not extracted\n");
  // --raw-names leaves the byte 0x82 as it is instead of turning it into "é".
  r = unzip({"--raw-names", "dos.zip", "caf*", "-d", "raw"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(tree("raw"), std::vector<std::string>{"caf\x82.txt"});
}

// ---------------------------------------------------------------------------------------------
// Metadata: times from the extra fields in their order, DOS's read-only attribute.

TEST_F(RuoUnzipRealArchives, TimesComeFromTheExtraFieldsInTheirOrderAndReadOnlyIsKept) {
  // The fields carry different times, so the file's time tells which one was used. ntfs() converts
  // to steps of 100 ns since 1601, 11644473600 seconds before 1970. 'ntfs' and 'ext' hold two
  // fields each to show which one wins; 'dos' has none and falls back on the entry's own time.
  python(
      "import struct, zipfile\n"
      "def ntfs(t):\n"
      "    ft = (t + 11644473600) * 10000000\n"
      "    body = struct.pack('<IHHQQQ', 0, 1, 24, ft, ft, ft)\n"
      "    return struct.pack('<HH', 0x000A, len(body)) + body\n"
      "def old_unix(t):\n"
      "    return struct.pack('<HHII', 0x5855, 8, t, t)\n"
      "def ext(t):\n"
      "    return struct.pack('<HHBI', 0x5455, 5, 1, t)\n"
      "with zipfile.ZipFile('t.zip', 'w') as z:\n"
      "    for name, extra, host, attr in [('dos', b'', 0, 0), ('old', old_unix(1000000000), 3, "
      "0),\n"
      "                                    ('ntfs', ntfs(1100000000) + old_unix(1000000000), 0, "
      "0),\n"
      "                                    ('ext', ext(1200000000) + ntfs(1100000000), 3, 0),\n"
      "                                    ('ro', b'', 0, 0x21), ('rw', b'', 0, 0x20)]:\n"
      "        info = zipfile.ZipInfo(name, (2001, 2, 3, 4, 5, 6))\n"
      "        info.extra = extra\n"
      "        info.create_system = host\n"
      "        info.external_attr = attr\n"
      "        z.writestr(info, b'x')\n");
  const ProcessResult r = unzip({"t.zip", "-d", "out"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  // st starts as zeros, so a file that was not made gives 0 and fails the comparison.
  const auto mtime = [&](const char* name) {
    struct stat st {};
    stat((root / "out" / name).c_str(), &st);
    return st.st_mtime;
  };
  EXPECT_EQ(mtime("dos"), 981173106) << "2001-02-03 04:05:06, local time (UTC here)";
  EXPECT_EQ(mtime("old"), 1000000000);
  EXPECT_EQ(mtime("ntfs"), 1100000000) << "NTFS before the old Unix field";
  EXPECT_EQ(mtime("ext"), 1200000000) << "the extended timestamp before NTFS";
  struct stat st {};
  stat((root / "out" / "ro").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0444u) << "DOS's read-only attribute: no write bits";
  // The counterpart: 0x20 differs from 0x21 only in the read-only bit, so this file must stay
  // writable by its owner.
  stat((root / "out" / "rw").c_str(), &st);
  EXPECT_NE(st.st_mode & 0200, 0u);
}

// ---------------------------------------------------------------------------------------------
// Messages.

TEST_F(RuoUnzipRealArchives, ASplitArchiveAndAPipeAreNamedAsSuch) {
  // Random data does not shrink, so 200,000 bytes need several parts of 64 KiB. split.zip is the
  // last part and holds the directory; split.z01 is the first and has none. Both must get the same
  // advice.
  sh("head -c 200000 /dev/urandom > r.bin && zip -q -s 64k split.zip r.bin");
  const std::string split = ": a part of a split archive: join the parts with `zip -s 0` first\n";
  for (const char* part : {"split.zip", "split.z01"}) {
    const ProcessResult r = unzip({"-t", part});
    EXPECT_EQ(r.status, 1) << part;
    EXPECT_EQ(r.err, std::string("ruo-unzip: ") + part + split);
  }
  // The word after the script becomes $0, which passes the binary's path without quoting it into
  // the script. A pipe cannot be read from its end, where a ZIP archive's directory is.
  const ProcessResult pipe = ruo::test::run_process(
      "/bin/sh", {"-c", "echo x | \"$0\" -t /dev/stdin", RUO_UNZIP_BINARY}, root.path());
  EXPECT_EQ(pipe.status, 1);
  EXPECT_EQ(pipe.err,
            "ruo-unzip: /dev/stdin: a pipe: ruo-unzip reads an archive from a file "
            "(save it to one first)\n");
}

TEST_F(RuoUnzipRealArchives, ALocalNameThatDiffersIsAWarning) {
  sh("echo a > name1 && zip -q x.zip name1");
  // The name follows the 30 fixed bytes of the local header and is 5 bytes long, as is its
  // replacement, so only the two names disagree.
  python(
      "b = bytearray(open('x.zip', 'rb').read())\n"
      "b[30:35] = b'NAME2'\n"
      "open('x.zip', 'wb').write(b)\n");
  const ProcessResult r = unzip({"x.zip", "-d", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err,
            "ruo-unzip: warning: x.zip: member 'name1': its local header names it "
            "'NAME2'; the central directory's name is used\n");
  EXPECT_EQ(text("out/name1"), "a\n");
}

TEST_F(RuoUnzipRealArchives, ARefusedSymbolicLinkIsRefusedForItsRealReason) {
  // The target 'a/' * 2500 is 5000 bytes, over the limit of 4096. The one with a NUL would be cut
  // to "a" if handed on as a C string, and a link to somewhere else would be made.
  python(
      "import zipfile\n"
      "def link(z, name, target):\n"
      "    info = zipfile.ZipInfo(name)\n"
      "    info.create_system = 3\n"
      "    info.external_attr = 0o120777 << 16\n"
      "    z.writestr(info, target)\n"
      "with zipfile.ZipFile('l.zip', 'w') as z:\n"
      "    link(z, 'long', 'a/' * 2500)\n"
      "    link(z, 'empty', '')\n"
      "    link(z, 'nul', 'a\\0b')\n");
  const ProcessResult r = unzip({"l.zip", "-d", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ruo-unzip: l.zip: member 'long': a symbolic link whose target is longer than 4096 "
            "bytes; not made\n"
            "ruo-unzip: l.zip: member 'empty': a symbolic link with an empty target; not made\n"
            "ruo-unzip: l.zip: member 'nul': a symbolic link whose target is not valid (it holds "
            "a NUL byte); not made\n");
}

// ---------------------------------------------------------------------------------------------
// Passwords.

TEST_F(RuoUnzipRealArchives, AnAesMemberWhoseDataWasChangedFailsItsAuthenticationCode) {
  // -mx=0 stores the data without compression, so a changed byte cannot upset a decompressor and
  // the authentication code has to catch it.
  sh("seq 1 5000 > data.bin && 7z a -bd -tzip -mx=0 -mem=AES256 -psecret x.zip data.bin");
  // The sum skips the 30 fixed header bytes, the 8 of "data.bin", the 11 of the AES extra field,
  // then 16 of salt and 2 of password verifier. Byte 1000 of the encrypted data is changed; the
  // verifier is intact, so this cannot be reported as a wrong password.
  python(
      "b = bytearray(open('x.zip', 'rb').read())\n"
      "b[30 + 8 + 11 + 18 + 1000] ^= 1\n"
      "open('x.zip', 'wb').write(b)\n");
  const ProcessResult r = unzip({"-P", "secret", "x.zip", "-d", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ruo-unzip: x.zip: member 'data.bin': damaged: its authentication code "
            "differs\n");
  EXPECT_FALSE(fs::exists(root / "out" / "data.bin"));
}

TEST_F(RuoUnzipRealArchives, ThePasswordIsAskedForOnceOnTheTerminalWithoutEcho) {
  // Forty members after the two: several units, on one thread and on four.
  sh("echo one > one && echo two > two && seq 1 40 | xargs -I N sh -c 'seq 1 N > mN' && "
     "zip -q -e -P typed x.zip one two m*");
  for (const char* jobs : {"--jobs=1", "--jobs=4"}) {
    // Each run gets a folder of its own, "out--jobs=1" and "out--jobs=4"; in a shared one the
    // second run would find the first one's files in its way.
    const std::string out = std::string("out") + jobs;
    ruo::test::ChildSetup setup;
    setup.args = {RUO_UNZIP_BINARY, jobs, "-q", "x.zip", "-d", out};
    setup.directory = root.path();
    setup.terminal = true;
    setup.job_control = true;
    ruo::test::Child child(setup);
    // Typing starts once the prompt is there, as input sent earlier might arrive while the
    // terminal still echoes. The time limit keeps a run that never asks from hanging the test.
    ASSERT_TRUE(child.wait_for([&] { return child.out().find("password: ") != std::string::npos; },
                               std::chrono::seconds(20)));
    child.type("typed\r");
    const ruo::test::ChildEnd end = child.wait(std::chrono::seconds(20));
    EXPECT_EQ(end.exit_status, 0) << child.out();
    EXPECT_EQ(child.out().find("typed"), std::string::npos) << "never echoed: " << child.out();
    // With -q the prompt's colon is the only one expected. A second prompt or an error message
    // would add another.
    EXPECT_EQ(std::count(child.out().begin(), child.out().end(), ':'), 1) << "asked once";
    EXPECT_EQ(text(out + "/one"), "one\n");
    EXPECT_EQ(text(out + "/two"), "two\n");
    EXPECT_EQ(text(out + "/m40"), text("m40"));
  }
}

TEST_F(RuoUnzipRealArchives, ASymbolicLinkInTheWayOfAFolderIsCalledOne) {
  // Without -r zip stores only the entry of the folder, not the file in it, so the messages below
  // are about the folders themselves.
  sh("mkdir -p src/d elsewhere && echo x > src/d/f && cd src && zip -q ../x.zip d/");
  sh("mkdir out && ln -s ../elsewhere out/d && echo y > out/e && mkdir src/e && cd src && "
     "zip -q ../x.zip e/");
  // out/d leads to a real directory, so a check that followed links would accept it as the folder
  // wanted. It must be refused as a link, while e/ meets an ordinary file and gets the other
  // wording.
  const ProcessResult r = unzip({"x.zip", "-d", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ruo-unzip: x.zip: member 'd/': out/d: a symbolic link of that name is in the way "
            "(not followed)\n"
            "ruo-unzip: x.zip: member 'e/': out/e: a file of that name is in the way\n");
}

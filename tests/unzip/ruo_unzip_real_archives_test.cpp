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

#include <gtest/gtest.h>

#include "case_name.hpp"
#include "support/process.hpp"
#include "support/temp_directory.hpp"

namespace {

namespace fs = std::filesystem;
using ruo::test::ProcessResult;
using ruo::test::TempDirectory;

struct RuoUnzipRealArchives : ::testing::Test {
  TempDirectory root;  // the files, the archives and "out"

  static void SetUpTestSuite() { setenv("TZ", "UTC", 1); }

  // Runs `command` with /bin/sh in root; the test fails when it does.
  void sh(const std::string& command) {
    const std::string line = "cd '" + root.path().string() + "' && (" + command + ") >/dev/null";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
  }
  // Runs a Python program in root.
  void python(const std::string& program) {
    std::ofstream(root / "make.py") << program;
    sh("python3 make.py");
  }
  std::string capture(const std::string& command) {
    const std::string line = "cd '" + root.path().string() + "' && " + command;
    std::string text;
    if (FILE* p = popen(line.c_str(), "r")) {
      char buffer[4096];
      for (std::size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;)
        text.append(buffer, n);
      pclose(p);
    }
    return text;
  }
  ProcessResult unzip(const std::vector<std::string>& args) {
    return ruo::test::run_process(RUO_UNZIP_BINARY, args, root.path());
  }
  std::string text(const fs::path& p) const {
    std::ifstream in(root / p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Every entry below out, "name" for files, "name/" for folders, "name -> target" for links.
  std::vector<std::string> tree(const fs::path& dir = "out") const {
    std::vector<std::string> names;
    for (auto it = fs::recursive_directory_iterator(root / dir);
         it != fs::recursive_directory_iterator(); ++it) {
      std::string n = it->path().lexically_relative(root / dir).string();
      const fs::file_status s = fs::symlink_status(it->path());
      if (fs::is_symlink(s)) n += " -> " + fs::read_symlink(it->path()).string();
      if (fs::is_directory(s)) n += "/";
      names.push_back(n);
    }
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
  EXPECT_EQ(r.out, "out/a/README\nout/b/README\n");

  const ProcessResult flat = unzip({"-j", "-o", "tree.zip", "-d", "flat"});
  EXPECT_EQ(flat.status, 0) << "-o: the second README replaces the first";
  EXPECT_EQ(tree("flat"), std::vector<std::string>{"README"});
}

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
  std::string expected;
  const auto line = [&](const std::string& name) { expected += "out/" + name + "\n"; };
  const auto problem = [&](const std::string& name, const std::string& why) {
    expected += "ruo-unzip: order.zip: member '" + name + "': " + why + "\n";
  };
  const std::string not_replaced = "exists; not replaced (-o replaces, -n skips)";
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
  EXPECT_EQ(capture("'" RUO_UNZIP_BINARY "' order.zip -d out 2>&1; echo status $?"), expected);
  EXPECT_EQ(text("out/m12"), "old\n");
  EXPECT_EQ(text("out/dup").substr(0, 14), "line 5 of dup\n");
  EXPECT_FALSE(fs::exists(root / "out/m25"));
  EXPECT_EQ(tree().size(), 40u) << "38 members, one name twice and m12, nothing else";

  // With -n the second dup and m12 are kept quietly.
  const ProcessResult r = unzip({"-n", "-q", "order.zip", "-d", "out"});
  EXPECT_EQ(r.err, "ruo-unzip: order.zip: member 'm25': damaged: the CRC differs\n");
  EXPECT_EQ(text("out/m12"), "old\n");
  EXPECT_EQ(text("out/dup").substr(0, 14), "line 5 of dup\n");
}

struct RefusedCase {
  const char* what;
  std::string make;  // the shell command that makes x.zip holding "plain.txt" and "data.bin"
  std::string reason;
};

class RefusedMembers : public RuoUnzipRealArchives,
                       public ::testing::WithParamInterface<RefusedCase> {};

TEST_P(RefusedMembers, AreNamedAndLeaveNothingBehind) {
  sh("seq 1 20000 > data.bin");  // compressible: 7z stores what its method cannot shrink
  sh(GetParam().make);
  sh("echo plain > plain.txt && zip -q x.zip plain.txt");
  const ProcessResult r = unzip({"x.zip", "-d", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "ruo-unzip: x.zip: member 'data.bin': " + GetParam().reason + "\n");
  EXPECT_EQ(tree(), std::vector<std::string>{"plain.txt"}) << "the other member is extracted";
}

INSTANTIATE_TEST_SUITE_P(
    Archives, RefusedMembers,
    ::testing::Values(RefusedCase{"TraditionalEncryption", "zip -q -e -P secret x.zip data.bin",
                                  "encrypted; not extracted"},
                      RefusedCase{"Aes", "7z a -bd -tzip -mem=AES256 -psecret x.zip data.bin",
                                  "encrypted; not extracted"},
                      RefusedCase{"Bzip2", "7z a -bd -tzip -m0=bzip2 x.zip data.bin",
                                  "compression method 12 (bzip2) is not supported"},
                      RefusedCase{"Lzma", "7z a -bd -tzip -m0=lzma x.zip data.bin",
                                  "compression method 14 (LZMA) is not supported"}),
    ruo::test::CaseName());

TEST_F(RuoUnzipRealArchives, BytesBeforeTheArchiveAreWarnedOfOnceAndSkipped) {
  sh("mkdir d && echo one > d/one.txt && head -c 50000 /dev/urandom > two.bin");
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
  sh("zip -q -fz z64.zip d/one.txt two.bin");
  const ProcessResult r = unzip({"z64.zip", "-d", "out"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(text("out/d/one.txt"), "one\n");
  EXPECT_EQ(text("out/two.bin"), text("two.bin"));
}

// A member the module's 32-bit walk cannot reach is named, not skipped in silence.
TEST_F(RuoUnzipRealArchives, AMemberBeyondFourGibibytesIsRefusedByName) {
  python(
      "import struct\n"
      "name = b'far'\n"
      "extra = struct.pack('<HHQ', 1, 8, 5 << 30)\n"
      "central = struct.pack('<IHHHHHHIIIHHHHHII', 0x02014B50, 0x031E, 45, 0, 0, 0, 0, 0, 0, 0,\n"
      "                      len(name), len(extra), 0, 0, 0, 0, 0xFFFFFFFF) + name + extra\n"
      "end = struct.pack('<IHHHHIIH', 0x06054B50, 0, 0, 1, 1, len(central), 0, 0)\n"
      "open('far.zip', 'wb').write(central + end)\n");
  const ProcessResult r = unzip({"far.zip", "-d", "out"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ruo-unzip: far.zip: member 'far': lies beyond 4 GiB, where the unpacker cannot "
            "reach; not extracted\n");
}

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
  EXPECT_EQ(tree(), (std::vector<std::string>{"d/", "d/f.txt", "d/up -> ../d", "e/",
                                              "in -> d/f.txt", "later -> e/l/../x", "to -> d"}))
      << "e/l would have led 'later' out of the directory";
  EXPECT_EQ(r.err,
            "ruo-unzip: l.zip: member 'out': a symbolic link to '../../etc', outside the output "
            "directory; not made\n"
            "ruo-unzip: l.zip: member 'abs': a symbolic link to '/etc/passwd', outside the output "
            "directory; not made\n"
            "ruo-unzip: l.zip: member 'via': a symbolic link to 'd/up/f.txt', outside the output "
            "directory; not made\n"
            "ruo-unzip: l.zip: member 'e/l': out/e/l: an earlier link's target passes through "
            "it\n"
            "ruo-unzip: l.zip: member 'to/planted.txt': out/to/planted.txt: a symbolic link on "
            "its way, not followed\n");
}

TEST_F(RuoUnzipRealArchives, TimesAndModesAreRestoredWithoutSetuidSetgidOrSticky) {
  sh("mkdir d && echo x > d/run && echo y > d/private && echo z > d/suid");
  sh("chmod 755 d/run && chmod 600 d/private && chmod 4755 d/suid && chmod 700 d");
  sh("touch -d '2001-02-03 04:05:06' d/run d/private d/suid d && zip -q -r m.zip d");
  // Without the extended timestamp: the DOS time (2-second steps) as local time.
  sh("touch -d '1999-12-31 23:59:58' d/run && zip -q -X dos.zip d/run");
  ProcessResult r = unzip({"m.zip", "-d", "out"});
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.status, 0);
  const auto mode_of = [&](const char* p) {
    struct stat st {};
    EXPECT_EQ(lstat((root / "out" / p).c_str(), &st), 0);
    return std::pair{st.st_mode & 07777, st.st_mtime};
  };
  EXPECT_EQ(mode_of("d/run"), std::pair(0755u, time_t{981173106}));
  EXPECT_EQ(mode_of("d/private").first, 0600u);
  EXPECT_EQ(mode_of("d/suid").first, 0755u) << "setuid is never set";
  EXPECT_EQ(mode_of("d"), std::pair(0700u, time_t{981173106}));

  r = unzip({"dos.zip", "-d", "dos"});
  EXPECT_EQ(r.status, 0);
  struct stat st {};
  ASSERT_EQ(stat((root / "dos/d/run").c_str(), &st), 0);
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
  EXPECT_EQ(rows(list.out).size(), 7u);

  const ProcessResult test = unzip({"-t", "a.zip"});
  EXPECT_EQ(test.status, 0);
  EXPECT_NE(test.out.find("src/r.bin: OK\n"), std::string::npos) << test.out;
  EXPECT_FALSE(fs::exists(root / "r.bin"));
  EXPECT_EQ(capture("unzip -tq a.zip").rfind("No errors detected", 0), 0u);

  const ProcessResult pipe = unzip({"-p", "a.zip", "src/*", "-x", "*.o", "*.a"});
  EXPECT_EQ(pipe.status, 0);
  EXPECT_EQ(pipe.out, capture("unzip -p a.zip 'src/*' -x '*.o' '*.a'"));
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
      "open('big.zip', 'wb').write(local + data + central + end)\n");
  fs::create_directory(root / "out");
  // Run until the temporary file is made, then sent `signal_number`; the file's name.
  const auto interrupted = [&](int signal_number) {
    const int watch = inotify_init1(IN_CLOEXEC);
    EXPECT_GE(watch, 0);
    EXPECT_GE(inotify_add_watch(watch, (root / "out").c_str(), IN_CREATE), 0);
    const pid_t child = fork();
    EXPECT_GE(child, 0);
    if (child == 0) {
      if (chdir(root.path().c_str()) != 0) _exit(127);
      const rlimit no_core{0, 0};
      setrlimit(RLIMIT_CORE, &no_core);
      execl(RUO_UNZIP_BINARY, RUO_UNZIP_BINARY, "-q", "-o", "big.zip", "-d", "out",
            static_cast<char*>(nullptr));
      _exit(127);
    }
    alignas(inotify_event) char event[4096];
    EXPECT_GT(read(watch, event, sizeof event), 0) << "the temporary file is made";
    const std::string name = reinterpret_cast<const inotify_event*>(event)->name;
    kill(child, signal_number);
    int status = 0;
    EXPECT_EQ(waitpid(child, &status, 0), child);
    close(watch);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number) << status;
    return name;
  };
  for (const int signal_number : {SIGINT, SIGTERM, SIGQUIT, SIGUSR1, SIGALRM}) {
    interrupted(signal_number);
    EXPECT_EQ(tree(), std::vector<std::string>{}) << strsignal(signal_number);
  }
  // Killed, it leaves the file; the next run into the folder removes it and says so.
  const std::string left = interrupted(SIGKILL);
  EXPECT_EQ(tree(), std::vector<std::string>{left});
  python(
      "import zipfile\n"
      "with zipfile.ZipFile('small.zip', 'w') as z:\n"
      "    z.writestr('small.txt', 'small')\n");
  const ProcessResult r = unzip({"small.zip", "-d", "out"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.err, "ruo-unzip: warning: small.zip: out/" + left +
                       ": a temporary file an earlier run left; removed\n");
  EXPECT_EQ(tree(), std::vector<std::string>{"small.txt"});
}

}  // namespace

// ruo-unzip on several threads against one: the same archives (every method, encrypted members,
// damaged members, a name twice, symbolic links, large and empty members) give byte-identical
// standard output, standard error, status and output tree with --jobs=1, 2, 4 and 16, in every
// mode.
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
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

// The archives, made once: mixed.zip (250 members: stored, deflated, bzip2, LZMA, in folders;
// empty ones, a 3 MB one, a name twice, symbolic links in and out, one CRC made wrong, one
// deflate stream damaged) and secret.zip (ZipCrypto members of password "secret", and AES-256
// ones of 7z, deflated and LZMA).
class Archives {
 public:
  Archives() {
    setenv("TZ", "UTC", 1);
    std::ofstream(dir_ / "make.py") << R"(
import os, random, zipfile, warnings
warnings.simplefilter('ignore')
random.seed(22)
methods = [zipfile.ZIP_DEFLATED, zipfile.ZIP_STORED, zipfile.ZIP_BZIP2, zipfile.ZIP_LZMA]
with zipfile.ZipFile('mixed.zip', 'w') as z:
    for i in range(250):
        name = 'd%d/f%03d.txt' % (i % 6, i)
        if i in (40, 170):
            name = 'twice.txt'
        if i % 50 == 7:
            info = zipfile.ZipInfo('link%d' % i)
            info.create_system = 3
            info.external_attr = 0o120777 << 16
            z.writestr(info, 'd1/f001.txt' if i != 107 else '../../outside')
            continue
        kind = i % 9
        if kind == 0:
            data = b''
        elif kind == 1:
            data = os.urandom(random.randint(1, 40000))
        else:
            data = (('%d line of member %d\n' % (random.randint(0, 99), i)) *
                    random.randint(1, 3000)).encode()
        if i == 120:
            data = b''.join(b'%08d big member\n' % k for k in range((3 << 20) // 18))
        z.writestr(name, data, compress_type=methods[i % 11 % 4])
b = bytearray(open('mixed.zip', 'rb').read())
# The CRC of f033.txt's central entry, and a byte of f092.txt's deflate stream.
at = b.rfind(b'PK\x01\x02', 0, b.rfind(b'd3/f033.txt')) + 16
b[at] ^= 0x55
at = b.find(b'd2/f092.txt') + 11 + 20
b[at] ^= 0xFF
open('mixed.zip', 'wb').write(b)
os.makedirs('src', exist_ok=True)
for i in range(60):
    open('src/s%02d' % i, 'w').write(('secret member %d\n' % i) * (i * 40 + 1))
)";
    sh("python3 make.py");
    sh("cd src && zip -q -e -P secret ../secret.zip s0* s1* s2* s3* && "
       "7z a -bd -tzip -mem=AES256 -psecret ../secret.zip s4* && "
       "7z a -bd -tzip -mm=LZMA -mem=AES256 -psecret ../secret.zip s5*");
  }
  const fs::path& path() const { return dir_.path(); }
  void sh(const std::string& command) const {
    const std::string line = "cd '" + dir_.path().string() + "' && (" + command + ") >/dev/null";
    ASSERT_EQ(std::system(line.c_str()), 0) << command;
  }

 private:
  TempDirectory dir_;
};

struct JobsCase {
  const char* what;
  std::vector<std::string> args;  // after --jobs=N, run in a folder holding the archives
  std::string before = "";        // a shell command run there first
};

class RuoUnzipJobs : public ::testing::TestWithParam<JobsCase> {
 protected:
  static void SetUpTestSuite() { archives_ = new Archives(); }
  static void TearDownTestSuite() {
    delete archives_;
    archives_ = nullptr;
  }
  static Archives* archives_;
};
Archives* RuoUnzipJobs::archives_ = nullptr;

// Everything below `dir`: each entry's name, kind, mode, time and bytes (a link's target).
std::map<std::string, std::string> snapshot(const fs::path& dir) {
  std::map<std::string, std::string> out;
  if (!fs::exists(dir)) return out;
  for (auto it = fs::recursive_directory_iterator(dir); it != fs::recursive_directory_iterator();
       ++it) {
    struct stat st {};
    lstat(it->path().c_str(), &st);
    // A file's time (a folder made without a directory entry and a link have the time they
    // were made).
    std::string what = std::to_string(st.st_mode) + " " +
                       (S_ISREG(st.st_mode) ? std::to_string(st.st_mtime) : "") + " ";
    if (S_ISLNK(st.st_mode)) {
      what += fs::read_symlink(it->path()).string();
    } else if (S_ISREG(st.st_mode)) {
      std::ifstream in(it->path(), std::ios::binary);
      what.append(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    out[it->path().lexically_relative(dir).string()] = std::move(what);
  }
  return out;
}

TEST_P(RuoUnzipJobs, SayAndMakeWhatOneThreadDoes) {
  struct Run {
    ProcessResult result;
    std::map<std::string, std::string> tree;
  };
  const auto run = [&](const std::string& jobs) {
    TempDirectory work;
    for (const char* archive : {"mixed.zip", "secret.zip"})
      fs::copy_file(archives_->path() / archive, work / archive);
    if (!GetParam().before.empty()) {
      const std::string line = "cd '" + work.path().string() + "' && " + GetParam().before;
      EXPECT_EQ(std::system(line.c_str()), 0);
    }
    std::vector<std::string> args{jobs};
    args.insert(args.end(), GetParam().args.begin(), GetParam().args.end());
    Run r{ruo::test::run_process(RUO_UNZIP_BINARY, args, work.path()), {}};
    fs::remove(work / "mixed.zip");
    fs::remove(work / "secret.zip");
    r.tree = snapshot(work.path());
    return r;
  };
  const Run one = run("--jobs=1");
  for (const char* jobs : {"--jobs=2", "-J4", "--jobs=16"}) {
    const Run many = run(jobs);
    EXPECT_EQ(many.result.status, one.result.status) << jobs;
    EXPECT_TRUE(many.result.out == one.result.out) << jobs;
    EXPECT_EQ(many.result.err, one.result.err) << jobs;
    EXPECT_TRUE(many.tree == one.tree) << jobs;
    for (const auto& [name, what] : one.tree) {
      const auto it = many.tree.find(name);
      if (it == many.tree.end()) {
        ADD_FAILURE() << jobs << ": " << name << " missing";
      } else if (it->second != what) {
        ADD_FAILURE() << jobs << ": " << name << " differs";
      }
    }
    EXPECT_EQ(many.tree.size(), one.tree.size()) << jobs;
  }
  EXPECT_FALSE(one.result.out.empty() && one.result.err.empty() && one.tree.empty());
}

const std::string kSomeThere =
    "mkdir -p out/d1 && echo old > out/d1/f013.txt && echo old > out/twice.txt && "
    "touch -d @1000000000 out/d1/f013.txt out/twice.txt";

INSTANTIATE_TEST_SUITE_P(
    Cases, RuoUnzipJobs,
    ::testing::Values(
        JobsCase{"Extract", {"mixed.zip", "-d", "out"}},
        JobsCase{"ExtractOverExistingFiles", {"mixed.zip", "-d", "out"}, kSomeThere},
        JobsCase{"ExtractReplacing", {"-o", "mixed.zip", "-d", "out"}, kSomeThere},
        JobsCase{"ExtractSkipping", {"-n", "-q", "mixed.zip", "-d", "out"}, kSomeThere},
        JobsCase{"ExtractFlat", {"-j", "-o", "mixed.zip", "-d", "out"}},
        JobsCase{"Test", {"-t", "mixed.zip"}}, JobsCase{"Pipe", {"-p", "mixed.zip"}},
        JobsCase{"Quiet", {"-q", "mixed.zip", "-d", "out"}},
        JobsCase{"PatternsOneMatchingNothing", {"mixed.zip", "d2/*", "nothing*", "-d", "out"}},
        JobsCase{"Excluded", {"-t", "mixed.zip", "-x", "d1/*", "link*"}},
        JobsCase{"Encrypted", {"-P", "secret", "secret.zip", "-d", "out"}},
        JobsCase{"EncryptedTested",
                 {"-t", "--password-file=pw", "secret.zip"},
                 "echo secret > pw && touch -d @1000000000 pw"},
        JobsCase{"EncryptedWithAWrongPassword", {"-Pwrong", "secret.zip", "-d", "out"}}),
    ruo::test::CaseName());

}  // namespace

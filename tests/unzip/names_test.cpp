// Member names as ruo-unzip takes them: paths below the output directory, and unzip's wildcards.
#include "unzip/names.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_directory.hpp"
#include "unzip/archive.hpp"

namespace ruo::app {
namespace {

struct PathCase {
  std::string name;
  std::string path;  // "" when refused
  bool dropped = false;
  std::string flat;  // with -j
};

TEST(MemberPath, DropsWhatUnzipDropsAndRefusesWhatCouldLeaveTheDirectory) {
  const PathCase cases[] = {
      {"a/b/c.txt", "a/b/c.txt", false, "c.txt"},
      {"docs/", "docs", false, "docs"},
      {"./a//b", "a/b", false, "b"},
      {"../up.txt", "up.txt", true, "up.txt"},
      {"/etc/abs.txt", "etc/abs.txt", true, "abs.txt"},
      {"a/../../../x.txt", "a/x.txt", true, "x.txt"},
  };
  for (const char* refused :
       {"..", "a/b/..", "a/.", "", "/", "..\\win.txt", "C:x.txt", "x\x1b[2J", "tab\there"}) {
    EXPECT_FALSE(member_path(refused, false).ok()) << printable(refused);
  }
  for (const PathCase& c : cases) {
    const auto got = member_path(c.name, false);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(got->path, c.path) << c.name;
    EXPECT_EQ(got->dropped_parts, c.dropped) << c.name;
    EXPECT_EQ(member_path(c.name, true).value().path, c.flat) << c.name;
  }
}

TEST(WildcardMatch, FollowsUnzipsRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*", "a/b/c", true},
      {"src/*", "src/a/b.c", true},
      {"*.o", "src/x.o", true},
      {"*.o", "src/x.oo", false},
      {"?.c", "a.c", true},
      {"?.c", "/.c", true},
      {"?.c", "ab.c", false},
      {"[ab]*", "b1", true},
      {"[!ab]*", "b1", false},
      {"[^ab]*", "c1", true},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"\\*", "*", true},
      {"\\*", "a", false},
      {"[", "[", true},
      {"a*b*c", "aXbYbZc", true},
      {"a*b*c", "aXbYbZ", false},
      {"", "", true},
      {"README", "a/README", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(wildcard_match(c.pattern, c.name), c.match) << c.pattern << " " << c.name;

  const MemberSelection s{.include = {"src/*"}, .exclude = {"*.o", "*.a"}};
  EXPECT_TRUE(s.selects("src/m.c"));
  EXPECT_FALSE(s.selects("src/m.o"));
  EXPECT_FALSE(s.selects("doc/m.c"));
  EXPECT_TRUE(MemberSelection{}.selects("anything"));
}

TEST(ArchiveFile, AFileThatShrinksWhileMappedGivesFewerBytesAndNoCrash) {
  ruo::test::TempDirectory dir;
  dir.write("a.zip", std::vector<std::uint8_t>(1 << 20, 7));
  auto opened = ArchiveFile::open((dir / "a.zip").string());
  ArchiveFile& archive = opened.value();
  EXPECT_TRUE(archive.mapped());
  ASSERT_EQ(truncate((dir / "a.zip").c_str(), 4'096), 0);
  std::vector<std::uint8_t> out(65'536);
  EXPECT_EQ(archive.read(1 << 19, out), 0u) << "the pages are gone";
  EXPECT_EQ(archive.read(0, std::span(out).first(100)), 100u) << "what is left is read";
  EXPECT_EQ(out[99], 7);
}

}  // namespace
}  // namespace ruo::app

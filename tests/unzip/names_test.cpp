// Member names as ruo-unzip takes them: paths below the output directory, and unzip's wildcards.
#include "unzip/names.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "support/temp_directory.hpp"
#include "unzip/archive.hpp"

namespace ruo::app {
namespace {

// Checks how member names turn into output paths and text, how patterns select members, and how
// the archive file is read directly and through a window. The name tests run tables of literal
// cases, while the last two work on a real file in a temporary directory. A path case is tried
// both with its folders and flattened; refused names have a list of their own.
struct PathCase {
  std::string name;
  std::string path;  // "" when refused
  bool dropped = false;
  std::string flat;  // with -j
};

TEST(MemberPath, DropsWhatUnzipDropsAndRefusesWhatCouldLeaveTheDirectory) {
  // A ".." is dropped, not applied: "a/../../../x.txt" keeps its "a" and gives "a/x.txt". Dropping
  // ".." or a leading "/" is reported in `dropped_parts`, while "." and empty parts go without a
  // word.
  const PathCase cases[] = {
      {"a/b/c.txt", "a/b/c.txt", false, "c.txt"},
      {"docs/", "docs", false, "docs"},
      {"./a//b", "a/b", false, "b"},
      {"../up.txt", "up.txt", true, "up.txt"},
      {"/etc/abs.txt", "etc/abs.txt", true, "abs.txt"},
      {"a/../../../x.txt", "a/x.txt", true, "x.txt"},
  };
  // A name must end in a real part: ".." may be dropped from the middle or the start, but "a/b/.."
  // and "a/." are refused. Control characters are refused too, which is why the message goes
  // through printable().
  for (const char* refused :
       {"..", "a/b/..", "a/.", "", "/", "..\\win.txt", "C:x.txt", "x\x1b[2J", "tab\there"}) {
    EXPECT_FALSE(member_path(refused, false, /*dos_name=*/true).ok()) << printable(refused);
  }
  for (const PathCase& c : cases) {
    const auto got = member_path(c.name, false);
    ASSERT_TRUE(got.ok()) << c.name;
    EXPECT_EQ(got->path, c.path) << c.name;
    EXPECT_EQ(got->dropped_parts, c.dropped) << c.name;
    EXPECT_EQ(member_path(c.name, true).value().path, c.flat) << c.name;
  }
}

TEST(MemberPath, AColonIsADriveLetterOnlyInADosNameAndDotIsTheFolderItself) {
  EXPECT_FALSE(member_path("C:x.txt", false, true).ok());
  EXPECT_FALSE(member_path("a:b.txt", false, true).ok());
  EXPECT_EQ(member_path("a:b.txt", false).value().path, "a:b.txt");
  // The letter and colon follow a folder here instead of starting the name, so it passes even as a
  // DOS name.
  EXPECT_EQ(member_path("dir/a:b.txt", false, true).value().path, "dir/a:b.txt");
  // An empty path with ok() true means the output directory itself, so callers must tell it from a
  // refusal by ok() and not by the path.
  for (const char* itself : {"./", ".", ".//./"}) {
    const auto got = member_path(itself, false);
    ASSERT_TRUE(got.ok()) << itself;
    EXPECT_EQ(got->path, "") << itself;
    EXPECT_FALSE(got->dropped_parts) << itself;
  }
  // Nothing is left of these either, but a root or a parent was dropped on the way, so they are
  // not taken for the folder itself.
  for (const char* refused : {"/", "../", "/./"})
    EXPECT_FALSE(member_path(refused, false).ok()) << refused;
}

TEST(Cp437Names, ReadAsTheCodePageGivesThem) {
  EXPECT_EQ(cp437_to_utf8("caf\x82.txt"), "caf\u00e9.txt");
  EXPECT_EQ(cp437_to_utf8("\x8e\xe1\xfe\xff"), "\u00c4\u00df\u25a0\u00a0");
  EXPECT_EQ(cp437_to_utf8("plain/ascii"), "plain/ascii");
  // The counter is an int because a byte could never reach 256. The string is built with a length
  // so that byte 0 gives a name of one NUL and not an empty one.
  for (int b = 0; b < 256; ++b) {
    const std::string one(1, static_cast<char>(b));
    EXPECT_TRUE(valid_utf8(cp437_to_utf8(one))) << b;
  }
}

TEST(Utf8, WellFormedOnly) {
  for (const char* good : {"", "a", "\u00e9", "\u20ac", "\U0001F600", "a/\u00fc/b"})
    EXPECT_TRUE(valid_utf8(good)) << good;
  // In order: a continuation byte alone, overlong forms in two and three bytes, the surrogate
  // U+D800, U+110000 just past the last code point, two sequences cut short, and a byte UTF-8
  // never uses.
  for (const char* bad : {"\x82", "\xC0\x80", "\xE0\x80\x80", "\xED\xA0\x80", "\xF4\x90\x80\x80",
                          "\xC3", "\xE2\x82", "\xFF"})
    EXPECT_FALSE(valid_utf8(bad)) << printable(bad);
}

TEST(WildcardMatch, FollowsUnzipsRules) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // The pattern must cover the whole name, and both "*" and "?" also match "/". In "a*b*c" against
  // "aXbYbZc" the first star takes "X" and the second "YbZ". A backslash makes the next character
  // literal, and a "[" that is never closed stands for itself.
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

  // A name must match an include pattern and no exclude pattern; with no include patterns, every
  // name not excluded is selected.
  const MemberSelection s{.include = {"src/*"}, .exclude = {"*.o", "*.a"}};
  EXPECT_TRUE(s.selects("src/m.c"));
  EXPECT_FALSE(s.selects("src/m.o"));
  EXPECT_FALSE(s.selects("doc/m.c"));
  EXPECT_TRUE(MemberSelection{}.selects("anything"));
}

TEST(ArchiveFile, AFileThatShrinksWhileReadGivesFewerBytesAndNoCrash) {
  ruo::test::TempDirectory dir;
  dir.write("a.zip", std::vector<std::uint8_t>(1 << 20, 7));
  auto opened = ArchiveFile::open((dir / "a.zip").string());
  ArchiveFile& archive = opened.value();
  ArchiveWindow window(archive);
  std::vector<std::uint8_t> out(65'536);
  EXPECT_EQ(window.read(1 << 19, std::span(out).first(2'048)), 2'048u);
  ASSERT_EQ(truncate((dir / "a.zip").c_str(), 4'096), 0);
  EXPECT_EQ(archive.read(1 << 19, out), 0u) << "the bytes are gone";
  // This offset must stay beyond what the first read loaded from 524,288 on. A window longer than
  // 300,000 bytes could still answer from what it holds, and the shrunken file would not be
  // noticed.
  EXPECT_EQ(window.read((1 << 19) + 300'000, std::span(out).first(2'048)), 0u)
      << "past the window: the file is read";
  EXPECT_EQ(archive.read(0, std::span(out).first(100)), 100u) << "what is left is read";
  EXPECT_EQ(out[99], 7);
  // 4,096 - 4,000 = 96 bytes are left.
  EXPECT_EQ(window.read(4'000, std::span(out).first(2'048)), 96u) << "up to the new end";
}

TEST(ArchiveWindow, ReadsInAndAcrossItsWindowGiveTheFilesBytes) {
  ruo::test::TempDirectory dir;
  std::vector<std::uint8_t> bytes(3 * ArchiveWindow::kLength + 1'000);
  // `i * 7` alone repeats every 256 bytes; `i / 251` shifts it, so that byte 256 is 1 where byte 0
  // is 0. A read from a wrong offset is then unlikely to pass.
  for (std::size_t i = 0; i < bytes.size(); ++i)
    bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  dir.write("a.zip", bytes);
  auto opened = ArchiveFile::open((dir / "a.zip").string());
  ArchiveWindow window(opened.value());
  constexpr std::size_t kWhole = ArchiveWindow::kLength;
  struct Read {
    std::uint64_t at;
    std::size_t length, reach = kWhole;  // reach: what the window takes where it moves
  };
  // The order matters: all reads share one window, and each meets it as the one before left it.
  // {1'000, 30, 100} leaves it at 1,000 to 1,100, so 1,050 to 1,090 lies inside and 1,090 to 1,120
  // runs over its end.
  const Read reads[] = {
      {0, 2'048},
      {2'048, 2'048},
      {ArchiveWindow::kLength - 100, 2'048},             // across the window's end
      {10, 5},                                           // behind the window
      {ArchiveWindow::kLength, ArchiveWindow::kLength},  // as long as the window
      {bytes.size() - 10, 2'048},                        // past the file's end
      {bytes.size() + 5, 100},
      {100, 0},                      // nothing asked for
      {1'000, 30, 100},              // a short window
      {1'050, 40},                   // within it
      {1'090, 30},                   // across its end
      {200'000, 300, 10},            // a reach shorter than the read
      {200'100, 200, kWhole},        // within what that read took
      {bytes.size() - 10, 30, 100},  // a short window past the file's end
      {5'000, 100, 3 * kWhole},      // a reach longer than the window
      {5'000 + kWhole - 50, 40},     // within it
  };
  for (const auto& [at, length, reach] : reads) {
    std::vector<std::uint8_t> out(length);
    const std::size_t got = window.read(at, out, reach);
    // The comparison comes first because `bytes.size() - at` is unsigned and would wrap for a read
    // that starts past the end.
    const std::size_t want =
        at >= bytes.size() ? 0 : std::min<std::size_t>(length, bytes.size() - at);
    ASSERT_EQ(got, want) << at;
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got),
                           bytes.begin() + static_cast<std::ptrdiff_t>(at)))
        << at;
  }
}

}  // namespace
}  // namespace ruo::app

// ruo-unzip's output tree: files written to a temporary file, unnamed where the system allows or
// named (the fallback, forced here), and put in place whole, with their mode and time, only
// under a name that is free; nothing else left, also when a member fails or a signal ends the run.
#include "unzip/output.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_directory.hpp"

namespace ruo::app {
namespace {

namespace fs = std::filesystem;
using ruo::test::scattered_bytes;

// What a step of the tree told: nothing, or the cause.
std::optional<std::string> told_by(const Result<>& r) {
  if (r.ok()) return std::nullopt;
  return r.cause();
}
using ruo::test::TempDirectory;

struct OutputTreeTest : ::testing::TestWithParam<Placing> {
  TempDirectory work;

  OutputTree open(Overwrite overwrite = Overwrite::refuse) {
    auto made = OutputTree::open((work / "out").string(), overwrite, GetParam());
    if (!made.ok()) ADD_FAILURE() << made.cause();
    return std::move(made).value();
  }
  // The names in the output directory, its folders' contents included.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(work / "out"))
      out.push_back(fs::relative(e.path(), work / "out").string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::vector<std::uint8_t> read(const std::string& path) const { return work.read("out/" + path); }
};

// Whether the temporary file of a member of `size` bytes has a name while it is written: always
// when named; without unnamed files, once the placer's answer to its first piece is taken, which
// is while it is written when it has more pieces than there are buffers.
bool named_while_written(Placing placing, std::uint64_t size) {
  return placing == Placing::named ||
         (placing == Placing::as_without_unnamed && size > std::uint64_t{9} << 20);
}

TEST_P(OutputTreeTest, AFileAppearsWholeWithItsModeAndTimeOnlyWhenItEnds) {
  // A small file, one of a few write pieces, and one of more pieces than there are buffers;
  // each also expected to fit one piece (larger than it said).
  for (const std::size_t size : {std::size_t{5'000}, std::size_t{1'300'000}, std::size_t{2'500'000},
                                 std::size_t{9'700'000}}) {
    for (const std::uint64_t expected : {std::uint64_t{size}, std::uint64_t{0}}) {
      SCOPED_TRACE(std::to_string(size) + " bytes, " + std::to_string(expected) + " expected");
      fs::remove_all(work / "out");
      OutputTree tree = open();
      const std::vector<std::uint8_t> bytes = scattered_bytes(size);
      Existing existing = Existing::none;
      ASSERT_EQ(told_by(tree.begin_file("d/f.bin", existing, 0751, expected)), std::nullopt);
      for (std::size_t at = 0; at < size; at += 36'864) {
        const std::size_t n = std::min<std::size_t>(36'864, size - at);
        ASSERT_TRUE(tree.write(std::span(bytes).subspan(at, n)));
      }
      const std::vector<std::string> during = names();
      ASSERT_FALSE(during.empty());
      // The folder, and the temporary file where it has a name.
      EXPECT_EQ(during.size(), named_while_written(GetParam(), size) ? 2u : 1u) << during.back();
      EXPECT_EQ(told_by(tree.end_file(true, 1'000'000'000)), std::nullopt);
      EXPECT_EQ(names(), (std::vector<std::string>{"d", "d/f.bin"}));
      EXPECT_EQ(read("d/f.bin"), bytes);
      struct stat st {};
      ASSERT_EQ(stat((work / "out/d/f.bin").c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0751u);
      EXPECT_EQ(st.st_mtime, 1'000'000'000);
    }
  }
}

constexpr const char* kNotReplaced = "exists; not replaced (-o replaces, -n skips)";

// Writes a small member to `path`: what begin_file said, else what end_file said.
std::optional<std::string> put(
    OutputTree& tree, const std::string& path, const std::function<void()>& while_written = [] {}) {
  Existing existing = Existing::none;
  if (auto why = told_by(tree.begin_file(path, existing, std::nullopt, 10)))
    return "at once: " + *why;
  if (!tree.file_open()) return "skipped";
  tree.write(scattered_bytes(10));
  while_written();
  return told_by(tree.end_file(true, 0));
}

TEST_P(OutputTreeTest, AnExistingNameIsNeverReplacedWithoutOverwrite) {
  {
    // In an output directory found with files in it: refused before the member is written.
    fs::create_directories(work / "out");
    work.write("out/before", {1, 2, 3});
    OutputTree tree = open();
    EXPECT_EQ(put(tree, "before"), std::string("at once: ") + kNotReplaced);
    EXPECT_EQ(read("before"), (std::vector<std::uint8_t>{1, 2, 3}));
  }
  fs::remove_all(work / "out");
  OutputTree tree = open();  // made empty
  // A name this run took (a member twice in an archive), and a file where this run made a
  // folder: refused before the member is written.
  EXPECT_EQ(put(tree, "twice"), std::nullopt);
  EXPECT_EQ(put(tree, "TWICE"), std::nullopt);
  EXPECT_EQ(put(tree, "twice"), std::string("at once: ") + kNotReplaced);
  EXPECT_EQ(put(tree, "d/f"), std::nullopt);
  EXPECT_EQ(put(tree, "d"), "at once: a folder of that name exists; not replaced");
  // Made by someone else after the directory was opened, or while the member is written:
  // refused when the file would be put in place, and from then on before writing.
  work.write("out/late", {4});
  EXPECT_EQ(put(tree, "late"), kNotReplaced);
  EXPECT_EQ(put(tree, "late"), std::string("at once: ") + kNotReplaced);
  EXPECT_EQ(put(tree, "during", [&] { work.write("out/during", {5, 6}); }), kNotReplaced);
  const auto sorted = [](std::vector<std::string> v) {
    std::sort(v.begin(), v.end());
    return v;
  };
  // (On a file system that folds case "twice" and "TWICE" are one file.)
  const bool folds_case = !fs::exists(work / "out/TWICE") || !fs::exists(work / "out/twice") ||
                          fs::equivalent(work / "out/TWICE", work / "out/twice");
  EXPECT_EQ(names(),
            sorted(folds_case
                       ? std::vector<std::string>{"d", "d/f", "during", "late", "twice"}
                       : std::vector<std::string>{"TWICE", "d", "d/f", "during", "late", "twice"}));
  EXPECT_EQ(read("late"), (std::vector<std::uint8_t>{4}));
  EXPECT_EQ(read("during"), (std::vector<std::uint8_t>{5, 6}));
}

TEST_P(OutputTreeTest, OverwriteReplacesAndSkipKeepsQuietly) {
  {
    // Kept quietly, also when made after the output directory was found empty.
    OutputTree tree = open(Overwrite::skip);
    work.write("out/f", {1, 2, 3});
    Existing existing = Existing::none;
    EXPECT_EQ(told_by(tree.begin_file("f", existing, std::nullopt, 2)), std::nullopt);
    EXPECT_EQ(existing, Existing::kept_quietly);
    EXPECT_FALSE(tree.file_open());
  }
  EXPECT_EQ(read("f"), (std::vector<std::uint8_t>{1, 2, 3}));
  OutputTree tree = open(Overwrite::replace);
  Existing existing = Existing::none;
  ASSERT_EQ(told_by(tree.begin_file("f", existing, std::nullopt, 2)), std::nullopt);
  ASSERT_TRUE(tree.write(std::vector<std::uint8_t>{9, 8}));
  EXPECT_EQ(told_by(tree.end_file(true, 0)), std::nullopt);
  EXPECT_EQ(names(), std::vector<std::string>{"f"});
  EXPECT_EQ(read("f"), (std::vector<std::uint8_t>{9, 8}));
}

TEST_P(OutputTreeTest, AFileNotKeptLeavesNothing) {
  OutputTree tree = open();
  for (const std::uint64_t expected : {std::uint64_t{100}, std::uint64_t{2} << 20}) {
    Existing existing = Existing::none;
    ASSERT_EQ(told_by(tree.begin_file("f", existing, std::nullopt, expected)), std::nullopt);
    ASSERT_TRUE(tree.write(scattered_bytes(100)));
    EXPECT_EQ(told_by(tree.end_file(false, 0)), std::nullopt);
    EXPECT_EQ(names(), std::vector<std::string>{});
  }
}

TEST_P(OutputTreeTest, ASignalWhileAFileIsWrittenLeavesNothing) {
  for (const std::uint64_t expected : {std::uint64_t{100}, std::uint64_t{2} << 20}) {
    fs::remove_all(work / "out");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto made = OutputTree::open((work / "out").string(), Overwrite::refuse, GetParam());
      OutputTree& tree = *made;
      Existing existing = Existing::none;
      // The large one with a piece already written.
      if (!tree.begin_file("f", existing, std::nullopt, expected).ok() ||
          !tree.write(scattered_bytes(expected > 100 ? 1'500'000 : 1'000))) {
        _exit(3);
      }
      raise(SIGTERM);
      _exit(4);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
    EXPECT_EQ(names(), std::vector<std::string>{});
  }
}

TEST_P(OutputTreeTest, AFailedWriteIsToldAndLeavesNothing) {
  // A file of several pieces where the system takes no more than 1.5 MB of a file.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{.rlim_cur = 1'500'000, .rlim_max = 1'500'000};
    auto made = OutputTree::open((work / "out").string(), Overwrite::refuse, GetParam());
    OutputTree& tree = *made;
    Existing existing = Existing::none;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        !tree.begin_file("f", existing, std::nullopt, 2'500'000).ok()) {
      _exit(3);
    }
    const std::vector<std::uint8_t> bytes = scattered_bytes(2'500'000);
    for (std::size_t at = 0; at < bytes.size(); at += 100'000)
      tree.write(std::span(bytes).subspan(at, 100'000));
    _exit(told_by(tree.end_file(true, 0)) == std::string(std::strerror(EFBIG)) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(names(), std::vector<std::string>{});
}

TEST_P(OutputTreeTest, WhatIsToldOfEachFileComesInTheOrderTheFilesEnded) {
  // An output directory with a file in it: every name is looked at before its member is written.
  fs::create_directories(work / "out");
  work.write("out/taken", {7});
  OutputTree tree = open();
  std::vector<std::string> told;
  // One member, told as the command tells it: a problem at its start after what came before.
  const auto member = [&](const std::string& path, std::size_t size, bool keep,
                          std::uint64_t expected, const std::function<void()>& while_written) {
    Existing existing = Existing::none;
    if (auto why = told_by(tree.begin_file(path, existing, std::nullopt, expected))) {
      tree.settle();
      told.push_back(path + ": at once: " + *why);
      return;
    }
    ASSERT_TRUE(tree.file_open());
    tree.write(scattered_bytes(size, static_cast<std::uint32_t>(path.size())));
    while_written();
    tree.end_file_then(keep, 0, [&told, path](const Result<>& placed) {
      told.push_back(path + ": " + told_by(placed).value_or("done"));
    });
  };
  const auto small = [&](const std::string& path, bool keep = true) {
    member(path, 3'000, keep, 3'000, [] {});
  };
  small("a");
  small("b");
  small("taken");
  small("dup");
  small("d/c");  // another folder
  small("damaged", false);
  small("dup");  // finds the first in place
  member("late", 10, true, 10, [&] { work.write("out/late", {5}); });
  member("big", 1'300'000, true, 10, [] {});  // larger than it said
  small("e");
  member("d/huge", 2'500'000, true, 2'500'000, [] {});  // pieces, in the other folder
  member("cut", 1'500'000, false, 2'000'000, [] {});    // damaged after a piece
  small("f");
  tree.settle();
  EXPECT_EQ(told,
            (std::vector<std::string>{
                "a: done", "b: done", std::string("taken: at once: ") + kNotReplaced, "dup: done",
                "d/c: done", "damaged: done", std::string("dup: at once: ") + kNotReplaced,
                std::string("late: ") + kNotReplaced, "big: done", "e: done", "d/huge: done",
                "cut: done", "f: done"}));
  EXPECT_EQ(names(), (std::vector<std::string>{"a", "b", "big", "d", "d/c", "d/huge", "dup", "e",
                                               "f", "late", "taken"}));
  EXPECT_EQ(read("dup"), scattered_bytes(3'000, 3));
  EXPECT_EQ(read("big"), scattered_bytes(1'300'000, 3));
  EXPECT_EQ(read("d/huge"), scattered_bytes(2'500'000, 6));
  EXPECT_EQ(read("late"), (std::vector<std::uint8_t>{5}));

  // With -n the second of a name is skipped quietly, the first kept.
  OutputTree skipping = open(Overwrite::skip);
  Existing existing = Existing::none;
  ASSERT_EQ(told_by(skipping.begin_file("twice", existing, std::nullopt, 4)), std::nullopt);
  skipping.write(std::vector<std::uint8_t>{1, 2, 3, 4});
  skipping.end_file_then(true, 0,
                         [](const Result<>& placed) { EXPECT_EQ(told_by(placed), std::nullopt); });
  ASSERT_EQ(told_by(skipping.begin_file("twice", existing, std::nullopt, 4)), std::nullopt);
  EXPECT_EQ(existing, Existing::kept_quietly);
  EXPECT_FALSE(skipping.file_open());
  EXPECT_EQ(read("twice"), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

INSTANTIATE_TEST_SUITE_P(Placings, OutputTreeTest,
                         ::testing::Values(Placing::unnamed_where_possible, Placing::named,
                                           Placing::as_without_unnamed),
                         [](const auto& info) {
                           switch (info.param) {
                             case Placing::named:
                               return std::string("Named");
                             case Placing::as_without_unnamed:
                               return std::string("WithoutUnnamed");
                             case Placing::unnamed_where_possible:
                               break;
                           }
                           return std::string("Unnamed");
                         });

}  // namespace
}  // namespace ruo::app

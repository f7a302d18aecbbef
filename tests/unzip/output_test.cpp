// ruo-unzip's output tree: files written to a temporary file, unnamed where the system allows or
// named (the fallback, forced here), and put in place whole, with their mode and time, only
// under a name that is free; nothing else left, also when a member fails or a signal ends the run.
#include "unzip/output.hpp"

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <functional>
#include <latch>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_directory.hpp"

namespace ruo::app {
namespace {

namespace fs = std::filesystem;
using ruo::test::scattered_bytes;
using ruo::test::TempDirectory;

// What a step of the tree told: nothing, or the cause.
std::optional<std::string> told_by(const Result<>& r) {
  if (r.ok()) return std::nullopt;
  return r.cause();
}

// Each test of the tree runs with each way of placing, with one placer and with four.
struct OutputTreeTest : ::testing::TestWithParam<std::tuple<Placing, unsigned>> {
  TempDirectory work;

  static Placing placing() { return std::get<0>(GetParam()); }
  static unsigned placers() { return std::get<1>(GetParam()); }
  OutputTree open(Overwrite overwrite = Overwrite::refuse) {
    auto made = OutputTree::open((work / "out").string(), overwrite, placing(), {}, placers());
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

// Whether the temporary file of a member of `size` bytes has a name while it is written: when
// named, or without unnamed files: its open refused at once with one placer; with several, by
// the placer that gets its first piece, which is known when its second is to go. Without links,
// the first file is unnamed: the placers hand it back only once written.
bool named_while_written(Placing placing, unsigned placers, std::size_t size) {
  if (placing == Placing::named) return true;
  return placing == Placing::as_without_unnamed && (placers == 1 || size > 2'200'000);
}

TEST_P(OutputTreeTest, AFileAppearsWholeWithItsModeAndTimeOnlyWhenItEnds) {
  // A small file, one of a few write pieces, and one of more pieces than there are buffers.
  for (const std::size_t size : {std::size_t{5'000}, std::size_t{1'300'000}, std::size_t{2'500'000},
                                 std::size_t{9'700'000}}) {
    SCOPED_TRACE(std::to_string(size) + " bytes");
    fs::remove_all(work / "out");
    OutputTree tree = open();
    const std::vector<std::uint8_t> bytes = scattered_bytes(size);
    Existing existing = Existing::none;
    ASSERT_EQ(told_by(tree.begin_file("d/f.bin", existing, 0751)), std::nullopt);
    for (std::size_t at = 0; at < size; at += 36'864) {
      const std::size_t n = std::min<std::size_t>(36'864, size - at);
      ASSERT_TRUE(tree.write(std::span(bytes).subspan(at, n)));
    }
    const std::vector<std::string> during = names();
    ASSERT_FALSE(during.empty());
    // The folder, and the temporary file where it has a name.
    EXPECT_EQ(during.size(), named_while_written(placing(), placers(), size) ? 2u : 1u)
        << during.back();
    EXPECT_EQ(told_by(tree.end_file(true, 1'000'000'000)), std::nullopt);
    EXPECT_EQ(names(), (std::vector<std::string>{"d", "d/f.bin"}));
    EXPECT_EQ(read("d/f.bin"), bytes);
    struct stat st {};
    ASSERT_EQ(stat((work / "out/d/f.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0751u);
    EXPECT_EQ(st.st_mtime, 1'000'000'000);
  }
}

// Whether `path` is a temporary file's name in `folder` (empty, or ending in '/').
bool is_temporary_of(const std::string& path, const std::string& folder) {
  if (!path.starts_with(folder + ".ruo-unzip-")) return false;
  const std::string rest = path.substr(folder.size() + 11);
  const std::size_t dash = rest.find('-');
  return dash != std::string::npos && dash > 0 && dash + 1 < rest.size() &&
         rest.find_first_not_of("0123456789-") == std::string::npos;
}

constexpr const char* kNotReplaced = "exists; not replaced (-o replaces, -n skips)";

// Writes a small member to `path`: what begin_file said, else what end_file said.
std::optional<std::string> put(
    OutputTree& tree, const std::string& path, const std::function<void()>& while_written = [] {}) {
  Existing existing = Existing::none;
  if (auto why = told_by(tree.begin_file(path, existing, std::nullopt))) return "at once: " + *why;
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
    EXPECT_EQ(told_by(tree.begin_file("f", existing, std::nullopt)), std::nullopt);
    EXPECT_EQ(existing, Existing::kept_quietly);
    EXPECT_FALSE(tree.file_open());
  }
  EXPECT_EQ(read("f"), (std::vector<std::uint8_t>{1, 2, 3}));
  OutputTree tree = open(Overwrite::replace);
  Existing existing = Existing::none;
  ASSERT_EQ(told_by(tree.begin_file("f", existing, std::nullopt)), std::nullopt);
  ASSERT_TRUE(tree.write(std::vector<std::uint8_t>{9, 8}));
  EXPECT_EQ(told_by(tree.end_file(true, 0)), std::nullopt);
  EXPECT_EQ(names(), std::vector<std::string>{"f"});
  EXPECT_EQ(read("f"), (std::vector<std::uint8_t>{9, 8}));
}

TEST_P(OutputTreeTest, AFileNotKeptLeavesNothing) {
  OutputTree tree = open();
  // One piece, and pieces on their way.
  for (const std::size_t size : {std::size_t{100}, std::size_t{2'500'000}}) {
    Existing existing = Existing::none;
    ASSERT_EQ(told_by(tree.begin_file("f", existing, std::nullopt)), std::nullopt);
    ASSERT_TRUE(tree.write(scattered_bytes(size)));
    EXPECT_EQ(told_by(tree.end_file(false, 0)), std::nullopt);
    EXPECT_EQ(names(), std::vector<std::string>{});
  }
}

// Every signal whose default ends the process; a sanitizer may take the faults itself (and end
// the process its own way).
struct EndingSignal {
  int number;
  bool sanitizers_take_it = false;
};
const EndingSignal kEndingSignals[] = {
    {SIGHUP},  {SIGINT},        {SIGTERM},      {SIGQUIT},      {SIGUSR1},  {SIGUSR2}, {SIGALRM},
    {SIGPIPE}, {SIGPROF},       {SIGVTALRM},    {SIGXCPU},      {SIGXFSZ},  {SIGABRT}, {SIGIO},
    {SIGPWR},  {SIGSEGV, true}, {SIGBUS, true}, {SIGFPE, true}, {SIGRTMIN}, {SIGRTMAX}};

TEST_P(OutputTreeTest, ASignalWhileAFileIsWrittenLeavesNothing) {
  for (const EndingSignal& s : kEndingSignals) {
    for (const std::size_t size : {std::size_t{1'000}, std::size_t{1'500'000}}) {
      SCOPED_TRACE(std::string(strsignal(s.number)) + ", " + std::to_string(size) + " bytes");
      fs::remove_all(work / "out");
      const pid_t child = fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        const rlimit no_core{0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        auto made =
            OutputTree::open((work / "out").string(), Overwrite::refuse, placing(), {}, placers());
        OutputTree& tree = made.value();
        Existing existing = Existing::none;
        // The large one with a piece already written.
        if (!tree.begin_file("f", existing, std::nullopt).ok() ||
            !tree.write(scattered_bytes(size))) {
          _exit(3);
        }
        raise(s.number);
        _exit(4);
      }
      int status = 0;
      ASSERT_EQ(waitpid(child, &status, 0), child);
      if (s.sanitizers_take_it) {
        EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << status;
      } else {
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == s.number) << status;
      }
      EXPECT_EQ(names(), std::vector<std::string>{});
    }
  }
}

TEST_P(OutputTreeTest, AFailedWriteIsToldAndLeavesNothing) {
  // A file of several pieces where the system takes no more than 1.5 MB of a file.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{.rlim_cur = 1'500'000, .rlim_max = 1'500'000};
    auto made =
        OutputTree::open((work / "out").string(), Overwrite::refuse, placing(), {}, placers());
    OutputTree& tree = made.value();
    Existing existing = Existing::none;
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0 ||
        !tree.begin_file("f", existing, std::nullopt).ok()) {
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
                          const std::function<void()>& while_written) {
    Existing existing = Existing::none;
    if (auto why = told_by(tree.begin_file(path, existing, std::nullopt))) {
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
    member(path, 3'000, keep, [] {});
  };
  small("a");
  small("b");
  small("taken");
  small("dup");
  small("d/c");  // another folder
  small("damaged", false);
  small("dup");  // finds the first in place
  member("late", 10, true, [&] { work.write("out/late", {5}); });
  member("big", 1'300'000, true, [] {});  // two pieces
  small("e");
  member("d/huge", 2'500'000, true, [] {});  // pieces, in the other folder
  member("cut", 1'500'000, false, [] {});    // damaged after a piece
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
  ASSERT_EQ(told_by(skipping.begin_file("twice", existing, std::nullopt)), std::nullopt);
  skipping.write(std::vector<std::uint8_t>{1, 2, 3, 4});
  skipping.end_file_then(true, 0,
                         [](const Result<>& placed) { EXPECT_EQ(told_by(placed), std::nullopt); });
  ASSERT_EQ(told_by(skipping.begin_file("twice", existing, std::nullopt)), std::nullopt);
  EXPECT_EQ(existing, Existing::kept_quietly);
  EXPECT_FALSE(skipping.file_open());
  EXPECT_EQ(read("twice"), (std::vector<std::uint8_t>{1, 2, 3, 4}));
}

INSTANTIATE_TEST_SUITE_P(
    Placings, OutputTreeTest,
    ::testing::Combine(::testing::Values(Placing::unnamed_where_possible, Placing::named,
                                         Placing::as_without_unnamed, Placing::as_without_links),
                       ::testing::Values(1u, 4u)),
    [](const auto& info) {
      const auto name = [](Placing placing) {
        switch (placing) {
          case Placing::named:
            return std::string("Named");
          case Placing::as_without_unnamed:
            return std::string("WithoutUnnamed");
          case Placing::as_without_links:
            return std::string("WithoutLinks");
          case Placing::unnamed_where_possible:
            break;
        }
        return std::string("Unnamed");
      };
      return name(std::get<0>(info.param)) + "_" + std::to_string(std::get<1>(info.param)) +
             "Placers";
    });

// The descriptors this process has open.
std::size_t open_descriptors() {
  std::size_t n = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator("/proc/self/fd"))
    ++n;
  return n;
}

// The names in `folder` below `work`, its folders' contents included, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    out.push_back(fs::relative(e.path(), folder).string());
  std::sort(out.begin(), out.end());
  return out;
}

// Writes `bytes` to the open file in the pieces the module writes.
void write_in_module_writes(OutputTree& tree, const std::vector<std::uint8_t>& bytes,
                            const std::function<void(std::size_t written)>& after_each = {}) {
  for (std::size_t at = 0; at < bytes.size(); at += 36'864) {
    const std::size_t n = std::min<std::size_t>(36'864, bytes.size() - at);
    ASSERT_TRUE(tree.write(std::span(bytes).subspan(at, n)));
    if (after_each) after_each(at + n);
  }
}

// Placers that start on their jobs only once the gate opens.
class Gate {
 public:
  StartThread start() {
    return [this](std::function<void()> body) {
      return std::thread([this, body = std::move(body)] {
        go_.wait();
        body();
      });
    };
  }
  void open() {
    if (!std::exchange(opened_, true)) go_.count_down();
  }
  // Opens the gate when it goes, also when the test stops early: made after the tree, so that
  // the tree does not wait for placers that never start.
  auto opens_when_gone() {
    return std::unique_ptr<Gate, void (*)(Gate*)>(this, [](Gate* gate) { gate->open(); });
  }

 private:
  std::latch go_{1};
  bool opened_ = false;
};

// With one placer and with four.
struct OutputTreePlacers : ::testing::TestWithParam<unsigned> {};
INSTANTIATE_TEST_SUITE_P(Counts, OutputTreePlacers, ::testing::Values(1u, 4u),
                         [](const auto& info) { return std::to_string(info.param) + "Placers"; });

TEST_P(OutputTreePlacers, FilesHandedBackWhileTheNextIsMidWayLeaveEveryFileWhole) {
  // The placers cannot link files in: they hand each back written, to be copied into a named
  // file. They start on their jobs only once the last file has a piece on its way: the files
  // before it, several on their way at once, are handed back while it is mid-way.
  TempDirectory work;
  const std::size_t descriptors = open_descriptors();
  Gate gate;
  std::vector<std::string> told;
  {
    auto made = OutputTree::open((work / "out").string(), Overwrite::refuse,
                                 Placing::as_without_links, gate.start(), GetParam());
    OutputTree& tree = made.value();
    const auto opened = gate.opens_when_gone();
    const auto tell = [&told](const std::string& path) {
      return [&told, path](const Result<>& placed) {
        told.push_back(path + ": " + told_by(placed).value_or("done"));
      };
    };
    Existing existing = Existing::none;
    for (const std::string path : {"a", "e/a", "c", "e/c"}) {
      ASSERT_EQ(told_by(tree.begin_file(path, existing, std::nullopt)), std::nullopt);
      ASSERT_TRUE(tree.write(scattered_bytes(3'000, static_cast<std::uint32_t>(path.size()))));
      tree.end_file_then(true, 0, tell(path));
    }
    ASSERT_EQ(told_by(tree.begin_file("d/b", existing, 0640)), std::nullopt);
    write_in_module_writes(tree, scattered_bytes(2'500'000, 2), [&](std::size_t written) {
      if (written > 1'100'000) gate.open();
    });
    tree.end_file_then(true, 1'000'000'000, tell("d/b"));
    tree.settle();
    EXPECT_EQ(told, (std::vector<std::string>{"a: done", "e/a: done", "c: done", "e/c: done",
                                              "d/b: done"}));
    EXPECT_EQ(names_in(work / "out"),
              (std::vector<std::string>{"a", "c", "d", "d/b", "e", "e/a", "e/c"}));
    for (const std::string path : {"a", "e/a", "c", "e/c"})
      EXPECT_EQ(work.read("out/" + path),
                scattered_bytes(3'000, static_cast<std::uint32_t>(path.size())));
    EXPECT_EQ(work.read("out/d/b"), scattered_bytes(2'500'000, 2));
    struct stat st {};
    ASSERT_EQ(stat((work / "out/d/b").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(st.st_mtime, 1'000'000'000);
  }
  // Every descriptor of the files is closed.
  EXPECT_EQ(open_descriptors(), descriptors);
}

TEST_P(OutputTreePlacers, WhatIsToldKeepsTheFilesOrderWhenLaterOnesArePlacedFirst) {
  // A large file (one last piece of about 1 MB) and many small ones after it; the placers start
  // once the first few are on their way, and the others put small ones in place while the first
  // still writes the large one. The order told is the files' order all the same. Tried until a
  // small file was seen in place before the large one (at least twice), which one placer never
  // does.
  TempDirectory work;
  bool overtaken = false;
  for (int attempt = 0; attempt < 50 && !(overtaken && attempt >= 2); ++attempt) {
    SCOPED_TRACE("attempt " + std::to_string(attempt));
    fs::remove_all(work / "out");
    Gate gate;
    auto made = OutputTree::open((work / "out").string(), Overwrite::refuse,
                                 Placing::unnamed_where_possible, gate.start(), GetParam());
    OutputTree& tree = made.value();
    const auto opened = gate.opens_when_gone();
    std::vector<std::string> told, expected;
    Existing existing = Existing::none;
    for (int n = 0; n < 150; ++n) {
      const std::string path = n == 0 ? "large" : "s/" + std::to_string(n);
      const std::size_t size = n == 0 ? 1'000'000 : static_cast<std::size_t>(n);
      ASSERT_EQ(told_by(tree.begin_file(path, existing, std::nullopt)), std::nullopt);
      write_in_module_writes(tree, scattered_bytes(size, static_cast<std::uint32_t>(n)));
      tree.end_file_then(true, 0, [&told, path](const Result<>& placed) {
        told.push_back(path + ": " + told_by(placed).value_or("done"));
      });
      expected.push_back(path + ": done");
      if (n != 5) continue;
      // Fewer files on their way than there are buffers: the placers start, and the first small
      // one is looked for until the large one is in place (a bounded number of looks).
      gate.open();
      for (int look = 0; look < 10'000'000; ++look) {
        const bool small_placed = fs::exists(work / "out/s/1");
        if (fs::exists(work / "out/large")) break;
        if (small_placed) {
          overtaken = true;
          break;
        }
      }
      if (GetParam() == 1) {
        EXPECT_FALSE(overtaken);
      }
    }
    tree.settle();
    ASSERT_EQ(told, expected);
    EXPECT_EQ(work.read("out/large"), scattered_bytes(1'000'000, 0));
    EXPECT_EQ(work.read("out/s/149"), scattered_bytes(149, 149));
  }
  EXPECT_EQ(overtaken, GetParam() > 1);
}

TEST_P(OutputTreePlacers, ManyFilesOfMixedSizesAreToldInOrderAroundOneThatFails) {
  // Far more files than there are buffers, most of them tiny, some that outgrow a small buffer
  // and some of several pieces, in two folders; one name is taken by someone else while its
  // file is written, so that its link fails. What is told keeps the files' order, and every
  // other file is whole.
  TempDirectory work;
  const auto size_of = [](int n) -> std::size_t {
    if (n % 50 == 0) return 2'500'000;
    if (n % 7 == 0) return 100'000;
    return static_cast<std::size_t>(n % 200);
  };
  const auto path_of = [](int n) { return (n % 3 == 0 ? "t/" : "s/") + std::to_string(n); };
  constexpr int kFiles = 300;
  constexpr int kTaken = 151;
  const std::vector<std::uint8_t> kSomeoneElses{'o', 't', 'h', 'e', 'r'};
  std::vector<std::string> told, expected;
  {
    auto made = OutputTree::open((work / "out").string(), Overwrite::refuse,
                                 Placing::unnamed_where_possible, {}, GetParam());
    OutputTree& tree = made.value();
    for (int n = 0; n < kFiles; ++n) {
      const std::string path = path_of(n);
      Existing existing = Existing::none;
      ASSERT_EQ(told_by(tree.begin_file(path, existing, std::nullopt)), std::nullopt);
      if (n == kTaken) work.write("out/" + path, kSomeoneElses);
      write_in_module_writes(tree, scattered_bytes(size_of(n), static_cast<std::uint32_t>(n)));
      tree.end_file_then(true, 0, [&told, path](const Result<>& placed) {
        told.push_back(path + ": " + told_by(placed).value_or("done"));
      });
      expected.push_back(path + ": " + (n == kTaken ? kNotReplaced : "done"));
    }
    tree.settle();
  }
  EXPECT_EQ(told, expected);
  for (int n = 0; n < kFiles; ++n) {
    if (n == kTaken) continue;
    ASSERT_EQ(work.read("out/" + path_of(n)),
              scattered_bytes(size_of(n), static_cast<std::uint32_t>(n)))
        << path_of(n);
  }
  EXPECT_EQ(work.read("out/" + path_of(kTaken)), kSomeoneElses);
  EXPECT_EQ(names_in(work / "out").size(), std::size_t{kFiles + 2});
}

TEST_P(OutputTreePlacers, AFileThatCannotBeOpenedIsToldAtOnceOrWhenItEnds) {
  // No descriptor to be had: with one placer its open on this thread fails at once; with
  // several, the placer's that gets its piece, told when the file ends. Nothing is left of it.
  TempDirectory work;
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    auto made = OutputTree::open((work / "out").string(), Overwrite::refuse,
                                 Placing::unnamed_where_possible, {}, GetParam());
    OutputTree& tree = made.value();
    if (put(tree, "first") != std::nullopt) _exit(3);
    // The lowest descriptor free, and none from there on.
    const int free = dup(0);
    close(free);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = static_cast<rlim_t>(free);
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) _exit(3);
    const std::optional<std::string> told = put(tree, "second");
    const std::string emfile = std::strerror(EMFILE);
    _exit(told == (GetParam() == 1 ? "at once: " + emfile : emfile) ? 0 : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(names_in(work / "out"), std::vector<std::string>{"first"});
}

// The signals this thread blocks.
std::vector<int> blocked_signals() {
  sigset_t now;
  pthread_sigmask(SIG_BLOCK, nullptr, &now);
  std::vector<int> out;
  for (int s = 1; s < NSIG; ++s)
    if (sigismember(&now, s) == 1) out.push_back(s);
  return out;
}

// A tree whose placers' starts fail from the `fails_from`th on.
struct FailingStart {
  unsigned placers;
  int fails_from;
  bool unnamed;  // files are still unnamed (written by the placers that started)
};
struct OutputTreeFailingStart : ::testing::TestWithParam<FailingStart> {};
INSTANTIATE_TEST_SUITE_P(Starts, OutputTreeFailingStart,
                         ::testing::Values(FailingStart{1, 1, false}, FailingStart{4, 1, false},
                                           FailingStart{4, 2, true}, FailingStart{4, 3, true}),
                         [](const auto& info) {
                           return std::to_string(info.param.placers) + "PlacersFailingFrom" +
                                  std::to_string(info.param.fails_from);
                         });

TEST_P(OutputTreeFailingStart, LeavesTheSignalMaskAsItWasAndTheTreeWorking) {
  const FailingStart& c = GetParam();
  TempDirectory work;
  const std::vector<int> before = blocked_signals();
  int starts = 0;
  std::atomic<int> blocking_placers = 0;
  std::vector<std::string> told, expected;
  {
    auto made = OutputTree::open(
        (work / "out").string(), Overwrite::refuse, Placing::unnamed_where_possible,
        [&](std::function<void()> body) -> std::thread {
          if (++starts >= c.fails_from) throw std::system_error(EAGAIN, std::generic_category());
          return std::thread([&blocking_placers, body = std::move(body)] {
            // The signals sent to the process stay with the tree's thread.
            const std::vector<int> blocked = blocked_signals();
            if (std::find(blocked.begin(), blocked.end(), SIGINT) != blocked.end() &&
                std::find(blocked.begin(), blocked.end(), SIGTERM) != blocked.end()) {
              ++blocking_placers;
            }
            body();
          });
        },
        c.placers);
    OutputTree& tree = made.value();
    for (int n = 0; n < 30; ++n) {
      const std::string path = "d/" + std::to_string(n);
      const std::size_t size = n % 10 == 9 ? 2'500'000 : 3'000;
      Existing existing = Existing::none;
      ASSERT_EQ(told_by(tree.begin_file(path, existing, std::nullopt)), std::nullopt);
      // Nothing with a name while it is written, but where files are named.
      const std::vector<std::string> during = names_in(work / "out/d");
      EXPECT_EQ(std::count_if(during.begin(), during.end(),
                              [](const std::string& name) { return is_temporary_of(name, ""); }),
                c.unnamed ? 0 : 1);
      write_in_module_writes(tree, scattered_bytes(size, static_cast<std::uint32_t>(n)));
      tree.end_file_then(true, 0, [&told, path](const Result<>& placed) {
        told.push_back(path + ": " + told_by(placed).value_or("done"));
      });
      expected.push_back(path + ": done");
    }
    tree.settle();
    EXPECT_EQ(told, expected);
    for (int n = 0; n < 30; ++n) {
      const std::size_t size = n % 10 == 9 ? 2'500'000 : 3'000;
      EXPECT_EQ(work.read("out/d/" + std::to_string(n)),
                scattered_bytes(size, static_cast<std::uint32_t>(n)));
    }
    EXPECT_EQ(blocked_signals(), before);
  }
  // Tried once each, up to the first that failed: named files from then on where none started.
  EXPECT_EQ(starts, c.fails_from);
  EXPECT_EQ(blocking_placers, c.fails_from - 1);
  EXPECT_EQ(blocked_signals(), before);
  // Ctrl+C still ends the process.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    raise(SIGINT);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGINT) << status;
}

TEST(OutputTreeTemporaryFiles, LeftoversOfARunThatWasKilledAreRemovedAndSaid) {
  TempDirectory work;
  fs::create_directories(work / "out/d");
  fs::create_directories(work / "out/untouched");
  // A run killed while it wrote named files in the output directory and in d.
  for (const std::string path : {"f", "d/g", "untouched/h"}) {
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      auto made = OutputTree::open((work / "out").string(), Overwrite::refuse, Placing::named);
      OutputTree& tree = made.value();
      Existing existing = Existing::none;
      if (!tree.begin_file(path, existing, 0400).ok() || !tree.write(scattered_bytes(1'000))) {
        _exit(3);
      }
      raise(SIGKILL);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;
  }
  // A member's name that only looks like one, and the file of a writer still at work (its lock
  // held here).
  work.write("out/.ruo-unzip-in", {1});
  work.write("out/.ruo-unzip-7-7", {2});
  const int held = ::open((work / "out/.ruo-unzip-7-7").c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX), 0);
  std::vector<std::string> left = names_in(work / "out");
  std::erase_if(left, [](const std::string& n) {
    return n.find("/.ruo-unzip-") == std::string::npos && !n.starts_with(".ruo-unzip-");
  });
  ASSERT_EQ(left.size(), 5u);

  std::vector<std::string> told;
  {
    auto made = OutputTree::open((work / "out").string(), Overwrite::refuse);
    OutputTree& tree = made.value();
    tree.on_leftover_removed([&told](const std::string& path) { told.push_back(path); });
    for (const std::string path : {"f", "d/g", "new/h"}) {
      Existing existing = Existing::none;
      ASSERT_EQ(told_by(tree.begin_file(path, existing, std::nullopt)), std::nullopt);
      ASSERT_TRUE(tree.write(scattered_bytes(10)));
      EXPECT_EQ(told_by(tree.end_file(true, 0)), std::nullopt);
    }
  }
  close(held);
  // Those of the folders written into, named as they went; the rest as they were.
  ASSERT_EQ(told.size(), 2u);
  EXPECT_TRUE(is_temporary_of(told[0], "")) << told[0];
  EXPECT_TRUE(is_temporary_of(told[1], "d/")) << told[1];
  std::vector<std::string> now = names_in(work / "out");
  std::vector<std::string> expected{".ruo-unzip-7-7", ".ruo-unzip-in", "d", "d/g", "f", "new",
                                    "new/h",          "untouched"};
  for (const std::string& n : left)
    if (n.starts_with("untouched/")) expected.push_back(n);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(now, expected);
}

TEST(OutputTreeTemporaryFiles, ATakenTemporaryNameIsPassedOver) {
  TempDirectory work;
  auto made = OutputTree::open((work / "out").string(), Overwrite::replace);
  OutputTree& tree = made.value();
  Existing existing = Existing::none;
  // The name the first file is written under tells the next ones: taken by folders here.
  ASSERT_EQ(told_by(tree.begin_file("first", existing, std::nullopt)), std::nullopt);
  const std::vector<std::string> during = names_in(work / "out");
  ASSERT_EQ(during.size(), 1u);
  EXPECT_EQ(told_by(tree.end_file(true, 0)), std::nullopt);
  const std::string& name = during[0];
  const std::size_t dash = name.rfind('-');
  const unsigned n = static_cast<unsigned>(std::stoul(name.substr(dash + 1)));
  for (unsigned next = n + 1; next <= n + 3; ++next)
    fs::create_directory(work / "out" / (name.substr(0, dash + 1) + std::to_string(next)));
  for (const std::string path : {"second", "third"}) {
    ASSERT_EQ(told_by(tree.begin_file(path, existing, std::nullopt)), std::nullopt);
    ASSERT_TRUE(tree.write(scattered_bytes(10)));
    EXPECT_EQ(told_by(tree.end_file(true, 0)), std::nullopt);
    EXPECT_EQ(work.read("out/" + path), scattered_bytes(10));
  }
  // A link made under a temporary name too.
  EXPECT_EQ(told_by(tree.make_link("link", "first", existing)), std::nullopt);
  EXPECT_EQ(fs::read_symlink(work / "out/link"), "first");
}

TEST(OutputTreeFolders, AFolderGetsItsModeAndTimeOrSaysWhy) {
  TempDirectory work;
  {
    auto made = OutputTree::open((work / "out").string(), Overwrite::refuse);
    OutputTree& tree = made.value();
    ASSERT_EQ(told_by(tree.make_folder("d/e")), std::nullopt);
    EXPECT_EQ(told_by(tree.finish_folder("d/e", 0750, 1'000'000'000)), std::nullopt);
    struct stat st {};
    ASSERT_EQ(stat((work / "out/d/e").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0750u);
    EXPECT_EQ(st.st_mtime, 1'000'000'000);
    // A link where the folder was: nothing through it.
    fs::create_directory(work / "elsewhere");
    fs::permissions(work / "elsewhere", fs::perms::owner_all);
    fs::create_directory_symlink("../../elsewhere", work / "out/d/l");
    EXPECT_EQ(told_by(tree.finish_folder("d/l", 0777, 0)), std::nullopt);
    EXPECT_EQ(fs::status(work / "elsewhere").permissions(), fs::perms::owner_all);
  }
  // A folder whose mode this process may not set (someone else's): said.
  if (geteuid() != 0) GTEST_SKIP() << "needs root to have a folder of someone else's";
  fs::create_directories(work / "shared/theirs");
  fs::permissions(work / "shared", fs::perms::all);
  fs::permissions(work.path(), fs::perms::all);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (setgid(65534) != 0 || setuid(65534) != 0) _exit(3);
    auto made = OutputTree::open((work / "shared").string(), Overwrite::refuse);
    OutputTree& tree = made.value();
    const auto why = told_by(tree.finish_folder("theirs", 0700, 0));
    _exit(why == "its mode and time could not be set: " + std::string(std::strerror(EPERM)) ? 0
                                                                                            : 4);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Folders made on a thread of their own answer as the same folders one by one: in order, with
// the same causes, the same folders made, and each given its mode and time after; also where no
// thread can be had.
struct OutputTreeFolderMakerStart : ::testing::TestWithParam<bool> {};
INSTANTIATE_TEST_SUITE_P(Starts, OutputTreeFolderMakerStart, ::testing::Bool(),
                         [](const auto& info) { return info.param ? "Failing" : "Starting"; });

TEST_P(OutputTreeFolderMakerStart, AnswersAsTheFoldersOneByOne) {
  const bool start_fails = GetParam();
  TempDirectory work;
  // Folders above others not listed, one listed twice, and folders where a file, a link or
  // something below either is in the way.
  std::vector<std::string> paths{"a", "f", "l", "f/below", "l/below", "deep/er/est"};
  for (int i = 0; i < 50; ++i) {
    paths.push_back("a/x" + std::to_string(i));
    paths.push_back("b/y" + std::to_string(i) + "/z");
  }
  paths.push_back("a/x3");
  // In a folder that was there before, with what a killed run left in it (as in the output
  // directory itself).
  paths.push_back("d/e");
  const auto made_in = [&](const std::string& out, bool meanwhile) {
    fs::create_directories(work / "elsewhere");
    fs::create_directories(work / out / "d");
    work.write(out + "/f", {1});
    work.write(out + "/.ruo-unzip-11-1", {1});
    work.write(out + "/d/.ruo-unzip-12-3", {1});
    fs::create_directory_symlink("../elsewhere", work / out / "l");
    int starts = 0;
    auto opened =
        OutputTree::open((work / out).string(), Overwrite::refuse, Placing::unnamed_where_possible,
                         [&](std::function<void()> body) -> std::thread {
                           ++starts;
                           if (start_fails)
                             throw std::system_error(EAGAIN, std::generic_category());
                           return std::thread(std::move(body));
                         });
    OutputTree& tree = opened.value();
    std::vector<std::string> told;
    const auto tell = [&](std::size_t i, const Result<>& r) {
      told.push_back(paths[i] + ": " + told_by(r).value_or("made"));
    };
    tree.on_leftover_removed(
        [&told](const std::string& path) { told.push_back("removed " + path); });
    if (meanwhile) {
      tree.make_folders_meanwhile(paths, tell);
      EXPECT_EQ(starts, 1);
    } else {
      for (std::size_t i = 0; i < paths.size(); ++i)
        tell(i, tree.make_folder(paths[i]));
    }
    for (std::size_t i = paths.size(); i-- > 0;) {
      told.push_back(paths[i] + ": " +
                     told_by(tree.finish_folder(paths[i], 0750, 1'000'000'000 + std::int64_t(i)))
                         .value_or("finished"));
    }
    std::vector<std::string> tree_made;
    for (const auto& e : fs::recursive_directory_iterator(work / out)) {
      struct stat st {};
      EXPECT_EQ(lstat(e.path().c_str(), &st), 0);
      // The time of a folder given one (the others are as old as they are).
      const std::string path = fs::relative(e.path(), work / out).string();
      const bool listed = std::find(paths.begin(), paths.end(), path) != paths.end();
      tree_made.push_back(path + " " + std::to_string(st.st_mode) + " " +
                          (S_ISDIR(st.st_mode) && listed ? std::to_string(st.st_mtime) : ""));
    }
    std::sort(tree_made.begin(), tree_made.end());
    return std::pair{told, tree_made};
  };
  const auto [told_one_by_one, made_one_by_one] = made_in("one", false);
  const auto [told_meanwhile, made_meanwhile] = made_in("meanwhile", true);
  EXPECT_EQ(told_meanwhile, told_one_by_one);
  EXPECT_EQ(made_meanwhile, made_one_by_one);
  // What the answers say, each leftover just before the folder made where it was.
  const std::vector<std::string> said(told_meanwhile.begin(), told_meanwhile.begin() + 7);
  EXPECT_EQ(said, (std::vector<std::string>{
                      "removed .ruo-unzip-11-1", "a: made", "f: a file of that name is in the way",
                      "l: a symbolic link of that name is in the way (not followed)",
                      "f/below: " + std::string(std::strerror(ENOTDIR)),
                      "l/below: a symbolic link on its way, not followed", "deep/er/est: made"}));
  const auto d_e = std::find(told_meanwhile.begin(), told_meanwhile.end(), "d/e: made");
  ASSERT_NE(d_e, told_meanwhile.begin());
  EXPECT_EQ(*(d_e - 1), "removed d/.ruo-unzip-12-3");
  EXPECT_TRUE(fs::is_empty(work / "elsewhere"));
}

// Folders made on a thread of their own while files are begun: a file waits for the folders it
// could meet, and what is told of every file waits for the folders' answers.
TEST(OutputTreeFolderMaker, FilesBegunMeanwhileWaitForTheirFoldersAndAreToldAfterThem) {
  for (const unsigned placers : {1u, 4u}) {
    SCOPED_TRACE(placers);
    TempDirectory work;
    fs::create_directories(work / "out");
    work.write("out/taken", {1});
    // The maker (the first thread started) waits until the test lets it go.
    std::latch go(1);
    int starts = 0;
    auto opened = OutputTree::open((work / "out").string(), Overwrite::refuse,
                                   Placing::unnamed_where_possible,
                                   [&](std::function<void()> body) -> std::thread {
                                     if (++starts > 1) return std::thread(std::move(body));
                                     return std::thread([&go, body = std::move(body)] {
                                       go.wait();
                                       body();
                                     });
                                   },
                                   placers);
    OutputTree& tree = opened.value();
    // The folder a file collides with comes after many others.
    std::vector<std::string> folders{"taken"};
    for (int i = 0; i < 1000; ++i)
      folders.push_back("c/" + std::to_string(i));
    folders.insert(folders.end(), {"a", "a/b"});
    std::vector<std::string> told;
    tree.make_folders_meanwhile(folders, [&](std::size_t i, const Result<>& r) {
      told.push_back(folders[i] + ": " + told_by(r).value_or("made"));
    });
    const auto file = [&](const std::string& path, bool keep) {
      Existing existing = Existing::none;
      if (const auto began = tree.begin_file(path, existing, std::nullopt); !began.ok()) {
        tree.settle();
        told.push_back(path + ": " + began.cause());
        return;
      }
      write_in_module_writes(tree, scattered_bytes(5'000, 7));
      tree.end_file_then(keep, 0, [&told, path, keep](const Result<>& r) {
        told.push_back(path + ": " + told_by(r).value_or(keep ? "placed" : "not kept"));
      });
    };
    // Files in no folder of the maker's go on at once; the one not kept waits for the other's
    // answer, which is held.
    file("top", true);
    file("dropped", false);
    EXPECT_EQ(told, std::vector<std::string>{});
    go.count_down();
    // These wait for the folders they could meet: the first, long before the maker gets there.
    file("a", true);
    file("a/b/f", true);
    file("taken/x", true);
    file("c/5/g", true);
    tree.settle();
    std::vector<std::string> expected{"taken: a file of that name is in the way"};
    for (int i = 0; i < 1000; ++i)
      expected.push_back("c/" + std::to_string(i) + ": made");
    expected.insert(expected.end(),
                    {"a: made", "a/b: made", "top: placed", "dropped: not kept",
                     "a: a folder of that name exists; not replaced", "a/b/f: placed",
                     "taken/x: " + std::string(std::strerror(ENOTDIR)), "c/5/g: placed"});
    EXPECT_EQ(told, expected);
    EXPECT_EQ(work.read("out/c/5/g"), scattered_bytes(5'000, 7));
    EXPECT_EQ(work.read("out/a/b/f"), scattered_bytes(5'000, 7));
    EXPECT_FALSE(fs::exists(work / "out/dropped"));
  }
}

}  // namespace
}  // namespace ruo::app

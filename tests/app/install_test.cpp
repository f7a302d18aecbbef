// make install into a scratch prefix: the installed ruo plays the installed demo with --bundled
// from anywhere and points to it when it finds no data file, the installed pages and desktop
// entry are valid and name every option, the window module is found beside the installed
// program, the install writes nothing into the build folder, and the uninstall leaves nothing
// behind. Also: SDL2 is loaded only for a window, and
// a ruo without its window module says why it cannot open one.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/installed_demo.hpp"
#include "ruo_install_layout.hpp"
#include "ruo_version.hpp"
#include "support/process.hpp"
#include "support/temp_directory.hpp"

namespace ruo::test {
namespace {

std::string slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs `args` in `directory` with `environment` added; leak checks are off, since the libraries
// under SDL keep memory to the end.
ProcessResult run_with(const std::vector<std::string>& args, const std::filesystem::path& directory,
                       std::vector<std::pair<std::string, std::string>> environment = {}) {
  ChildSetup setup;
  setup.args = args;
  setup.directory = directory;
  environment.emplace_back("ASAN_OPTIONS", "detect_leaks=0");
  setup.set_environment = std::move(environment);
  Child child(setup);
  const ChildEnd end = child.wait(std::chrono::seconds(kProcessTimeLimitSeconds));
  return {.status = end.exit_status, .out = child.out(), .err = child.err()};
}

bool option_character(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-';
}

// The options that a text lists in its item lines: a line that starts (after its indent) with a
// hyphen names options up to the first two spaces in a row ("  -C, --directory=DIR   change to
// DIR" names -C and --directory). Both --help and a rendered man page are laid out so.
std::set<std::string> listed_options(const std::string& text) {
  std::set<std::string> options;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t start = line.find_first_not_of(' ');
    if (start == std::string::npos || line[start] != '-') continue;
    const std::string items = line.substr(start, line.find("  ", start) - start);
    for (std::size_t i = 0; i < items.size();) {
      if (items[i] != '-' || (i > 0 && items[i - 1] != ' ')) {
        ++i;
        continue;
      }
      std::size_t end = i;
      while (end < items.size() && option_character(items[end]))
        ++end;
      if (end > i + 1) options.insert(items.substr(i, end - i));
      i = end;
    }
  }
  return options;
}

// A man page as `man -l` shows it, in one long line a paragraph, with plain hyphens for the
// typographic ones (U+2010, U+2212) that a terminal may get.
std::string rendered_page(const std::filesystem::path& page, const std::filesystem::path& scratch) {
  const ProcessResult r =
      run_with({"/usr/bin/man", "-l", page.string()}, scratch, {{"MANWIDTH", "1000"}});
  EXPECT_EQ(r.status, 0) << page << ": " << r.err;
  std::string text;
  for (std::size_t i = 0; i < r.out.size();) {
    if (r.out.compare(i, 3, "\u2010") == 0 || r.out.compare(i, 3, "\u2212") == 0) {
      text += '-';
      i += 3;
    } else {
      text += r.out[i++];
    }
  }
  return text;
}

// One test, in order: the install and its manifest in the build folder are one at a time.
TEST(Install, IntoAScratchPrefixPlaysTheDemoAndUninstallsLeavingNothing) {
  TempDirectory scratch;
  const std::filesystem::path prefix = scratch / "prefix";
  const std::filesystem::path empty = scratch / "empty";
  std::filesystem::create_directories(empty);
  const auto installed = [&](const std::string& name) { return (prefix / name).string(); };
  // Every file of the build folder and its time, before and after: the install, as make install
  // runs it, changes none and adds none (it may be another user's build). Testing/ is ctest's
  // log of the tests running meanwhile.
  const auto build_folder = [] {
    std::vector<std::pair<std::string, std::filesystem::file_time_type>> files;
    for (auto e = std::filesystem::recursive_directory_iterator(RUO_BUILD_DIR);
         e != std::filesystem::recursive_directory_iterator(); ++e) {
      if (e.depth() == 0 && e->path().filename() == "Testing") {
        e.disable_recursion_pending();
        continue;
      }
      files.emplace_back(e->path().string(), e->last_write_time());
    }
    std::sort(files.begin(), files.end());
    return files;
  };
  const auto build_before = build_folder();
  ProcessResult r =
      run_with({RUO_CMAKE, "-DCMAKE_INSTALL_PREFIX=" + prefix.string(), "-DRUO_INSTALL_RECORD=ON",
                "-P", RUO_BUILD_DIR "/cmake_install.cmake"},
               scratch.path());
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(build_folder() == build_before) << "the install wrote into the build folder";

  {
    SCOPED_TRACE("--bundled plays the installed demo from anywhere");
    // A relative capture folder is the caller's, not the installed data folder's.
    r = run_with({installed("bin/ruo"), "--bundled", "--frontend=headless", "--capture=frames",
                  "--stop-after=2"},
                 empty);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The title, as the ruo of the build tree shows it from the tree's own data file.
    r = run_with({RUO_BINARY, "--frontend=headless", "--capture=" + (scratch / "built").string(),
                  "--stop-after=2"},
                 std::filesystem::path(RUO_SOURCE_DIR) / "data");
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string title = slurp(scratch / "built" / "000001.png");
    EXPECT_FALSE(title.empty());
    EXPECT_EQ(slurp(empty / "frames" / "000001.png"), title);
    EXPECT_FALSE(std::filesystem::exists(prefix / "share/ruo/frames"));
    std::filesystem::remove_all(empty / "frames");
  }
  {
    SCOPED_TRACE("without a data file it says so and points to the installed demo");
    r = run_with({installed("bin/ruo")}, empty);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err,
              "ruo: ruo.kvf: No such file or directory\n"
              "ruo: try 'ruo --bundled' to play the installed demo\n");
    EXPECT_EQ(r.out, "");
  }
  {
    SCOPED_TRACE("the window module is found beside the installed program");
    // No video driver to be had: SDL itself refuses, after the module was found and opened.
    r = run_with({installed("bin/ruo"), "--bundled", "--frontend=window"}, empty,
                 {{"SDL_VIDEODRIVER", "none-such"}});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err.rfind("ruo: cannot open a window: ", 0), 0u) << r.err;
    EXPECT_EQ(r.err.find("ruo-window.so"), std::string::npos) << r.err;
  }
  std::set<std::string> programs;
  for (const auto& entry : std::filesystem::directory_iterator(prefix / "bin")) {
    programs.insert(entry.path().filename().string());
  }
  EXPECT_TRUE(programs.contains("ruo"));
#ifdef RUO_UNZIP_BINARY
  EXPECT_TRUE(programs.contains("ruo-unzip"));
#endif
  for (const std::string& program : programs) {
    SCOPED_TRACE("the man page of " + program + " names every option of its --help");
    const ProcessResult help = run_with({installed("bin/" + program), "--help"}, empty);
    EXPECT_EQ(help.status, 0);
    const std::set<std::string> options = listed_options(help.out);
    EXPECT_GE(options.size(), 3u) << help.out;
    const std::string page = rendered_page(prefix / "share/man/man1" / (program + ".1.gz"), empty);
    EXPECT_NE(page.find("EXIT STATUS"), std::string::npos);
    const std::set<std::string> described = listed_options(page);
    for (const std::string& option : options) {
      EXPECT_TRUE(described.contains(option)) << option << " is not in the man page";
    }
  }
  {
    SCOPED_TRACE("the desktop entry is valid and plays the installed demo where it is started");
    const std::filesystem::path entry = prefix / "share/applications/ruo.desktop";
    r = run_with({"/usr/bin/desktop-file-validate", entry.string()}, empty);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out + r.err, "");
    const std::string text = slurp(entry);
    EXPECT_NE(text.find("\nExec=" + installed("bin/ruo") + " --bundled --frontend=window\n"),
              std::string::npos)
        << text;
    // No working folder of its own: a launcher starts it in the user's home, where F12 writes.
    EXPECT_EQ(text.find("\nPath="), std::string::npos) << text;
    for (const char* size : {"16x16", "24x24", "32x32", "48x48", "64x64", "128x128", "256x256"}) {
      EXPECT_TRUE(
          std::filesystem::is_regular_file(prefix / "share/icons/hicolor" / size / "apps/ruo.png"))
          << size;
    }
    const std::string svg = slurp(prefix / "share/icons/hicolor/scalable/apps/ruo.svg");
    EXPECT_NE(svg.find("<svg xmlns=\"http://www.w3.org/2000/svg\""), std::string::npos);
  }
  {
    SCOPED_TRACE("the AppStream metainfo is valid and names the desktop entry");
    const std::filesystem::path metainfo = prefix / "share/metainfo/org.example.ruo.metainfo.xml";
    r = run_with({"/usr/bin/appstreamcli", "validate", "--no-net", "--pedantic", metainfo.string()},
                 empty);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out.find("\nW:"), std::string::npos) << r.out;
    EXPECT_NE(slurp(metainfo).find("<launchable type=\"desktop-id\">ruo.desktop</launchable>"),
              std::string::npos);
  }
  {
    SCOPED_TRACE("the uninstall removes every file and every folder that the install made");
    r = run_with({RUO_CMAKE, "-DRECORD=" + installed("share/ruo/install-record.txt"), "-P",
                  RUO_SOURCE_DIR "/cmake/uninstall.cmake"},
                 empty);
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::recursive_directory_iterator(prefix)) {
      left.push_back(e.path().string());
    }
    EXPECT_EQ(left, std::vector<std::string>{});
  }
}

TEST(WindowModule, HeadlessRunsDoNotLoadSdl) {
  TempDirectory here;
  const ProcessResult r =
      run_with({RUO_BINARY, "--frontend=headless", "--stop-after=1"},
               std::filesystem::path(RUO_SOURCE_DIR) / "data",
               {{"LD_DEBUG", "libs"}, {"LD_DEBUG_OUTPUT", (here / "ld").string()}});
  EXPECT_EQ(r.status, 0) << r.err;
  std::string loaded;
  for (const auto& e : std::filesystem::directory_iterator(here.path()))
    loaded += slurp(e.path());
  EXPECT_NE(loaded.find("libc.so"), std::string::npos) << "no loader log";
  EXPECT_EQ(loaded.find("libSDL2"), std::string::npos);
}

TEST(WindowModule, WithoutItAWindowRequestSaysWhyAndAutoFallsBack) {
  TempDirectory here;
  std::filesystem::copy_file(RUO_BINARY, here / "ruo");
  std::filesystem::copy_file(std::filesystem::path(RUO_SOURCE_DIR) / "data/ruo.kvf",
                             here / "ruo.kvf");
  ProcessResult r =
      run_with({(here / "ruo").string(), "--frontend=window"}, here.path(), {{"DISPLAY", ":0"}});
  EXPECT_EQ(r.status, 1);
  const std::filesystem::path installed_folder =
      (here.path() / kModuleFolderFromProgram).lexically_normal();
#ifdef RUO_HAVE_SDL2
  EXPECT_EQ(r.err, "ruo: cannot open a window: ruo-window.so is not installed (looked in " +
                       here.path().string() + " or " + installed_folder.string() + ")\n");
#else
  EXPECT_EQ(r.err, "ruo: cannot open a window: this ruo was built without SDL2\n");
#endif
  r = run_with({(here / "ruo").string(), "--stop-after=2"}, here.path(), {{"DISPLAY", ":0"}});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

TEST(Bundled, WithoutAnInstalledDemoSaysWhereItLooked) {
  TempDirectory here;
  std::filesystem::copy_file(RUO_BINARY, here / "ruo");
  const std::filesystem::path data_file =
      (here.path() / kDataFolderFromProgram / "ruo.kvf").lexically_normal();
  const ProcessResult r = run_with({(here / "ruo").string(), "--bundled"}, here.path());
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "ruo: --bundled: no installed demo (" + data_file.string() + " does not exist)\n");
  // Nor is there a hint to give.
  EXPECT_EQ(run_with({(here / "ruo").string()}, here.path()).err,
            "ruo: ruo.kvf: No such file or directory\n");
}

TEST(Bundled, KeepsWhatTheRunWritesWhereItStarted) {
  app::Options options;
  options.capture_directory = "frames";
  options.trace_file = "sub/../trace.jsonl";
  options.picture_log = "pictures.txt";
  options.record = record::RecordSettings{};
  options.record->file = "demo.mp4";
  app::keep_output_paths_here(options);
  const std::filesystem::path here = std::filesystem::current_path();
  EXPECT_EQ(*options.capture_directory, (here / "frames").string());
  EXPECT_EQ(*options.trace_file, (here / "trace.jsonl").string());
  EXPECT_EQ(*options.picture_log, (here / "pictures.txt").string());
  EXPECT_EQ(options.record->file, here / "demo.mp4");
  EXPECT_EQ(options.screenshot_directory, (here / "").string());
}

TEST(Version, NamesTheBuildsVersionAndTheLicence) {
  TempDirectory here;
#ifdef RUO_UNZIP_BINARY
  for (const std::string program : {RUO_BINARY, RUO_UNZIP_BINARY}) {
#else
  for (const std::string program : {RUO_BINARY}) {
#endif
    const ProcessResult r = run_with({program, "--version"}, here.path());
    EXPECT_EQ(r.status, 0);
    const std::string name = std::filesystem::path(program).filename().string();
    EXPECT_EQ(r.out.rfind(name + " " RUO_VERSION "\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("GPLv3+: GNU GPL version 3 or later"), std::string::npos) << r.out;
  }
}

}  // namespace
}  // namespace ruo::test

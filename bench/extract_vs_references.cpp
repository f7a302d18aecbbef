// Whole processes side by side: ruo-unzip against a zlib-based and a libdeflate-based extractor
// of the same shape (bench/zlib_extract.c, bench/libdeflate_extract.c; Info-ZIP's unzip -j too,
// when installed), on four jobs made from files on this machine:
//   mixed -6     40 MB (20 MB of programs and libraries, 20 MB of text), zip -6
//   mixed 7z     the same files, 7-Zip's -mx=9 (a ZIP archive)
//   compressed   20 MB of files that are compressed already (.gz, .xz, .png, ...), zip -6
//   small        284 files of 1 to 20 KB, zip -6
// Each round runs every extractor once per job, taking turns, into a fresh directory; the
// median of the rounds is reported as a ratio to the zlib extractor. A job shorter than 100 ms
// (by the zlib extractor's first run) takes proportionally more rounds, up to 8 times as many. Then
// ruo's start-up
// (`ruo --frontend=headless --stop-after=1`) and the cost of one PNG capture (a virtual-clock run
// with --capture against the same run without, per picture written), as medians in ms.
//
//   bench_extract_vs_references [ROUNDS]    default 5; needs zip and 7z (scripts/deps.sh)
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kShortJob = 0.1;     // seconds: a job whose zlib run is shorter gets more rounds
constexpr int kMostRoundsFactor = 8;  // at most this many times the rounds asked for

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// Runs `argv` in `dir` with its output dropped; the exit status.
int run(const std::vector<std::string>& argv, const fs::path& dir = ".") {
  std::vector<char*> args;
  for (const std::string& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) die("cannot start " + argv[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

double seconds_of(const std::vector<std::string>& argv, const fs::path& dir = ".") {
  const auto start = Clock::now();
  if (run(argv, dir) != 0) die(argv[0] + " failed");
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Regular files under `roots` whose names end in one of `suffixes` (any name when empty), of
// `min` to `max` bytes, in path order, until `total` bytes or `count_limit` files; copied into
// `to` as PREFIXNNNN, or, with `joined` > 0, concatenated into files of about `joined` bytes.
// Short names keep the archives' central directories within what the unpacker reads of one
// (17,741 bytes: about 290 entries of such names).
std::uintmax_t gather(const std::vector<fs::path>& roots, const std::vector<std::string>& suffixes,
                      std::uintmax_t min, std::uintmax_t max, std::uintmax_t total,
                      std::size_t count_limit, const std::string& prefix, const fs::path& to,
                      std::uintmax_t joined = 0) {
  std::vector<fs::path> found;
  for (const fs::path& root : roots) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec || !it->is_regular_file(ec) || it->is_symlink(ec)) continue;
      const std::uintmax_t size = it->file_size(ec);
      if (ec || size < min || size > max) continue;
      const std::string name = it->path().filename().string();
      if (!suffixes.empty() && std::none_of(suffixes.begin(), suffixes.end(), [&](auto& s) {
            return name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
          })) {
        continue;
      }
      found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end());
  std::uintmax_t got = 0, in_file = 0;
  std::size_t n = 0;
  std::FILE* out = nullptr;
  for (const fs::path& p : found) {
    if (got >= total || (out == nullptr && n >= count_limit)) break;
    std::FILE* in = std::fopen(p.c_str(), "rb");
    if (!in) continue;
    if (!out) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%04zu", prefix.c_str(), n++);
      out = std::fopen((to / name).c_str(), "wb");
      if (!out) die("cannot write in " + to.string());
    }
    char piece[1 << 16];
    for (std::size_t k; (k = std::fread(piece, 1, sizeof piece, in)) > 0;) {
      std::fwrite(piece, 1, k, out);
      got += k;
      in_file += k;
    }
    std::fclose(in);
    if (in_file >= joined) {
      std::fclose(out);
      out = nullptr;
      in_file = 0;
    }
  }
  if (out) std::fclose(out);
  return got;
}

// Every regular file below `dir`, by name, with its bytes.
std::map<std::string, std::string> files_of(const fs::path& dir) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::FILE* f = std::fopen(e.path().c_str(), "rb");
    if (!f) die("cannot read " + e.path().string());
    std::string bytes;
    char piece[1 << 16];
    for (std::size_t n; (n = std::fread(piece, 1, sizeof piece, f)) > 0;)
      bytes.append(piece, n);
    std::fclose(f);
    files[e.path().filename().string()] = std::move(bytes);
  }
  return files;
}

struct Job {
  std::string name;
  fs::path archive;
};

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const fs::path source = RUO_SOURCE_DIR;
  const fs::path work =
      fs::temp_directory_path() / ("ruo-bench-extract-" + std::to_string(getpid()));
  fs::create_directories(work);
  constexpr std::uintmax_t kMB = 1 << 20;

  // The jobs' files.
  const fs::path mixed = work / "mixed", compressed = work / "compressed", small = work / "small";
  for (const fs::path& d : {mixed, compressed, small})
    fs::create_directories(d);
  const std::uintmax_t binary_bytes =
      gather({"/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/lib"}, {}, 64 << 10, 4 * kMB, 20 * kMB,
             250, "b", mixed, 256 << 10);
  const std::uintmax_t text_bytes =
      gather({"/usr/include", "/usr/share/doc", "/usr/share/perl", "/usr/lib/python3"},
             {".h", ".hpp", ".txt", ".html", ".pm", ".py", ".c", ".md"}, 1 << 10, 2 * kMB, 20 * kMB,
             250, "t", mixed, 256 << 10);
  const std::uintmax_t compressed_bytes =
      gather({"/usr/share", "/usr/lib"}, {".gz", ".xz", ".bz2", ".png", ".jpg", ".zip", ".jar"},
             4 << 10, 8 * kMB, 20 * kMB, 250, "c", compressed, 128 << 10);
  const std::uintmax_t small_bytes =
      gather({"/usr/include"}, {".h"}, 1 << 10, 20 << 10, ~std::uintmax_t{0}, 284, "s", small);
  std::printf(
      "jobs from this machine: %.1f MB binary + %.1f MB text, %.1f MB compressed, "
      "%zu small files (%.1f MB)\n",
      static_cast<double>(binary_bytes) / kMB, static_cast<double>(text_bytes) / kMB,
      static_cast<double>(compressed_bytes) / kMB,
      static_cast<std::size_t>(std::distance(fs::directory_iterator(small), {})),
      static_cast<double>(small_bytes) / kMB);

  std::vector<Job> jobs = {{"mixed, zip -6", work / "mixed6.zip"},
                           {"mixed, 7z -mx=9", work / "mixed7z.zip"},
                           {"compressed, zip -6", work / "compressed.zip"},
                           {"284 small, zip -6", work / "small.zip"}};
  // zip -X: no extra fields, so that the central directories stay small.
  if (run({"zip", "-q", "-X", "-r", "-6", jobs[0].archive.string(), "."}, mixed) != 0 ||
      run({"7z", "a", "-tzip", "-mx=9", jobs[1].archive.string(), "."}, mixed) != 0 ||
      run({"zip", "-q", "-X", "-r", "-6", jobs[2].archive.string(), "."}, compressed) != 0 ||
      run({"zip", "-q", "-X", "-r", "-6", jobs[3].archive.string(), "."}, small) != 0) {
    die("zip or 7z failed (scripts/deps.sh installs them)");
  }

  struct Tool {
    std::string name;
    std::vector<std::string> (*args)(const fs::path& bin, const fs::path& archive,
                                     const fs::path& out);
  };
  std::vector<Tool> tools = {
      {"zlib",
       [](const fs::path& b, const fs::path& a, const fs::path& o) {
         return std::vector<std::string>{(b / "bench_zlib_extract").string(), a.string(), "-d",
                                         o.string()};
       }},
      {"ruo-unzip",
       [](const fs::path& b, const fs::path& a, const fs::path& o) {
         return std::vector<std::string>{(b / "ruo-unzip").string(), a.string(), "-d", o.string()};
       }},
      {"libdeflate", [](const fs::path& b, const fs::path& a, const fs::path& o) {
         return std::vector<std::string>{(b / "bench_libdeflate_extract").string(), a.string(),
                                         "-d", o.string()};
       }}};
  if (fs::exists("/usr/bin/unzip")) {
    tools.push_back({"Info-ZIP", [](const fs::path&, const fs::path& a, const fs::path& o) {
                       return std::vector<std::string>{"unzip",    "-q", "-o",      "-j",
                                                       a.string(), "-d", o.string()};
                     }});
  }

  std::printf(
      "\nwhole processes, %d alternating rounds (more for short jobs), medians as ratios to the "
      "zlib extractor\n",
      rounds);
  std::printf("%-20s", "job");
  for (const Tool& t : tools)
    std::printf(" %11s", t.name.c_str());
  std::printf("   zlib ms\n");
  for (const Job& job : jobs) {
    std::map<std::string, std::vector<double>> times;
    std::map<std::string, std::string> reference;  // what the zlib extractor wrote
    // A short job takes more rounds, so that each job's median stands on about as much time:
    // a 20 ms run swings by a few ms on a busy machine.
    int job_rounds = rounds;
    for (int r = 0; r < job_rounds; ++r) {
      if (r == 1) {
        const double first = times["zlib"].front();
        job_rounds = rounds * std::clamp(static_cast<int>(kShortJob / first), 1, kMostRoundsFactor);
      }
      for (const Tool& t : tools) {
        const fs::path out = work / "out";
        fs::remove_all(out);
        fs::create_directories(out);
        times[t.name].push_back(seconds_of(t.args(bin, job.archive, out)));
        if (r > 0) continue;
        // The first round checks that every extractor wrote the same files.
        if (t.name == "zlib") {
          reference = files_of(out);
        } else if (files_of(out) != reference) {
          die(t.name + " did not write what the zlib extractor wrote for " + job.name);
        }
      }
    }
    const double zlib = median(times["zlib"]);
    std::printf("%-20s", job.name.c_str());
    for (const Tool& t : tools)
      std::printf(" %11.2f", median(times[t.name]) / zlib);
    std::printf("   %7.1f   (%d rounds)\n", zlib * 1e3, job_rounds);
  }
  fs::remove_all(work / "out");

  // Start-up and PNG capture, in a directory with the bundled data file.
  const fs::path play = work / "play";
  fs::create_directories(play);
  fs::copy_file(source / "data" / "ruo.kvf", play / "ruo.kvf");
  const std::string ruo = (bin / "ruo").string();
  std::vector<double> start_up, plain, captured;
  constexpr int kCaptureRetraces = 400;  // the title and the animation's first frames
  std::size_t pictures = 0;
  for (int r = 0; r < std::max(rounds, 11); ++r) {
    start_up.push_back(seconds_of({ruo, "--frontend=headless", "--stop-after=1"}, play));
    const std::string stop = "--stop-after=" + std::to_string(kCaptureRetraces);
    plain.push_back(seconds_of({ruo, "--frontend=headless", "--clock=virtual", stop}, play));
    fs::remove_all(play / "capture");
    captured.push_back(seconds_of(
        {ruo, "--frontend=headless", "--clock=virtual", stop, "--capture=capture"}, play));
    pictures =
        static_cast<std::size_t>(std::distance(fs::directory_iterator(play / "capture"), {}));
  }
  std::printf("\nruo --frontend=headless --stop-after=1: %.2f ms (median of %zu)\n",
              median(start_up) * 1e3, start_up.size());
  std::printf(
      "PNG capture: %.2f ms a picture (%zu pictures in %d retraces: %.1f ms against %.1f "
      "ms without)\n",
      (median(captured) - median(plain)) * 1e3 /
          static_cast<double>(std::max<std::size_t>(pictures, 1)),
      pictures, kCaptureRetraces, median(captured) * 1e3, median(plain) * 1e3);
  fs::remove_all(work);
  return 0;
}

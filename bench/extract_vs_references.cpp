// Whole processes side by side: ruo-unzip (one binary, or a "before" and an "after" one) against
// a zlib-based and a libdeflate-based extractor of the same shape (bench/zlib_extract.c,
// bench/libdeflate_extract.c), Info-ZIP's unzip and bsdtar, on jobs made from files on this
// machine:
//   mixed100      about 100 MB of programs, libraries and text from /usr in their folders, about
//                 4,000 members, none over 4 % of the total, zip -6
//   tiny          50,000 files of 0 to 200 bytes (pieces of text) in 50 folders, zip -6
//   big-stored    the files of mixed100 ten times over (1 GB, 42,000 members), zip -0
//   big-deflated  the same, zip -6
//   mixed40       40 MB (20 MB of programs and libraries, 20 MB of text), zip -6, in one folder
//   mixed7z       the same files, 7-Zip's -mx=9 (a ZIP archive)
//   compressed    20 MB of files that are compressed already (.gz, .xz, .png, ...), zip -6
//   small         284 files of 1 to 20 KB, zip -6
//   startup       ruo's start-up (`ruo --frontend=headless --stop-after=1`) and the cost of one PNG
//                 capture (a virtual-clock run with --capture against the same run without)
// The archives are made once into a cache folder and reused while their recipe stands.
//
// Each extractor runs as a child pinned with sched_setaffinity (before exec) to 1 core, 4 cores
// and all the cores this bench may run on (the highest-numbered ones), into a fresh folder; wall
// time, CPU time (user + system, from wait4) and peak RSS (ru_maxrss). ruo-unzip runs with its
// --jobs at its default (the cores it may run on), and with each --jobs=N of --jobs-list when it
// knows --jobs (its --help says so). On tiny and mixed100 the placement floor
// (bench_placement_floor: the same files placed by ruo-unzip's output tree, nothing decoded) runs
// too, with the placers ruo-unzip takes on those cores when the floor takes --placers; each
// figure it prints is a row ("floor", "lean floor"). Each round runs every extractor once per core
// setting, taking turns (the order turns each round); medians; ratios to the zlib extractor on the
// same cores in the same run; the goals of ruo-unzip's parallel extraction next to its figures. A
// job whose zlib run is shorter than 100 ms takes proportionally more rounds, up to 8 times as
// many. The first round checks that every extractor wrote the same files (names, sizes, CRC-32s) as
// the zlib extractor.
//
//   bench_extract_vs_references [OPTION]...    needs zip, 7z, unzip, bsdtar (scripts/deps.sh)
//     --rounds=N            rounds (default 5)
//     --only=JOB,...        these jobs (default: all of them; "big" is both big ones)
//     --cores=LIST          core settings (default 1,4,all)
//     --jobs-list=LIST      ruo-unzip's --jobs values besides its default (default: none)
//     --before=PATH         a ruo-unzip named "before" in the table
//     --after=PATH          a ruo-unzip named "after" (without either: the ruo-unzip beside this
//                           bench, named "ruo-unzip")
//     --tools=LIST          the references besides zlib (default libdeflate,unzip,bsdtar)
//     --floor=PATH          the placement floor (default: bench_placement_floor beside this bench)
//     --cache=DIR           the archives' cache (default $XDG_CACHE_HOME/ruo-bench-extract, or
//                           ~/.cache/ruo-bench-extract)
//     --out=DIR             extract into a folder made in DIR (default: the temporary folder,
//                           $TMPDIR or /tmp); its file system is named in the table
#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr double kShortJob = 0.1;     // seconds: a job whose zlib run is shorter gets more rounds
constexpr int kMostRoundsFactor = 8;  // at most this many times the rounds asked for
constexpr std::uintmax_t kMB = 1 << 20;
// Part of every job's recipe: raise it when a recipe below changes, and the cached archives are
// made again.
constexpr int kRecipeVersion = 1;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

std::vector<std::string> split(const std::string& list) {
  std::vector<std::string> parts;
  std::stringstream in(list);
  for (std::string part; std::getline(in, part, ',');)
    if (!part.empty()) parts.push_back(part);
  return parts;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// One run of a child process.
struct Sample {
  double wall = 0;    // seconds
  double cpu = 0;     // seconds, user + system
  double rss_mb = 0;  // MiB, ru_maxrss
};

struct Child {
  Sample sample;
  int status = 0;      // the exit status, or 128 + the signal
  std::string output;  // standard output, when asked for
};

// The children are started by a launcher: a process forked from the bench as it starts, before it
// has grown, because a child's ru_maxrss counts the memory of the process it was forked from
// (Linux keeps the old memory's peak across exec). The bench sends it requests on a pipe and reads
// back each child's figures.
struct Request {
  cpu_set_t cpus;
  std::vector<std::string> strings;  // folder, stdout, stderr, environment count, env..., argv...
};

struct Reply {
  double wall, cpu, rss_mb;
  int status;
};

// All of `size` bytes through `io` (read or write) on the pipe `fd`; false on an error or an end.
template <typename Byte, typename Io>
bool whole(Io io, int fd, Byte* p, std::size_t size) {
  while (size > 0) {
    const ssize_t n = io(fd, p, size);
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool read_full(int fd, void* to, std::size_t size) {
  return whole(read, fd, static_cast<char*>(to), size);
}

bool write_full(int fd, const void* from, std::size_t size) {
  return whole(write, fd, static_cast<const char*>(from), size);
}

Reply launch(const Request& q) {
  const auto& str = q.strings;
  const std::size_t env_count = std::stoul(str[3]);
  std::vector<char*> args;
  for (std::size_t k = 4 + env_count; k < str.size(); ++k)
    args.push_back(const_cast<char*>(str[k].c_str()));
  args.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid < 0) return {0, 0, 0, 126};
  if (pid == 0) {
    if (sched_setaffinity(0, sizeof q.cpus, &q.cpus) != 0 || chdir(str[0].c_str()) != 0) _exit(126);
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(str[1].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(str[2].c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0) _exit(126);
    dup2(in, 0);
    dup2(out, 1);
    dup2(err, 2);
    for (std::size_t k = 0; k < env_count; ++k)
      putenv(const_cast<char*>(str[4 + k].c_str()));
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid) return {0, 0, 0, 126};
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return {wall, seconds(usage.ru_utime) + seconds(usage.ru_stime),
          static_cast<double>(usage.ru_maxrss) / 1024,
          WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status)};
}

int to_launcher = -1, from_launcher = -1;

// Forks the launcher; it serves requests until the bench closes the pipe (or exits).
void start_launcher() {
  int requests[2], replies[2];
  if (pipe(requests) != 0 || pipe(replies) != 0) die("no pipe");
  const pid_t pid = fork();
  if (pid < 0) die("cannot fork the launcher");
  if (pid == 0) {
    close(requests[1]);
    close(replies[0]);
    for (;;) {
      Request q;
      std::uint32_t count = 0;
      if (!read_full(requests[0], &q.cpus, sizeof q.cpus) ||
          !read_full(requests[0], &count, sizeof count)) {
        _exit(0);
      }
      for (std::uint32_t k = 0; k < count; ++k) {
        std::uint32_t size = 0;
        if (!read_full(requests[0], &size, sizeof size)) _exit(1);
        std::string s(size, '\0');
        if (!read_full(requests[0], s.data(), size)) _exit(1);
        q.strings.push_back(std::move(s));
      }
      const Reply r = launch(q);
      if (!write_full(replies[1], &r, sizeof r)) _exit(1);
    }
  }
  close(requests[0]);
  close(replies[1]);
  to_launcher = requests[1];
  from_launcher = replies[0];
}

// Runs `argv` in `dir` on the CPUs `cpus`, its standard output kept when `keep_output` (else
// dropped) and its standard error in `errors`, with `env` added to its environment.
Child run(const std::vector<std::string>& argv, const fs::path& dir, const cpu_set_t& cpus,
          bool keep_output, const fs::path& errors, const std::vector<std::string>& env = {}) {
  const fs::path out = keep_output ? fs::path(errors.string() + ".out") : fs::path("/dev/null");
  Request q{cpus, {dir.string(), out.string(), errors.string(), std::to_string(env.size())}};
  q.strings.insert(q.strings.end(), env.begin(), env.end());
  q.strings.insert(q.strings.end(), argv.begin(), argv.end());
  const auto count = static_cast<std::uint32_t>(q.strings.size());
  bool sent = write_full(to_launcher, &q.cpus, sizeof q.cpus) &&
              write_full(to_launcher, &count, sizeof count);
  for (const std::string& s : q.strings) {
    const auto size = static_cast<std::uint32_t>(s.size());
    sent = sent && write_full(to_launcher, &size, sizeof size) &&
           write_full(to_launcher, s.data(), s.size());
  }
  Reply r{};
  if (!sent || !read_full(from_launcher, &r, sizeof r)) die("the launcher is gone");
  Child child;
  child.sample = {r.wall, r.cpu, r.rss_mb};
  child.status = r.status;
  if (keep_output) {
    std::ifstream in(out, std::ios::binary);
    child.output.assign(std::istreambuf_iterator<char>(in), {});
    fs::remove(out);
  }
  return child;
}

cpu_set_t own_cpus() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) != 0) die("sched_getaffinity failed");
  return cpus;
}

// A command for making the archives: on every CPU of the bench, output dropped; whether it
// succeeded.
bool make_with(const std::vector<std::string>& argv, const fs::path& dir) {
  return run(argv, dir, own_cpus(), false, "/dev/null").status == 0;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

// Removes the folder `dir` and all below it, its folders a few levels down shared among 8
// threads: the file system's waits on freed blocks overlap, and the bench spends less time
// between runs (a tree of 50,000 files took 1 to 13 s to remove on one thread here).
void remove_tree(const fs::path& dir) {
  std::error_code ec;
  if (!fs::exists(dir, ec)) return;
  // The pieces: the folders a few levels down, until there are enough to share.
  std::vector<fs::path> entries = {dir};
  for (int depth = 0; depth < 4 && entries.size() < 32; ++depth) {
    std::vector<fs::path> below;
    for (const fs::path& p : entries) {
      if (!fs::is_directory(fs::symlink_status(p, ec))) {
        below.push_back(p);
        continue;
      }
      for (const auto& e : fs::directory_iterator(p, ec))
        below.push_back(e.path());
    }
    entries = std::move(below);
  }
  std::vector<std::thread> threads;
  for (std::size_t t = 0; t < 8; ++t) {
    threads.emplace_back([&entries, t] {
      std::error_code ignored;
      for (std::size_t k = t; k < entries.size(); k += 8)
        fs::remove_all(entries[k], ignored);
    });
  }
  for (std::thread& t : threads)
    t.join();
  fs::remove_all(dir, ec);
  if (fs::exists(dir)) die("cannot remove " + dir.string());
}

// FNV-1a: an order for sampling files that does not depend on the standard library.
std::uint64_t fnv(const std::string& s) {
  std::uint64_t h = 14695981039346656037ull;
  for (const char c : s)
    h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

bool has_suffix(const std::string& name, const std::vector<std::string>& suffixes) {
  return suffixes.empty() || std::any_of(suffixes.begin(), suffixes.end(), [&](auto& s) {
           return name.size() > s.size() && name.compare(name.size() - s.size(), s.size(), s) == 0;
         });
}

// Regular files (not links) under `roots` whose names end in one of `suffixes` (any name when
// empty) and, with `elf`, that start as ELF files, of `min` to `max` bytes, in path order.
std::vector<fs::path> candidates(const std::vector<fs::path>& roots,
                                 const std::vector<std::string>& suffixes, std::uintmax_t min,
                                 std::uintmax_t max, bool elf = false) {
  std::vector<fs::path> found;
  for (const fs::path& root : roots) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             root, fs::directory_options::skip_permission_denied, ec);
         it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (ec || it->is_symlink(ec) || !it->is_regular_file(ec)) continue;
      const std::uintmax_t size = it->file_size(ec);
      if (ec || size < min || size > max || !has_suffix(it->path().filename().string(), suffixes))
        continue;
      if (elf) {
        char magic[4] = {};
        std::ifstream in(it->path(), std::ios::binary);
        if (!in.read(magic, 4) || std::memcmp(magic,
                                              "\x7f"
                                              "ELF",
                                              4) != 0)
          continue;
      }
      found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end());
  return found;
}

void copy_bytes(const fs::path& from, std::FILE* out, std::uintmax_t& got) {
  std::FILE* in = std::fopen(from.c_str(), "rb");
  if (!in) return;
  char piece[1 << 16];
  for (std::size_t k; (k = std::fread(piece, 1, sizeof piece, in)) > 0;) {
    if (std::fwrite(piece, 1, k, out) != k) die("cannot write a job's file");
    got += k;
  }
  std::fclose(in);
}

// Files of `found` in path order, until `total` bytes or `count_limit` files; copied into `to` as
// PREFIXNNNN, or, with `joined` > 0, concatenated into files of about `joined` bytes.
std::uintmax_t gather_flat(const std::vector<fs::path>& found, std::uintmax_t total,
                           std::size_t count_limit, const std::string& prefix, const fs::path& to,
                           std::uintmax_t joined = 0) {
  std::uintmax_t got = 0, before = 0;
  std::size_t n = 0;
  std::FILE* out = nullptr;
  for (const fs::path& p : found) {
    if (got >= total || (out == nullptr && n >= count_limit)) break;
    if (!out) {
      char name[32];
      std::snprintf(name, sizeof name, "%s%04zu", prefix.c_str(), n++);
      out = std::fopen((to / name).c_str(), "wb");
      if (!out) die("cannot write in " + to.string());
      before = got;
    }
    copy_bytes(p, out, got);
    if (got - before >= joined) {
      std::fclose(out);
      out = nullptr;
    }
  }
  if (out) std::fclose(out);
  return got;
}

// Files of `found` in an order of their names' hashes (a sample across their folders), until
// `total` bytes; copied into `to` under their own paths (without the leading '/').
void gather_in_folders(const std::vector<fs::path>& found, std::uintmax_t total,
                       const fs::path& to) {
  std::vector<std::pair<std::uint64_t, fs::path>> order;
  for (const fs::path& p : found)
    order.emplace_back(fnv(p.string()), p);
  std::sort(order.begin(), order.end());
  std::uintmax_t got = 0;
  for (const auto& [hash, p] : order) {
    if (got >= total) break;
    const fs::path target = to / p.relative_path();
    if (fs::exists(target)) continue;
    fs::create_directories(target.parent_path());
    std::FILE* out = std::fopen(target.c_str(), "wb");
    if (!out) die("cannot write " + target.string());
    copy_bytes(p, out, got);
    std::fclose(out);
  }
}

// The files of mixed100: programs, libraries and text from /usr, at most 4 MB each.
void make_mixed100_files(const fs::path& to) {
  gather_in_folders(
      candidates({"/usr/bin", "/usr/sbin", "/usr/libexec"}, {}, 4 << 10, 4 * kMB, true), 22 * kMB,
      to);
  gather_in_folders(candidates({"/usr/lib/x86_64-linux-gnu"}, {}, 4 << 10, 4 * kMB, true), 25 * kMB,
                    to);
  gather_in_folders(
      candidates({"/usr/lib/x86_64-linux-gnu", "/usr/lib/gcc"}, {".a"}, 4 << 10, 4 * kMB), 10 * kMB,
      to);
  gather_in_folders(
      candidates({"/usr/include", "/usr/share/doc", "/usr/share/perl", "/usr/lib/python3"},
                 {".h", ".hpp", ".txt", ".html", ".pm", ".py", ".c", ".md", ".json", ".xml"}, 256,
                 128 << 10),
      46 * kMB, to);
}

// 50,000 files of 0 to 200 bytes in 50 folders: pieces of the text under /usr/include.
void make_tiny_files(const fs::path& to) {
  std::string text;
  for (const fs::path& p : candidates({"/usr/include"}, {".h"}, 1 << 10, 64 << 10)) {
    std::ifstream in(p, std::ios::binary);
    text.append(std::istreambuf_iterator<char>(in), {});
    if (text.size() >= kMB) break;
  }
  if (text.size() < 1000) die("too little text under /usr/include for the tiny files");
  for (int folder = 0; folder < 50; ++folder) {
    char name[32];
    std::snprintf(name, sizeof name, "d%02d", folder);
    fs::create_directories(to / name);
  }
  for (int i = 0; i < 50'000; ++i) {
    const std::uint64_t h = fnv(std::to_string(i));
    const std::size_t size = h % 201;
    const std::size_t at = (h >> 8) % (text.size() - 200);
    char name[32];
    std::snprintf(name, sizeof name, "d%02d/f%05d.txt", i % 50, i);
    std::FILE* out = std::fopen((to / name).c_str(), "wb");
    if (!out || std::fwrite(text.data() + at, 1, size, out) != size)
      die("cannot write a tiny file");
    std::fclose(out);
  }
}

// The files of mixed40, compressed and small, in one folder each, as they always were.
void make_flat_files(const fs::path& mixed, const fs::path& compressed, const fs::path& small) {
  for (const fs::path& d : {mixed, compressed, small})
    fs::create_directories(d);
  gather_flat(
      candidates({"/usr/lib/x86_64-linux-gnu", "/usr/bin", "/usr/lib"}, {}, 64 << 10, 4 * kMB),
      20 * kMB, 250, "b", mixed, 256 << 10);
  gather_flat(
      candidates({"/usr/include", "/usr/share/doc", "/usr/share/perl", "/usr/lib/python3"},
                 {".h", ".hpp", ".txt", ".html", ".pm", ".py", ".c", ".md"}, 1 << 10, 2 * kMB),
      20 * kMB, 250, "t", mixed, 256 << 10);
  gather_flat(candidates({"/usr/share", "/usr/lib"},
                         {".gz", ".xz", ".bz2", ".png", ".jpg", ".zip", ".jar"}, 4 << 10, 8 * kMB),
              20 * kMB, 250, "c", compressed, 128 << 10);
  gather_flat(candidates({"/usr/include"}, {".h"}, 1 << 10, 20 << 10), ~std::uintmax_t{0}, 284, "s",
              small);
}

// Names, sizes and largest file of a folder's files, as a line for the table.
std::string describe(const fs::path& dir) {
  std::uintmax_t files = 0, bytes = 0, largest = 0;
  std::set<fs::path> folders;
  for (auto it =
           fs::recursive_directory_iterator(dir, fs::directory_options::follow_directory_symlink);
       it != fs::recursive_directory_iterator(); ++it) {
    if (it->is_directory()) {
      folders.insert(it->path());
    } else if (it->is_regular_file()) {
      ++files;
      bytes += it->file_size();
      largest = std::max(largest, it->file_size());
    }
  }
  char line[160];
  std::snprintf(line, sizeof line, "%ju files in %zu folders, %.1f MB, the largest %.2f %%", files,
                folders.size(), static_cast<double>(bytes) / kMB,
                bytes ? 100.0 * static_cast<double>(largest) / static_cast<double>(bytes) : 0.0);
  return line;
}

// Every regular file below `dir`, by its path there, with its size and CRC-32.
std::map<std::string, std::pair<std::uintmax_t, uLong>> files_of(const fs::path& dir) {
  std::map<std::string, std::pair<std::uintmax_t, uLong>> files;
  static std::vector<unsigned char> piece(1 << 20);
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    if (!e.is_regular_file()) continue;
    std::FILE* f = std::fopen(e.path().c_str(), "rb");
    if (!f) die("cannot read " + e.path().string());
    uLong crc = crc32(0, nullptr, 0);
    std::uintmax_t size = 0;
    for (std::size_t n; (n = std::fread(piece.data(), 1, piece.size(), f)) > 0; size += n)
      crc = crc32(crc, piece.data(), static_cast<uInt>(n));
    std::fclose(f);
    files[fs::relative(e.path(), dir).string()] = {size, crc};
  }
  return files;
}

struct Job {
  std::string name;
  std::string recipe;  // what makes its archive; a change makes it again
  fs::path archive;    // in the cache
  std::string about;   // its files, as made
  bool floor = false;  // the placement floor runs on it
};

// An extractor of the table: its command for an archive and an output folder.
struct Tool {
  std::string name;
  std::vector<std::string> command;  // the archive and the output folder are put where "@A", "@O"
  bool ruo = false;                  // a ruo-unzip, whose figures are held to the goals
  bool floor = false;                // the placement floor (only on jobs that have it)
  bool at_default = false;           // ruo-unzip with --jobs at its default
};

// The command of `t` for `archive` and `out`, on `cpus` CPUs ("@P": the placers ruo-unzip takes
// for its default --jobs there, 1 to 3: default_placers).
std::vector<std::string> command_for(const Tool& t, const fs::path& archive, const fs::path& out,
                                     int cpus) {
  std::vector<std::string> argv;
  for (const std::string& a : t.command) {
    argv.push_back(a == "@A"   ? archive.string()
                   : a == "@O" ? out.string()
                   : a == "@P" ? "--placers=" + std::to_string(std::clamp(cpus, 1, 3))
                               : a);
  }
  return argv;
}

// A goal of ruo-unzip's parallel extraction, on one job at the core settings listed (any, when
// empty). What holds on 4 cores holds on 2 as well, with --jobs at its default there.
struct Goal {
  std::string job;
  std::string cores;  // settings, comma-separated
  enum What { wall, cpu, rss, floor } what;
  double most;
  std::string text;
};

const std::vector<Goal> kGoals = {
    {"mixed100", "2,4", Goal::wall, 0.35, "wall <= 0.35 of zlib on 2 or 4 cores"},
    {"mixed100", "1", Goal::wall, 0.60, "wall <= 0.60 of zlib on 1 core"},
    {"mixed100", "2,4", Goal::cpu, 1.00, "CPU <= zlib's on 2 or 4 cores"},
    {"tiny", "2,4", Goal::wall, 0.90, "wall <= 0.90 of zlib on 2 or 4 cores"},
    {"tiny", "2,4", Goal::floor, 1.15, "wall <= 1.15 x the placement floor on 2 or 4 cores"},
    {"tiny", "1", Goal::wall, 1.25, "wall <= 1.25 of zlib on 1 core"},
    {"big-stored", "2,4", Goal::cpu, 1.00, "CPU <= zlib's on 2 or 4 cores"},
    {"big-stored", "", Goal::rss, 64, "peak RSS <= 64 MiB"},
    {"big-deflated", "2,4", Goal::cpu, 1.00, "CPU <= zlib's on 2 or 4 cores"},
    {"big-deflated", "", Goal::rss, 64, "peak RSS <= 64 MiB"},
};

struct Options {
  int rounds = 5;
  std::vector<std::string> only;
  std::vector<std::string> cores = {"1", "4", "all"};
  std::vector<std::string> jobs_list;
  std::optional<fs::path> before, after;
  std::vector<std::string> tools = {"libdeflate", "unzip", "bsdtar"};
  std::optional<fs::path> floor;
  std::optional<fs::path> cache;
  std::optional<fs::path> out;
};

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const auto value = [&](const std::string& name) -> std::optional<std::string> {
      if (a.rfind(name + "=", 0) == 0) return a.substr(name.size() + 1);
      return std::nullopt;
    };
    if (auto v = value("--rounds")) {
      o.rounds = std::max(1, std::atoi(v->c_str()));
    } else if (auto v = value("--only")) {
      o.only = split(*v);
    } else if (auto v = value("--cores")) {
      o.cores = split(*v);
    } else if (auto v = value("--jobs-list")) {
      o.jobs_list = split(*v);
    } else if (auto v = value("--before")) {
      o.before = fs::absolute(*v);
    } else if (auto v = value("--after")) {
      o.after = fs::absolute(*v);
    } else if (auto v = value("--tools")) {
      o.tools = split(*v);
    } else if (auto v = value("--floor")) {
      o.floor = fs::absolute(*v);
    } else if (auto v = value("--cache")) {
      o.cache = fs::absolute(*v);
    } else if (auto v = value("--out")) {
      o.out = fs::absolute(*v);
    } else if (a == "--help" || a == "-h") {
      std::printf(
          "usage: bench_extract_vs_references [--rounds=N] [--only=JOB,...] [--cores=1,4,all]\n"
          "         [--jobs-list=N,...] [--before=PATH] [--after=PATH] [--tools=REF,...]\n"
          "         [--floor=PATH] [--cache=DIR] [--out=DIR]\n"
          "jobs: mixed100 tiny big (big-stored big-deflated) mixed40 mixed7z compressed small\n"
          "      startup; references: libdeflate unzip bsdtar (zlib always)\n");
      std::exit(0);
    } else if (!a.empty() && a.find_first_not_of("0123456789") == std::string::npos) {
      o.rounds = std::max(1, std::atoi(a.c_str()));  // the old form: ROUNDS alone
    } else {
      die("unknown option " + a +
          " (see the comment at the top of bench/extract_vs_references.cpp)");
    }
  }
  return o;
}

// The archives, made into `cache` when their recipe there is not the one asked for.
std::vector<Job> make_jobs(const std::vector<std::string>& names, const fs::path& cache,
                           const fs::path& work) {
  const std::string v = "recipe " + std::to_string(kRecipeVersion) + "; ";
  std::vector<Job> all = {
      {"mixed100", v + "/usr programs, libraries, text in folders, 100 MB, zip -6", {}, {}, true},
      {"tiny", v + "50,000 files of 0-200 bytes in 50 folders, zip -6", {}, {}, true},
      {"big-stored", v + "mixed100's files 10 times, zip -0", {}, {}, false},
      {"big-deflated", v + "mixed100's files 10 times, zip -6", {}, {}, false},
      {"mixed40", v + "40 MB flat, zip -X -6", {}, {}, false},
      {"mixed7z", v + "40 MB flat, 7z -tzip -mx=9", {}, {}, false},
      {"compressed", v + "20 MB compressed files, zip -X -6", {}, {}, false},
      {"small", v + "284 small files, zip -X -6", {}, {}, false},
  };
  std::vector<Job> jobs;
  for (Job& j : all) {
    if (!names.empty() && std::find(names.begin(), names.end(), j.name) == names.end()) continue;
    j.archive = cache / (j.name + ".zip");
    jobs.push_back(j);
  }
  fs::create_directories(cache);
  const fs::path mixed100 = work / "src-mixed100", tiny = work / "src-tiny", big = work / "src-big",
                 flat = work / "src-flat";
  for (Job& j : jobs) {
    const fs::path recipe = cache / (j.name + ".recipe"), about = cache / (j.name + ".about");
    std::string had, about_text;
    {
      std::ifstream in(recipe);
      std::getline(in, had);
      std::ifstream in_about(about);
      std::getline(in_about, about_text);
    }
    if (had == j.recipe && fs::exists(j.archive)) {
      j.about = about_text;
      continue;
    }
    std::printf("making %s into %s ...\n", j.name.c_str(), cache.c_str());
    const auto start = Clock::now();
    fs::remove(recipe);
    fs::remove(j.archive);
    const fs::path part = cache / (j.name + ".part.zip");
    fs::remove(part);
    fs::path from;
    std::vector<std::string> zip = {"zip", "-q", "-r", "-6", part.string(), "."};
    if (j.name == "mixed100" || j.name.rfind("big-", 0) == 0) {
      if (!fs::exists(mixed100)) make_mixed100_files(mixed100);
      from = mixed100;
      if (j.name != "mixed100") {
        // zip follows the links: ten copies of the files without copying them here.
        if (!fs::exists(big)) {
          fs::create_directories(big);
          for (int k = 0; k < 10; ++k)
            fs::create_directory_symlink(mixed100, big / ("copy" + std::to_string(k)));
        }
        from = big;
        if (j.name == "big-stored") zip[3] = "-0";
      }
    } else if (j.name == "tiny") {
      make_tiny_files(tiny);
      from = tiny;
    } else {
      if (!fs::exists(flat)) make_flat_files(flat / "mixed", flat / "compressed", flat / "small");
      // zip -X: no extra fields, as these jobs always were.
      zip.insert(zip.begin() + 2, "-X");
      from = flat / (j.name == "compressed" ? "compressed" : j.name == "small" ? "small" : "mixed");
      if (j.name == "mixed7z") zip = {"7z", "a", "-tzip", "-mx=9", part.string(), "."};
    }
    if (!make_with(zip, from))
      die(zip[0] + " failed on " + j.name + " (scripts/deps.sh installs it)");
    j.about = describe(from);
    fs::rename(part, j.archive);
    std::ofstream(about) << j.about << '\n';
    std::ofstream(recipe) << j.recipe << '\n';
    std::printf("  %s: %s, %.0f s\n", j.name.c_str(), j.about.c_str(),
                std::chrono::duration<double>(Clock::now() - start).count());
    if (j.name == "tiny") fs::remove_all(tiny);
  }
  for (const fs::path& d : {mixed100, big, flat})
    fs::remove_all(d);
  return jobs;
}

// The CPUs of a core setting: "all" the bench's own, or the highest-numbered N of them.
std::optional<cpu_set_t> cpus_of(const std::string& setting) {
  const cpu_set_t own = own_cpus();
  if (setting == "all") return own;
  const int want = std::atoi(setting.c_str());
  if (want < 1 || want > CPU_COUNT(&own)) return std::nullopt;
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int got = 0;
  for (int cpu = CPU_SETSIZE - 1; cpu >= 0 && got < want; --cpu) {
    if (CPU_ISSET(cpu, &own)) {
      CPU_SET(cpu, &cpus);
      ++got;
    }
  }
  return cpus;
}

std::string cpu_list(const cpu_set_t& cpus) {
  std::string list;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (!CPU_ISSET(cpu, &cpus)) continue;
    int last = cpu;
    while (last + 1 < CPU_SETSIZE && CPU_ISSET(last + 1, &cpus))
      ++last;
    if (!list.empty()) list += ",";
    list += std::to_string(cpu) + (last > cpu ? "-" + std::to_string(last) : "");
    cpu = last;
  }
  return list;
}

// The placement floor's own figures (wall and CPU in ms, of placing alone), from each of its lines
// that has them: "floor" for the way ruo-unzip's output tree places files (the one line of a
// floor without --placers, or its "placer" line), "lean floor" (and "lean floor Nt" on N
// threads) for the leanest way.
std::vector<std::pair<std::string, Sample>> floor_figures(const std::string& output) {
  std::vector<std::pair<std::string, Sample>> figures;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("wall ");
    const auto cpu_at = line.find("CPU ", at == std::string::npos ? 0 : at);
    if (at == std::string::npos || cpu_at == std::string::npos) continue;
    Sample s;
    s.wall = std::atof(line.c_str() + at + 5) / 1e3;
    s.cpu = std::atof(line.c_str() + cpu_at + 4) / 1e3;
    std::istringstream words(line);
    std::string way;
    unsigned threads = 1;
    words >> way >> threads;
    std::string label = "floor";
    if (way == "lean")
      label = threads == 1 ? "lean floor" : "lean floor " + std::to_string(threads) + "t";
    figures.emplace_back(label, s);
  }
  return figures;
}

// The file system of `dir` as /proc/self/mounts names it, with its options.
std::string file_system(const fs::path& dir) {
  std::ifstream in("/proc/self/mounts");
  std::string what;
  std::size_t longest = 0;
  for (std::string device, point, type, options, rest; in >> device >> point >> type >> options;) {
    std::getline(in, rest);
    const std::string d = dir.string();
    if (d.rfind(point, 0) == 0 &&
        (d.size() == point.size() || d[point.size()] == '/' || point == "/") &&
        point.size() >= longest) {
      longest = point.size();
      what = type + " on " + point + ", " + options;
    }
  }
  return what.empty() ? "file system unknown" : what;
}

void startup_and_capture(int rounds, const fs::path& bin, const fs::path& work) {
  const fs::path play = work / "play";
  fs::create_directories(play);
  fs::copy_file(fs::path(RUO_SOURCE_DIR) / "data" / "ruo.kvf", play / "ruo.kvf");
  const std::string ruo = (bin / "ruo").string();
  const cpu_set_t cpus = own_cpus();
  const auto seconds_of = [&](const std::vector<std::string>& argv) {
    const Child c = run(argv, play, cpus, false, work / "stderr");
    if (c.status != 0) die(argv[0] + " failed");
    return c.sample.wall;
  };
  std::vector<double> start_up, plain, captured;
  constexpr int kCaptureRetraces = 400;  // the title and the animation's first frames
  std::size_t pictures = 0;
  for (int r = 0; r < std::max(rounds, 11); ++r) {
    start_up.push_back(seconds_of({ruo, "--frontend=headless", "--stop-after=1"}));
    const std::string stop = "--stop-after=" + std::to_string(kCaptureRetraces);
    plain.push_back(seconds_of({ruo, "--frontend=headless", "--clock=virtual", stop}));
    fs::remove_all(play / "capture");
    captured.push_back(
        seconds_of({ruo, "--frontend=headless", "--clock=virtual", stop, "--capture=capture"}));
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
}

}  // namespace

int main(int argc, char** argv) {
  start_launcher();
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, into a file too
  const auto bench_start = Clock::now();
  Options o = parse(argc, argv);
  const fs::path bin = fs::canonical("/proc/self/exe").parent_path();
  const fs::path work = (o.out ? *o.out : fs::temp_directory_path()) /
                        ("ruo-bench-extract-" + std::to_string(getpid()));
  fs::create_directories(work);
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  const char* home = std::getenv("HOME");
  const fs::path cache = o.cache ? *o.cache
                         : xdg && *xdg
                             ? fs::path(xdg) / "ruo-bench-extract"
                             : fs::path(home ? home : "/tmp") / ".cache" / "ruo-bench-extract";

  std::vector<std::string> names = o.only;
  bool startup = names.empty();
  if (auto it = std::find(names.begin(), names.end(), "startup"); it != names.end()) {
    startup = true;
    names.erase(it);
    if (names.empty()) names.push_back("none");
  }
  if (auto it = std::find(names.begin(), names.end(), "big"); it != names.end()) {
    *it = "big-stored";
    names.push_back("big-deflated");
  }
  std::printf("load average at the start: %s\n", load_average().c_str());
  // What a child's peak RSS holds of the bench's launcher.
  std::printf("peak RSS of /bin/true started as the extractors are: %.1f MiB\n",
              run({"/bin/true"}, ".", own_cpus(), false, work / "stderr").sample.rss_mb);
  const std::vector<Job> jobs = make_jobs(names, cache, work);

  // The extractors: the references, then each ruo-unzip with --jobs at its default and at each
  // value of --jobs-list, then the placement floor.
  std::vector<Tool> tools = {{"zlib", {(bin / "bench_zlib_extract").string(), "@A", "-d", "@O"}}};
  for (const std::string& t : o.tools) {
    if (t == "libdeflate") {
      tools.push_back({t, {(bin / "bench_libdeflate_extract").string(), "@A", "-d", "@O"}});
    } else if (t == "unzip" || t == "Info-ZIP") {
      tools.push_back({"Info-ZIP", {"unzip", "-q", "-o", "@A", "-d", "@O"}});
    } else if (t == "bsdtar") {
      tools.push_back({t, {"bsdtar", "-x", "-f", "@A", "-C", "@O"}});
    } else {
      die("unknown reference " + t + " (libdeflate, unzip, bsdtar)");
    }
  }
  std::vector<std::pair<std::string, fs::path>> ruos;
  if (o.before) ruos.emplace_back("before", *o.before);
  if (o.after) ruos.emplace_back("after", *o.after);
  if (ruos.empty()) ruos.emplace_back("ruo-unzip", bin / "ruo-unzip");
  for (const auto& [name, path] : ruos) {
    const Child help = run({path.string(), "--help"}, ".", own_cpus(), true, work / "help");
    if (help.status != 0) die(path.string() + " --help failed");
    const bool knows_jobs = help.output.find("--jobs") != std::string::npos;
    std::printf("%s: %s (%s)\n", name.c_str(), path.c_str(),
                knows_jobs ? "knows --jobs" : "no --jobs: always run without it");
    tools.push_back({name, {path.string(), "@A", "-d", "@O"}, true, false, true});
    for (const std::string& n : o.jobs_list) {
      if (knows_jobs)
        tools.push_back({name + " -j" + n, {path.string(), "--jobs=" + n, "@A", "-d", "@O"}, true});
    }
  }
  // A floor that takes --placers places with as many as ruo-unzip would on each core setting.
  const fs::path floor = o.floor ? *o.floor : bin / "bench_placement_floor";
  run({floor.string()}, ".", own_cpus(), false, work / "floor-usage");
  std::ifstream floor_usage(work / "floor-usage");
  const std::string usage(std::istreambuf_iterator<char>(floor_usage), {});
  if (usage.find("--placers") != std::string::npos) {
    tools.push_back({"floor", {floor.string(), "@P", "@A", "1"}, false, true});
  } else {
    tools.push_back({"floor", {floor.string(), "@A", "1"}, false, true});
  }

  std::vector<std::pair<std::string, cpu_set_t>> settings;
  for (const std::string& c : o.cores) {
    if (auto cpus = cpus_of(c)) {
      settings.emplace_back(c, *cpus);
    } else {
      const cpu_set_t own = own_cpus();
      std::printf("core setting %s left out: this bench may run on %d CPUs\n", c.c_str(),
                  CPU_COUNT(&own));
    }
  }
  for (const auto& [name, cpus] : settings)
    std::printf("%s cores: CPUs %s\n", name.c_str(), cpu_list(cpus).c_str());

  std::printf("extracting into %s (%s)\n", work.c_str(), file_system(work).c_str());
  std::printf(
      "\nwhole processes, %d alternating rounds (more for short jobs), medians; wall and CPU "
      "(user + system) in ms and as ratios to the zlib extractor on the same cores; peak RSS in "
      "MiB; the floor's figures are its placing alone\n",
      o.rounds);
  std::map<std::string, std::vector<std::string>> verdicts;  // by ruo-unzip: "goal: met"
  for (const Job& job : jobs) {
    const auto job_start = Clock::now();
    std::map<std::pair<std::string, std::string>, std::vector<Sample>> samples;  // cores, tool
    std::map<std::string, std::pair<std::uintmax_t, uLong>> reference;
    std::vector<std::string> floor_rows;  // the floor's figures, as they came
    std::vector<const Tool*> turn;
    for (const Tool& t : tools)
      if (!t.floor || job.floor) turn.push_back(&t);
    int job_rounds = o.rounds;
    for (int r = 0; r < job_rounds; ++r) {
      if (r == 1) {
        const double first = samples[{settings.front().first, "zlib"}].front().wall;
        job_rounds =
            o.rounds * std::clamp(static_cast<int>(kShortJob / first), 1, kMostRoundsFactor);
      }
      for (const auto& [setting, cpus] : settings) {
        for (std::size_t k = 0; k < turn.size(); ++k) {
          // zlib first in round 0 (the reference of the files), then the order turns.
          const Tool& t = *turn[(k + static_cast<std::size_t>(r)) % turn.size()];
          const fs::path out = work / "out";
          remove_tree(out);
          fs::create_directories(out);
          const Child c = run(command_for(t, job.archive, out, CPU_COUNT(&cpus)), work, cpus,
                              t.floor, work / "stderr", {"TMPDIR=" + work.string()});
          if (c.status != 0) {
            std::ifstream err(work / "stderr");
            std::string why(std::istreambuf_iterator<char>(err), {});
            die(t.name + " failed on " + job.name + " (status " + std::to_string(c.status) +
                "): " + why);
          }
          if (t.floor) {
            const auto figures = floor_figures(c.output);
            if (figures.empty()) die("no figure from the placement floor: " + c.output);
            for (auto [label, s] : figures) {
              s.rss_mb = c.sample.rss_mb;
              samples[{setting, label}].push_back(s);
              if (std::find(floor_rows.begin(), floor_rows.end(), label) == floor_rows.end())
                floor_rows.insert(label == "floor" ? floor_rows.begin() : floor_rows.end(), label);
            }
          } else {
            samples[{setting, t.name}].push_back(c.sample);
          }
          if (r > 0 || setting != settings.front().first || t.floor) continue;
          // The first round checks that every extractor wrote the same files.
          if (t.name == "zlib") {
            reference = files_of(out);
          } else if (files_of(out) != reference) {
            die(t.name + " did not write what the zlib extractor wrote for " + job.name);
          }
        }
      }
    }
    remove_tree(work / "out");

    std::printf(
        "\n%s: %s; archive %.1f MB; %d rounds in %.0f s; load average %s\n", job.name.c_str(),
        job.about.c_str(), static_cast<double>(fs::file_size(job.archive)) / 1e6, job_rounds,
        std::chrono::duration<double>(Clock::now() - job_start).count(), load_average().c_str());
    std::printf("%-6s %-16s %9s %6s %9s %6s %8s  %s\n", "cores", "extractor", "wall ms", "wall",
                "CPU ms", "CPU", "RSS MiB", "goals");
    for (const auto& [setting, cpus] : settings) {
      const auto med = [&](const std::string& tool, double Sample::*field) {
        std::vector<double> v;
        for (const Sample& s : samples[{setting, tool}])
          v.push_back(s.*field);
        return median(v);
      };
      const double zlib_wall = med("zlib", &Sample::wall), zlib_cpu = med("zlib", &Sample::cpu);
      std::vector<const Tool*> rows;
      std::vector<Tool> floors;  // a row for each of the floor's figures
      floors.reserve(floor_rows.size());
      for (const Tool* t : turn) {
        if (!t->floor) {
          rows.push_back(t);
          continue;
        }
        for (const std::string& label : floor_rows) {
          if (!samples.count({setting, label})) continue;
          floors.push_back({label, {}, false, true});
          rows.push_back(&floors.back());
        }
      }
      for (const Tool* t : rows) {
        const double wall = med(t->name, &Sample::wall), cpu = med(t->name, &Sample::cpu),
                     rss = med(t->name, &Sample::rss_mb);
        std::string goals;
        for (const Goal& g : kGoals) {
          const std::vector<std::string> settings = split(g.cores);
          if (!t->ruo || g.job != job.name ||
              (!settings.empty() &&
               std::find(settings.begin(), settings.end(), setting) == settings.end())) {
            continue;
          }
          if (!t->at_default && g.what != Goal::rss) continue;
          double got = 0;
          if (g.what == Goal::wall) got = wall / zlib_wall;
          if (g.what == Goal::cpu) got = cpu / zlib_cpu;
          if (g.what == Goal::rss) {
            got = 0;
            for (const Sample& s : samples[{setting, t->name}])
              got = std::max(got, s.rss_mb);
          }
          if (g.what == Goal::floor) {
            if (!samples.count({setting, "floor"})) continue;
            got = wall / med("floor", &Sample::wall);
          }
          const bool met = got <= g.most;
          char verdict[160];
          std::snprintf(verdict, sizeof verdict, "%s: %.2f %s", g.text.c_str(), got,
                        met ? "met" : "NOT met");
          goals += std::string(goals.empty() ? "" : "; ") + verdict;
          verdicts[t->name].push_back(
              job.name + (settings.size() != 1 ? ", " + setting + " cores" : "") + ", " + verdict);
        }
        std::printf("%-6s %-16s %9.1f %6.2f %9.1f %6.2f %8.1f  %s\n", setting.c_str(),
                    t->name.c_str(), wall * 1e3, wall / zlib_wall, cpu * 1e3, cpu / zlib_cpu, rss,
                    goals.c_str());
      }
    }
  }

  if (!verdicts.empty()) std::printf("\ngoals\n");
  for (const auto& [tool, lines] : verdicts) {
    for (const std::string& line : lines)
      std::printf("  %-10s %s\n", tool.c_str(), line.c_str());
  }
  if (startup) startup_and_capture(o.rounds, bin, work);
  fs::remove_all(work);
  std::printf("\nload average at the end: %s; the bench took %.0f s\n", load_average().c_str(),
              std::chrono::duration<double>(Clock::now() - bench_start).count());
  return 0;
}

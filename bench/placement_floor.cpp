// The placement floor: what putting an archive's files in place costs ruo-unzip without any
// decoding. Each member is placed as an extraction places it, by ruo-unzip's own output tree
// with the placers asked for: the directory entries' folders made first, then each file begun,
// written in the module's 36,864-byte writes (its uncompressed size, of zeros), given its mode
// and time and linked in under its name; symbolic links made (to a target inside); directory
// entries' folders finished last. And the same files placed the leanest safe way, on as many
// threads: each opened with O_CREAT|O_EXCL (O_NOFOLLOW, in its folder opened without following
// links), written whole, dated (futimens) and closed; no temporary file, nothing checked
// beforehand. Each round places everything into
// a fresh directory once per way and count, taking turns; the medians of the rounds' wall and
// CPU time (all threads) are reported, in ms, with the files and bytes placed and each wall time
// as a ratio to the lean way's on one thread.
//
//   bench_placement_floor [--placers=N,...] ARCHIVE [ROUNDS]
//       placers: the counts of placing threads to run (default 1); rounds: default 5. The output
//       goes to a directory in the temporary directory.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "unzip/archive.hpp"
#include "unzip/names.hpp"
#include "unzip/output.hpp"

namespace {

namespace fs = std::filesystem;
using ruo::app::Existing;
using ruo::app::OutputTree;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "bench: %s\n", what.c_str());
  std::exit(1);
}

// The CPU time of the process (all threads), or of the calling thread's own.
double cpu_seconds(int who = RUSAGE_SELF) {
  rusage usage{};
  getrusage(who, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Placed {
  std::size_t files = 0;
  std::uint64_t bytes = 0;
};

Placed place_all(const ruo::app::ZipDirectory& directory, const fs::path& out, unsigned placers) {
  auto made = OutputTree::open(out.string(), ruo::app::Overwrite::refuse,
                               ruo::app::Placing::unnamed_where_possible, {}, placers);
  if (!made.ok()) die(out.string() + ": " + made.cause());
  OutputTree& tree = made.value();
  static const std::vector<std::uint8_t> zeros(36'864);
  Placed placed;
  std::vector<std::pair<std::string, const ruo::app::ZipEntry*>> folders;
  // The directory entries' folders first, as an extraction makes them before any file.
  for (const ruo::app::ZipEntry& e : directory.entries) {
    const auto member = ruo::app::member_path(e.name, false);
    if (member.ok() && e.is_directory() && tree.make_folder(member->path).ok()) {
      folders.emplace_back(member->path, &e);
    }
  }
  for (const ruo::app::ZipEntry& e : directory.entries) {
    const auto member = ruo::app::member_path(e.name, false);
    if (!member.ok() || e.is_directory()) continue;
    Existing existing = Existing::none;
    if (e.is_symlink()) {
      [[maybe_unused]] const auto made_link = tree.make_link(member->path, ".", existing);
      continue;
    }
    if (!tree.begin_file(member->path, existing, e.permissions()).ok() || !tree.file_open()) {
      continue;
    }
    for (std::uint64_t left = e.uncompressed; left > 0;) {
      const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
      tree.write(std::span(zeros).first(n));
      left -= n;
    }
    tree.end_file_then(true, e.modification_time(), [&placed, &e](const ruo::Result<>& done) {
      if (!done.ok()) return;
      ++placed.files;
      placed.bytes += e.uncompressed;
    });
  }
  tree.settle();
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    [[maybe_unused]] const auto finished =
        tree.finish_folder(it->first, it->second->permissions(), it->second->modification_time());
  }
  return placed;
}

// The folder `path` below `root` (made where missing), each component opened without following
// a link; cached by path. -1 where it cannot be had.
int lean_folder(int root, const std::string& path, std::map<std::string, int>& open) {
  if (path.empty()) return root;
  if (const auto it = open.find(path); it != open.end()) return it->second;
  const std::size_t slash = path.rfind('/');
  const int above =
      lean_folder(root, slash == std::string::npos ? "" : path.substr(0, slash), open);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  if (above < 0) return -1;
  mkdirat(above, base.c_str(), 0777);
  const int fd = openat(above, base.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  open.emplace(path, fd);
  return fd;
}

// The lean way on `threads` threads: folders made first on this one, then the files, each
// thread taking every `threads`th.
Placed place_lean(const ruo::app::ZipDirectory& directory, const fs::path& out, unsigned threads) {
  fs::create_directories(out);
  const int root = open(out.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (root < 0) die(out.string() + ": cannot open");
  std::map<std::string, int> folders;
  struct File {
    int folder;
    std::string base;
    const ruo::app::ZipEntry* entry;
  };
  std::vector<File> files;
  std::vector<std::pair<std::string, const ruo::app::ZipEntry*>> finished;
  for (const ruo::app::ZipEntry& e : directory.entries) {
    const auto member = ruo::app::member_path(e.name, false);
    if (!member.ok()) continue;
    const std::string& path = member->path;
    if (e.is_directory()) {
      if (lean_folder(root, path, folders) >= 0) finished.emplace_back(path, &e);
      continue;
    }
    const std::size_t slash = path.rfind('/');
    const int folder =
        lean_folder(root, slash == std::string::npos ? "" : path.substr(0, slash), folders);
    if (folder < 0) continue;
    files.push_back({folder, slash == std::string::npos ? path : path.substr(slash + 1), &e});
  }
  static const std::vector<std::uint8_t> zeros(1 << 20);
  std::vector<Placed> placed(threads);
  const auto place_every = [&](unsigned first) {
    for (std::size_t i = first; i < files.size(); i += threads) {
      const File& f = files[i];
      const ruo::app::ZipEntry& e = *f.entry;
      if (e.is_symlink()) {
        if (symlinkat(".", f.folder, f.base.c_str()) != 0) die(f.base + ": cannot make the link");
        continue;
      }
      const int fd =
          openat(f.folder, f.base.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                 e.permissions().value_or(0666));
      if (fd < 0) continue;
      bool ok = true;
      for (std::uint64_t left = e.uncompressed; left > 0 && ok;) {
        const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(left, zeros.size()));
        const ssize_t wrote = write(fd, zeros.data(), n);
        ok = wrote > 0;
        left -= ok ? static_cast<std::uint64_t>(wrote) : 0;
      }
      const timespec t{.tv_sec = static_cast<time_t>(e.modification_time()), .tv_nsec = 0};
      const timespec times[2] = {t, t};
      ok = futimens(fd, times) == 0 && ok;
      ok = close(fd) == 0 && ok;
      if (!ok) continue;
      ++placed[first].files;
      placed[first].bytes += e.uncompressed;
    }
  };
  std::vector<std::thread> others;
  for (unsigned n = 1; n < threads; ++n)
    others.emplace_back(place_every, n);
  place_every(0);
  for (std::thread& t : others)
    t.join();
  for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
    const auto mode = it->second->permissions();
    if (mode && fchmodat(root, it->first.c_str(), *mode, 0) != 0) {
      die(it->first + ": cannot set the mode");
    }
    const timespec t{.tv_sec = static_cast<time_t>(it->second->modification_time()), .tv_nsec = 0};
    const timespec times[2] = {t, t};
    utimensat(root, it->first.c_str(), times, AT_SYMLINK_NOFOLLOW);
  }
  for (const auto& [path, fd] : folders)
    if (fd >= 0) close(fd);
  close(root);
  Placed all;
  for (const Placed& p : placed) {
    all.files += p.files;
    all.bytes += p.bytes;
  }
  return all;
}

// "1,2,4" as counts, each at least 1.
std::vector<unsigned> counts_of(const std::string& list) {
  std::vector<unsigned> counts;
  for (std::size_t from = 0; from <= list.size();) {
    const std::size_t comma = std::min(list.find(',', from), list.size());
    const int n = std::atoi(list.substr(from, comma - from).c_str());
    if (n < 1) die("bad count of placers: " + list);
    counts.push_back(static_cast<unsigned>(n));
    from = comma + 1;
  }
  return counts;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<unsigned> counts{1};
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.starts_with("--placers=")) {
      counts = counts_of(a.substr(10));
    } else {
      args.push_back(a);
    }
  }
  if (args.empty() || args.size() > 2) {
    die("usage: bench_placement_floor [--placers=N,...] ARCHIVE [ROUNDS]");
  }
  const int rounds = args.size() == 2 ? std::max(1, std::atoi(args[1].c_str())) : 5;
  const std::string& archive = args[0];
  auto opened = ruo::app::ArchiveFile::open(archive);
  if (!opened.ok()) die(archive + ": " + opened.cause());
  auto read = ruo::app::read_zip_directory(opened.value());
  if (!read.ok()) die(archive + ": " + read.cause());
  const auto& directory = read.value();

  // Each way and count, in the order they run in every round: the lean way on one thread first.
  struct Way {
    bool lean;
    unsigned threads;
    std::vector<double> wall, cpu, own;
    Placed placed;
  };
  std::vector<Way> ways{
      {.lean = true, .threads = 1, .wall = {}, .cpu = {}, .own = {}, .placed = {}}};
  for (const unsigned n : counts)
    ways.push_back({.lean = false, .threads = n, .wall = {}, .cpu = {}, .own = {}, .placed = {}});
  for (const unsigned n : counts)
    if (n > 1)
      ways.push_back({.lean = true, .threads = n, .wall = {}, .cpu = {}, .own = {}, .placed = {}});

  const fs::path out = fs::temp_directory_path() / "ruo-placement-floor";
  for (int round = 0; round < rounds; ++round) {
    for (Way& w : ways) {
      fs::remove_all(out);
      sync();
      const auto start = std::chrono::steady_clock::now();
      const double cpu_start = cpu_seconds();
      const double own_start = cpu_seconds(RUSAGE_THREAD);
      w.placed =
          w.lean ? place_lean(directory, out, w.threads) : place_all(directory, out, w.threads);
      w.cpu.push_back(cpu_seconds() - cpu_start);
      w.own.push_back(cpu_seconds(RUSAGE_THREAD) - own_start);
      w.wall.push_back(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
  }
  fs::remove_all(out);
  std::printf("placement floor of %s: %zu files, %.1f MB; medians of %d rounds\n", archive.c_str(),
              ways[0].placed.files, ways[0].placed.bytes / 1e6, rounds);
  const double lean_wall = median(ways[0].wall);
  for (const Way& w : ways) {
    std::printf(
        "  %-6s %u thread%s  wall %8.1f ms  CPU %8.1f ms (caller's thread %7.1f)  "
        "wall/lean %.2f%s\n",
        w.lean ? "lean" : "placer", w.threads, w.threads == 1 ? " " : "s", median(w.wall) * 1e3,
        median(w.cpu) * 1e3, median(w.own) * 1e3, median(w.wall) / lean_wall,
        w.placed.files == ways[0].placed.files ? "" : "  (not every file placed)");
  }
  return 0;
}

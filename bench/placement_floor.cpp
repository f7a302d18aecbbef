// The placement floor: what putting an archive's files in place costs ruo-unzip without any
// decoding. Each member is placed as an extraction places it, by ruo-unzip's own output tree:
// folders made, each file begun, written in the module's 36,864-byte writes (its uncompressed
// size, of zeros), given its mode and time and linked in under its name; symbolic links made
// (to a target inside); directory entries' folders finished last. Each round places everything
// into a fresh directory; the medians of the rounds' wall and CPU time (all threads) are
// reported, in ms, with the files and bytes placed.
//
//   bench_placement_floor ARCHIVE [ROUNDS]    default 5; the output goes to a directory beside
//                                             the current one's temporary directory
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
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

double cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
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

Placed place_all(const ruo::app::ZipDirectory& directory, const fs::path& out) {
  auto made = OutputTree::open(out.string(), ruo::app::Overwrite::refuse);
  if (!made.ok()) die(out.string() + ": " + made.cause());
  OutputTree& tree = made.value();
  static const std::vector<std::uint8_t> zeros(36'864);
  Placed placed;
  std::vector<std::pair<std::string, const ruo::app::ZipEntry*>> folders;
  for (const ruo::app::ZipEntry& e : directory.entries) {
    const auto member = ruo::app::member_path(e.name, false);
    if (!member.ok()) continue;
    if (e.is_directory()) {
      if (tree.make_folder(member->path).ok()) folders.emplace_back(member->path, &e);
      continue;
    }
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

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argc > 3) die("usage: bench_placement_floor ARCHIVE [ROUNDS]");
  const int rounds = argc == 3 ? std::max(1, std::atoi(argv[2])) : 5;
  auto opened = ruo::app::ArchiveFile::open(argv[1]);
  if (!opened.ok()) die(std::string(argv[1]) + ": " + opened.cause());
  auto read = ruo::app::read_zip_directory(opened.value());
  if (!read.ok()) die(std::string(argv[1]) + ": " + read.cause());
  const auto& directory = read.value();

  const fs::path out = fs::temp_directory_path() / "ruo-placement-floor";
  std::vector<double> wall, cpu;
  Placed placed;
  for (int round = 0; round < rounds; ++round) {
    fs::remove_all(out);
    const auto start = std::chrono::steady_clock::now();
    const double cpu_start = cpu_seconds();
    placed = place_all(directory, out);
    cpu.push_back(cpu_seconds() - cpu_start);
    wall.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  fs::remove_all(out);
  std::printf(
      "placement floor of %s: %zu files, %.1f MB; median of %d rounds: wall %.1f ms, "
      "CPU %.1f ms\n",
      argv[1], placed.files, placed.bytes / 1e6, rounds, median(wall) * 1e3, median(cpu) * 1e3);
  return 0;
}

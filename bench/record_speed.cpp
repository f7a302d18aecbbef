// How fast ruo records, and what recording costs a run that does not record.
//
//   bench_record_speed [--ruo=PATH] [--compare=PATH] [--rounds=N]
//
// Whole processes of ruo (the one built beside this bench unless --ruo says), headless on the
// virtual clock, with the bundled data:
//   - 60 s of the demo (4206 retraces) recorded as MP4 at the default quality and size
//     (1600 x 1200) and as GIF (640 x 480): seconds, and how many times faster than real time
//     (goals: 20 x for MP4, 50 x for GIF);
//   - the cost of one captured PNG: the same 60 s with --capture, less the run without, over the
//     pictures written (goal: 1.5 ms);
//   - the start-up, `ruo --frontend=headless --stop-after=1`, in milliseconds; with --compare,
//     the same for another ruo (one built before recording existed), alternating.
// Each figure is the median of the rounds (default 3; start-up 10 times as many).
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kRetraceSeconds = 800.0 * 449.0 / 25'175'000.0;
constexpr int kMinuteOfRetraces = 4206;  // 60.0 s
constexpr int kStartupRoundsPerRound = 10;

// Runs the program to its end with no output; its wall time in seconds, or a negative number
// when it failed.
double timed_run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::vector<std::string> storage = args;
  for (std::string& a : storage)
    argv.push_back(a.data());
  argv.push_back(nullptr);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? seconds : -1.0;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? 0.0 : values[values.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  std::string ruo = RUO_BINARY;
  std::string compare;
  int rounds = 3;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a.rfind("--ruo=", 0) == 0)
      ruo = a.substr(6);
    else if (a.rfind("--compare=", 0) == 0)
      compare = a.substr(10);
    else if (a.rfind("--rounds=", 0) == 0)
      rounds = std::max(1, std::atoi(a.c_str() + 9));
    else {
      std::fprintf(stderr,
                   "usage: bench_record_speed [--ruo=PATH] [--compare=PATH] [--rounds=N]\n");
      return 2;
    }
  }
  const std::string data = std::string(RUO_SOURCE_DIR) + "/data";
  char pattern[] = "/tmp/ruo-bench-record-XXXXXX";
  if (mkdtemp(pattern) == nullptr) return 1;
  const std::filesystem::path scratch = pattern;
  const std::string minute = "--stop-after=" + std::to_string(kMinuteOfRetraces);
  const double demo_seconds = (kMinuteOfRetraces - 1) * kRetraceSeconds;
  const auto run = [&](const std::string& program, std::vector<std::string> options) {
    std::vector<std::string> args = {program, "-C", data, "--frontend=headless"};
    args.insert(args.end(), options.begin(), options.end());
    return timed_run(args);
  };
  const auto fail = [&](const char* what) {
    std::fprintf(stderr, "bench_record_speed: the %s run failed\n", what);
    std::filesystem::remove_all(scratch);
    return 1;
  };

  std::vector<double> mp4, gif, plain, capture;
  std::size_t pictures = 0;
  for (int r = 0; r < rounds; ++r) {
    const double m = run(ruo, {minute, "--record=" + (scratch / "demo.mp4").string()});
    const double g = run(ruo, {minute, "--record=" + (scratch / "demo.gif").string()});
    const double p = run(ruo, {minute});
    std::filesystem::remove_all(scratch / "pictures");
    const double c = run(ruo, {minute, "--capture=" + (scratch / "pictures").string()});
    if (m < 0) return fail("MP4");
    if (g < 0) return fail("GIF");
    if (p < 0 || c < 0) return fail("capture");
    mp4.push_back(m);
    gif.push_back(g);
    plain.push_back(p);
    capture.push_back(c);
    pictures = static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(scratch / "pictures"),
                      std::filesystem::directory_iterator()));
  }
  std::printf("60 s of the demo (%.2f s), headless, medians of %d rounds\n", demo_seconds, rounds);
  std::printf("  MP4 1600x1200 high: %6.2f s  %6.1f x real time (goal 20 x)\n", median(mp4),
              demo_seconds / median(mp4));
  std::printf("  GIF 640x480:        %6.2f s  %6.1f x real time (goal 50 x)\n", median(gif),
              demo_seconds / median(gif));
  std::printf("  no recording:       %6.2f s\n", median(plain));
  std::printf("  --capture:          %6.2f s, %zu pictures: %.2f ms a PNG (goal 1.5 ms)\n",
              median(capture), pictures,
              (median(capture) - median(plain)) * 1000.0 / static_cast<double>(pictures));

  std::vector<double> ours, theirs;
  for (int r = 0; r < rounds * kStartupRoundsPerRound; ++r) {
    ours.push_back(run(ruo, {"--stop-after=1"}));
    if (!compare.empty()) theirs.push_back(run(compare, {"--stop-after=1"}));
  }
  std::printf("start-up, --stop-after=1: %.2f ms", median(ours) * 1000.0);
  if (!compare.empty()) {
    std::printf(", %s: %.2f ms (ratio %.3f)", compare.c_str(), median(theirs) * 1000.0,
                median(ours) / median(theirs));
  }
  std::printf("\n");
  std::filesystem::remove_all(scratch);
  return 0;
}

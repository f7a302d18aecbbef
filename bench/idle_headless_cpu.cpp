// What a headless ruo that nothing ends costs while it waits: `ruo > log` with no display picks
// headless, and without --stop-after or an ESC in --keys it plays until a signal, on the real
// clock, which must cost next to no CPU.
//
//   bench_idle_headless_cpu [SECONDS]     how long to watch it, default 3
//
// Runs the built ruo in the bundled data directory with its output to /dev/null and no display,
// reads its CPU time (the scheduler's on-CPU nanoseconds, else user + system ticks) from /proc
// after one second of start-up and again SECONDS later, then stops it with SIGINT, which must end
// it with status 130. Goal: at most 1 % of a core over the seconds watched.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <thread>

namespace {

constexpr double kCpuGoal = 0.01;

// CPU time of process `pid` so far, in seconds.
double cpu_seconds(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  std::ifstream schedstat(proc + "/schedstat");
  unsigned long long on_cpu_ns = 0;
  if (schedstat >> on_cpu_ns) return static_cast<double>(on_cpu_ns) / 1e9;
  std::ifstream stat_file(proc + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(stat_file)), {});
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string field;
  unsigned long long user = 0, system = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14) user = std::stoull(field);
    if (i == 15) system = std::stoull(field);
  }
  return static_cast<double>(user + system) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace

int main(int argc, char** argv) {
  const double seconds = argc > 1 ? std::atof(argv[1]) : 3.0;
  if (seconds <= 0) {
    std::fprintf(stderr, "usage: bench_idle_headless_cpu [SECONDS]\n");
    return 2;
  }
  const pid_t pid = fork();
  if (pid < 0) return 1;
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    unsetenv("DISPLAY");
    unsetenv("WAYLAND_DISPLAY");
    if (chdir(RUO_SOURCE_DIR "/data") != 0) _exit(127);
    execl(RUO_BINARY, RUO_BINARY, static_cast<char*>(nullptr));
    _exit(127);
  }
  using namespace std::chrono;
  std::this_thread::sleep_for(1s);  // the start-up: unpacking, the mode set
  const double start_up = cpu_seconds(pid);
  const auto from = steady_clock::now();
  std::this_thread::sleep_for(duration<double>(seconds));
  const double used = cpu_seconds(pid) - start_up;
  const double watched = duration<double>(steady_clock::now() - from).count();
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  const bool stopped = WIFEXITED(status) && WEXITSTATUS(status) == 128 + SIGINT;
  const double share = used / watched;
  std::printf(
      "headless, nothing to end it: %.2f %% of a core over %.1f s (%.1f ms CPU; "
      "start-up %.1f ms); SIGINT %s\n",
      100 * share, watched, used * 1000, start_up * 1000,
      stopped ? "ended it with 130" : "did NOT end it with 130");
  const bool ok = share <= kCpuGoal && stopped;
  std::printf("goal: at most %.0f %% of a core: %s\n", 100 * kCpuGoal, ok ? "met" : "NOT met");
  return ok ? 0 : 1;
}

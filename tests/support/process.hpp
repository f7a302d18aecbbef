// Runs a program of ours as a child process for tests: its arguments, directory and environment,
// its standard output and error through pipes or all three standard streams on a pseudo-terminal.
// Everything it writes is collected while the test waits for something to appear or for its end.
// run_process() is the short form: run to the end, then what it printed and how it ended.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace ruo::test {

struct ChildSetup {
  std::vector<std::string> args;  // args[0] is the program's path
  std::filesystem::path directory = ".";
  std::vector<std::pair<std::string, std::string>> set_environment;
  std::vector<std::string> unset_environment;
  bool terminal = false;  // stdin, stdout and stderr on a pseudo-terminal of 100 x 30
  // With `terminal`: the pseudo-terminal becomes the controlling terminal of a new session whose
  // leader, a stand-in for a shell, runs the program as its foreground job (a process group of
  // its own). So the terminal's Ctrl+Z and Ctrl+C reach the program, and its SIGTSTP stops it, as
  // under a shell with job control. pid() is then the program's; the leader ends as it does.
  bool job_control = false;
  // With `job_control`: when the program stops, the stand-in shell takes the terminal back (its
  // process group becomes the foreground one), as a shell does; the program is then a stopped
  // background job.
  bool shell_takes_terminal_on_stop = false;
};

struct ChildEnd {
  int exit_status = -1;  // -1 when a signal ended it
  int signal = 0;
};

class Child {
 public:
  explicit Child(const ChildSetup& setup) {
    int out[2] = {-1, -1}, err[2] = {-1, -1};
    if (setup.terminal) {
      winsize size{};
      size.ws_col = 100;
      size.ws_row = 30;
      if (openpty(&terminal_, &terminal_slave_, nullptr, nullptr, &size) != 0) {
        throw std::runtime_error("openpty");
      }
      tcgetattr(terminal_slave_, &original_mode_);
    } else if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
      throw std::runtime_error("pipe");
    }
    int program_pid[2] = {-1, -1};
    if (setup.job_control && pipe2(program_pid, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      const rlimit no_core{0, 0};  // a signal that dumps core (SIGQUIT) leaves no file behind
      setrlimit(RLIMIT_CORE, &no_core);
      if (setup.terminal) {
        setsid();
        if (setup.job_control) ioctl(terminal_slave_, TIOCSCTTY, 0);
        dup2(terminal_slave_, 0);
        dup2(terminal_slave_, 1);
        dup2(terminal_slave_, 2);
        close(terminal_);
        close(terminal_slave_);
        if (setup.job_control) lead_the_session(program_pid[1], setup.shell_takes_terminal_on_stop);
      } else {
        const int null = open("/dev/null", O_RDONLY);
        dup2(null, 0);
        dup2(out[1], 1);
        dup2(err[1], 2);
      }
      if (chdir(setup.directory.c_str()) != 0) _exit(126);
      for (const auto& name : setup.unset_environment)
        unsetenv(name.c_str());
      for (const auto& [name, value] : setup.set_environment)
        setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      for (const std::string& a : setup.args)
        argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    program_pid_ = pid_;
    if (setup.job_control) {
      close(program_pid[1]);
      pid_t program = -1;
      if (read(program_pid[0], &program, sizeof program) == sizeof program) program_pid_ = program;
      close(program_pid[0]);
    }
    if (setup.terminal) {
      fcntl(terminal_, F_SETFL, fcntl(terminal_, F_GETFL) | O_NONBLOCK);
    } else {
      close(out[1]);
      close(err[1]);
      out_ = out[0];
      err_ = err[0];
      fcntl(out_, F_SETFL, fcntl(out_, F_GETFL) | O_NONBLOCK);
      fcntl(err_, F_SETFL, fcntl(err_, F_GETFL) | O_NONBLOCK);
    }
  }

  ~Child() {
    if (!ended_) {
      if (program_pid_ != pid_) kill(program_pid_, SIGKILL);
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    for (const int fd : {out_, err_, terminal_, terminal_slave_}) {
      if (fd >= 0) close(fd);
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t pid() const { return program_pid_; }

  // True while the program is stopped (job control), from /proc.
  bool stopped() const {
    std::ifstream stat("/proc/" + std::to_string(program_pid_) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    const auto after_name = text.rfind(')');
    return after_name != std::string::npos && after_name + 2 < text.size() &&
           text[after_name + 2] == 'T';
  }
  // Standard output (with a terminal: everything the terminal received) and standard error.
  const std::string& out() const { return out_text_; }
  const std::string& err() const { return err_text_; }

  // Waits until `done` holds (checked after every read and every few milliseconds), at most
  // `timeout`. False on the time-out.
  bool wait_for(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      collect();
      if (done()) return true;
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::vector<pollfd> fds;
      for (const int fd : {out_, err_, terminal_}) {
        if (fd >= 0) fds.push_back({fd, POLLIN, 0});
      }
      poll(fds.data(), fds.size(), 5);
    }
  }

  // Waits for the end, reading all output meanwhile; kills the child after `timeout`.
  ChildEnd wait(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    int status = 0;
    const bool ended = wait_for(
        [&] {
          if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
          ended_ = true;
          return true;
        },
        timeout);
    if (!ended) {
      kill(pid_, SIGKILL);
      waitpid(pid_, &status, 0);
      ended_ = true;
    }
    collect();
    ChildEnd end;
    if (WIFEXITED(status)) end.exit_status = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) end.signal = WTERMSIG(status);
    return end;
  }

  // Sends the signal and waits for the end.
  ChildEnd stop(int signal_number, std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    if (!ended_) kill(program_pid_, signal_number);
    return wait(timeout);
  }

  // Types into the terminal.
  void type(const std::string& bytes) {
    [[maybe_unused]] const ssize_t n = write(terminal_, bytes.data(), bytes.size());
  }
  // The terminal's mode now, and as it was before the child started.
  termios terminal_mode() const {
    termios t{};
    tcgetattr(terminal_slave_, &t);
    return t;
  }
  const termios& original_terminal_mode() const { return original_mode_; }
  // Whether the program's process group is the terminal's foreground group.
  bool in_foreground() const { return tcgetpgrp(terminal_) == getpgid(program_pid_); }

 private:
  void collect() {
    read_all(out_, out_text_);
    read_all(err_, err_text_);
    read_all(terminal_, out_text_);
  }
  static void read_all(int fd, std::string& into) {
    if (fd < 0) return;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
      into.append(buffer, n);
  }

  // The session leader of job_control: puts the program into a process group of its own in the
  // foreground of the terminal, tells its pid, waits for it and ends as it ended. Returns only
  // in the program's process.
  static void lead_the_session(int tell_fd, bool take_terminal_on_stop) {
    const pid_t program = fork();
    if (program < 0) _exit(125);
    if (program == 0) {
      close(tell_fd);
      signal(SIGTTOU, SIG_IGN);  // tcsetpgrp from what is still a background group
      setpgid(0, 0);
      tcsetpgrp(0, getpgrp());
      signal(SIGTTOU, SIG_DFL);
      return;  // on to the exec
    }
    [[maybe_unused]] const ssize_t told = write(tell_fd, &program, sizeof program);
    close(tell_fd);
    int status = 0;
    for (;;) {
      if (waitpid(program, &status, take_terminal_on_stop ? WUNTRACED : 0) < 0) continue;
      if (!WIFSTOPPED(status)) break;
      signal(SIGTTOU, SIG_IGN);
      tcsetpgrp(0, getpgrp());
    }
    if (WIFSIGNALED(status)) {
      signal(WTERMSIG(status), SIG_DFL);
      raise(WTERMSIG(status));
    }
    _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 125);
  }

  pid_t pid_ = -1;          // the child we wait for
  pid_t program_pid_ = -1;  // the program: the child itself or, with job_control, its child
  bool ended_ = false;
  int out_ = -1, err_ = -1;
  int terminal_ = -1, terminal_slave_ = -1;
  termios original_mode_{};
  std::string out_text_, err_text_;
};

struct ProcessResult {
  int status = -1;  // the exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// A child that runs longer than this (or than the limit a test gives) is killed: a test must
// never hang the suite.
inline constexpr unsigned kProcessTimeLimitSeconds = 60;

inline ProcessResult run_process(const std::string& program, const std::vector<std::string>& args,
                                 const std::filesystem::path& directory,
                                 unsigned time_limit_seconds = kProcessTimeLimitSeconds) {
  ChildSetup setup;
  setup.args = {program};
  setup.args.insert(setup.args.end(), args.begin(), args.end());
  setup.directory = directory;
  Child child(setup);
  const ChildEnd end = child.wait(std::chrono::seconds(time_limit_seconds));
  return {.status = end.exit_status, .out = child.out(), .err = child.err()};
}

}  // namespace ruo::test

// A private X server (Xvfb) for the tests that open the real window.
#pragma once

#include <signal.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "support/process.hpp"
#include "support/ruo_run.hpp"

namespace ruo::test {

// An X server of the given screen size on a free display that it picks itself and reports on
// its output; display() is empty when Xvfb cannot start.
class XServer {
 public:
  explicit XServer(const std::string& screen = "800x600x24") {
    const auto xvfb = find_tool("Xvfb");
    if (!xvfb) return;
    ChildSetup server;
    server.args = {xvfb->string(), "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", screen};
    x_.emplace(server);
    if (x_->wait_for([&] { return x_->out().find('\n') != std::string::npos; },
                     std::chrono::seconds(20))) {
      display_ = ":";
      display_ += x_->out().substr(0, x_->out().find('\n'));
    }
  }
  ~XServer() {
    if (x_) x_->stop(SIGTERM);
  }
  XServer(const XServer&) = delete;
  XServer& operator=(const XServer&) = delete;

  const std::string& display() const { return display_; }
  std::string err() const { return x_ ? x_->err() : "Xvfb is not installed"; }

  // `setup` runs its window on this server (without leak checks: the X libraries keep theirs).
  void show_on(ChildSetup& setup) const {
    std::string asan_options = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
    asan_options += asan_options.empty() ? "detect_leaks=0" : ":detect_leaks=0";
    setup.set_environment = {{"DISPLAY", display_}, {"ASAN_OPTIONS", asan_options}};
    setup.unset_environment = {"WAYLAND_DISPLAY", "SDL_VIDEODRIVER"};
  }

 private:
  std::optional<Child> x_;
  std::string display_;
};

}  // namespace ruo::test

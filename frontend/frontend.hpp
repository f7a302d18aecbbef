// A frontend shows the machine's screen and feeds its keyboard: a window, a terminal, or nothing
// (headless). The VGA tells it about every retrace; it answers with keys and stop requests.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>

#include "platform/machine.hpp"
#include "platform/vga.hpp"

namespace ruo::frontend {

// A frontend (or a capture) cannot do its job; what() is the line for stderr without "ruo: ".
class FrontendError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class Frontend : public platform::RetraceObserver {
 public:
  ~Frontend() override = default;
  // The machine whose keyboard this frontend feeds and whose stop it requests. A frontend may be
  // opened before the machine exists (the machine's clock depends on which frontend opened), so
  // the machine is handed over here, once, before the first retrace.
  void attach(platform::Machine& machine) { machine_ = &machine; }
  // What the screenshot key (F12) does: it saves the picture and returns the line that says so.
  // The key never reaches the machine's keyboard.
  void set_screenshot(std::function<std::string()> take) { screenshot_ = std::move(take); }

 protected:
  platform::Machine* machine() const { return machine_; }
  // The screenshot key was pressed: the line to show, empty when no screenshot is wired.
  std::string take_screenshot() const { return screenshot_ ? screenshot_() : std::string(); }

 private:
  platform::Machine* machine_ = nullptr;
  std::function<std::string()> screenshot_;
};

// No display at all: the machine runs, unattended-run observers do the rest.
class Headless final : public Frontend {
 public:
  void retrace_begins(std::uint64_t) override {}
  void picture_changes(std::uint64_t, const platform::Scanout&) override {}
};

}  // namespace ruo::frontend

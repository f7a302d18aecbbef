// A frontend shows the machine's screen and feeds its keyboard: a window, a terminal, or nothing
// (headless). The VGA tells it about every retrace; it answers with keys and stop requests.
#pragma once

#include <stdexcept>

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

 protected:
  platform::Machine* machine() const { return machine_; }

 private:
  platform::Machine* machine_ = nullptr;
};

// No display at all: the machine runs, unattended-run observers do the rest.
class Headless final : public Frontend {
 public:
  void retrace_begins(std::uint64_t) override {}
  void picture_changes(std::uint64_t, const platform::Scanout&) override {}
};

}  // namespace ruo::frontend

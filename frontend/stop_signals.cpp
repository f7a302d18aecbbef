#include "frontend/stop_signals.hpp"

#include <atomic>
#include <cstdio>
#include <cstdlib>

#include "platform/retrace_clock.hpp"

namespace ruo::frontend {

namespace {

// A handler reaches only static storage: the machine to stop and the signal that came, set while
// a StopSignals is alive.
std::atomic<platform::Machine*> machine_to_stop{nullptr};
std::atomic<int> received_signal{0};
static_assert(std::atomic<platform::Machine*>::is_always_lock_free);
static_assert(std::atomic<int>::is_always_lock_free);

void request_stop(int signal_number) {
  int none = 0;
  received_signal.compare_exchange_strong(none, signal_number);
  if (platform::Machine* machine = machine_to_stop.load()) machine->request_stop();
}

void note_continued(int) {
  platform::RetraceClock::process_continued();
}

}  // namespace

StopSignals::StopSignals(platform::Machine& machine) {
  platform::Machine* none = nullptr;
  if (!machine_to_stop.compare_exchange_strong(none, &machine)) {
    std::fputs("ruo: StopSignals: a second set of stop signal handlers\n", stderr);
    std::abort();
  }
  received_signal.store(0);
  struct sigaction action {};
  action.sa_handler = request_stop;
  action.sa_flags = SA_RESETHAND;
  sigemptyset(&action.sa_mask);
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], nullptr, &previous_[i]);
    // A signal ignored by whoever started us (nohup, a background job) stays ignored.
    if (previous_[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &action, nullptr);
  }
  struct sigaction continued {};
  continued.sa_handler = note_continued;
  continued.sa_flags = SA_RESTART;
  sigemptyset(&continued.sa_mask);
  sigaction(SIGCONT, &continued, &previous_continue_);
}

StopSignals::~StopSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &previous_[i], nullptr);
  }
  sigaction(SIGCONT, &previous_continue_, nullptr);
  machine_to_stop.store(nullptr);
}

int StopSignals::received() const {
  return received_signal.load();
}

}  // namespace ruo::frontend

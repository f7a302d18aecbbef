/*
 * Settles which frontend a run gets and ties everything that watches the VGA to it. open_frontend
 * turns the options and the surroundings into a kind, opens it, chooses again when an automatic
 * window fails, and derives the clock from the kind that is left. The caller builds the machine
 * with that clock and hands machine and frontend to RunObservers, which joins its optional
 * observers in one fan-out and registers that with the VGA. finish settles a recording, and the
 * destructor unhooks the fan-out.
 */
#include "app/frontend_steps.hpp"

#include <unistd.h>

#include <algorithm>
#include <iostream>

#include "frontend/frontend_choice.hpp"
#include "frontend/terminal.hpp"
#include "frontend/terminal_look.hpp"
#include "frontend/window.hpp"

namespace ruo::app {

namespace {

// The exit status of a process ended by signal n, as shells report it.
constexpr int kSignalStatusBase = 128;

frontend::FrontendKind requested_kind(const Options& options,
                                      const frontend::Surroundings& surroundings) {
  // An explicit choice is returned whatever the surroundings are; only automatic leaves the switch
  // and asks automatic_frontend.
  switch (options.frontend) {
    case FrontendKind::window:
      return frontend::FrontendKind::window;
    case FrontendKind::terminal:
      return frontend::FrontendKind::terminal;
    case FrontendKind::headless:
      return frontend::FrontendKind::headless;
    case FrontendKind::automatic:
      break;
  }
  return frontend::automatic_frontend(surroundings);
}

// A headless run ends by itself only through --stop-after or an ESC press among the scripted keys;
// anything else runs until a signal, so it had better cost no CPU meanwhile.
bool ends_by_itself(const Options& options) {
  if (options.stop_after) return true;
  // Only the press code of ESC counts: a script of other codes, or an empty one, leaves the run
  // open-ended.
  return std::any_of(options.keys.begin(), options.keys.end(),
                     [](const ScriptedKey& k) { return k.scan_code == platform::kEscPress; });
}

}  // namespace

FrontendChoice open_frontend(const Options& options) {
  frontend::Surroundings surroundings = frontend::surroundings_of_this_process();
  frontend::FrontendKind kind = requested_kind(options, surroundings);
  FrontendChoice choice;
  if (kind == frontend::FrontendKind::window) {
    Result<frontend::OpenedWindow> opened =
        frontend::load_window({options.scale, options.fullscreen, options.scaling});
    if (opened.ok()) {
      if (!opened->note.empty()) std::cerr << "ruo: " << opened->note << "\n";
      choice.frontend = std::move(opened->window);
    } else if (options.frontend == FrontendKind::window) {
      throw frontend::FrontendError("cannot open a window: " + opened.cause());
    } else {
      // The second choice must see that no window can be had, or it could pick the window again.
      // The cause is kept in surroundings because headless_fallback_line gets the same object
      // below.
      surroundings.window_built_in = false;
      surroundings.window_error = opened.cause();
      kind = frontend::automatic_frontend(surroundings);
    }
  }
  if (kind == frontend::FrontendKind::terminal) {
    const frontend::TerminalCheck terminal =
        frontend::decide_terminal_look(frontend::facts_of_this_terminal());
    if (!terminal.look)
      throw frontend::FrontendError("cannot use the terminal: " + terminal.why_not);
    choice.frontend = std::make_unique<frontend::Terminal>(
        STDIN_FILENO, STDOUT_FILENO, std::chrono::steady_clock::now, *terminal.look);
  } else if (kind == frontend::FrontendKind::headless &&
             options.frontend == FrontendKind::automatic && !ends_by_itself(options)) {
    // A run that would go on without a word: it says why and how it ends, and takes ESC from a
    // terminal on its input.
    choice.notice = frontend::headless_fallback_line(surroundings);
    if (isatty(STDIN_FILENO) == 1) {
      choice.frontend = std::make_unique<frontend::Terminal>(
          STDIN_FILENO, STDOUT_FILENO, std::chrono::steady_clock::now, std::nullopt);
    } else {
      choice.frontend = std::make_unique<frontend::Headless>();
    }
  } else if (kind == frontend::FrontendKind::headless) {
    // Headless by request, or in a run that ends by itself: the notice stays empty, so nothing is
    // said on stderr.
    choice.frontend = std::make_unique<frontend::Headless>();
  }
  // Taken from kind after the fallback: an automatic run with --stop-after whose window failed and
  // that ended up headless gets the virtual clock, while the same run in a window gets the real
  // one.
  const platform::ClockKind natural =
      kind == frontend::FrontendKind::headless && ends_by_itself(options)
          ? platform::ClockKind::virtual_
          : platform::ClockKind::real;
  choice.clock = options.clock.value_or(natural);
  return choice;
}

void RunObservers::Notice::retrace_begins(std::uint64_t) {
  // This is called at each retrace; the emptied line is the mark that it has been said.
  if (line_.empty()) return;
  std::cerr << "ruo: " << line_ << std::endl;
  line_.clear();
}

// Observers join the fan-out in the order of the add calls, so a scripted key is added before the
// stop and the frontend comes last. The optional ones exist only when their option was given. The
// object cannot be copied or moved, since the VGA and the screenshot callback hold addresses
// inside it.
RunObservers::RunObservers(const Options& options, frontend::Frontend& frontend,
                           platform::Machine& machine, std::string notice)
    : machine_(machine), screenshots_(options.screenshot_directory), signals_(machine) {
  if (!notice.empty()) {
    // First: the line comes before a terminal on the input is set raw.
    notice_.emplace(std::move(notice));
    fanout_.add(*notice_);
  }
  if (!options.keys.empty()) {
    std::vector<frontend::KeyAtRetrace> keys;
    for (const ScriptedKey& k : options.keys)
      keys.push_back({k.retrace, k.scan_code});
    platform::Keyboard& keyboard = machine.keyboard();
    // The callback holds the machine's keyboard by reference, one reason why the machine must
    // outlive this object.
    keys_.emplace(std::move(keys), [&keyboard](std::uint8_t code) { keyboard.send(code); });
    fanout_.add(*keys_);
  }
  if (options.stop_after) {
    stop_.emplace(machine, *options.stop_after);
    fanout_.add(*stop_);
  }
  if (options.capture_directory) {
    capture_.emplace(*options.capture_directory);
    fanout_.add(*capture_);
  }
  if (options.picture_log) {
    picture_log_.emplace(*options.picture_log);
    fanout_.add(*picture_log_);
  }
#ifdef RUO_HAVE_RECORD
  if (options.record) {
    // The progress line would scribble over the terminal frontend's picture.
    const bool progress =
        isatty(STDERR_FILENO) == 1 && dynamic_cast<const frontend::Terminal*>(&frontend) == nullptr;
    recording_.emplace(*options.record, progress,
                       machine.config().clock == platform::ClockKind::real);
    fanout_.add(*recording_);
  }
#endif
  fanout_.add(screenshots_);
  frontend.set_screenshot([this] { return screenshots_.take(); });
  frontend.attach(machine);
  fanout_.add(frontend);
  // Registered last, when the fan-out is complete and the frontend is attached, so no retrace
  // reaches a half-built set.
  machine.vga().set_observer(&fanout_);
}

RunObservers::~RunObservers() {
  // The body of a destructor runs before the members are destroyed, so the VGA lets go of fanout_
  // while it still exists.
  machine_.vga().set_observer(nullptr);
}

int RunObservers::stop_status() const {
  const int signal_number = signals_.received();
  // With SIGINT, signal 2, this gives 128 + 2 = 130; received() is 0 when no signal came.
  return signal_number != 0 ? kSignalStatusBase + signal_number : 0;
}

int RunObservers::finish(int status) {
#ifdef RUO_HAVE_RECORD
  // Only a run with status 0 completes its file; after any other status the reset destroys the
  // recording unfinished. When finish() throws, the reset is skipped and the member's own
  // destruction does that work.
  if (recording_ && status == 0) recording_->finish();
  recording_.reset();
#endif
  return status;
}

}  // namespace ruo::app

#include "frontend/canvas.hpp"

#include <emscripten.h>

#include <chrono>

#include "frontend/canvas_keys.hpp"
#include "frontend/window.hpp"
#include "platform/keyboard.hpp"

namespace ruo::frontend {

namespace {

// The page's hooks; a page without them gets nothing drawn and nothing counted.
EM_JS(void, page_picture, (const std::uint8_t* rgb, int width, int height, double refresh), {
  if (Module.ruoPicture)
    Module.ruoPicture(HEAPU8.subarray(rgb, rgb + width * height * 3), width, height, refresh);
});
EM_JS(void, page_retrace, (double retrace), {
  if (Module.ruoRetrace) Module.ruoRetrace(retrace);
});

class Canvas;
Canvas* g_open = nullptr;  // the one canvas open, for the page's calls
bool g_hidden = false;     // the page is hidden (also before a run opens its canvas)
// How long a hidden page's program sleeps before it looks again whether the page shows (the page
// wakes it when it does; hidden pages' timers are slowed to about once a second anyway).
constexpr std::chrono::seconds kHiddenSleep{1};
// A picture may be handed over this much before its retrace: the page's timers count in whole
// milliseconds, and a wake of its own for less would cost more than it shows.
constexpr std::chrono::milliseconds kPictureSlack{1};

class Canvas final : public Frontend {
 public:
  Canvas() { g_open = this; }
  ~Canvas() override {
    if (g_open == this) g_open = nullptr;
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // The program sleeps only where it shows or hears something: the clock's waits are deferred
  // (a wake of the page for each retrace edge would cost more than all the rest), and the program
  // catches up with the clock before each picture and each read of the keyboard.
  void retrace_begins(std::uint64_t retrace) override {
    if (!deferring_) defer_waits();
    if (g_hidden) sit_out_hidden();
    page_retrace(static_cast<double>(retrace));
  }
  void picture_changes(std::uint64_t refresh, const platform::Scanout& scanout) override {
    catch_up(kPictureSlack);
    page_picture(scanout.rgb.data(), platform::Scanout::kWidth, platform::Scanout::kHeight,
                 static_cast<double>(refresh));
  }

  bool key(const char* code, bool down) {
    const Set1Key key = set1_key_of_dom_code(code);
    if (key.make == 0) return false;
    if (machine() == nullptr) return true;
    for (const std::uint8_t b : set1_codes(key, down))
      machine()->keyboard().send(b);
    return true;
  }
  // While the page is hidden the clock stands still and the program sleeps here, at the start of
  // a retrace, waking now and then to see whether the page shows again or the run is to end.
  void sit_out_hidden() {
    if (machine() == nullptr) return;
    platform::RetraceClock& clock = machine()->vga().clock();
    clock.suspend();
    const platform::RetraceClock::RealTime time = platform::RetraceClock::steady_time();
    while (g_hidden && !machine()->stop_requested())
      time.sleep(kHiddenSleep);
    clock.resume();
  }
  // Sleeps until the clock's time owed; a page hidden meanwhile is sat out first, so that the
  // time it was hidden does not count.
  void catch_up(std::chrono::nanoseconds slack) {
    if (machine() == nullptr) return;
    platform::RetraceClock& clock = machine()->vga().clock();
    while (!clock.catch_up(slack, [] { return g_hidden; }) && g_hidden &&
           !machine()->stop_requested()) {
      sit_out_hidden();
    }
  }
  // From the first retrace on: the clock owes its waits, and a read of the keyboard catches up
  // first, so that the program sees each key at the moment it looks.
  void defer_waits() {
    deferring_ = true;
    if (machine() == nullptr) return;
    machine()->vga().clock().defer_waits();
    platform::PortBus& ports = machine()->ports();
    ports.on_read(platform::kKeyboardData,
                  [this, read = ports.reader(platform::kKeyboardData)](platform::Port port) {
                    catch_up({});
                    return read(port);
                  });
  }
  void stop() {
    if (machine() != nullptr) machine()->request_stop();
  }

 private:
  bool deferring_ = false;
};

}  // namespace

bool window_built_in() {
  return true;
}

Result<OpenedWindow> open_window(const WindowSettings&) {
  return OpenedWindow{std::make_unique<Canvas>(), {}};
}

}  // namespace ruo::frontend

using ruo::frontend::g_open;

extern "C" {

EMSCRIPTEN_KEEPALIVE int ruo_canvas_key(const char* code, int down) {
  return g_open != nullptr && g_open->key(code, down != 0) ? 1 : 0;
}

EMSCRIPTEN_KEEPALIVE void ruo_canvas_hidden(int hidden) {
  ruo::frontend::g_hidden = hidden != 0;
}

EMSCRIPTEN_KEEPALIVE void ruo_canvas_stop() {
  if (g_open != nullptr) g_open->stop();
}

}  // extern "C"

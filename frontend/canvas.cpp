#include "frontend/canvas.hpp"

#include <emscripten.h>

#include "frontend/canvas_keys.hpp"
#include "frontend/window.hpp"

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
// How often a hidden page's program looks whether it shows again (hidden pages' timers are
// slowed to about once a second anyway).
constexpr unsigned kHiddenPollMilliseconds = 200;

class Canvas final : public Frontend {
 public:
  Canvas() { g_open = this; }
  ~Canvas() override {
    if (g_open == this) g_open = nullptr;
  }
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  void retrace_begins(std::uint64_t retrace) override {
    if (g_hidden) sit_out_hidden();
    page_retrace(static_cast<double>(retrace));
  }
  void picture_changes(std::uint64_t refresh, const platform::Scanout& scanout) override {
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
    while (g_hidden && !machine()->stop_requested())
      emscripten_sleep(kHiddenPollMilliseconds);
    clock.resume();
  }
  void stop() {
    if (machine() != nullptr) machine()->request_stop();
  }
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

// The window frontend on SDL2.
//
// For tests, RUO_WINDOW_READBACK=DIR in the environment makes the window read back every picture
// it presents, at the window's own size, as DIR/NNNNNN.png (named like the capture), so that what
// the window shows can be compared with the scanout.
#include <SDL.h>

#include <bitset>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "frontend/capture.hpp"
#include "frontend/letterbox.hpp"
#include "frontend/png_file.hpp"
#include "frontend/usb_keys.hpp"
#include "frontend/window.hpp"
#include "frontend/window_keys.hpp"

namespace ruo::frontend {

namespace {

using platform::Scanout;

// The screen at 4:3: 320 x 200 pixels shown 320 x 240 (its 400 scan lines 0.6 pixels each).
constexpr int kLogicalWidth = kWindowUnitWidth;
constexpr int kLogicalHeight = kWindowUnitHeight;
// The largest first size leaves this share of the desktop free for its panels and margins.
constexpr int kDesktopPercent = 90;

constexpr const char* kReadbackVariable = "RUO_WINDOW_READBACK";
constexpr const char* kTitle = "ruo";
constexpr auto kTitleMessageTime = std::chrono::seconds(3);

struct WindowDeleter {
  void operator()(SDL_Window* w) const { SDL_DestroyWindow(w); }
  void operator()(SDL_Renderer* r) const { SDL_DestroyRenderer(r); }
  void operator()(SDL_Texture* t) const { SDL_DestroyTexture(t); }
};

// The video drivers that show a window to someone: SDL's own order, without those that draw
// nowhere (offscreen, dummy, evdev) and without X11 and Wayland when no display of theirs is
// named (asking for them then only gets a library's complaint on stderr). A driver that the user
// names in SDL_VIDEODRIVER is used as named.
std::string visible_video_drivers() {
  const auto named = [](const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && *value != '\0';
  };
  std::string list;
  for (int i = 0; i < SDL_GetNumVideoDrivers(); ++i) {
    const std::string driver = SDL_GetVideoDriver(i);
    if (driver == "offscreen" || driver == "dummy" || driver == "evdev") continue;
    if (driver == "x11" && !named("DISPLAY")) continue;
    if (driver == "wayland" && !named("WAYLAND_DISPLAY")) continue;
    if (!list.empty()) list += ',';
    list += driver;
  }
  return list;
}

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// Why no driver started, in words a user acts on: the display named that did not answer, or that
// none is named. SDL's own message names only the last driver it tried (often KMSDRM, which
// nobody asked for).
std::string no_video_reason() {
  const std::string x11 = environment("DISPLAY");
  const std::string wayland = environment("WAYLAND_DISPLAY");
  if (x11.empty() && wayland.empty()) return "no display: DISPLAY and WAYLAND_DISPLAY are not set";
  std::string reason = "cannot connect to the display '" + (x11.empty() ? wayland : x11) + "'";
  if (!x11.empty() && !wayland.empty()) reason += " nor to the display '" + wayland + "'";
  return reason;
}

// SDL's video subsystem, started for the window's lifetime.
class SdlVideo {
 public:
  SdlVideo() {
    // The stop signals are ours: SDL must not turn them into quit events.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    const std::string named = environment("SDL_VIDEODRIVER");
    if (named.empty()) {
      const std::string drivers = visible_video_drivers();
      if (drivers.empty()) {
        error_ = no_video_reason();
        return;
      }
      SDL_SetHint(SDL_HINT_VIDEODRIVER, drivers.c_str());
    }
    started_ = SDL_InitSubSystem(SDL_INIT_VIDEO) == 0;
    if (!started_) {
      error_ = named.empty() ? no_video_reason()
                             : "SDL_VIDEODRIVER=" + named + ": " + std::string(SDL_GetError());
    }
  }
  ~SdlVideo() {
    if (started_) SDL_QuitSubSystem(SDL_INIT_VIDEO);
    SDL_Quit();
  }
  SdlVideo(const SdlVideo&) = delete;
  SdlVideo& operator=(const SdlVideo&) = delete;
  bool started() const { return started_; }
  const std::string& error() const { return error_; }

 private:
  bool started_ = false;
  std::string error_;
};

// The screen's area for windows: the desktop without its panels.
std::optional<SDL_Rect> usable_bounds() {
  SDL_Rect desktop{};
  if (SDL_GetDisplayUsableBounds(0, &desktop) != 0 || desktop.w <= 0 || desktop.h <= 0) {
    return std::nullopt;
  }
  return desktop;
}

int default_scale(const std::optional<SDL_Rect>& desktop) {
  if (!desktop) return 2;
  const int by_width = desktop->w * kDesktopPercent / 100 / kLogicalWidth;
  const int by_height = desktop->h * kDesktopPercent / 100 / kLogicalHeight;
  return std::max(1, std::min(by_width, by_height));
}

class SdlWindow final : public Frontend {
 public:
  explicit SdlWindow(std::unique_ptr<SdlVideo> video) : video_(std::move(video)) {
    if (const char* dir = std::getenv(kReadbackVariable); dir != nullptr && *dir != '\0') {
      readback_directory_ = dir;
    }
  }

  std::string open(const WindowSettings& settings) {
    scaling_ = settings.scaling;
    const std::optional<SDL_Rect> desktop = usable_bounds();
    int scale = settings.scale > 0 ? settings.scale : default_scale(desktop);
    if (desktop && settings.scale > 0) {
      scale = fitting_scale(settings.scale, desktop->w, desktop->h);
      if (scale != settings.scale) {
        note_ = "--scale=" + std::to_string(settings.scale) + " does not fit the screen's " +
                std::to_string(desktop->w) + " x " + std::to_string(desktop->h) +
                " usable pixels; the window opens at scale " + std::to_string(scale) + " (" +
                std::to_string(scale * kLogicalWidth) + " x " +
                std::to_string(scale * kLogicalHeight) + ")";
      }
    }
    Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    if (settings.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    window_.reset(SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   scale * kLogicalWidth, scale * kLogicalHeight, flags));
    if (!window_) return SDL_GetError();
    SDL_SetWindowMinimumSize(window_.get(), kLogicalWidth, kLogicalHeight);
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
    if (!renderer_) return SDL_GetError();
    texture_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_RGB24,
                                     SDL_TEXTUREACCESS_STREAMING, Scanout::kWidth,
                                     Scanout::kHeight));
    if (!texture_) return SDL_GetError();
    // Crisp pixels: scaled from the scanout, every pixel shows the scanout pixel under its centre.
    SDL_SetTextureScaleMode(texture_.get(), SDL_ScaleModeNearest);
    // A first picture, black as the screen is before the mode set, drawn at once: the first
    // upload and draw cost a renderer much more than the later ones (a GL renderer builds its
    // shaders), and they must not fall in the timed run, where a call that takes longer than a
    // frame would let a retrace pass uncounted.
    const std::vector<std::uint8_t> black(Scanout::kWidth * Scanout::kHeight * 3);
    SDL_UpdateTexture(texture_.get(), nullptr, black.data(), Scanout::kWidth * 3);
    has_picture_ = true;
    present();
    return {};
  }

  const std::string& note() const { return note_; }

  void retrace_begins(std::uint64_t) override {
    pump_events();
    if (title_until_ && std::chrono::steady_clock::now() >= *title_until_) {
      title_until_.reset();
      SDL_SetWindowTitle(window_.get(), kTitle);
    }
  }

  void picture_changes(std::uint64_t refresh, const Scanout& scanout) override {
    SDL_UpdateTexture(texture_.get(), nullptr, scanout.rgb.data(), Scanout::kWidth * 3);
    has_picture_ = true;
    present(refresh);
  }

 private:
  // The texture that the last step stretches to the picture rectangle: the scanout itself
  // (nearest), or for sharp scaling the scanout first scaled up by whole numbers (nearest) into
  // a texture that is then stretched with linear filtering. Drawn before the window is cleared,
  // since switching render targets need not keep what the window holds.
  SDL_Texture* scaled_picture(const PictureRect& p) {
    if (scaling_ == WindowScaling::nearest) return texture_.get();
    const WholeScale s = sharp_prescale(p.width, p.height, Scanout::kWidth, Scanout::kHeight);
    const int width = s.x * Scanout::kWidth, height = s.y * Scanout::kHeight;
    if (!prescaled_ || prescaled_width_ != width || prescaled_height_ != height) {
      prescaled_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_RGB888,
                                         SDL_TEXTUREACCESS_TARGET, width, height));
      if (!prescaled_) return texture_.get();  // no render targets: nearest, as before
      SDL_SetTextureScaleMode(prescaled_.get(), SDL_ScaleModeLinear);
      prescaled_width_ = width;
      prescaled_height_ = height;
    }
    return prescaled_.get();
  }

  void prescale() {
    if (!prescaled_ || scaling_ == WindowScaling::nearest) return;
    SDL_SetRenderTarget(renderer_.get(), prescaled_.get());
    SDL_RenderCopy(renderer_.get(), texture_.get(), nullptr, nullptr);
    SDL_SetRenderTarget(renderer_.get(), nullptr);
  }

  void present(std::optional<std::uint64_t> readback_refresh = std::nullopt) {
    SDL_Renderer* r = renderer_.get();
    if (has_picture_) {
      int width = 0, height = 0;
      SDL_GetRendererOutputSize(r, &width, &height);
      scaled_picture(letterbox(width, height));
      prescale();
    }
    SDL_SetRenderDrawColor(r, 0, 0, 0, SDL_ALPHA_OPAQUE);
    SDL_RenderClear(r);
    int width = 0, height = 0;
    SDL_GetRendererOutputSize(r, &width, &height);
    if (has_picture_) {
      const PictureRect p = letterbox(width, height);
      const SDL_Rect target{p.x, p.y, p.width, p.height};
      SDL_RenderCopy(r, scaled_picture(p), nullptr, &target);
    }
    if (readback_refresh && readback_directory_) read_back(*readback_refresh, width, height);
    SDL_RenderPresent(r);
  }

  void read_back(std::uint64_t refresh, int width, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 3);
    if (SDL_RenderReadPixels(renderer_.get(), nullptr, SDL_PIXELFORMAT_RGB24, pixels.data(),
                             width * 3) != 0) {
      throw FrontendError(std::string("cannot read the window back: ") + SDL_GetError());
    }
    std::error_code ignored;
    std::filesystem::create_directories(*readback_directory_, ignored);
    write_png(*readback_directory_ / Capture::file_name(refresh), width, height, pixels);
  }

  void pump_events() {
    SDL_Event event;
    while (SDL_PollEvent(&event)) {
      switch (event.type) {
        case SDL_QUIT:
          if (machine() != nullptr) machine()->request_stop();
          break;
        case SDL_WINDOWEVENT:
          if (event.window.event == SDL_WINDOWEVENT_SIZE_CHANGED ||
              event.window.event == SDL_WINDOWEVENT_EXPOSED) {
            present();
          }
          break;
        case SDL_KEYDOWN:
          key_down(event.key);
          break;
        case SDL_KEYUP:
          key_up(event.key);
          break;
        default:
          break;
      }
    }
  }

  // window_key_press decides; the keys the window keeps are remembered so that their release
  // is kept too.
  void key_down(const SDL_KeyboardEvent& key) {
    const SDL_Scancode code = key.keysym.scancode;
    switch (window_key_press(static_cast<std::uint16_t>(code), (key.keysym.mod & KMOD_ALT) != 0,
                             key.repeat != 0)) {
      case WindowKeyAction::to_keyboard:
        send(code, true);
        break;
      case WindowKeyAction::toggle_fullscreen:
        toggle_fullscreen();
        taken_.set(static_cast<std::size_t>(code) % taken_.size());
        break;
      case WindowKeyAction::screenshot: {  // said in the title for a moment
        const std::string line = take_screenshot();
        if (!line.empty()) {
          SDL_SetWindowTitle(window_.get(), (std::string(kTitle) + " - " + line).c_str());
          title_until_ = std::chrono::steady_clock::now() + kTitleMessageTime;
        }
        taken_.set(static_cast<std::size_t>(code) % taken_.size());
        break;
      }
      case WindowKeyAction::ignore:
        break;
    }
  }

  void key_up(const SDL_KeyboardEvent& key) {
    const SDL_Scancode code = key.keysym.scancode;
    const std::size_t bit = static_cast<std::size_t>(code) % taken_.size();
    if (taken_.test(bit)) {
      taken_.reset(bit);
      return;
    }
    send(code, false);
  }

  void send(SDL_Scancode code, bool down) {
    const Set1Key key = set1_key_of_usb_usage(static_cast<std::uint16_t>(code));
    if (key.make == 0 || machine() == nullptr) return;
    for (const std::uint8_t b : set1_codes(key, down))
      machine()->keyboard().send(b);
  }

  void toggle_fullscreen() {
    const bool full = (SDL_GetWindowFlags(window_.get()) & SDL_WINDOW_FULLSCREEN_DESKTOP) != 0;
    SDL_SetWindowFullscreen(window_.get(), full ? 0 : SDL_WINDOW_FULLSCREEN_DESKTOP);
    present();
  }

  std::unique_ptr<SdlVideo> video_;  // first in, last out: SDL outlives its objects
  std::unique_ptr<SDL_Window, WindowDeleter> window_;
  std::unique_ptr<SDL_Renderer, WindowDeleter> renderer_;
  std::unique_ptr<SDL_Texture, WindowDeleter> texture_;
  std::unique_ptr<SDL_Texture, WindowDeleter> prescaled_;  // sharp scaling's whole-number step
  int prescaled_width_ = 0, prescaled_height_ = 0;
  WindowScaling scaling_ = WindowScaling::sharp;
  std::string note_;
  bool has_picture_ = false;
  std::bitset<SDL_NUM_SCANCODES> taken_;  // keys whose press the window kept for itself
  std::optional<std::filesystem::path> readback_directory_;
  std::optional<std::chrono::steady_clock::time_point> title_until_;  // a message in the title
};

}  // namespace

Result<OpenedWindow> open_window(const WindowSettings& settings) {
  auto video = std::make_unique<SdlVideo>();
  if (!video->started()) return failure(video->error());
  auto window = std::make_unique<SdlWindow>(std::move(video));
  std::string error = window->open(settings);
  if (!error.empty()) return failure(std::move(error));
  std::string note = window->note();
  return OpenedWindow{std::move(window), std::move(note)};
}

}  // namespace ruo::frontend

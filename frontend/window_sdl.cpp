// The window frontend on SDL2.
//
// For tests, RUO_WINDOW_READBACK=DIR in the environment makes the window read back every picture
// it presents, at the window's own size, as DIR/NNNNNN.png (named like the capture), so that what
// the window shows can be compared with the scanout.
#include <SDL.h>

#include <algorithm>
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
#include "frontend/sharp_scale.hpp"
#include "frontend/usb_keys.hpp"
#include "frontend/window.hpp"
#include "frontend/window_keys.hpp"

namespace ruo::frontend {

namespace {

using platform::Scanout;

// The screen at 4:3: 320 x 200 pixels shown 320 x 240 (its 400 scan lines 0.6 pixels each).
constexpr int kLogicalWidth = kWindowUnitWidth;
constexpr int kLogicalHeight = kWindowUnitHeight;

// How long the window waits for the window manager to tell its frame: up to 10 x 20 ms.
constexpr int kFrameTries = 10;
constexpr Uint32 kFrameWaitMs = 20;

// The retrace (about 0.2 s into the run) at which the window's place is asked for a last time.
constexpr std::uint64_t kPlaceAgainRetrace = 14;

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

// The window manager's frame around a window; all 0 when unknown (no window manager, or one that
// does not say).
struct Frame {
  int top = 0, left = 0, bottom = 0, right = 0;
};
Frame frame_of(SDL_Window* window) {
  Frame f;
  if (SDL_GetWindowBordersSize(window, &f.top, &f.left, &f.bottom, &f.right) != 0) return {};
  return f;
}

// Whether a renderer draws on the CPU: SDL's software renderer, or GL on a software rasteriser
// (Mesa's llvmpipe, softpipe or swrast), as on a virtual X server or a machine without a GPU.
bool draws_on_the_cpu(SDL_Renderer* renderer) {
  SDL_RendererInfo info{};
  if (SDL_GetRendererInfo(renderer, &info) != 0 || info.name == nullptr) return false;
  const std::string name = info.name;
  if (name == "software") return true;
  if (name.rfind("opengl", 0) != 0) return false;
  using GetString = const unsigned char* (*)(unsigned int);
  constexpr unsigned int kGlRenderer = 0x1F01;  // GL_RENDERER
  const auto get_string = reinterpret_cast<GetString>(SDL_GL_GetProcAddress("glGetString"));
  const unsigned char* gl = get_string != nullptr ? get_string(kGlRenderer) : nullptr;
  if (gl == nullptr) return false;
  const std::string rasteriser = reinterpret_cast<const char*>(gl);
  for (const char* software : {"llvmpipe", "softpipe", "swrast", "Software Rasterizer"}) {
    if (rasteriser.find(software) != std::string::npos) return true;
  }
  return false;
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
    int scale = settings.scale > 0 ? settings.scale
                : desktop          ? largest_fitting_scale(desktop->w, desktop->h)
                                   : 2;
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
    const Uint32 flags = SDL_WINDOW_RESIZABLE | SDL_WINDOW_ALLOW_HIGHDPI;
    window_.reset(SDL_CreateWindow(kTitle, SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                   scale * kLogicalWidth, scale * kLogicalHeight, flags));
    if (!window_) return SDL_GetError();
    SDL_SetWindowMinimumSize(window_.get(), kLogicalWidth, kLogicalHeight);
    // The window manager tells the frame a moment after the window is mapped; without one it
    // never does. (--fullscreen comes after: the window needs its windowed size to come back to.)
    Frame f;
    for (int tries = 0; tries < kFrameTries && f.top + f.left + f.bottom + f.right == 0; ++tries) {
      if (tries > 0) SDL_Delay(kFrameWaitMs);
      SDL_PumpEvents();
      f = frame_of(window_.get());
    }
    window_manager_ = f.top + f.left + f.bottom + f.right > 0;
    if (desktop) {
      // With the frame the window manager gave it, the window may no longer fit: a scale less.
      // Then the window with its frame is centred in the usable area.
      const int frame_width = f.left + f.right, frame_height = f.top + f.bottom;
      scale = fitting_scale(scale, desktop->w, desktop->h, frame_width, frame_height);
      const int width = scale * kLogicalWidth, height = scale * kLogicalHeight;
      SDL_SetWindowSize(window_.get(), width, height);
      // Centred with its frame.
      const auto centred = [](int start, int usable, int size, int before, int frame) {
        return start + before + std::max(0, usable - size - frame) / 2;
      };
      place_ = SDL_Point{centred(desktop->x, desktop->w, width, f.left, frame_width),
                         centred(desktop->y, desktop->h, height, f.top, frame_height)};
      SDL_SetWindowPosition(window_.get(), place_->x, place_->y);
    }
    renderer_.reset(SDL_CreateRenderer(window_.get(), -1, 0));
    if (!renderer_) return SDL_GetError();
    // Where the GPU is the CPU, the picture is scaled on the CPU (much less work than a software
    // rasteriser's linear filtering) and SDL's software renderer only copies it to the window.
    // A renderer the user names (SDL_RENDER_DRIVER) is kept as it is.
    if (environment("SDL_RENDER_DRIVER").empty() && draws_on_the_cpu(renderer_.get())) {
      renderer_.reset();
      // The window's surface goes to the X server as it is, not through GL again.
      SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
      renderer_.reset(SDL_CreateRenderer(window_.get(), -1, SDL_RENDERER_SOFTWARE));
      if (!renderer_) return SDL_GetError();
      cpu_scaling_ = true;
    }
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
    if (settings.fullscreen) {
      set_fullscreen(true);
    } else {
      present();
    }
    return {};
  }

  const std::string& note() const { return note_; }

  void retrace_begins(std::uint64_t retrace) override {
    // The window manager places a new window as it maps it, after the window opened: the place
    // worked out with its frame is asked for again once it has.
    if (place_ && (retrace == 1 || retrace == kPlaceAgainRetrace)) {
      SDL_SetWindowPosition(window_.get(), place_->x, place_->y);
      if (retrace == kPlaceAgainRetrace) place_.reset();
    }
    pump_events();
    if (title_until_ && std::chrono::steady_clock::now() >= *title_until_) {
      title_until_.reset();
      SDL_SetWindowTitle(window_.get(), kTitle);
    }
  }

  void picture_changes(std::uint64_t refresh, const Scanout& scanout) override {
    // (Scaled on the CPU, the scanout's texture is what is shown should the scaled picture's
    // texture fail to be made.)
    SDL_UpdateTexture(texture_.get(), nullptr, scanout.rgb.data(), Scanout::kWidth * 3);
    if (cpu_scaling_) {
      picture_.assign(scanout.rgb.begin(), scanout.rgb.end());
      picture_scaled_ = false;
    }
    has_picture_ = true;
    // Minimised or hidden, nothing is drawn: the picture waits in its texture until the window
    // shows again (SDL_WINDOWEVENT_RESTORED, SHOWN or EXPOSED).
    if ((SDL_GetWindowFlags(window_.get()) & (SDL_WINDOW_MINIMIZED | SDL_WINDOW_HIDDEN)) != 0)
      return;
    present(refresh);
  }

 private:
  // The texture that the last step stretches to the picture rectangle: the scanout itself
  // (nearest), or for sharp scaling the scanout first scaled up by whole numbers (nearest) into
  // a texture that is then stretched with linear filtering. Drawn before the window is cleared,
  // since switching render targets need not keep what the window holds.
  SDL_Texture* scaled_picture(const PictureRect& p) {
    if (cpu_scaling_) return cpu_scaled_picture(p);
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

  // The picture scaled on the CPU to its rectangle's size, in a texture of that size that is
  // copied to the window as it is. Scaled again only when the picture or its size changed.
  SDL_Texture* cpu_scaled_picture(const PictureRect& p) {
    const bool sharp = scaling_ == WindowScaling::sharp;
    if (!scaled_ || !scaler_.sized(p.width, p.height, sharp)) {
      scaled_.reset(SDL_CreateTexture(renderer_.get(), SDL_PIXELFORMAT_RGB888,
                                      SDL_TEXTUREACCESS_STREAMING, std::max(1, p.width),
                                      std::max(1, p.height)));
      if (!scaled_) return texture_.get();
      scaler_.set_size(p.width, p.height, Scanout::kWidth, Scanout::kHeight, sharp);
      picture_scaled_ = false;
    }
    if (!picture_scaled_) {
      if (picture_.size() != static_cast<std::size_t>(Scanout::kWidth) * Scanout::kHeight * 3) {
        picture_.assign(static_cast<std::size_t>(Scanout::kWidth) * Scanout::kHeight * 3, 0);
      }
      void* pixels = nullptr;
      int pitch = 0;
      if (SDL_LockTexture(scaled_.get(), nullptr, &pixels, &pitch) != 0) return texture_.get();
      scaler_.scale(picture_.data(), static_cast<std::uint32_t*>(pixels),
                    static_cast<std::size_t>(pitch));
      SDL_UnlockTexture(scaled_.get());
      picture_scaled_ = true;
    }
    return scaled_.get();
  }

  void prescale() {
    if (!prescaled_ || scaling_ == WindowScaling::nearest || cpu_scaling_) return;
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
              event.window.event == SDL_WINDOWEVENT_EXPOSED ||
              event.window.event == SDL_WINDOWEVENT_RESTORED ||
              event.window.event == SDL_WINDOWEVENT_SHOWN) {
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

  void toggle_fullscreen() { set_fullscreen(!fullscreen_); }

  // Full screen at the desktop's size. Without a window manager (a bare X server, a kiosk)
  // nobody acts on SDL's request: the window itself is then made borderless and the display's
  // size, and back to its place and size.
  void set_fullscreen(bool on) {
    if (on == fullscreen_) return;
    fullscreen_ = on;
    place_.reset();
    SDL_Window* w = window_.get();
    if (window_manager_) {
      SDL_SetWindowFullscreen(w, on ? SDL_WINDOW_FULLSCREEN_DESKTOP : 0);
    } else if (on) {
      SDL_GetWindowPosition(w, &windowed_.x, &windowed_.y);
      SDL_GetWindowSize(w, &windowed_.w, &windowed_.h);
      SDL_Rect display{};
      if (SDL_GetDisplayBounds(std::max(0, SDL_GetWindowDisplayIndex(w)), &display) != 0) {
        display = windowed_;
      }
      SDL_SetWindowBordered(w, SDL_FALSE);
      SDL_SetWindowPosition(w, display.x, display.y);
      SDL_SetWindowSize(w, display.w, display.h);
    } else {
      SDL_SetWindowBordered(w, SDL_TRUE);
      SDL_SetWindowSize(w, windowed_.w, windowed_.h);
      SDL_SetWindowPosition(w, windowed_.x, windowed_.y);
    }
    present();
  }

  std::unique_ptr<SdlVideo> video_;  // first in, last out: SDL outlives its objects
  std::unique_ptr<SDL_Window, WindowDeleter> window_;
  std::unique_ptr<SDL_Renderer, WindowDeleter> renderer_;
  std::unique_ptr<SDL_Texture, WindowDeleter> texture_;
  std::unique_ptr<SDL_Texture, WindowDeleter> prescaled_;  // sharp scaling's whole-number step
  int prescaled_width_ = 0, prescaled_height_ = 0;
  bool cpu_scaling_ = false;  // the renderer draws on the CPU: the picture is scaled here
  CpuScaler scaler_;
  std::vector<std::uint8_t> picture_;  // the scanout's last picture, scaled into scaled_
  bool picture_scaled_ = false;
  std::unique_ptr<SDL_Texture, WindowDeleter> scaled_;  // the picture at its rectangle's size
  WindowScaling scaling_ = WindowScaling::sharp;
  std::string note_;
  std::optional<SDL_Point> place_;  // where the window goes, asked again after it was mapped
  bool window_manager_ = false;     // one gave the window a frame
  bool fullscreen_ = false;
  SDL_Rect windowed_{};  // the window's place and size before full screen, without a manager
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

// Which keys the window keeps for itself and which go to the machine's keyboard: the one place
// where the window's own keys are decided. Keys are named by their USB HID usage (keyboard page
// 07h), the numbering of SDL's scancodes, so this needs no SDL.
#pragma once

#include <cstdint>

namespace ruo::frontend {

enum class WindowKeyAction {
  to_keyboard,        // the key's set-1 codes go to the machine
  toggle_fullscreen,  // Alt+Enter, F11
  screenshot,         // F12: the picture in view saved as ruo-NNNN.png
  ignore,             // a held key's auto-repeat
};

namespace usb {
inline constexpr std::uint16_t kEnter = 0x28;
inline constexpr std::uint16_t kF11 = 0x44;
inline constexpr std::uint16_t kF12 = 0x45;
inline constexpr std::uint16_t kKeypadEnter = 0x58;
}  // namespace usb

// What a key press does. A repeat (the desktop's auto-repeat of a held key) is no new press: it
// is not sent to the machine, where a flood of repeats would only fill the keyboard's queue, and
// does not toggle full screen again.
constexpr WindowKeyAction window_key_press(std::uint16_t usage, bool alt_held, bool repeat) {
  if (repeat) return WindowKeyAction::ignore;
  const bool enter = usage == usb::kEnter || usage == usb::kKeypadEnter;
  if ((enter && alt_held) || usage == usb::kF11) return WindowKeyAction::toggle_fullscreen;
  if (usage == usb::kF12) return WindowKeyAction::screenshot;
  return WindowKeyAction::to_keyboard;
}

}  // namespace ruo::frontend

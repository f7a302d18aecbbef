// Scan code set 1, what the keyboard of the hosted PC sends: a key's make code when it goes down,
// the make code with bit 7 set (its break code) when it comes up. The keys added after the first
// keyboards (arrows, the separate Home/End block, right Ctrl and Alt, keypad Enter and /) send
// the prefix byte E0h before either code.
#pragma once

#include <cstdint>
#include <vector>

namespace ruo::frontend {

struct Set1Key {
  std::uint8_t make = 0;  // 0: no key
  bool extended = false;  // sent after the E0h prefix
  friend bool operator==(const Set1Key&, const Set1Key&) = default;
};

inline constexpr std::uint8_t kBreakBit = 0x80;
inline constexpr std::uint8_t kExtendedPrefix = 0xE0;

namespace set1 {
inline constexpr Set1Key kEscape{0x01};
inline constexpr Set1Key kBackspace{0x0E};
inline constexpr Set1Key kTab{0x0F};
inline constexpr Set1Key kEnter{0x1C};
inline constexpr Set1Key kLeftCtrl{0x1D};
inline constexpr Set1Key kLeftShift{0x2A};
inline constexpr Set1Key kLeftAlt{0x38};
inline constexpr Set1Key kSpace{0x39};
inline constexpr Set1Key kF1{0x3B};  // F1 to F10 are 3Bh to 44h
inline constexpr Set1Key kF11{0x57};
inline constexpr Set1Key kF12{0x58};
inline constexpr Set1Key kHome{0x47, true};
inline constexpr Set1Key kUp{0x48, true};
inline constexpr Set1Key kPageUp{0x49, true};
inline constexpr Set1Key kLeft{0x4B, true};
inline constexpr Set1Key kRight{0x4D, true};
inline constexpr Set1Key kEnd{0x4F, true};
inline constexpr Set1Key kDown{0x50, true};
inline constexpr Set1Key kPageDown{0x51, true};
inline constexpr Set1Key kInsert{0x52, true};
inline constexpr Set1Key kDelete{0x53, true};

// The make codes of the letters a to z, in alphabetical order (the US layout).
inline constexpr std::uint8_t kLetters[26] = {
    0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, 0x23, 0x17, 0x24, 0x25, 0x26, 0x32,
    0x31, 0x18, 0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, 0x2D, 0x15, 0x2C,
};
// The make codes of the digits 1 to 9 are 02h to 0Ah; 0 is 0Bh.
inline constexpr std::uint8_t kDigitOne = 0x02;
inline constexpr std::uint8_t kDigitZero = 0x0B;

// F1 to F12.
inline constexpr Set1Key function_key(int n) {
  if (n == 11) return kF11;
  if (n == 12) return kF12;
  return Set1Key{static_cast<std::uint8_t>(kF1.make + n - 1)};
}
}  // namespace set1

inline void append_make(std::vector<std::uint8_t>& out, Set1Key key) {
  if (key.extended) out.push_back(kExtendedPrefix);
  out.push_back(key.make);
}

inline void append_break(std::vector<std::uint8_t>& out, Set1Key key) {
  if (key.extended) out.push_back(kExtendedPrefix);
  out.push_back(static_cast<std::uint8_t>(key.make | kBreakBit));
}

// A key's make code when it goes down, its break code when it comes up.
inline std::vector<std::uint8_t> set1_codes(Set1Key key, bool down) {
  std::vector<std::uint8_t> out;
  if (down) {
    append_make(out, key);
  } else {
    append_break(out, key);
  }
  return out;
}

// A key pressed and let go at once, optionally inside a modifier held around it.
inline void append_tap(std::vector<std::uint8_t>& out, Set1Key key, Set1Key modifier = {}) {
  if (modifier.make != 0) append_make(out, modifier);
  append_make(out, key);
  append_break(out, key);
  if (modifier.make != 0) append_break(out, modifier);
}

}  // namespace ruo::frontend

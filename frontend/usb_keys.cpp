#include "frontend/usb_keys.hpp"

#include <array>

namespace ruo::frontend {

namespace {

// USB HID usages of the keyboard page (HID Usage Tables, section 10).
constexpr std::uint16_t kUsageA = 0x04;    // A to Z: 04h to 1Dh
constexpr std::uint16_t kUsageOne = 0x1E;  // 1 to 9: 1Eh to 26h, then 0 at 27h
constexpr std::uint16_t kUsageZero = 0x27;
constexpr std::uint16_t kUsageF1 = 0x3A;  // F1 to F12: 3Ah to 45h
constexpr std::uint16_t kUsageLeftCtrl =
    0xE0;  // Ctrl, Shift, Alt, GUI left, then right: E0h to E7h
constexpr std::size_t kTableSize = 0xE8;

constexpr std::array<Set1Key, kTableSize> make_table() {
  std::array<Set1Key, kTableSize> t{};
  for (int i = 0; i < 26; ++i)
    t[kUsageA + i] = {set1::kLetters[i]};
  for (int i = 0; i < 9; ++i)
    t[kUsageOne + i] = {static_cast<std::uint8_t>(set1::kDigitOne + i)};
  t[kUsageZero] = {set1::kDigitZero};
  t[0x28] = set1::kEnter;
  t[0x29] = set1::kEscape;
  t[0x2A] = set1::kBackspace;
  t[0x2B] = set1::kTab;
  t[0x2C] = set1::kSpace;
  t[0x2D] = {0x0C};  // - _
  t[0x2E] = {0x0D};  // = +
  t[0x2F] = {0x1A};  // [ {
  t[0x30] = {0x1B};  // ] }
  t[0x31] = {0x2B};  // backslash |
  t[0x32] = {0x2B};  // the key left of Enter on ISO keyboards, where US keyboards have backslash
  t[0x33] = {0x27};  // ; :
  t[0x34] = {0x28};  // ' "
  t[0x35] = {0x29};  // ` ~
  t[0x36] = {0x33};  // , <
  t[0x37] = {0x34};  // . >
  t[0x38] = {0x35};  // / ?
  t[0x39] = {0x3A};  // Caps Lock
  for (int i = 0; i < 12; ++i)
    t[kUsageF1 + i] = set1::function_key(i + 1);
  t[0x47] = {0x46};  // Scroll Lock
  t[0x49] = set1::kInsert;
  t[0x4A] = set1::kHome;
  t[0x4B] = set1::kPageUp;
  t[0x4C] = set1::kDelete;
  t[0x4D] = set1::kEnd;
  t[0x4E] = set1::kPageDown;
  t[0x4F] = set1::kRight;
  t[0x50] = set1::kLeft;
  t[0x51] = set1::kDown;
  t[0x52] = set1::kUp;
  t[0x53] = {0x45};        // Num Lock
  t[0x54] = {0x35, true};  // keypad /
  t[0x55] = {0x37};        // keypad *
  t[0x56] = {0x4A};        // keypad -
  t[0x57] = {0x4E};        // keypad +
  t[0x58] = {0x1C, true};  // keypad Enter
  // Keypad 1 to 9, then 0 and the decimal point.
  constexpr std::uint8_t kKeypad[] = {0x4F, 0x50, 0x51, 0x4B, 0x4C, 0x4D,
                                      0x47, 0x48, 0x49, 0x52, 0x53};
  for (int i = 0; i < 11; ++i)
    t[0x59 + i] = {kKeypad[i]};
  t[0x64] = {0x56};        // the extra key left of Z on ISO keyboards
  t[0x65] = {0x5D, true};  // Menu
  t[kUsageLeftCtrl + 0] = set1::kLeftCtrl;
  t[kUsageLeftCtrl + 1] = set1::kLeftShift;
  t[kUsageLeftCtrl + 2] = set1::kLeftAlt;
  t[kUsageLeftCtrl + 3] = {0x5B, true};  // left GUI (Windows key)
  t[kUsageLeftCtrl + 4] = {0x1D, true};  // right Ctrl
  t[kUsageLeftCtrl + 5] = {0x36};        // right Shift
  t[kUsageLeftCtrl + 6] = {0x38, true};  // right Alt
  t[kUsageLeftCtrl + 7] = {0x5C, true};  // right GUI
  return t;
}

constexpr std::array<Set1Key, kTableSize> kTable = make_table();

}  // namespace

Set1Key set1_key_of_usb_usage(std::uint16_t usage) {
  return usage < kTable.size() ? kTable[usage] : Set1Key{};
}

}  // namespace ruo::frontend

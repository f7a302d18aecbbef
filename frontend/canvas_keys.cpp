/*
 * Turns a browser key name into a set-1 key in two steps: the name becomes a USB keyboard usage,
 * and set1_key_of_usb_usage makes the scan code from that. Letters, digits, keypad digits and F
 * keys are computed from consecutive runs of usages; the other names are looked up in a table.
 * Usage 0 stands for an unknown name and ends the path early with an empty Set1Key.
 */
#include "frontend/canvas_keys.hpp"

#include <array>
#include <cstdint>

#include "frontend/usb_keys.hpp"

namespace ruo::frontend {

namespace {

struct CodeUsage {
  std::string_view code;
  std::uint16_t usage;
};

// The keys whose code is not a letter, a digit, F1 to F12 or a keypad digit, with their USB
// usages (keyboard page).
constexpr std::array<CodeUsage, 46> kNamed = {{
    {"Enter", 0x28},
    {"Escape", 0x29},
    {"Backspace", 0x2A},
    {"Tab", 0x2B},
    {"Space", 0x2C},
    {"Minus", 0x2D},
    {"Equal", 0x2E},
    {"BracketLeft", 0x2F},
    {"BracketRight", 0x30},
    {"Backslash", 0x31},
    {"Semicolon", 0x33},
    {"Quote", 0x34},
    {"Backquote", 0x35},
    {"Comma", 0x36},
    {"Period", 0x37},
    {"Slash", 0x38},
    {"CapsLock", 0x39},
    {"ScrollLock", 0x47},
    {"Insert", 0x49},
    {"Home", 0x4A},
    {"PageUp", 0x4B},
    {"Delete", 0x4C},
    {"End", 0x4D},
    {"PageDown", 0x4E},
    {"ArrowRight", 0x4F},
    {"ArrowLeft", 0x50},
    {"ArrowDown", 0x51},
    {"ArrowUp", 0x52},
    {"NumLock", 0x53},
    {"NumpadDivide", 0x54},
    {"NumpadMultiply", 0x55},
    {"NumpadSubtract", 0x56},
    {"NumpadAdd", 0x57},
    {"NumpadEnter", 0x58},
    {"NumpadDecimal", 0x63},
    {"IntlBackslash", 0x64},
    {"ContextMenu", 0x65},
    {"ControlLeft", 0xE0},
    {"ShiftLeft", 0xE1},
    {"AltLeft", 0xE2},
    {"MetaLeft", 0xE3},
    {"ControlRight", 0xE4},
    {"ShiftRight", 0xE5},
    {"AltRight", 0xE6},
    {"MetaRight", 0xE7},
    {"OSLeft", 0xE3},  // what older browsers call the Meta keys
}};

constexpr std::uint16_t kUsageA = 0x04;
constexpr std::uint16_t kUsageOne = 0x1E;  // 1 to 9, then 0
constexpr std::uint16_t kUsageF1 = 0x3A;
constexpr std::uint16_t kUsageKeypadOne = 0x59;  // keypad 1 to 9, then 0

// The number that follows `prefix` in `code`, from `low` to `high`; -1 when there is none.
int numbered(std::string_view code, std::string_view prefix, int low, int high) {
  if (!code.starts_with(prefix) || code.size() == prefix.size()) return -1;
  int n = 0;
  for (const char c : code.substr(prefix.size())) {
    // Testing n before it grows keeps it small however many digits follow: with high = 12 it
    // reaches 129 at most, so it cannot overflow.
    if (c < '0' || c > '9' || n > high) return -1;
    n = n * 10 + (c - '0');
  }
  // Each number has one spelling: "Digit0" passes, "F01" does not.
  if (code[prefix.size()] == '0' && code.size() > prefix.size() + 1) return -1;
  return n >= low && n <= high ? n : -1;
}

std::uint16_t usage_of(std::string_view code) {
  // The length is tested first, so code[3] exists. "KeyQ" gives 0x04 + 16 = 0x14.
  if (code.size() == 4 && code.starts_with("Key") && code[3] >= 'A' && code[3] <= 'Z') {
    return static_cast<std::uint16_t>(kUsageA + (code[3] - 'A'));
  }
  if (const int d = numbered(code, "Digit", 0, 9); d >= 0) {
    // The usage of 0 follows that of 9: "Digit1" gives 0x1E, "Digit0" gives 0x1E + 9 = 0x27.
    return static_cast<std::uint16_t>(d == 0 ? kUsageOne + 9 : kUsageOne + d - 1);
  }
  // "NumpadEnter" and its like give -1 here, as a letter follows the prefix, and go on to the
  // table.
  if (const int d = numbered(code, "Numpad", 0, 9); d >= 0) {
    return static_cast<std::uint16_t>(d == 0 ? kUsageKeypadOne + 9 : kUsageKeypadOne + d - 1);
  }
  if (const int f = numbered(code, "F", 1, 12); f >= 0) {
    return static_cast<std::uint16_t>(kUsageF1 + f - 1);
  }
  for (const CodeUsage& named : kNamed) {
    if (named.code == code) return named.usage;
  }
  return 0;
}

}  // namespace

Set1Key set1_key_of_dom_code(std::string_view code) {
  const std::uint16_t usage = usage_of(code);
  return usage == 0 ? Set1Key{} : set1_key_of_usb_usage(usage);
}

}  // namespace ruo::frontend

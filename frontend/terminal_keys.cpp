#include "frontend/terminal_keys.hpp"

#include <array>
#include <optional>

#include "frontend/scan_codes.hpp"

namespace ruo::frontend {

namespace {

constexpr char kEsc = 0x1B;
constexpr unsigned char kDel = 0x7F;

// What an ASCII character is on a US keyboard: a key, with or without Shift.
struct CharacterKey {
  Set1Key key;
  bool shift = false;
};

constexpr std::array<CharacterKey, 128> make_character_keys() {
  std::array<CharacterKey, 128> keys{};
  for (int i = 0; i < 26; ++i) {
    keys['a' + i] = {{set1::kLetters[i]}, false};
    keys['A' + i] = {{set1::kLetters[i]}, true};
  }
  for (int i = 1; i <= 9; ++i)
    keys['0' + i] = {{static_cast<std::uint8_t>(set1::kDigitOne + i - 1)}};
  keys['0'] = {{set1::kDigitZero}};
  // The shifted digits, 1 to 0: ! @ # $ % ^ & * ( )
  constexpr std::string_view kShiftedDigits = "!@#$%^&*()";
  for (std::size_t i = 0; i < kShiftedDigits.size(); ++i) {
    const auto make = static_cast<std::uint8_t>(set1::kDigitOne + i);
    keys[static_cast<unsigned char>(kShiftedDigits[i])] = {{make}, true};
  }
  struct Pair {
    char plain, shifted;
    std::uint8_t make;
  };
  constexpr Pair kPunctuation[] = {
      {'-', '_', 0x0C}, {'=', '+', 0x0D},  {'[', '{', 0x1A}, {']', '}', 0x1B},
      {';', ':', 0x27}, {'\'', '"', 0x28}, {'`', '~', 0x29}, {'\\', '|', 0x2B},
      {',', '<', 0x33}, {'.', '>', 0x34},  {'/', '?', 0x35},
  };
  for (const Pair& p : kPunctuation) {
    keys[static_cast<unsigned char>(p.plain)] = {{p.make}, false};
    keys[static_cast<unsigned char>(p.shifted)] = {{p.make}, true};
  }
  keys[' '] = {set1::kSpace};
  keys['\r'] = {set1::kEnter};
  keys['\n'] = {set1::kEnter};
  keys['\t'] = {set1::kTab};
  keys['\b'] = {set1::kBackspace};
  keys[kDel] = {set1::kBackspace};
  return keys;
}

constexpr std::array<CharacterKey, 128> kCharacterKeys = make_character_keys();

void append_character(std::vector<std::uint8_t>& out, unsigned char c, Set1Key outer = {}) {
  if (c >= 0x80) return;  // a byte of a UTF-8 character: no key of the US keyboard
  const CharacterKey& k = kCharacterKeys[c];
  if (k.key.make != 0) {
    if (outer.make != 0) append_make(out, outer);
    append_tap(out, k.key, k.shift ? set1::kLeftShift : Set1Key{});
    if (outer.make != 0) append_break(out, outer);
    return;
  }
  // Ctrl+A to Ctrl+Z send 01h to 1Ah (those that are Tab, Enter and Backspace were found above).
  if (c >= 0x01 && c <= 0x1A) {
    if (outer.make != 0) append_make(out, outer);
    append_tap(out, Set1Key{set1::kLetters[c - 1]}, set1::kLeftCtrl);
    if (outer.make != 0) append_break(out, outer);
  }
}

// The key of a sequence ESC [ <number> ~ (VT220 style, as xterm sends it).
std::optional<Set1Key> tilde_key(int number) {
  switch (number) {
    case 1:
    case 7:
      return set1::kHome;
    case 2:
      return set1::kInsert;
    case 3:
      return set1::kDelete;
    case 4:
    case 8:
      return set1::kEnd;
    case 5:
      return set1::kPageUp;
    case 6:
      return set1::kPageDown;
    case 11:
      return set1::function_key(1);
    case 12:
      return set1::function_key(2);
    case 13:
      return set1::function_key(3);
    case 14:
      return set1::function_key(4);
    case 15:
      return set1::function_key(5);
    case 17:
      return set1::function_key(6);
    case 18:
      return set1::function_key(7);
    case 19:
      return set1::function_key(8);
    case 20:
      return set1::function_key(9);
    case 21:
      return set1::function_key(10);
    case 23:
      return set1::function_key(11);
    case 24:
      return set1::function_key(12);
    default:
      return std::nullopt;
  }
}

// The key of a sequence that ends in a letter: ESC [ A or ESC O A, with or without parameters.
std::optional<Set1Key> letter_key(char final) {
  switch (final) {
    case 'A':
      return set1::kUp;
    case 'B':
      return set1::kDown;
    case 'C':
      return set1::kRight;
    case 'D':
      return set1::kLeft;
    case 'H':
      return set1::kHome;
    case 'F':
      return set1::kEnd;
    case 'P':
      return set1::function_key(1);
    case 'Q':
      return set1::function_key(2);
    case 'R':
      return set1::function_key(3);
    case 'S':
      return set1::function_key(4);
    default:
      return std::nullopt;
  }
}

// A control sequence: ESC [ parameters intermediates final, where parameters are bytes 30h-3Fh,
// intermediates 20h-2Fh and the final byte 40h-7Eh (ECMA-48). Returns the length of the whole
// sequence from ESC, or 0 when the input ends before its final byte.
std::size_t control_sequence_length(std::string_view input) {
  std::size_t i = 2;
  while (i < input.size() && input[i] >= 0x30 && input[i] <= 0x3F)
    ++i;
  while (i < input.size() && input[i] >= 0x20 && input[i] <= 0x2F)
    ++i;
  if (i == input.size()) return 0;
  return i + 1;
}

std::optional<Set1Key> control_sequence_key(std::string_view sequence) {
  const char final = sequence.back();
  const std::string_view parameters = sequence.substr(2, sequence.size() - 3);
  if (final == '~') {
    int number = 0;
    for (const char c : parameters) {
      if (c < '0' || c > '9') break;  // a modifier parameter after ';' does not change the key
      number = number * 10 + (c - '0');
      if (number > 99) return std::nullopt;
    }
    return tilde_key(number);
  }
  if (final == 'Z') return std::nullopt;  // Shift+Tab: handled by the caller
  return letter_key(final);
}

}  // namespace

DecodedKeys decode_terminal_keys(std::string_view input, bool more_may_follow) {
  DecodedKeys result;
  std::vector<std::uint8_t>& out = result.scan_codes;
  std::size_t i = 0;
  while (i < input.size()) {
    const std::string_view rest = input.substr(i);
    if (rest[0] != kEsc) {
      append_character(out, static_cast<unsigned char>(rest[0]));
      ++i;
      continue;
    }
    if (rest.size() == 1) {
      if (more_may_follow) break;
      append_tap(out, set1::kEscape);
      ++i;
      continue;
    }
    const char second = rest[1];
    if (second == '[' && rest.size() >= 3 && rest[2] == '[') {
      // The Linux console's F1 to F5: ESC [ [ A to ESC [ [ E.
      if (rest.size() == 3) {
        if (more_may_follow) break;
      } else if (rest[3] >= 'A' && rest[3] <= 'E') {
        append_tap(out, set1::function_key(rest[3] - 'A' + 1));
        i += 4;
        continue;
      }
    } else if (second == '[') {
      const std::size_t length = control_sequence_length(rest);
      if (length == 0 && more_may_follow) break;
      if (length != 0) {
        const std::string_view sequence = rest.substr(0, length);
        if (sequence.back() == 'Z') {
          append_tap(out, set1::kTab, set1::kLeftShift);
        } else if (const auto key = control_sequence_key(sequence)) {
          append_tap(out, *key);
        }
        i += length;
        continue;
      }
    } else if (second == 'O') {
      // SS3: ESC O and one byte, what xterm sends for F1 to F4 and, in application mode, arrows.
      if (rest.size() == 2 && more_may_follow) break;
      if (rest.size() >= 3) {
        if (const auto key = letter_key(rest[2])) append_tap(out, *key);
        i += 3;
        continue;
      }
    } else if (second != kEsc && static_cast<unsigned char>(second) >= 0x20) {
      // Alt held with a character key: the terminal sends ESC before the character.
      append_character(out, static_cast<unsigned char>(second), set1::kLeftAlt);
      i += 2;
      continue;
    }
    // ESC followed by something that starts no sequence: the ESC key, and the rest on its own.
    append_tap(out, set1::kEscape);
    ++i;
  }
  result.consumed = i;
  return result;
}

}  // namespace ruo::frontend

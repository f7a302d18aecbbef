// Turns the bytes a terminal sends for its keys into set-1 scan codes.
//
// A terminal sends characters, not keys: a printable key is its character, Enter is CR, and the
// keys without a character (arrows, Home, F1...) are escape sequences that begin with the ESC
// byte 1Bh, the same byte the ESC key sends on its own. A lone ESC is therefore only known once
// no byte follows it. Terminals write a sequence in one go, so the caller reads what is there and
// says whether more of a sequence may still be on its way; an ESC at the very end of the input is
// held back until the caller says that nothing follows it.
//
// A terminal reports no key releases, so every key becomes a tap: its make code, then its break
// code at once. Characters that need Shift, Ctrl or Alt come inside that modifier's make and
// break codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace ruo::frontend {

struct DecodedKeys {
  std::vector<std::uint8_t> scan_codes;
  // How many bytes of the input were used; the rest is the start of a sequence to be completed
  // by the next bytes, to be passed again in front of them.
  std::size_t consumed = 0;
};

// `more_may_follow`: the input may end in the middle of an escape sequence, so an unfinished one
// is left unconsumed; false: no byte follows, so a trailing ESC is the ESC key.
DecodedKeys decode_terminal_keys(std::string_view input, bool more_may_follow);

}  // namespace ruo::frontend

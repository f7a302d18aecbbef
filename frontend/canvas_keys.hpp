// The set-1 scan code of a key named by the browser's KeyboardEvent.code ("KeyQ", "ArrowUp",
// "Numpad5", ...): the key's position, as the USB usage names it, whatever the layout prints on
// it.
#pragma once

#include <string_view>

#include "frontend/scan_codes.hpp"

namespace ruo::frontend {

// A code without a set-1 key (media keys, "Unidentified", anything unknown) gives make code 0.
Set1Key set1_key_of_dom_code(std::string_view code);

}  // namespace ruo::frontend

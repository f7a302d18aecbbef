// The set-1 scan code of a key named by its USB HID usage (keyboard page 07h), the numbering that
// SDL's scancodes follow. Positions, not characters: the key where US keyboards have Q is Q.
#pragma once

#include <cstdint>

#include "frontend/scan_codes.hpp"

namespace ruo::frontend {

// A key without a set-1 code (media keys, keys of other keyboards) gives make code 0.
Set1Key set1_key_of_usb_usage(std::uint16_t usage);

}  // namespace ruo::frontend

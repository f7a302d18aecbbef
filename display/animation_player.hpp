// The animation player: loops the 10-frame animation that the unpacker left at the start of the
// OutputBuffer, 20 retraces a frame, until the keyboard controller holds ESC's press code.
//
// The frames are AnimationFrame records (display/animation_frame.hpp) of 5,578 bytes; the player
// skips each header unread. Frame k (0-9) starts at base + 5,578 k. Each source pixel becomes 4
// screen bytes, so source row r fills screen row r and a frame covers screen rows 0-59; with rows 7
// scan lines tall (CRTC register 9 = 6) rows 0-56 show whole, row 57 shows its first scan line and
// rows 58 and 59 are not seen. The keyboard is tested after frames 0 to 8, never after frame 9: an
// ESC that arrives during frame 9 is seen after frame 0 of the next cycle. Nothing about the data
// is tested, and the OutputBuffer's write pointer is not looked at.
#pragma once

#include <cstdint>

#include "display/animation_frame.hpp"
#include "display/vga_access.hpp"
#include "host/program_state.hpp"

namespace ruo::display {

inline constexpr std::uint32_t kPixelWidth = kScreenWidth / kFrameWidth;  // 4 screen bytes
static_assert(kPixelWidth * kFrameWidth == kScreenWidth, "a source row fills a screen row");
inline constexpr std::uint32_t kFrameRetraces = 20;
// The frame pointer's distance from the base once the ninth frame is drawn (9 x 5,578): only
// after the tenth frame (10 x 5,578 = 55,780) is the distance larger.
inline constexpr std::uint32_t kWrapDistance = (kFrameCount - 1) * kFrameSize;
static_assert(kWrapDistance == 50'202);
inline constexpr std::uint8_t kEscPressed = 0x01;  // scan code set 1

// Plays from state.output.base; needs mode 13h, the title picture shown and state.screen_ptr.
// Returns when the keyboard test reads ESC's press code.
void play_animation(host::Extender& extender, const host::ProgramState& state);

}  // namespace ruo::display

// Each frame's own 256 colours of 6-bit DAC components.
//
// The palette is chosen for the rows that show (0 to 57). A frame whose visible pixels take at
// most 256 colours on the 6-bit grid keeps them exactly; any other goes to libimagequant, told
// that only 6 bits of each component count, with Floyd-Steinberg dithering at `dither` (0 off,
// 1 full). The hidden rows 58 and 59 take the nearest colour of the palette.
#pragma once

#include "pack/frames.hpp"

namespace ruo::pack {

struct Quantised {
  PackedFrame frame;
  bool exact = false;  // the frame's own colours, none changed but to the 6-bit grid
};

// Throws PackError "cause" when libimagequant fails.
Quantised quantise(const RgbFrame& picture, float dither);

}  // namespace ruo::pack

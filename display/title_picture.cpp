#include "display/title_picture.hpp"

namespace ruo::display {

void show_title_picture(host::Extender& extender, const host::ProgramState& state) {
  VgaAccess vga(extender, state.screen_ptr);
  // The palette first: the screen is still black from the mode set, and so is entry 0.
  vga.load_palette(state.title_picture + kTitlePaletteOffset);
  vga.copy_screen(state.title_picture + kTitlePixelsOffset);
  vga.wait_retraces(kTitleRetraces);
}

}  // namespace ruo::display

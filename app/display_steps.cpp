/*
 * Hooks the video work into the driver as closures that hold the extender and the state by
 * reference, so each builds its VgaAccess from the screen_ptr found when the step runs.
 */
#include "app/display_steps.hpp"

#include "display/animation_player.hpp"
#include "display/title_picture.hpp"
#include "display/vga_access.hpp"

namespace ruo::app {

void add_display_steps(host::DriverSteps& steps, host::Extender& extender,
                       const host::ProgramState& state) {
  steps.display = [&extender, &state] {
    display::VgaAccess(extender, state.screen_ptr).set_video_mode(display::kMode13h);
    display::show_title_picture(extender, state);
    display::play_animation(extender, state);
  };
  steps.text_mode = [&extender, &state] {
    display::VgaAccess(extender, state.screen_ptr).set_video_mode(display::kMode03h);
  };
}

}  // namespace ruo::app

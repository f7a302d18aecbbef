// The video BIOS, interrupt 10h: function 00h sets modes 13h and 03h.
#pragma once

namespace ruo::platform {

class Machine;

// Points vector 10h at the video BIOS's handler.
void install_video_bios(Machine& machine);

}  // namespace ruo::platform

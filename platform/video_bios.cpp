#include "platform/video_bios.hpp"

namespace ruo::platform {

void install_video_bios(Machine&) {}

}  // namespace ruo::platform

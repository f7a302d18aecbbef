// The window module's entry, the one symbol it exports (the build hides the rest).
#include "frontend/window_module.hpp"
#include "ruo_version.hpp"

extern "C" __attribute__((visibility("default")))
const ruo::frontend::WindowModuleEntry ruo_window_module = {RUO_BUILD_STAMP,
                                                            &ruo::frontend::open_window};

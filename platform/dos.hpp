// DOS, interrupt 21h, over host files in the current directory.
#pragma once

namespace ruo::platform {

class Machine;

class Dos {
 public:
  // Points vector 21h at DOS's handler.
  void install(Machine& machine);
};

}  // namespace ruo::platform

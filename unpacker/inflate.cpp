#include "unpacker/inflate.hpp"

namespace ruo::unpacker {

// Until the decoder exists a deflated member is announced and left empty; its CRC comparison
// then reports it.
void inflate_member(Module& module) {
  module.print_message(map::kOutputName);
}

}  // namespace ruo::unpacker

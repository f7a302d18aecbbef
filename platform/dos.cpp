#include "platform/dos.hpp"

namespace ruo::platform {

void Dos::install(Machine&) {}

}  // namespace ruo::platform

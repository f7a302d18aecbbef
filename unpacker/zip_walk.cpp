#include "unpacker/zip_walk.hpp"

namespace ruo::unpacker {

void extract_archive(Module&) {}

}  // namespace ruo::unpacker

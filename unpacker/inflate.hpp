// The inflate stream decoder: decodes one member's deflate data into its output file.
#pragma once

#include "unpacker/module.hpp"

namespace ruo::unpacker {

// Expects the archive's position at the member's first data byte, the output file created and
// its handle in the output handle, and the output name in the output-name buffer.
void inflate_member(Module& module);

}  // namespace ruo::unpacker

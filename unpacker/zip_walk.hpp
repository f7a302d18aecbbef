// The ZIP directory walk: finds the end record, reads the central directory and extracts every
// entry, stored ones by copying and the others through the inflater.
#pragma once

#include "unpacker/module.hpp"

namespace ruo::unpacker {

void extract_archive(Module& module);

}  // namespace ruo::unpacker

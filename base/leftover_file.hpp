#pragma once

#include <functional>
#include <string>

namespace ruo {

// A temporary file is claimed by an exclusive flock that its writer holds for as long as it
// writes it. Removes the file `name` in the folder open as `folder` when it is a regular file
// whose lock nobody holds and `gone` (when given) agrees, with the lock held: true when it was
// removed. The name is looked at again once the lock is taken, so a file put under that name
// meanwhile is left alone.
bool remove_unlocked_file(int folder, const std::string& name,
                          const std::function<bool()>& gone = {});

}  // namespace ruo

// Member names as ruo-unzip takes them: the path below the output directory that a member's
// name gives, and the wildcard patterns that select members.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace ruo::app {

// A member's path below the output directory, its components joined by '/'.
struct MemberPath {
  std::string path;
  bool dropped_parts = false;  // a leading '/' or '..' components were dropped
};

// The path a member's name gives, by unzip's rules: a leading '/' and every '..' component are
// dropped (dropped_parts says so), empty and '.' components are dropped quietly. Refused (the
// phrase saying why): a drive letter, a backslash, a control byte, and a name that leaves no
// component or whose last component is '.' or '..'. `flat` keeps only the last component.
// A directory entry's trailing '/' is not part of the path.
Result<MemberPath> member_path(std::string_view name, bool flat);

// unzip's wildcards: '*' any run of bytes ('/' included), '?' any one byte, '[...]' one byte of a
// set ('!' or '^' first negates it, 'a-z' a range), '\' takes the next byte as it is.
bool wildcard_match(std::string_view pattern, std::string_view name);

// A member is selected when it matches one of `include` (or `include` is empty) and none of
// `exclude`.
struct MemberSelection {
  std::vector<std::string> include, exclude;
  bool selects(std::string_view name) const;
};

// Text for a one-line message: control bytes shown as \xHH.
std::string printable(std::string_view text);

}  // namespace ruo::app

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
// dropped (dropped_parts says so), empty and '.' components are dropped quietly. A name of '.'
// components alone ("./", ".") is the output directory itself: an empty path. Refused (the
// phrase saying why): a backslash, a control byte, a drive letter (a letter and ':' as the first
// component, only in a name from a DOS, Windows or OS/2 archiver: `dos_name`), and a name that
// leaves no component or whose last component is '.' or '..'. `flat` keeps only the last
// component. A directory entry's trailing '/' is not part of the path.
Result<MemberPath> member_path(std::string_view name, bool flat, bool dos_name = false);

// Whether `bytes` are well-formed UTF-8 (no overlong forms, surrogates or code points past
// U+10FFFF).
bool valid_utf8(std::string_view bytes);
// A name in code page 437 (DOS's, and Windows' OEM code page in the West) as UTF-8: bytes below
// 80h as they are, the others as the characters the code page gives them.
std::string cp437_to_utf8(std::string_view bytes);

// unzip's wildcards: '*' any run of bytes ('/' included), '?' any one byte, '[...]' one byte of a
// set ('!' or '^' first negates it, 'a-z' a range), '\' takes the next byte as it is.
bool wildcard_match(std::string_view pattern, std::string_view name);

// A member is selected when it matches one of `include` (or `include` is empty) and none of
// `exclude`.
struct MemberSelection {
  std::vector<std::string> include, exclude;
  bool selects(std::string_view name) const { return selects(name, nullptr); }
  // As selects(), marking in `matched` (one flag per include pattern) each pattern `name`
  // matches.
  bool selects(std::string_view name, std::vector<bool>* matched) const;
};

// Text for a one-line message: control bytes shown as \xHH.
std::string printable(std::string_view text);

}  // namespace ruo::app

// DOS names as the hosted DOS takes them from a program and finds them among host files: which
// names it accepts, which host names it can show, and how a pattern with wildcards matches.
#pragma once

#include <array>
#include <string_view>

namespace ruo::platform {

// A name of a file of the directory itself: no control byte, no path separator or drive, no
// wildcard. So such a name can never reach outside the directory.
bool is_plain_name(std::string_view name);
// The same, with the wildcards '*' and '?' allowed: a find pattern.
bool is_plain_pattern(std::string_view pattern);

// A name DOS can show: 1 to 8 bytes, then optionally a dot and 1 to 3 bytes, of the bytes DOS
// allows in a file name.
bool is_short_name(std::string_view name);

// The 11-byte form in which DOS compares names: the base padded to 8 bytes, the extension to 3,
// upper case. In a pattern, '*' stands for '?' up to the end of its field.
using FcbName = std::array<char, 11>;
FcbName fcb_form(std::string_view name, bool pattern);
// Whether `name` matches `pattern`, '?' matching any byte; both in the 11-byte form.
bool fcb_match(const FcbName& pattern, const FcbName& name);

}  // namespace ruo::platform

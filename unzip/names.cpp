/*
 * Turns a member's name into a relative path, matches names against wildcard patterns, and escapes
 * text for messages. member_path refuses some names by their bytes, then splits the rest on '/'
 * and rebuilds the path from the components it keeps. MemberSelection::selects runs wildcard_match
 * over its patterns, which leaves each '[' to match_set. No state is kept between calls.
 */
#include "unzip/names.hpp"

#include <cstdio>

namespace ruo::app {

std::string printable(std::string_view text) {
  std::string out;
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up are negative where char is signed, and UTF-8 text would
    // be escaped as control bytes.
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
      out += escaped;
    } else {
      out.push_back(c);
    }
  }
  return out;
}

Result<MemberPath> member_path(std::string_view name, bool flat) {
  for (const char c : name) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return failure("its name holds a control byte");
    if (c == '\\') return failure("its name holds a backslash");
  }
  const bool letter = name.size() >= 2 && name[1] == ':' &&
                      ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'));
  if (letter) return failure("its name starts with a drive letter");

  MemberPath result;
  std::string_view rest = name;
  // The loop below skips the empty component before a leading '/' without a mark, so it is marked
  // here: "/etc/x" gives "etc/x".
  if (rest.starts_with('/')) result.dropped_parts = true;
  const bool directory = rest.ends_with('/');
  std::vector<std::string_view> parts;
  while (!rest.empty()) {
    const std::size_t slash = rest.find('/');
    const std::string_view part = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    const bool last = rest.empty();
    // "a/.." is refused, but "a/../b" gives "a/b" and the directory entry "a/../" gives "a": a
    // dropped '..' does not take back the component before it.
    if ((part == "." || part == "..") && last && !directory) {
      return failure("its name is unsafe");
    }
    if (part == "..") {
      result.dropped_parts = true;
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
  }
  if (parts.empty()) return failure("its name is unsafe");
  // parts is not empty here, so end() - 1 is valid.
  if (flat) parts.erase(parts.begin(), parts.end() - 1);
  for (const std::string_view part : parts) {
    if (!result.path.empty()) result.path.push_back('/');
    result.path.append(part);
  }
  return result;
}

namespace {

// The set at pattern[p] (just after '['): whether `c` is in it, and where the set ends (one past
// its ']'), or npos when the set is not closed (the '[' is then a plain byte).
std::size_t match_set(std::string_view pattern, std::size_t p, char c, bool& in) {
  bool negate = false;
  if (p < pattern.size() && (pattern[p] == '!' || pattern[p] == '^')) {
    negate = true;
    ++p;
  }
  bool found = false;
  // A ']' in first place is a member of the set, not its end: "[]a]" matches ']' or 'a'.
  bool first = true;
  while (p < pattern.size() && (pattern[p] != ']' || first)) {
    first = false;
    char low = pattern[p];
    if (low == '\\' && p + 1 < pattern.size()) low = pattern[++p];
    char high = low;
    // A '-' just before the closing ']' is a plain member: "[a-]" matches 'a' or '-'.
    if (p + 2 < pattern.size() && pattern[p + 1] == '-' && pattern[p + 2] != ']') {
      high = pattern[p + 2];
      p += 2;
    }
    const auto u = static_cast<unsigned char>(c);
    if (static_cast<unsigned char>(low) <= u && u <= static_cast<unsigned char>(high)) found = true;
    ++p;
  }
  if (p >= pattern.size()) return std::string_view::npos;
  in = found != negate;
  return p + 1;
}

}  // namespace

bool wildcard_match(std::string_view pattern, std::string_view name) {
  // Backtracking over the last '*' only: linear enough for names and patterns of any length.
  std::size_t p = 0, n = 0;
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size()) {
      const char c = pattern[p];
      if (c == '*') {
        // The '*' takes nothing at first; star and star_n keep where to resume if that fails.
        star = ++p;
        star_n = n;
        continue;
      }
      if (c == '?') {
        ++p;
        ++n;
        continue;
      }
      if (c == '[') {
        bool in = false;
        const std::size_t after = match_set(pattern, p + 1, name[n], in);
        if (after != std::string_view::npos) {
          if (in) {
            p = after;
            ++n;
            continue;
          }
        } else if (name[n] == '[') {
          ++p;
          ++n;
          continue;
        }
      } else {
        const char literal = c == '\\' && p + 1 < pattern.size() ? pattern[p + 1] : c;
        if (literal == name[n]) {
          p += c == '\\' && p + 1 < pattern.size() ? 2 : 1;
          ++n;
          continue;
        }
      }
    }
    // On a mismatch the last '*' takes one byte more: "*ab" on "aab" fails at the second 'a', then
    // matches from there.
    if (star == std::string_view::npos) return false;
    p = star;
    n = ++star_n;
  }
  // The name is used up, so only '*' can still match what is left of the pattern.
  while (p < pattern.size() && pattern[p] == '*')
    ++p;
  return p == pattern.size();
}

bool MemberSelection::selects(std::string_view name) const {
  bool included = include.empty();
  for (const std::string& pattern : include)
    if (wildcard_match(pattern, name)) included = true;
  if (!included) return false;
  for (const std::string& pattern : exclude)
    if (wildcard_match(pattern, name)) return false;
  return true;
}

}  // namespace ruo::app

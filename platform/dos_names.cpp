/*
 * Checks names byte by byte and compares them in a fixed 11-byte form. A name and a pattern both
 * go through fcb_form first, the pattern with its flag set so that '*' is expanded, and fcb_match
 * then compares them position by position. No state is kept between calls.
 */
#include "platform/dos_names.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>

namespace ruo::platform {

namespace {

bool plain_name_byte(char c) {
  // Unsigned, so that bytes from 80h up pass even where char is signed.
  const auto u = static_cast<std::uint8_t>(c);
  return u >= 0x20 && u != 0x7F && c != '/' && c != '\\' && c != ':' && c != '*' && c != '?';
}

}  // namespace

bool is_plain_name(std::string_view name) {
  return std::all_of(name.begin(), name.end(), plain_name_byte);
}

bool is_plain_pattern(std::string_view pattern) {
  return std::all_of(pattern.begin(), pattern.end(),
                     [](char c) { return c == '*' || c == '?' || plain_name_byte(c); });
}

bool is_short_name(std::string_view name) {
  constexpr std::string_view kForbidden = "\"*+,/:;<=>?[\\]|. ";
  // The split is at the first dot, so A.B.C has the extension B.C, which the dot in kForbidden
  // then refuses.
  const auto dot = name.find('.');
  const std::string_view base = name.substr(0, dot);
  const std::string_view ext = dot == std::string_view::npos ? "" : name.substr(dot + 1);
  if (base.empty() || base.size() > 8 || ext.size() > 3) return false;
  if (dot != std::string_view::npos && ext.empty()) return false;
  const auto allowed = [&](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u > 0x20 && u < 0x7F && kForbidden.find(c) == std::string_view::npos;
  };
  return std::all_of(base.begin(), base.end(), allowed) &&
         std::all_of(ext.begin(), ext.end(), allowed);
}

FcbName fcb_form(std::string_view name, bool pattern) {
  FcbName out;
  out.fill(' ');
  const auto fill = [&](std::string_view part, std::size_t at, std::size_t width) {
    for (std::size_t i = 0; i < part.size() && i < width; ++i) {
      if (pattern && part[i] == '*') {
        std::fill(out.begin() + at + i, out.begin() + at + width, '?');
        return;
      }
      out[at + i] = static_cast<char>(std::toupper(static_cast<unsigned char>(part[i])));
    }
  };
  const auto dot = name.find('.');
  fill(name.substr(0, dot), 0, 8);
  if (dot != std::string_view::npos) fill(name.substr(dot + 1), 8, 3);
  return out;
}

bool fcb_match(const FcbName& pattern, const FcbName& name) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] != '?' && pattern[i] != name[i]) return false;
  }
  return true;
}

}  // namespace ruo::platform

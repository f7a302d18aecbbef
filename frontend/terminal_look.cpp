#include "frontend/terminal_look.hpp"

#include <langinfo.h>
#include <unistd.h>

#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>

// terminfo's header defines macros named after every capability (columns, lines, ...): it
// comes last, and this file uses none of those names.
#ifdef RUO_HAVE_TERMINFO
#include <term.h>
#endif

namespace ruo::frontend {

namespace {

// xterm's default colours for the 16 basic entries.
constexpr std::array<Rgb, 16> kBasic = {{
    {0, 0, 0},
    {205, 0, 0},
    {0, 205, 0},
    {205, 205, 0},
    {0, 0, 238},
    {205, 0, 205},
    {0, 205, 205},
    {229, 229, 229},
    {127, 127, 127},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {92, 92, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};
// The 6 levels of each component of the 256-colour cube (entries 16 to 231).
constexpr std::array<int, 6> kCubeLevels = {0, 95, 135, 175, 215, 255};
constexpr int kCubeFirst = 16;
constexpr int kGreyFirst = 232;  // 24 greys, 8 + 10 i
constexpr int kGreys = 24;

int distance(Rgb a, Rgb b) {
  const int dr = a.r - b.r, dg = a.g - b.g, db = a.b - b.b;
  return dr * dr + dg * dg + db * db;
}

int nearest_of(Rgb c, int first, int count) {
  int best = first;
  for (int i = first; i < first + count; ++i) {
    if (distance(c, palette_colour(i)) < distance(c, palette_colour(best))) best = i;
  }
  return best;
}

int nearest_level(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (std::abs(v - kCubeLevels[i]) < std::abs(v - kCubeLevels[best])) best = i;
  }
  return best;
}

bool is_utf8_locale() {
  // The locale of the environment, asked for without changing the program's own.
  const char* current = std::setlocale(LC_CTYPE, nullptr);
  const std::string saved = current != nullptr ? current : "C";
  bool utf8 = false;
  if (std::setlocale(LC_CTYPE, "") != nullptr) {
    const char* codeset = nl_langinfo(CODESET);
    utf8 = codeset != nullptr &&
           (std::strcmp(codeset, "UTF-8") == 0 || std::strcmp(codeset, "utf8") == 0);
  }
  std::setlocale(LC_CTYPE, saved.c_str());
  return utf8;
}

}  // namespace

Rgb palette_colour(int index) {
  if (index < kCubeFirst) return kBasic[static_cast<std::size_t>(index) & 15];
  if (index < kGreyFirst) {
    const int i = index - kCubeFirst;
    return {static_cast<std::uint8_t>(kCubeLevels[i / 36]),
            static_cast<std::uint8_t>(kCubeLevels[i / 6 % 6]),
            static_cast<std::uint8_t>(kCubeLevels[i % 6])};
  }
  const auto grey = static_cast<std::uint8_t>(8 + 10 * (index - kGreyFirst));
  return {grey, grey, grey};
}

int palette_index(Rgb c, ColourDepth depth) {
  switch (depth) {
    case ColourDepth::direct:
      return -1;
    case ColourDepth::basic8:
      return nearest_of(c, 0, 8);
    case ColourDepth::basic16:
      return nearest_of(c, 0, 16);
    case ColourDepth::xterm256:
      break;
  }
  // The cube's nearest entry, or the nearest grey when that is nearer still. The 16 basic
  // entries are left out: terminals let their users change them.
  const int cube =
      kCubeFirst + 36 * nearest_level(c.r) + 6 * nearest_level(c.g) + nearest_level(c.b);
  const int grey = nearest_of(c, kGreyFirst, kGreys);
  return distance(c, palette_colour(grey)) < distance(c, palette_colour(cube)) ? grey : cube;
}

Rgb nearest_colour(Rgb c, ColourDepth depth) {
  return depth == ColourDepth::direct ? c : palette_colour(palette_index(c, depth));
}

std::string colour_sequence(Rgb c, ColourDepth depth, bool background) {
  std::string out = "\x1b[";
  const int index = palette_index(c, depth);
  switch (depth) {
    case ColourDepth::direct:
      out += background ? "48;2;" : "38;2;";
      out += std::to_string(c.r) + ";" + std::to_string(c.g) + ";" + std::to_string(c.b);
      break;
    case ColourDepth::xterm256:
      out += (background ? "48;5;" : "38;5;") + std::to_string(index);
      break;
    case ColourDepth::basic16:
    case ColourDepth::basic8:
      // 30-37 and 40-47; the bright ones 90-97 and 100-107.
      out += std::to_string((index < 8 ? 30 : 90 - 8) + index + (background ? 10 : 0));
      break;
  }
  out += 'm';
  return out;
}

TerminalCheck decide_terminal_look(const TerminalFacts& f) {
  if (!f.term || f.term->empty()) return {std::nullopt, "TERM is not set"};
  const std::string term = "TERM=" + *f.term;
  if (*f.term == "dumb") return {std::nullopt, term + " cannot place the cursor"};
  if (!f.terminfo_found) return {std::nullopt, "no terminfo entry for " + term};
  if (!f.can_place_cursor) return {std::nullopt, term + " cannot place the cursor"};
  TerminalLook look;
  look.half_blocks = f.utf8;
  constexpr int kDirectColours = 1 << 24;
  if (f.colorterm == "truecolor" || f.colorterm == "24bit" || f.direct_colour ||
      f.colours >= kDirectColours) {
    look.colours = ColourDepth::direct;
  } else if (f.colours >= 256) {
    look.colours = ColourDepth::xterm256;
  } else if (f.colours >= 16) {
    look.colours = ColourDepth::basic16;
  } else if (f.colours >= 8) {
    look.colours = ColourDepth::basic8;
  } else {
    return {std::nullopt, term + " shows no colours"};
  }
  return {look, {}};
}

TerminalFacts facts_of_this_terminal() {
  TerminalFacts f;
  if (const char* term = std::getenv("TERM"); term != nullptr) f.term = term;
  if (const char* colorterm = std::getenv("COLORTERM"); colorterm != nullptr) {
    f.colorterm = colorterm;
  }
  f.utf8 = is_utf8_locale();
  if (!f.term || f.term->empty()) return f;
#ifdef RUO_HAVE_TERMINFO
  int error = 0;
  // terminfo's names are C strings it does not change; its interface predates const.
  if (setupterm(f.term->c_str(), STDOUT_FILENO, &error) != 0) return f;  // 0: OK
  f.terminfo_found = true;
  char cup[] = "cup";
  const char* placement = tigetstr(cup);
  f.can_place_cursor = placement != nullptr && placement != reinterpret_cast<char*>(-1);
  char colors[] = "colors";
  f.colours = tigetnum(colors);
  char rgb[] = "RGB";
  char tc[] = "Tc";
  f.direct_colour = tigetflag(rgb) > 0 || tigetflag(tc) > 0 || tigetnum(rgb) > 0;
  del_curterm(cur_term);
#endif  // without terminfo (the web build) no terminal is known
  return f;
}

}  // namespace ruo::frontend

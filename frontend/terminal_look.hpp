// How the terminal frontend draws on the terminal it finds: which colours the terminal shows
// (24-bit, the xterm 256-colour palette, or the 16 or 8 basic colours) and whether it can show
// the upper half block, as the environment says (TERM and its terminfo entry, COLORTERM, the
// locale); and a terminal it cannot draw on at all (TERM unset or dumb, no terminfo entry, no
// colours), with the reason.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.hpp"

namespace ruo::frontend {

enum class ColourDepth {
  direct,    // 24-bit: ESC[38;2;R;G;Bm
  xterm256,  // the xterm palette: 16 basic colours, a 6 x 6 x 6 cube, 24 greys: ESC[38;5;Nm
  basic16,   // the 8 basic colours and their bright forms: ESC[30-37m, ESC[90-97m
  basic8,    // the 8 basic colours
};

struct TerminalLook {
  ColourDepth colours = ColourDepth::direct;
  // A UTF-8 locale: two pixels a cell as the upper half block U+2580; otherwise one pixel a
  // cell, drawn as a space in its colour.
  bool half_blocks = true;
  // The 16 basic colours are xterm's defaults (an xterm terminfo entry), so that the 256-colour
  // palette may use them too; elsewhere users and themes change them.
  bool xterm_basic_colours = false;
  friend bool operator==(const TerminalLook&, const TerminalLook&) = default;
};

// What the environment tells about the terminal.
struct TerminalFacts {
  std::optional<std::string> term;  // TERM; unset: nullopt
  std::string colorterm;            // COLORTERM
  bool terminfo_found = false;      // an entry for TERM
  bool can_place_cursor = false;    // its cup
  int colours = -1;                 // its colors#, -1 when absent
  bool direct_colour = false;       // its RGB or Tc flag
  bool utf8 = false;                // the character set of the locale (LC_ALL, LC_CTYPE, LANG)
};

// 24-bit colour when COLORTERM says truecolor or 24bit, or terminfo has RGB or Tc, or
// colors# reaches 2^24; otherwise the palette that colors# gives (256 and more: xterm256; 16:
// basic16; 8: basic8; on 256 colours the basic 16 are xterm's where TERM names an xterm
// entry); fewer than 8 colours, no cursor addressing, TERM=dumb or unset, or no
// terminfo entry: no look, and the failure says why ("TERM=dumb cannot place the cursor").
Result<TerminalLook> decide_terminal_look(const TerminalFacts& facts);

// The facts of this process's environment, read through terminfo (libtinfo) and the locale.
TerminalFacts facts_of_this_terminal();

struct Rgb {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// A colour in OKLab (L from 0 to 1; a and b about -0.4 to 0.4), from sRGB as a display shows it.
struct Oklab {
  double l = 0, a = 0, b = 0;
};
Oklab to_oklab(Rgb c);
// The perceptual distance of two colours: their Euclidean distance in OKLab.
double oklab_distance(const Oklab& x, const Oklab& y);

// The palette entry of `depth` nearest to `c` by the perceptual distance, and its colour as
// terminals show it by default (xterm's values); for direct colour, `c` itself (index -1). On
// 256 colours the entries are the 6 x 6 x 6 cube and the 24 greys, and the 16 basic ones too
// where `xterm_basic_colours` says the terminal shows them in xterm's colours.
int palette_index(Rgb c, ColourDepth depth, bool xterm_basic_colours = false);
Rgb palette_colour(int index);

// The SGR sequence that sets the foreground (`background` false) or background to `c`, which
// is a colour of `depth` (as nearest_colour gives).
std::string colour_sequence(Rgb c, ColourDepth depth, bool background);

// A colour shown as a pattern of two palette entries: of every 4 x 4 pixels, `weight` show
// `second` and the others `first` (an ordered dither), where that comes nearer to the colour
// on average than the nearest entry alone (weight 0).
struct PaletteMix {
  static constexpr int kCells = 16;
  int first = -1, second = -1;
  int weight = 0;
  // The entry that pixel (x, y) of the picture shows.
  int at(int x, int y) const {
    // The 4 x 4 Bayer matrix: each threshold once, neighbours far apart.
    static constexpr int kBayer[4][4] = {
        {0, 8, 2, 10}, {12, 4, 14, 6}, {3, 11, 1, 9}, {15, 7, 13, 5}};
    return kBayer[y & 3][x & 3] < weight ? second : first;
  }
};
PaletteMix palette_mix(Rgb c, ColourDepth depth, bool xterm_basic_colours = false);

// palette_colour(palette_index(c, depth, xterm_basic_colours)), or c for direct colour.
Rgb nearest_colour(Rgb c, ColourDepth depth, bool xterm_basic_colours = false);

}  // namespace ruo::frontend

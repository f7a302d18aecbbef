#include "frontend/terminal_look.hpp"

#include <langinfo.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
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
// How much the spread of a dither's two entries counts against it (OKLab distance squared, per
// unit of w (1 - w)): small, so that a colour between the palette's far-apart dark entries is
// still shown as a mix of the two nearest rather than one grey (the bench's figures).
constexpr double kSpreadWeight = 0.05;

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

Oklab to_oklab(Rgb c) {
  const auto linear = [](std::uint8_t v) {
    const double s = v / 255.0;
    return s <= 0.04045 ? s / 12.92 : std::pow((s + 0.055) / 1.055, 2.4);
  };
  const double r = linear(c.r), g = linear(c.g), b = linear(c.b);
  const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

double oklab_distance(const Oklab& x, const Oklab& y) {
  return std::hypot(x.l - y.l, x.a - y.a, x.b - y.b);
}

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

namespace {

// The OKLab colours of the 256 entries, worked out once.
const std::array<Oklab, 256>& palette_lab() {
  static const std::array<Oklab, 256> lab = [] {
    std::array<Oklab, 256> table;
    for (int i = 0; i < 256; ++i)
      table[static_cast<std::size_t>(i)] = to_oklab(palette_colour(i));
    return table;
  }();
  return lab;
}

// Of the entries [first, first + count), the one nearest to `lab`; `best` and `best_distance`
// are the nearest so far, and change only to a nearer one.
void nearest_of(const Oklab& lab, int first, int count, int& best, double& best_distance) {
  for (int i = first; i < first + count; ++i) {
    const double d = oklab_distance(lab, palette_lab()[static_cast<std::size_t>(i)]);
    if (d < best_distance) {
      best_distance = d;
      best = i;
    }
  }
}

}  // namespace

int palette_index(Rgb c, ColourDepth depth, bool xterm_basic_colours) {
  if (depth == ColourDepth::direct) return -1;
  const Oklab lab = to_oklab(c);
  int best = 0;
  double best_distance = HUGE_VAL;
  switch (depth) {
    case ColourDepth::direct:
      break;
    case ColourDepth::basic8:
      nearest_of(lab, 0, 8, best, best_distance);
      break;
    case ColourDepth::basic16:
      nearest_of(lab, 0, 16, best, best_distance);
      break;
    case ColourDepth::xterm256:
      // The cube and the greys first: they are the same on every terminal, and an exact match
      // among them is kept over an equal basic entry.
      nearest_of(lab, kCubeFirst, 256 - kCubeFirst, best, best_distance);
      if (xterm_basic_colours) nearest_of(lab, 0, kCubeFirst, best, best_distance);
      break;
  }
  return best;
}

PaletteMix palette_mix(Rgb c, ColourDepth depth, bool xterm_basic_colours) {
  if (depth == ColourDepth::direct) return {};
  const int first = depth == ColourDepth::xterm256 && !xterm_basic_colours ? kCubeFirst : 0;
  const int end = depth == ColourDepth::basic8 ? 8 : depth == ColourDepth::basic16 ? 16 : 256;
  const Oklab lab = to_oklab(c);
  const int a = palette_index(c, depth, xterm_basic_colours);
  const Oklab& pa = palette_lab()[static_cast<std::size_t>(a)];
  const double alone = oklab_distance(lab, pa);
  PaletteMix best{a, a, 0};
  double best_cost = alone * alone;
  for (int i = first; i < end; ++i) {
    if (i == a) continue;
    const Oklab& pb = palette_lab()[static_cast<std::size_t>(i)];
    const double dl = pb.l - pa.l, da = pb.a - pa.a, db = pb.b - pa.b;
    const double span = dl * dl + da * da + db * db;
    if (span <= 0) continue;
    const double t = ((lab.l - pa.l) * dl + (lab.a - pa.a) * da + (lab.b - pa.b) * db) / span;
    const int weight = static_cast<int>(std::lround(std::clamp(t, 0.0, 1.0) * PaletteMix::kCells));
    if (weight == 0) continue;
    const double w = static_cast<double>(weight) / PaletteMix::kCells;
    const Oklab mixed{pa.l + w * dl, pa.a + w * da, pa.b + w * db};
    const double miss = oklab_distance(lab, mixed);
    // Two entries far apart make a coarse pattern: their spread counts against them.
    const double cost = miss * miss + kSpreadWeight * span * w * (1 - w);
    if (cost < best_cost) {
      best_cost = cost;
      best = {a, i, weight};
    }
  }
  return best;
}

Rgb nearest_colour(Rgb c, ColourDepth depth, bool xterm_basic_colours) {
  return depth == ColourDepth::direct
             ? c
             : palette_colour(palette_index(c, depth, xterm_basic_colours));
}

std::string colour_sequence(Rgb c, ColourDepth depth, bool background) {
  std::string out = "\x1b[";
  // `c` is an entry already (nearest_colour's): one of the cube or the greys where it is one.
  const int index = palette_index(c, depth, true);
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

Result<TerminalLook> decide_terminal_look(const TerminalFacts& f) {
  if (!f.term || f.term->empty()) return failure("TERM is not set");
  const std::string term = "TERM=" + *f.term;
  if (*f.term == "dumb") return failure(term + " cannot place the cursor");
  if (!f.terminfo_found) return failure("no terminfo entry for " + term);
  if (!f.can_place_cursor) return failure(term + " cannot place the cursor");
  TerminalLook look;
  look.half_blocks = f.utf8;
  constexpr int kDirectColours = 1 << 24;
  if (f.colorterm == "truecolor" || f.colorterm == "24bit" || f.direct_colour ||
      f.colours >= kDirectColours) {
    look.colours = ColourDepth::direct;
  } else if (f.colours >= 256) {
    look.colours = ColourDepth::xterm256;
    // xterm's entries (xterm, xterm-256color, ...) give the first 16 their xterm colours.
    look.xterm_basic_colours = f.term->starts_with("xterm");
  } else if (f.colours >= 16) {
    look.colours = ColourDepth::basic16;
  } else if (f.colours >= 8) {
    look.colours = ColourDepth::basic8;
  } else {
    return failure(term + " shows no colours");
  }
  return look;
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

// The title picture's artwork: a tree before a setting sun over still water, inside a round
// frame, with a horizon line that runs out to both sides of the frame like a banner.
//
// Drawn with integers only, so every build on every machine gives the same bytes; data/title.rix
// is this drawing, and a test holds them equal. Geometry is in half pixels: the centre of pixel
// (x, y) is (2x + 1, 2y + 1). A pixel is shown 1.2 times as tall as it is wide (320 x 200 on a
// 4:3 screen), so a shape that is to look round is 6/5 as wide in pixels as it is tall.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/default_palette.hpp"

namespace ruo::tools {

namespace title_art {

inline constexpr int kWidth = 320;
inline constexpr int kHeight = 200;

// The picture's 13 colours. Entries 0-15 are the VGA's standard colours (black, green, red,
// brown, light green among them); the others sit in the first entries of the grey ramp that
// follows, and 31 is the background.
struct Colour {
  std::uint8_t index, r, g, b;
};
inline constexpr Colour kBlack{0, 0, 0, 0};
inline constexpr Colour kGreen{2, 0, 42, 0};
inline constexpr Colour kRed{4, 42, 0, 0};
inline constexpr Colour kBrown{6, 42, 21, 0};
inline constexpr Colour kLightGreen{10, 21, 63, 21};
inline constexpr Colour kDeepGreen{16, 0, 20, 8};
inline constexpr Colour kLeafGreen{17, 6, 32, 6};
inline constexpr Colour kYellowGreen{18, 36, 52, 4};
inline constexpr Colour kPaleYellowGreen{19, 48, 60, 16};
inline constexpr Colour kOrange{20, 63, 34, 0};
inline constexpr Colour kDarkBrown{21, 24, 11, 3};
inline constexpr Colour kAmber{22, 63, 50, 12};
inline constexpr Colour kBackground{31, 8, 8, 8};
inline constexpr std::array<Colour, 13> kColours{
    kBlack,       kGreen,           kRed,    kBrown,     kLightGreen, kDeepGreen,  kLeafGreen,
    kYellowGreen, kPaleYellowGreen, kOrange, kDarkBrown, kAmber,      kBackground,
};

class Canvas {
 public:
  Canvas() { pixels_.fill(kBackground.index); }

  std::uint8_t at(int x, int y) const { return pixels_[y * kWidth + x]; }
  void set(int x, int y, Colour c) {
    if (x >= 0 && x < kWidth && y >= 0 && y < kHeight) pixels_[y * kWidth + x] = c.index;
  }
  const std::array<std::uint8_t, kWidth * kHeight>& pixels() const { return pixels_; }

  // Every pixel whose centre (in half pixels) satisfies `inside`, within the given pixel box.
  template <typename Inside>
  void fill(int x0, int y0, int x1, int y1, Colour c, Inside inside) {
    for (int y = y0; y <= y1; ++y) {
      for (int x = x0; x <= x1; ++x) {
        if (inside(2 * x + 1, 2 * y + 1)) set(x, y, c);
      }
    }
  }

 private:
  std::array<std::uint8_t, kWidth * kHeight> pixels_{};
};

// Whether the half-pixel point (px, py) lies in the ellipse of centre (cx, cy) and radii rx, ry.
constexpr bool in_ellipse(std::int64_t px, std::int64_t py, std::int64_t cx, std::int64_t cy,
                          std::int64_t rx, std::int64_t ry) {
  const std::int64_t dx = px - cx;
  const std::int64_t dy = py - cy;
  return dx * dx * ry * ry + dy * dy * rx * rx <= rx * rx * ry * ry;
}

// An ellipse in half pixels, filled.
inline void ellipse(Canvas& canvas, int cx, int cy, int rx, int ry, Colour c) {
  canvas.fill((cx - rx) / 2 - 1, (cy - ry) / 2 - 1, (cx + rx) / 2 + 1, (cy + ry) / 2 + 1, c,
              [=](int px, int py) { return in_ellipse(px, py, cx, cy, rx, ry); });
}

// A leaf: an ellipse of length 2a and width 2b along the direction (dx, dy), centre (cx, cy),
// all in half pixels.
inline void leaf(Canvas& canvas, int cx, int cy, int dx, int dy, int a, int b, Colour c) {
  const std::int64_t d2 = std::int64_t{dx} * dx + std::int64_t{dy} * dy;
  canvas.fill((cx - a) / 2 - 1, (cy - a) / 2 - 1, (cx + a) / 2 + 1, (cy + a) / 2 + 1, c,
              [=](int px, int py) {
                const std::int64_t u = std::int64_t{px - cx} * dx + std::int64_t{py - cy} * dy;
                const std::int64_t v = std::int64_t{px - cx} * dy - std::int64_t{py - cy} * dx;
                return u * u * b * b + v * v * a * a <= std::int64_t{a} * a * b * b * d2;
              });
}

// The frame: a ring centred on the design, from row 11 to row 174; the ornaments on it reach
// rows 10 and 175.
inline constexpr int kCentreX = 302;  // half pixels: between columns 150 and 151
inline constexpr int kCentreY = 186;  // between rows 92 and 93
inline constexpr int kFrameRy = 165;  // the centres of rows 10 and 175 lie just on it
inline constexpr int kHorizonRow = 128;

inline void draw_frame(Canvas& canvas) {
  const auto ring = [&](int outer, int inner, Colour c) {
    const int orx = outer * 6 / 5;
    const int irx = inner * 6 / 5;
    canvas.fill(0, 0, kWidth - 1, kHeight - 1, c, [=](int px, int py) {
      return in_ellipse(px, py, kCentreX, kCentreY, orx, outer) &&
             !in_ellipse(px, py, kCentreX, kCentreY, irx, inner);
    });
  };
  ring(kFrameRy, kFrameRy - 5, kYellowGreen);
  ring(kFrameRy - 9, kFrameRy - 12, kGreen);
}

// The sun, low over the water: amber at the top, orange, then red, cut by widening gaps towards
// the horizon.
inline void draw_sun(Canvas& canvas) {
  constexpr int kSunY = 2 * 104 + 1;
  constexpr int kSunRy = 98;
  constexpr int kSunRx = kSunRy * 6 / 5;
  struct Band {
    int first_row;
    Colour colour;
  };
  constexpr std::array<Band, 3> kBands{{{0, kAmber}, {80, kOrange}, {106, kRed}}};
  // Rows of background across the lower half: each gap a little wider than the one above.
  constexpr std::array<std::array<int, 2>, 5> kGaps{
      {{105, 105}, {110, 111}, {115, 116}, {120, 122}, {125, 127}}};
  canvas.fill(0, 0, kWidth - 1, kHorizonRow - 1, kAmber,
              [&](int px, int py) { return in_ellipse(px, py, kCentreX, kSunY, kSunRx, kSunRy); });
  for (int y = 0; y < kHorizonRow; ++y) {
    Colour colour = kBands[0].colour;
    for (const Band& band : kBands) {
      if (y >= band.first_row) colour = band.colour;
    }
    bool gap = false;
    for (const auto& g : kGaps)
      gap = gap || (y >= g[0] && y <= g[1]);
    for (int x = 0; x < kWidth; ++x) {
      if (canvas.at(x, y) != kAmber.index) continue;
      canvas.set(x, y, gap ? kBackground : colour);
    }
  }
}

// The horizon: a line across the frame that runs on beyond it to columns 21 and 280, thinning
// as it goes, each end closed by a small diamond.
inline void draw_horizon(Canvas& canvas) {
  for (int x = 21; x <= 280; ++x) {
    const int from_centre = x < 151 ? 150 - x : x - 151;  // 0 at the two middle columns
    const int half = from_centre < 100 ? 1 : 0;           // 3 rows within the frame, then 1
    for (int y = kHorizonRow - half; y <= kHorizonRow + half; ++y) {
      canvas.set(x, y, y == kHorizonRow ? kYellowGreen : kGreen);
    }
  }
  for (const int tip : {21, 280}) {
    const int cx = tip == 21 ? tip + 3 : tip - 3;
    for (int dy = -3; dy <= 3; ++dy) {
      const int reach = 3 - (dy < 0 ? -dy : dy);
      for (int dx = -reach; dx <= reach; ++dx) {
        const bool edge = dx == -reach || dx == reach;
        canvas.set(cx + dx, kHorizonRow + dy, edge ? kYellowGreen : kPaleYellowGreen);
      }
    }
    canvas.set(tip, kHorizonRow, kYellowGreen);
  }
}

// The sun's reflection: dashes on the water, shorter and further apart with depth.
inline void draw_reflection(Canvas& canvas) {
  struct Dash {
    int row, half_width;
    Colour colour;
  };
  constexpr std::array<Dash, 8> kDashes{{
      {132, 50, kOrange},
      {135, 42, kOrange},
      {139, 34, kRed},
      {143, 27, kOrange},
      {148, 20, kRed},
      {153, 14, kRed},
      {159, 9, kOrange},
      {165, 4, kRed},
  }};
  for (const Dash& d : kDashes) {
    for (int x = 151 - d.half_width; x <= 150 + d.half_width; ++x)
      canvas.set(x, d.row, d.colour);
  }
}

// The island the tree stands on, and the trunk with its branches.
inline void draw_trunk(Canvas& canvas) {
  canvas.fill(100, 118, 201, kHorizonRow, kDeepGreen, [](int px, int py) {
    return in_ellipse(px, py, kCentreX, 2 * kHorizonRow + 1, 2 * 44, 2 * 7);
  });
  canvas.fill(100, 116, 201, kHorizonRow, kLeafGreen, [](int px, int py) {
    return py < 2 * kHorizonRow - 2 &&
           in_ellipse(px, py, kCentreX - 10, 2 * kHorizonRow + 1, 2 * 36, 2 * 7);
  });
  // The trunk: 6 pixels wide under the crown, flaring to 22 at the roots, lit from the left.
  for (int y = 80; y <= 125; ++y) {
    const int half = 3 + (y - 80) * 3 / 45 + (y > 117 ? (y - 117) * 2 / 3 : 0);
    for (int x = 151 - half; x <= 150 + half; ++x) {
      const bool edge = x == 151 - half || x == 150 + half;
      const bool shade = x > 150 + half / 3;
      canvas.set(x, y, edge ? kBlack : shade ? kDarkBrown : kBrown);
    }
  }
  // Two branches that fork into the crown.
  for (const int side : {-1, 1}) {
    for (int i = 0; i < 20; ++i) {
      const int y = 102 - i;
      const int x = side < 0 ? 148 - i * 5 / 4 : 153 + i * 5 / 4;
      for (int w = -2; w <= 2; ++w) {
        const bool edge = w == -2 || w == 2;
        canvas.set(x + w, y, edge ? kBlack : (w > 0) == (side > 0) ? kDarkBrown : kBrown);
      }
    }
  }
}

// The crown: clumps of foliage inside one black outline, back ones first, each deep green in
// shadow and lit from the upper left in leaf green, light green and a pale yellow-green glint.
struct Clump {
  int dx, y, r;  // centre column relative to the middle, centre row, radius in rows; pixels
};
inline constexpr std::array<Clump, 13> kClumps{{
    {-32, 84, 10},
    {32, 84, 10},
    {-20, 92, 10},
    {20, 92, 10},
    {0, 94, 11},
    {-30, 68, 11},
    {30, 68, 11},
    {-13, 76, 12},
    {13, 76, 12},
    {-20, 54, 12},
    {20, 54, 12},
    {0, 60, 13},
    {0, 40, 11},
}};

inline void draw_clump(Canvas& canvas, const Clump& c) {
  const int cx = kCentreX + 2 * c.dx;
  const int cy = 2 * c.y + 1;
  const int r = 2 * c.r;
  const auto round = [&](int dx, int dy, int radius, Colour colour) {
    ellipse(canvas, cx + dx, cy + dy, radius * 6 / 5, radius, colour);
  };
  round(0, 0, r, kDeepGreen);
  round(-r / 6, -r / 6, r * 4 / 5, kLeafGreen);
  round(-r / 3, -r / 3, r / 2, kLightGreen);
  round(-r * 2 / 5, -r * 2 / 5, r / 5, kPaleYellowGreen);
}

// Fruit: red berries with an orange glint and a shadow, in the lower right of some clumps.
inline void draw_fruit(Canvas& canvas) {
  constexpr std::array<int, 8> kBearing{0, 3, 5, 6, 8, 9, 11, 12};  // clumps that bear fruit
  for (const int i : kBearing) {
    const Clump& c = kClumps[i];
    const int x = 151 + c.dx + c.r * 3 / 5;
    const int y = c.y + c.r / 3;
    for (int dy = -1; dy <= 1; ++dy) {
      for (int dx = -1; dx <= 1; ++dx) {
        if (dx != 0 && dy != 0) continue;
        canvas.set(x + dx, y + dy, kRed);
      }
    }
    canvas.set(x + 1, y + 1, kBlack);
    canvas.set(x, y, kOrange);
  }
}

// A wreath of leaves on the outside of the frame, from the bottom up to the horizon on both
// sides, each leaf pointing up and out along the ring.
inline void draw_wreath(Canvas& canvas) {
  // sin and cos of 30, 40, ... 80 degrees, times 1000: the leaves' places, measured from the
  // bottom of the ring.
  constexpr std::array<std::array<int, 2>, 6> kAngles{
      {{500, 866}, {643, 766}, {766, 643}, {866, 500}, {940, 342}, {985, 174}}};
  constexpr int kRingRy = kFrameRy - 2;
  constexpr int kRingRx = kRingRy * 6 / 5;
  for (const int side : {-1, 1}) {
    for (std::size_t i = 0; i < kAngles.size(); ++i) {
      const int sin = kAngles[i][0];
      const int cos = kAngles[i][1];
      const int x = kCentreX + side * kRingRx * sin / 1000;
      const int y = kCentreY + kRingRy * cos / 1000;
      // Tangent upwards along the ring, and the outward normal (x / rx^2, y / ry^2) scaled.
      const int tx = side * kRingRx * cos / 1000;
      const int ty = -kRingRy * sin / 1000;
      const int nx = side * sin * kRingRy / kRingRx;
      const int ny = cos * kRingRx / kRingRy;
      const int dx = tx * 1000 / 190 + nx * 4 / 10;
      const int dy = ty * 1000 / 190 + ny * 4 / 10;
      const int length = 22 - static_cast<int>(i);
      const std::int64_t d = dx * dx + dy * dy;
      int root = 1;
      while (std::int64_t{root} * root < d)
        ++root;
      const int lx = x + dx * (length - 4) / root;
      const int ly = y + dy * (length - 4) / root;
      leaf(canvas, lx, ly, dx, dy, length + 2, 9, kBlack);
      leaf(canvas, lx, ly, dx, dy, length, 7, i % 2 == 0 ? kYellowGreen : kGreen);
      leaf(canvas, lx - nx / 200, ly - ny / 200, dx, dy, length - 8, 2,
           i % 2 == 0 ? kPaleYellowGreen : kLightGreen);
    }
  }
}

// Small diamonds where the frame crosses the middle column, at its top and bottom.
inline void draw_ornaments(Canvas& canvas) {
  for (const int cy : {13, 172}) {
    for (int dy = -3; dy <= 3; ++dy) {
      const int reach = (3 - (dy < 0 ? -dy : dy)) + 1;
      for (int dx = -reach; dx < reach; ++dx) {
        const bool edge = dx == -reach || dx == reach - 1 || dy == -3 || dy == 3;
        canvas.set(151 + dx, cy + dy, edge ? kRed : kAmber);
      }
    }
  }
}

inline Canvas draw() {
  Canvas canvas;
  draw_sun(canvas);
  draw_frame(canvas);
  draw_wreath(canvas);
  draw_ornaments(canvas);
  draw_reflection(canvas);
  draw_horizon(canvas);
  draw_trunk(canvas);
  for (const Clump& c : kClumps) {
    ellipse(canvas, kCentreX + 2 * c.dx, 2 * c.y + 1, (2 * c.r + 2) * 6 / 5, 2 * c.r + 2, kBlack);
  }
  for (const Clump& c : kClumps)
    draw_clump(canvas, c);
  draw_fruit(canvas);
  return canvas;
}

}  // namespace title_art

// The whole TitlePicture in RIX3 form: header, palette, pixels; 64,778 bytes.
inline std::vector<std::uint8_t> make_title_picture() {
  using namespace title_art;
  std::vector<std::uint8_t> rix;
  const auto put16 = [&rix](std::uint16_t v) {
    rix.push_back(static_cast<std::uint8_t>(v));
    rix.push_back(static_cast<std::uint8_t>(v >> 8));
  };
  for (const char c : std::string_view("RIX3"))
    rix.push_back(static_cast<std::uint8_t>(c));
  put16(kWidth);
  put16(kHeight);
  rix.push_back(0xAF);  // palette type: 256 VGA entries
  rix.push_back(0x00);  // storage type: plain bytes

  platform::Palette palette = platform::kDefaultPalette;
  for (const Colour& c : kColours) {
    palette[c.index * 3u] = c.r;
    palette[c.index * 3u + 1] = c.g;
    palette[c.index * 3u + 2] = c.b;
  }
  rix.insert(rix.end(), palette.begin(), palette.end());

  const Canvas canvas = draw();
  rix.insert(rix.end(), canvas.pixels().begin(), canvas.pixels().end());
  return rix;
}

}  // namespace ruo::tools

// The bundled animation: a lighthouse on a headland at night, its beam turning once per cycle.
//
// Ten frames of 80 x 60 pixels, each an AnimationFrame with its own palette, played at 3.5 frames
// a second, so one turn of the light takes the cycle's 2.85 s. Frame 0 is the moment the beam
// faces the viewer: the lantern flares, the sky brightens and a glitter path runs down the sea.
// Then the beam swings right, goes round behind the tower and comes back from the left. The
// waves move one wavelength and the stars twinkle through one period per cycle, so the loop has
// no seam.
//
// The picture is made for how the player shows it: every pixel 4 screen pixels wide and 7 scan
// lines tall, which on a 4:3 monitor is very nearly square, and only rows 0 to 56 whole (row 57
// shows one scan line, rows 58 and 59 none). It is drawn in light values, mapped to the DAC's
// 6-bit components, and each frame gets the 256 colours that suit it best (median cut).
//
// The output must be the same bytes on every machine (a test compares it with data/ruo.kvf), so
// only IEEE-754's correctly rounded operations are used (+, -, *, /, sqrt, floor); sine and cosine
// are our own polynomials, and nothing is contracted into fused multiply-adds.
#pragma once

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <numeric>
#include <string>
#include <string_view>
#include <vector>

#include "tools/deflate_encoder.hpp"
#include "tools/zip_writer.hpp"

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace ruo::tools::animation {

// --- The AnimationFrame record
// --------------------------------------------------------------------
//
//   offset  size   field
//        0     4   magic "RUOF"
//        4     2   frame number, 0 to 9 (little-endian)
//        6     2   width, 80
//        8     2   height, 60
//       10   768   palette: 256 x (red, green, blue), each 0 to 63
//      778  4800   pixels: 60 rows of 80 palette indices, top to bottom, left to right

inline constexpr int kWidth = 80;
inline constexpr int kHeight = 60;
inline constexpr int kFrames = 10;
inline constexpr int kVisibleRows = 57;  // rows 0-56 show whole at 7 scan lines each (399 lines)
inline constexpr std::size_t kHeaderSize = 10;
inline constexpr std::size_t kPaletteSize = 768;
inline constexpr std::size_t kPixelCount = kWidth * kHeight;
inline constexpr std::size_t kFrameSize = kHeaderSize + kPaletteSize + kPixelCount;
static_assert(kFrameSize == 5'578 && kFrames * kFrameSize == 55'780);
inline constexpr std::string_view kMagic = "RUOF";
inline constexpr std::string_view kMemberName = "anim/ruo.ani";

struct Frame {
  std::array<std::uint8_t, kPaletteSize> palette{};  // 6-bit components
  std::array<std::uint8_t, kPixelCount> pixels{};
};

// --- Arithmetic that gives the same bits everywhere
// ------------------------------------------------

inline constexpr double kPi = 3.14159265358979323846;

// sin on [-pi/2, pi/2] by its Taylor series to x^15 (error below 1e-12).
inline double sin_near_zero(double x) {
  const double x2 = x * x;
  double term = x;
  double sum = x;
  for (int n = 1; n <= 7; ++n) {
    term = -term * x2 / ((2.0 * n) * (2.0 * n + 1.0));
    sum += term;
  }
  return sum;
}

inline double sine(double x) {
  const double turns = std::floor(x / (2 * kPi) + 0.5);
  double r = x - turns * (2 * kPi);  // -pi..pi
  if (r > kPi / 2) r = kPi - r;
  if (r < -kPi / 2) r = -kPi - r;
  return sin_near_zero(r);
}
inline double cosine(double x) {
  return sine(x + kPi / 2);
}

inline double clamp01(double v) {
  return v < 0 ? 0 : (v > 1 ? 1 : v);
}
inline double smoothstep(double e0, double e1, double x) {
  const double t = clamp01((x - e0) / (e1 - e0));
  return t * t * (3 - 2 * t);
}
inline double mix(double a, double b, double t) {
  return a + (b - a) * t;
}

struct Rgb {
  double r = 0, g = 0, b = 0;
  Rgb operator+(const Rgb& o) const { return {r + o.r, g + o.g, b + o.b}; }
  Rgb operator*(double s) const { return {r * s, g * s, b * s}; }
  Rgb operator*(const Rgb& o) const { return {r * o.r, g * o.g, b * o.b}; }
};
inline Rgb mix(const Rgb& a, const Rgb& b, double t) {
  return {mix(a.r, b.r, t), mix(a.g, b.g, t), mix(a.b, b.b, t)};
}

// A small integer hash for star positions and sparkle, the same on every machine.
inline std::uint32_t hash(std::uint32_t v) {
  v ^= v >> 16;
  v *= 0x7FEB352Du;
  v ^= v >> 15;
  v *= 0x846CA68Bu;
  v ^= v >> 16;
  return v;
}

// --- The scene
// ---------------------------------------------------------------------------------------
//
// Coordinates are pixels, x to the right and y down, continuous (a pixel's centre is +0.5).

inline constexpr double kHorizon = 38.0;  // the sea begins here
inline constexpr double kLampX = 53.5;
inline constexpr double kLampY = 11.0;
inline constexpr double kMoonX = 15.0;
inline constexpr double kMoonY = 10.0;
inline constexpr double kMoonRadius = 4.6;

const Rgb kBeamLight{1.00, 0.86, 0.55};
const Rgb kMoonLight{0.85, 0.88, 0.80};

// The turn of the light in frame k: 0 faces the viewer, a quarter turn points right.
inline double beam_angle(int k) {
  return 2 * kPi * k / kFrames;
}
// How much the lantern faces the viewer: 1 in frame 0, falling off within about a frame.
inline double facing(int k) {
  const double c = cosine(beam_angle(k));
  const double f = c > 0 ? c : 0;
  return f * f * f * f;
}

inline Rgb sky_colour(double y) {
  const Rgb top{0.004, 0.006, 0.030};
  const Rgb middle{0.020, 0.022, 0.085};
  const Rgb low{0.075, 0.045, 0.120};
  const Rgb horizon{0.150, 0.080, 0.130};
  const double t = y / kHorizon;
  if (t < 0.5) return mix(top, middle, t / 0.5);
  if (t < 0.85) return mix(middle, low, (t - 0.5) / 0.35);
  return mix(low, horizon, (t - 0.85) / 0.15);
}

// The moon: a crescent lit from the right, with a faint halo.
inline double moon_disc(double x, double y) {
  const double dx = x - kMoonX;
  const double dy = y - kMoonY;
  const double d = std::sqrt(dx * dx + dy * dy);
  const double lit = 1 - smoothstep(kMoonRadius - 0.5, kMoonRadius + 0.5, d);
  const double sx = x - (kMoonX - 2.3);
  const double sy = y - (kMoonY - 1.2);
  const double shadow =
      1 - smoothstep(kMoonRadius - 0.6, kMoonRadius + 0.6, std::sqrt(sx * sx + sy * sy));
  return lit * (1 - 0.93 * shadow);
}
inline double moon_halo(double x, double y) {
  const double dx = x - kMoonX;
  const double dy = y - kMoonY;
  const double d2 = dx * dx + dy * dy;
  return 0.10 / (1 + d2 / 40.0);
}

// The headland: a ridge from x = 40 rising to the right, its top edge a few bumps.
inline double headland_top(double x) {
  if (x < kLampX - 19) return 1e9;
  const double rise = smoothstep(kLampX - 19, kLampX - 1, x);
  return kHorizon - 1.0 - rise * 8.5 + 0.8 * sine(x * 0.9) + 0.5 * sine(x * 2.3 + 1.0);
}
inline bool in_headland(double x, double y) {
  return y >= headland_top(x) && y < kHorizon;
}

// The tower: tapered, from its base on the headland up to the gallery; then the lantern room and
// its cap.
inline constexpr double kTowerBase = 33.0;
inline constexpr double kTowerTop = 15.0;
inline double tower_half_width(double y) {
  return mix(1.7, 3.1, (y - kTowerTop) / (kTowerBase - kTowerTop));
}

enum class Part { none, tower, gallery, lantern, cap };

inline Part lighthouse_part(double x, double y) {
  const double dx = x - kLampX;
  if (y >= kTowerTop && y < kTowerBase + 1 && std::fabs(dx) < tower_half_width(y))
    return Part::tower;
  if (y >= kTowerTop - 1.0 && y < kTowerTop && std::fabs(dx) < 2.9) return Part::gallery;
  if (y >= kLampY - 2.0 && y < kTowerTop - 1.0 && std::fabs(dx) < 1.8) return Part::lantern;
  if (y >= kLampY - 3.8 && y < kLampY - 2.0 && std::fabs(dx) < 2.2 - (kLampY - 2.0 - y) * 0.9) {
    return Part::cap;
  }
  return Part::none;
}

inline Rgb lighthouse_colour(Part part, double x, double y, int k) {
  const double dx = x - kLampX;
  // Moonlight from the upper left: the tower's left side is the lit one.
  const double across = clamp01(0.5 - dx / (2 * tower_half_width(y)));
  const double shade = 0.25 + 0.75 * across * across;
  const double flare = facing(k);
  switch (part) {
    case Part::tower: {
      const int band = static_cast<int>(std::floor((y - kTowerTop) / 4.5));
      const Rgb paint = band % 2 == 0 ? Rgb{0.55, 0.56, 0.62} : Rgb{0.50, 0.06, 0.07};
      return paint * (0.20 + 0.55 * shade) + kBeamLight * (0.10 * flare);
    }
    case Part::gallery:
      return Rgb{0.05, 0.05, 0.07} + kBeamLight * (0.15 * flare);
    case Part::lantern: {
      const double glow = 0.35 + 0.65 * flare;
      return kBeamLight * (0.9 * glow) + Rgb{0.1, 0.08, 0.05};
    }
    case Part::cap:
      return Rgb{0.20, 0.03, 0.03} * (0.4 + 0.6 * shade) + kBeamLight * (0.1 * flare);
    case Part::none:
      break;
  }
  return {};
}

// The beam: a cone of light from the lamp, half-angle about 7 degrees, turning about the vertical.
// It is integrated along the line of sight of each pixel; light behind the lamp's plane is hidden
// where the tower or the headland stands in front of it.
struct BeamLight {
  double front = 0;
  double back = 0;
};

inline BeamLight beam_at(double x, double y, int k) {
  constexpr double kCamera = 70.0;          // the eye's distance in front of the lamp's plane
  constexpr double kCosHalfAngle = 0.9925;  // cos 7 degrees
  constexpr double kCosEdge = 0.9975;       // the cone's bright core
  constexpr double kForward = 0.55;         // how much more the haze scatters forward than back
  const double a = beam_angle(k);
  // Axis: x right, y down, z away from the viewer; level.
  double ax = sine(a);
  double ay = 0.0;
  double az = -cosine(a);
  const double an = std::sqrt(ax * ax + ay * ay + az * az);
  ax /= an;
  ay /= an;
  az /= an;

  // The ray from the eye through the pixel on the plane z = 0. The eye is in front of the lamp
  // and a little below it, inside the cone when the beam faces it: level beams coming round
  // toward the viewer then climb across the sky, and those going away sink toward the horizon.
  const double ex = kLampX, ey = kLampY + 5.0, ez = -kCamera;
  double rx = x - ex, ry = y - ey, rz = kCamera;
  const double rn = std::sqrt(rx * rx + ry * ry + rz * rz);
  rx /= rn;
  ry /= rn;
  rz /= rn;
  // The light scattered toward the eye: strongest when the beam comes at the viewer.
  const double toward = -(ax * rx + ay * ry + az * rz);
  const double hg = 1 + kForward * kForward - 2 * kForward * toward;
  const double phase = (1 - kForward * kForward) / (hg * std::sqrt(hg));

  // The haze is looked at from 45 units in front of the lamp to 200 behind it, in steps of half
  // a pixel so that the narrow cone near the lamp is not missed.
  BeamLight light;
  constexpr double kNear = kCamera - 40.0;
  constexpr double kFar = kCamera + 200.0;
  constexpr int kSteps = 490;
  constexpr double kStep = (kFar - kNear) / kSteps;
  for (int i = 0; i < kSteps; ++i) {
    const double t = kNear + (i + 0.5) * kStep;
    const double px = ex + rx * t - kLampX;
    const double py = ey + ry * t - kLampY;
    const double pz = ez + rz * t;
    const double d = std::sqrt(px * px + py * py + pz * pz);
    if (d < 1.0) continue;
    const double along = (px * ax + py * ay + pz * az) / d;
    if (along < kCosHalfAngle) continue;
    const double core = smoothstep(kCosHalfAngle, kCosEdge, along);
    // The light spreads over the cone's cross-section, which grows as d squared, while a line
    // of sight crosses more of the cone the further out it is; so the beam looks about as bright
    // along its length, fading slowly in the haze.
    const double spread = 1.0 + (d / 12.0) * (d / 12.0);
    const double density = phase * core / spread / (1.0 + d / 150.0) * kStep;
    if (pz > 0) {
      light.back += density;
    } else {
      light.front += density;
    }
  }
  return light;
}

// Light in linear units to a 6-bit DAC component: a soft shoulder for the flare, then gamma 2.
inline int to_dac(double v) {
  if (v < 0) v = 0;
  if (v > 0.75) v = 0.75 + 0.25 * (1 - 1 / (1 + (v - 0.75) / 0.25));
  const double display = std::sqrt(v);
  const int level = static_cast<int>(std::floor(display * 63 + 0.5));
  return level > 63 ? 63 : level;
}

// The picture above the horizon, in light, at pixel resolution: kHorizon rows.
inline std::vector<Rgb> render_upper(int k) {
  constexpr int kRows = static_cast<int>(kHorizon);
  constexpr int kSub = 3;  // 3 x 3 samples per pixel for the shapes' edges
  std::vector<Rgb> image(static_cast<std::size_t>(kWidth * kRows));
  const double flare = facing(k);

  // Stars: fixed places, each twinkling with its own phase, one period per cycle.
  std::vector<std::array<double, 3>> stars;  // x, y, brightness
  for (std::uint32_t s = 0; s < 46; ++s) {
    const std::uint32_t h = hash(s * 7919u + 17u);
    const double sx = (h % 80) + 0.5;
    const double sy = ((h >> 8) % 32) + 0.5;
    const double dxm = sx - kMoonX, dym = sy - kMoonY;
    if (dxm * dxm + dym * dym < 64) continue;
    if (sy > headland_top(sx) - 2) continue;
    const double phase = 2 * kPi * (static_cast<double>((h >> 16) % kFrames) + k) / kFrames;
    const double base = 0.10 + 0.25 * static_cast<double>((h >> 20) % 4) / 3.0;
    stars.push_back({sx, sy, base * (0.55 + 0.45 * cosine(phase))});
  }

  for (int y = 0; y < kRows; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      Rgb covered{};
      double tower_cover = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const double px = x + (sx + 0.5) / kSub;
          const double py = y + (sy + 0.5) / kSub;
          Rgb c = sky_colour(py);
          // The sky brightens toward the lamp as the beam comes round.
          const double ldx = px - kLampX, ldy = py - kLampY;
          c = c + kBeamLight * (0.22 * flare / (1 + (ldx * ldx + ldy * ldy) / 300.0));
          c = c + kMoonLight * moon_halo(px, py);
          const double m = moon_disc(px, py);
          c = mix(c, kMoonLight * 1.05, m);
          const Part part = lighthouse_part(px, py);
          if (part != Part::none) {
            c = lighthouse_colour(part, px, py, k);
            tower_cover += 1;
          } else if (in_headland(px, py)) {
            const double edge = clamp01(1 - (py - headland_top(px)) / 1.5);
            c = Rgb{0.012, 0.014, 0.022} + Rgb{0.07, 0.07, 0.10} * edge +
                kBeamLight * (0.05 * flare * edge);
            tower_cover += 1;
          }
          covered = covered + c;
        }
      }
      Rgb c = covered * (1.0 / (kSub * kSub));
      const double open = 1 - tower_cover / (kSub * kSub);
      for (const auto& s : stars) {
        if (static_cast<int>(s[0]) == x && static_cast<int>(s[1]) == y) {
          c = c + Rgb{0.9, 0.9, 1.0} * (s[2] * open);
        }
      }
      const BeamLight beam = beam_at(x + 0.5, y + 0.5, k);
      const double lamp_dx = x + 0.5 - kLampX, lamp_dy = y + 0.5 - kLampY;
      const double lamp_glow =
          (0.15 + 1.6 * flare) / (1 + (lamp_dx * lamp_dx + lamp_dy * lamp_dy) / (1.5 + 8 * flare));
      c = c + kBeamLight * (0.5 * (beam.front + beam.back * open) + lamp_glow);
      image[static_cast<std::size_t>(y * kWidth + x)] = c;
    }
  }
  return image;
}

// The sea: dark water whose waves mirror the picture above, with glints that move one wavelength
// per cycle, and a glitter path under the moon and under the lamp as it flares.
inline Rgb sea_colour(const std::vector<Rgb>& upper, int x, int y, int k) {
  const double depth = (y + 0.5 - kHorizon) + 1.0;  // 1 at the horizon, growing toward us
  const double phase = 2 * kPi * k / kFrames;
  const double px = x + 0.5;
  const double freq = 1.6 / (0.6 + depth * 0.35);
  const double w = sine(px * freq + depth * 1.7 - phase) * 0.6 +
                   sine(px * freq * 0.43 - depth * 0.9 + phase + 1.3) * 0.4;
  // Reflection: the mirrored row, shifted sideways by the waves.
  const double shift = w * (0.4 + depth * 0.12);
  int mx = static_cast<int>(std::floor(px + shift));
  mx = std::clamp(mx, 0, kWidth - 1);
  int my = static_cast<int>(2 * kHorizon - 1 - y);
  my = std::clamp(my, 0, static_cast<int>(kHorizon) - 1);
  const Rgb mirrored = upper[static_cast<std::size_t>(my * kWidth + mx)];

  const Rgb water =
      mix(Rgb{0.020, 0.030, 0.070}, Rgb{0.006, 0.016, 0.040}, clamp01((y - kHorizon) / 20.0));
  const double ripple = 0.5 + 0.5 * w;
  Rgb c = water * (0.75 + 0.5 * ripple) + mirrored * (0.28 + 0.25 * ripple);

  // Glitter paths: a narrow column that widens toward us, lit on the wave crests.
  const auto path = [&](double source_x, double width) {
    const double spread = width * (0.5 + depth * 0.18);
    const double d = (px - source_x) / spread;
    const double column = 1 / (1 + d * d * d * d);
    const double crest = smoothstep(0.35, 0.95, w);
    return column * crest;
  };
  c = c + kMoonLight * (0.22 * path(kMoonX, 2.2));
  c = c + kBeamLight * ((0.05 + 0.75 * facing(k)) * path(kLampX, 2.6));
  return c;
}

// A sailing boat at anchor on the left, rocking once per cycle.
inline constexpr double kBoatX = 23.0;
inline constexpr double kBoatWaterline = 47.0;

enum class BoatPart { none, hull, mast, sail };

inline BoatPart boat_part(double x, double y, int k) {
  const double phase = 2 * kPi * k / kFrames;
  const double waterline = kBoatWaterline + 0.7 * sine(phase);
  const double tilt = 0.10 * sine(phase + 1.2);
  const double up = waterline - y;               // height above the waterline
  const double across = x - kBoatX + up * tilt;  // the boat leans as it rocks
  if (up > -0.8 && up <= 1.6 && std::fabs(across) < 4.8 - (1.6 - up) * 0.9) return BoatPart::hull;
  if (up > 1.6 && up < 10.5 && across > -0.45 && across < 0.45) return BoatPart::mast;
  if (up > 2.2 && up < 10.0 && across > 0.45 && across < 0.45 + (10.0 - up) * 0.55) {
    return BoatPart::sail;
  }
  if (up > 2.2 && up < 8.5 && across < -0.45 && across > -0.45 - (8.5 - up) * 0.38) {
    return BoatPart::sail;
  }
  return BoatPart::none;
}

inline Rgb boat_colour(BoatPart part, double x, int k) {
  const double flare = facing(k);
  switch (part) {
    case BoatPart::hull:
      return Rgb{0.035, 0.025, 0.020} + kBeamLight * (0.06 * flare);
    case BoatPart::mast:
      return Rgb{0.05, 0.04, 0.03};
    case BoatPart::sail: {
      // The moon lights the sails from the left; the flare from the right.
      const double left = x < kBoatX ? 1.0 : 0.7;
      return Rgb{0.20, 0.21, 0.24} * left + kBeamLight * (0.35 * flare);
    }
    case BoatPart::none:
      break;
  }
  return {};
}

inline std::vector<Rgb> render_light(int k) {
  const std::vector<Rgb> upper = render_upper(k);
  std::vector<Rgb> image(kPixelCount);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      Rgb c = y < kHorizon ? upper[static_cast<std::size_t>(y * kWidth + x)]
                           : sea_colour(upper, x, y, k);
      // The boat, with 3 x 3 samples for its edges, and its dark reflection below it.
      constexpr int kSub = 3;
      Rgb boat{};
      int covered = 0;
      for (int sy = 0; sy < kSub; ++sy) {
        for (int sx = 0; sx < kSub; ++sx) {
          const double px = x + (sx + 0.5) / kSub, py = y + (sy + 0.5) / kSub;
          const BoatPart part = boat_part(px, py, k);
          if (part != BoatPart::none) {
            boat = boat + boat_colour(part, px, k);
            ++covered;
          } else if (boat_part(px, 2 * kBoatWaterline + 1.2 - py, k) != BoatPart::none &&
                     py > kBoatWaterline) {
            boat = boat + c * 0.45;
            ++covered;
          }
        }
      }
      c = c * (1 - covered / double{kSub * kSub}) + boat * (1.0 / (kSub * kSub));
      image[static_cast<std::size_t>(y * kWidth + x)] = c;
    }
  }
  return image;
}

// --- 256 colours per frame -----------------------------------------------------------------------

struct Colour {
  std::uint8_t r = 0, g = 0, b = 0;  // 6-bit components
  std::uint32_t key() const { return std::uint32_t{r} << 12 | std::uint32_t{g} << 6 | b; }
};

// Median cut over the frame's distinct colours weighted by their pixel counts: split the box with
// the most pixels (of those with more than one colour) along its widest component at the
// weighted median, until there are 256 boxes; each box's colour is its weighted mean.
inline std::vector<Colour> median_cut(const std::vector<std::pair<Colour, int>>& colours) {
  struct Box {
    std::vector<std::pair<Colour, int>> members;
    int weight() const {
      int w = 0;
      for (const auto& m : members)
        w += m.second;
      return w;
    }
  };
  std::vector<Box> boxes{Box{colours}};
  while (boxes.size() < 256) {
    int best = -1, best_weight = 0;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
      if (boxes[i].members.size() < 2) continue;
      const int w = boxes[i].weight();
      if (w > best_weight) best = static_cast<int>(i), best_weight = w;
    }
    if (best < 0) break;
    Box& box = boxes[static_cast<std::size_t>(best)];
    std::array<int, 3> low{63, 63, 63}, high{0, 0, 0};
    for (const auto& [c, n] : box.members) {
      const std::array<int, 3> v{c.r, c.g, c.b};
      for (int i = 0; i < 3; ++i)
        low[i] = std::min(low[i], v[i]), high[i] = std::max(high[i], v[i]);
    }
    int axis = 0;
    for (int i = 1; i < 3; ++i) {
      if (high[i] - low[i] > high[axis] - low[axis]) axis = i;
    }
    const auto component = [axis](const Colour& c) {
      return axis == 0 ? c.r : axis == 1 ? c.g : c.b;
    };
    std::sort(box.members.begin(), box.members.end(), [&](const auto& a, const auto& b) {
      return component(a.first) != component(b.first) ? component(a.first) < component(b.first)
                                                      : a.first.key() < b.first.key();
    });
    int half = 0;
    std::size_t cut = 0;
    while (cut + 1 < box.members.size() && (half + box.members[cut].second) * 2 <= best_weight) {
      half += box.members[cut].second;
      ++cut;
    }
    if (cut == 0) cut = 1;
    Box upper{std::vector<std::pair<Colour, int>>(
        box.members.begin() + static_cast<std::ptrdiff_t>(cut), box.members.end())};
    box.members.resize(cut);
    boxes.push_back(std::move(upper));
  }
  std::vector<Colour> palette;
  for (const Box& box : boxes) {
    std::array<long, 3> sum{0, 0, 0};
    const long w = box.weight();
    for (const auto& [c, n] : box.members)
      sum[0] += c.r * n, sum[1] += c.g * n, sum[2] += c.b * n;
    palette.push_back({static_cast<std::uint8_t>((sum[0] + w / 2) / w),
                       static_cast<std::uint8_t>((sum[1] + w / 2) / w),
                       static_cast<std::uint8_t>((sum[2] + w / 2) / w)});
  }
  return palette;
}

inline Frame quantise(const std::vector<Rgb>& light) {
  std::vector<Colour> pixels(kPixelCount);
  std::vector<int> count(1 << 18, 0);
  for (std::size_t i = 0; i < kPixelCount; ++i) {
    pixels[i] = {static_cast<std::uint8_t>(to_dac(light[i].r)),
                 static_cast<std::uint8_t>(to_dac(light[i].g)),
                 static_cast<std::uint8_t>(to_dac(light[i].b))};
    ++count[pixels[i].key()];
  }
  std::vector<std::pair<Colour, int>> distinct;
  for (std::uint32_t key = 0; key < count.size(); ++key) {
    if (count[key] == 0) continue;
    distinct.push_back(
        {Colour{static_cast<std::uint8_t>(key >> 12), static_cast<std::uint8_t>((key >> 6) & 63),
                static_cast<std::uint8_t>(key & 63)},
         count[key]});
  }
  std::vector<Colour> palette = median_cut(distinct);
  // Darkest first, so index 0 is the night's black.
  std::sort(palette.begin(), palette.end(), [](const Colour& a, const Colour& b) {
    const int la = 3 * a.r + 6 * a.g + a.b, lb = 3 * b.r + 6 * b.g + b.b;
    return la != lb ? la < lb : a.key() < b.key();
  });

  Frame frame;
  for (std::size_t i = 0; i < palette.size(); ++i) {
    frame.palette[3 * i] = palette[i].r;
    frame.palette[3 * i + 1] = palette[i].g;
    frame.palette[3 * i + 2] = palette[i].b;
  }
  for (std::size_t i = 0; i < kPixelCount; ++i) {
    int best = 0, best_distance = 1 << 30;
    for (std::size_t p = 0; p < palette.size(); ++p) {
      const int dr = pixels[i].r - palette[p].r, dg = pixels[i].g - palette[p].g,
                db = pixels[i].b - palette[p].b;
      const int d = 3 * dr * dr + 6 * dg * dg + db * db;
      if (d < best_distance) best = static_cast<int>(p), best_distance = d;
    }
    frame.pixels[i] = static_cast<std::uint8_t>(best);
  }
  return frame;
}

inline std::vector<Frame> render_frames() {
  std::vector<Frame> frames;
  for (int k = 0; k < kFrames; ++k)
    frames.push_back(quantise(render_light(k)));
  return frames;
}

// --- The member and the archive
// --------------------------------------------------------------------

using zip::kDeflated;
using zip::kStored;
using zip::put16;

// The 10 frames back to back: 55,780 bytes.
inline std::vector<std::uint8_t> animation_bytes(const std::vector<Frame>& frames) {
  std::vector<std::uint8_t> out;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    out.insert(out.end(), kMagic.begin(), kMagic.end());
    put16(out, static_cast<std::uint16_t>(k));
    put16(out, kWidth);
    put16(out, kHeight);
    out.insert(out.end(), frames[k].palette.begin(), frames[k].palette.end());
    out.insert(out.end(), frames[k].pixels.begin(), frames[k].pixels.end());
  }
  return out;
}

// A ZIP archive of one member. `packed` is the member's data as the archive holds it, by
// `method` (0 stored, 8 deflated); `data` what it stands for.
inline std::vector<std::uint8_t> one_member_zip(std::string_view name,
                                                const std::vector<std::uint8_t>& data,
                                                const std::vector<std::uint8_t>& packed,
                                                std::uint16_t method) {
  return zip::write_archive({
      .members = {{
          .name = std::string(name),
          .method = method,
          .stored = packed,
          .crc = zip::crc32_of(data),
          .size = static_cast<std::uint32_t>(data.size()),
          .version_needed = std::uint16_t(method == kDeflated ? 20 : 10),  // 2.0 for deflate
          .dos_time = 0,                                                   // 00:00:00
          .dos_date = (44 << 9) | (1 << 5) | 1,                            // 2024-01-01
      }},
      .version_made_by = 20,  // 2.0, MS-DOS attributes
  });
}

inline std::vector<std::uint8_t> stored_zip(std::string_view name,
                                            const std::vector<std::uint8_t>& data) {
  return one_member_zip(name, data, data, kStored);
}

// The member deflated by our own encoder, which gives the same bytes everywhere.
inline std::vector<std::uint8_t> deflated_zip(std::string_view name,
                                              const std::vector<std::uint8_t>& data) {
  return one_member_zip(name, data, deflate::deflate(data), kDeflated);
}

// The whole data file, data/ruo.kvf.
inline std::vector<std::uint8_t> bundled_archive() {
  return deflated_zip(kMemberName, animation_bytes(render_frames()));
}

}  // namespace ruo::tools::animation

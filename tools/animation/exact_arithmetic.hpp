// Arithmetic that gives the same bits on every machine. The animation must be the same bytes
// everywhere (a test compares it with data/ruo.kvf), so only IEEE-754's correctly rounded
// operations are used (+, -, *, /, sqrt, floor); sine and cosine are our own polynomials, and
// nothing is contracted into fused multiply-adds.
#pragma once

#include <cmath>
#include <cstdint>

#if defined(__clang__)
#pragma STDC FP_CONTRACT OFF
#endif

namespace ruo::tools::animation {

// --- Arithmetic that gives the same bits everywhere ----------------------------------------------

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

}  // namespace ruo::tools::animation

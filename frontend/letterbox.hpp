// Where the 4:3 picture goes in a window of any size: the largest 4:3 rectangle that fits,
// centred, with black bars on the two other sides.
#pragma once

namespace ruo::frontend {

struct PictureRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const PictureRect&, const PictureRect&) = default;
};

inline constexpr int kAspectWidth = 4;
inline constexpr int kAspectHeight = 3;

constexpr PictureRect letterbox(int width, int height) {
  if (width <= 0 || height <= 0) return {};
  PictureRect r;
  if (static_cast<long>(width) * kAspectHeight > static_cast<long>(height) * kAspectWidth) {
    r.height = height;  // too wide: bars left and right
    r.width = static_cast<int>((static_cast<long>(height) * kAspectWidth + kAspectHeight / 2) /
                               kAspectHeight);
  } else {
    r.width = width;  // too tall (or exactly 4:3): bars above and below
    r.height = static_cast<int>((static_cast<long>(width) * kAspectHeight + kAspectWidth / 2) /
                                kAspectWidth);
  }
  r.x = (width - r.width) / 2;
  r.y = (height - r.height) / 2;
  return r;
}

}  // namespace ruo::frontend

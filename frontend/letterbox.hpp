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

// The window's first size is scale x (320 x 240). A scale too large for the screen's usable area
// (the desktop without its panels) is brought down to the largest that fits, at least 1.
constexpr int kWindowUnitWidth = 320;
constexpr int kWindowUnitHeight = 240;
// The default scale is the largest whose window, with the window manager's frame around it
// (`frame_width` and `frame_height` in all, 0 when unknown), fits the usable area, at least 1.
constexpr int largest_fitting_scale(int usable_width, int usable_height, int frame_width = 0,
                                    int frame_height = 0) {
  const int by_width = (usable_width - frame_width) / kWindowUnitWidth;
  const int by_height = (usable_height - frame_height) / kWindowUnitHeight;
  const int largest = by_width < by_height ? by_width : by_height;
  return largest > 1 ? largest : 1;
}
constexpr int fitting_scale(int scale, int usable_width, int usable_height, int frame_width = 0,
                            int frame_height = 0) {
  const int largest = largest_fitting_scale(usable_width, usable_height, frame_width, frame_height);
  return scale <= largest ? scale : largest;
}

// Sharp scaling of the 320 x 400 scanout into a picture of `width` x `height`: first by whole
// numbers in each direction with nearest neighbours, to the largest such size that fits inside
// the picture (at least once the scanout), then to the picture with linear filtering. So every
// scanout pixel covers the same number of whole pixels before the last step, and that step only
// blends where two scanout pixels meet.
struct WholeScale {
  int x = 1, y = 1;
  friend bool operator==(const WholeScale&, const WholeScale&) = default;
};
constexpr WholeScale sharp_prescale(int width, int height, int source_width, int source_height) {
  const auto whole = [](int size, int source) {
    return source > 0 && size / source > 1 ? size / source : 1;
  };
  return {whole(width, source_width), whole(height, source_height)};
}

}  // namespace ruo::frontend

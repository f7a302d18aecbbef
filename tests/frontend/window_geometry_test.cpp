// What the window does without a window: where the picture goes, which key is which.
#include <gtest/gtest.h>

#include <string>

#include "frontend/letterbox.hpp"
#include "frontend/usb_keys.hpp"
#include "frontend/window_keys.hpp"

namespace ruo::frontend {
namespace {

struct LetterboxCase {
  int width, height;
  PictureRect expected;
};
void PrintTo(const LetterboxCase& c, std::ostream* os) {
  *os << c.width << "x" << c.height;
}

class Letterbox : public testing::TestWithParam<LetterboxCase> {};

TEST_P(Letterbox, LargestCentredFourToThreeRectangle) {
  const LetterboxCase& c = GetParam();
  EXPECT_EQ(letterbox(c.width, c.height), c.expected);
}

INSTANTIATE_TEST_SUITE_P(, Letterbox,
                         testing::Values(LetterboxCase{1600, 1200, {0, 0, 1600, 1200}},
                                         // too wide: bars left and right
                                         LetterboxCase{1920, 1080, {240, 0, 1440, 1080}},
                                         // too tall: bars above and below
                                         LetterboxCase{640, 800, {0, 160, 640, 480}},
                                         LetterboxCase{641, 480, {0, 0, 640, 480}},
                                         LetterboxCase{0, 480, {0, 0, 0, 0}}),
                         [](const testing::TestParamInfo<LetterboxCase>& info) {
                           return std::to_string(info.param.width) + "x" +
                                  std::to_string(info.param.height);
                         });

struct KeyCase {
  std::uint16_t usage;
  Set1Key key;
};
void PrintTo(const KeyCase& c, std::ostream* os) {
  *os << "usage " << c.usage;
}

class UsbKeys : public testing::TestWithParam<KeyCase> {};

TEST_P(UsbKeys, MapToSetOne) {
  EXPECT_EQ(set1_key_of_usb_usage(GetParam().usage), GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(, UsbKeys,
                         testing::Values(KeyCase{0x29, {0x01}},        // Escape
                                         KeyCase{0x04, {0x1E}},        // A
                                         KeyCase{0x1D, {0x2C}},        // Z
                                         KeyCase{0x1E, {0x02}},        // 1
                                         KeyCase{0x27, {0x0B}},        // 0
                                         KeyCase{0x28, {0x1C}},        // Enter
                                         KeyCase{0x2C, {0x39}},        // Space
                                         KeyCase{0x3A, {0x3B}},        // F1
                                         KeyCase{0x43, {0x44}},        // F10
                                         KeyCase{0x45, {0x58}},        // F12
                                         KeyCase{0x52, {0x48, true}},  // Up
                                         KeyCase{0x50, {0x4B, true}},  // Left
                                         KeyCase{0x58, {0x1C, true}},  // keypad Enter
                                         KeyCase{0x62, {0x52}},        // keypad 0
                                         KeyCase{0xE1, {0x2A}},        // left Shift
                                         KeyCase{0xE6, {0x38, true}},  // right Alt
                                         KeyCase{0x80, {}},            // volume up: none
                                         KeyCase{0x1234, {}}),
                         [](const testing::TestParamInfo<KeyCase>& info) {
                           return "Usage" + std::to_string(info.param.usage);
                         });

// A held key's auto-repeat used to reach the keyboard as presses, filling its queue.
TEST(WindowKeys, RepeatsAreNoPressesAndAltEnterAndF11AreTheWindows) {
  constexpr std::uint16_t kEscape = 0x29, kA = 0x04, kUp = 0x52;
  struct Case {
    std::uint16_t usage;
    bool alt, repeat;
    WindowKeyAction action;
  };
  const Case cases[] = {
      {kA, false, false, WindowKeyAction::to_keyboard},
      {kA, false, true, WindowKeyAction::ignore},
      {kUp, false, true, WindowKeyAction::ignore},
      {kEscape, false, false, WindowKeyAction::to_keyboard},
      {kEscape, false, true, WindowKeyAction::ignore},
      {usb::kEnter, false, false, WindowKeyAction::to_keyboard},
      {usb::kEnter, true, false, WindowKeyAction::toggle_fullscreen},
      {usb::kKeypadEnter, true, false, WindowKeyAction::toggle_fullscreen},
      {usb::kEnter, true, true, WindowKeyAction::ignore},
      {usb::kF11, false, false, WindowKeyAction::toggle_fullscreen},
      {usb::kF11, false, true, WindowKeyAction::ignore},
      {usb::kF12, false, false, WindowKeyAction::screenshot},
      {usb::kF12, false, true, WindowKeyAction::ignore},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(window_key_press(c.usage, c.alt, c.repeat), c.action)
        << "usage " << c.usage << (c.alt ? " with Alt" : "") << (c.repeat ? ", repeated" : "");
  }
}

// --scale=5 used to open 1600 x 1200 on a 1280 x 1024 screen, its title bar off the screen.
TEST(WindowScale, IsBroughtDownToTheLargestThatFitsTheUsableScreen) {
  EXPECT_EQ(fitting_scale(5, 1280, 1024), 4);
  EXPECT_EQ(fitting_scale(4, 1280, 1024), 4);
  EXPECT_EQ(fitting_scale(2, 1280, 1024), 2);
  EXPECT_EQ(fitting_scale(16, 1920, 1040), 4);  // a panel takes 40 lines
  EXPECT_EQ(fitting_scale(3, 300, 200), 1);     // never below 1
}

// The default used to leave 10 % of the desktop free: scale 2 at 1366 x 768, where 3 fits.
TEST(WindowScale, TheDefaultIsTheLargestWholeScaleThatFitsWithTheFrame) {
  EXPECT_EQ(largest_fitting_scale(1366, 768, 2, 27), 3);   // 960 x 720 and a title bar
  EXPECT_EQ(largest_fitting_scale(1920, 1050, 2, 27), 4);  // a panel of 30 lines
  EXPECT_EQ(largest_fitting_scale(1024, 740, 2, 27), 2);   // 720 + 27 > 740
  EXPECT_EQ(largest_fitting_scale(1024, 768), 3);          // no frame known
  EXPECT_EQ(largest_fitting_scale(640, 480, 2, 27), 1);
  EXPECT_EQ(largest_fitting_scale(200, 100), 1);  // never below 1
  EXPECT_EQ(fitting_scale(4, 1366, 768, 2, 27), 3);
}

TEST(SharpScaling, PrescalesByTheLargestWholeNumbersThatFit) {
  constexpr int kWidth = 320, kHeight = 400;
  // Full screen 1440 x 1080: 1280 x 800 by nearest neighbours, then linear.
  EXPECT_EQ(sharp_prescale(1440, 1080, kWidth, kHeight), (WholeScale{4, 2}));
  EXPECT_EQ(sharp_prescale(1600, 1200, kWidth, kHeight), (WholeScale{5, 3}));
  EXPECT_EQ(sharp_prescale(960, 720, kWidth, kHeight), (WholeScale{3, 1}));
  EXPECT_EQ(sharp_prescale(320, 240, kWidth, kHeight), (WholeScale{1, 1}));
}

}  // namespace
}  // namespace ruo::frontend

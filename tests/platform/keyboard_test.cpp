#include "platform/keyboard.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/machine.hpp"

namespace ruo::platform {
namespace {

std::vector<std::uint8_t> read_port(Machine& machine, int count) {
  std::vector<std::uint8_t> bytes;
  for (int i = 0; i < count; ++i)
    bytes.push_back(machine.in8(kKeyboardData));
  return bytes;
}

TEST(Keyboard, TheHeldByteIsReadAgainUntilAnotherCodeArrives) {
  Machine machine;
  EXPECT_EQ(machine.in8(kKeyboardData), 0x00);
  machine.keyboard().send(0x1E);
  EXPECT_EQ(read_port(machine, 3), (std::vector<std::uint8_t>{0x1E, 0x1E, 0x1E}));
  machine.keyboard().send(0x9E);
  EXPECT_EQ(read_port(machine, 2), (std::vector<std::uint8_t>{0x9E, 0x9E}));
}

TEST(Keyboard, AQuickTapIsSeenPressFirstThenRelease) {
  Machine machine;
  machine.keyboard().send(0x01);
  machine.keyboard().send(0x81);
  EXPECT_EQ(read_port(machine, 3), (std::vector<std::uint8_t>{0x01, 0x81, 0x81}));
}

TEST(Keyboard, AFullQueueKeepsTheFirstCodesAndDropsTheRest) {
  Machine machine;
  Keyboard& keyboard = machine.keyboard();
  for (int i = 0; i < 300; ++i)
    keyboard.send(static_cast<std::uint8_t>(0x10 + i % 0x30));
  // One code in the controller and sixteen in the queue; the other 283 were lost.
  EXPECT_EQ(keyboard.queued(), Keyboard::kQueueSize);
  EXPECT_EQ(keyboard.dropped(), 300u - 1 - Keyboard::kQueueSize);
  std::vector<std::uint8_t> expected;
  for (int i = 0; i <= 16; ++i)
    expected.push_back(static_cast<std::uint8_t>(0x10 + i));
  expected.push_back(0x20);  // the last one stays held
  EXPECT_EQ(read_port(machine, 18), expected);
  // Room again: a new code goes straight into the controller.
  keyboard.send(0x01);
  EXPECT_EQ(machine.in8(kKeyboardData), 0x01);
}

TEST(Keyboard, CodesSentWhileTheHeldOneIsUnreadKeepTheirOrder) {
  Machine machine;
  Keyboard& keyboard = machine.keyboard();
  keyboard.send(0x1E);
  EXPECT_EQ(machine.in8(kKeyboardData), 0x1E);
  keyboard.send(0x9E);  // straight in: the held byte was read
  keyboard.send(0x30);
  keyboard.send(0xB0);
  EXPECT_EQ(keyboard.queued(), 2u);
  EXPECT_EQ(read_port(machine, 4), (std::vector<std::uint8_t>{0x9E, 0x30, 0xB0, 0xB0}));
}

// Before, ESC waited behind every queued code, or was lost when the queue was full.
struct EscCase {
  const char* name;
  std::vector<std::uint8_t> before;  // sent before the ESC press
  int read_before = 0;               // reads of the port between those codes and the ESC
  std::vector<std::uint8_t> after;   // sent after it
  std::vector<std::uint8_t> reads;   // what the following reads return
};

class KeyboardEsc : public ::testing::TestWithParam<EscCase> {};

TEST_P(KeyboardEsc, IsTheNextByteReadAndLaterCodesQueueBehindIt) {
  const EscCase& c = GetParam();
  Machine machine;
  Keyboard& keyboard = machine.keyboard();
  for (const std::uint8_t code : c.before)
    keyboard.send(code);
  read_port(machine, c.read_before);
  keyboard.send(kEscPress);
  for (const std::uint8_t code : c.after)
    keyboard.send(code);
  EXPECT_EQ(read_port(machine, static_cast<int>(c.reads.size())), c.reads);
}

std::vector<std::uint8_t> flood(int events) {
  std::vector<std::uint8_t> codes;
  for (int i = 0; i < events; ++i)
    codes.push_back(i % 2 == 0 ? 0x1E : 0x9E);
  return codes;
}

INSTANTIATE_TEST_SUITE_P(
    , KeyboardEsc,
    ::testing::Values(
        EscCase{"AfterAFloodThatFilledTheQueue", flood(40), 0, {}, {0x01, 0x01}},
        EscCase{"AfterAFewUnreadCodes", {0x1E, 0x9E, 0x30}, 0, {0x81}, {0x01, 0x81, 0x81}},
        EscCase{"WhenTheHeldByteWasRead", {0x1E}, 1, {0x81, 0x1E}, {0x01, 0x81, 0x1E}},
        EscCase{"WithTheQueueLeftForLaterCodes", flood(3), 0, flood(17), {0x01, 0x1E, 0x9E, 0x1E}}),
    [](const ::testing::TestParamInfo<EscCase>& info) { return std::string(info.param.name); });

TEST(Keyboard, AnEscPressCountsTheCodesItClearedAsDropped) {
  Machine machine;
  Keyboard& keyboard = machine.keyboard();
  for (const std::uint8_t code : flood(5))
    keyboard.send(code);
  keyboard.send(kEscPress);
  EXPECT_EQ(keyboard.queued(), 0u);
  EXPECT_EQ(keyboard.dropped(), 5u);
}

TEST(Keyboard, AReadAfterAStopRequestEndsTheRun) {
  Machine machine;
  machine.keyboard().send(0x1E);
  machine.request_stop();
  EXPECT_THROW(machine.in8(kKeyboardData), StopRequested);
}

}  // namespace
}  // namespace ruo::platform

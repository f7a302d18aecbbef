// The observers of unattended runs: scripted keys, the stop at a retrace, and the fanout that
// tells all of them and the frontend.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "frontend/key_script.hpp"
#include "frontend/retrace_fanout.hpp"
#include "frontend/stop_at_retrace.hpp"
#include "platform/machine.hpp"

namespace ruo::frontend {
namespace {

using platform::Scanout;

// Calls the observers directly with retrace numbers, so no test has to run the machine. What they
// do shows in a list filled by a callback, in the machine's stop request, or in a log shared by
// two recorders.
TEST(KeyScript, SendsEachKeyAtTheStartOfItsRetraceInTheGivenOrder) {
  std::vector<std::pair<std::uint64_t, std::uint8_t>> sent;
  // Declared outside the loop because the callback captures it by reference: each key is stamped
  // with the retrace being announced when it is sent.
  std::uint64_t now = 0;
  // Out of order on purpose, with two keys at 400: 0x01 must still come before 0x39, as given.
  KeyScript script({{401, 0x81}, {400, 0x01}, {3, 0x1E}, {400, 0x39}},
                   [&](std::uint8_t code) { sent.emplace_back(now, code); });
  for (now = 1; now <= 500; ++now)
    script.retrace_begins(now);
  EXPECT_EQ(sent, (std::vector<std::pair<std::uint64_t, std::uint8_t>>{
                      {3, 0x1E}, {400, 0x01}, {400, 0x39}, {401, 0x81}}));
}

TEST(StopAtRetrace, RequestsTheStopAtTheStartOfRetraceN) {
  platform::Machine machine;
  StopAtRetrace stop(machine, 211);
  // Retraces 1 to 210 must leave the stop unrequested, which catches a stop one retrace early.
  for (std::uint64_t r = 1; r < 211; ++r)
    stop.retrace_begins(r);
  EXPECT_FALSE(machine.stop_requested());
  stop.retrace_begins(211);
  EXPECT_TRUE(machine.stop_requested());
}

class Recorder final : public platform::RetraceObserver {
 public:
  Recorder(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  void retrace_begins(std::uint64_t r) override {
    log_.push_back(name_ + " begins " + std::to_string(r));
  }
  void picture_changes(std::uint64_t r, const Scanout&) override {
    log_.push_back(name_ + " shows " + std::to_string(r));
  }

 private:
  std::string name_;
  // One log for all recorders, since separate logs could not show who was told first.
  std::vector<std::string>& log_;
};

TEST(RetraceFanout, TellsEveryObserverInTheOrderAdded) {
  std::vector<std::string> log;
  Recorder keys("keys", log), window("window", log);
  RetraceFanout fanout;
  fanout.add(keys);
  fanout.add(window);
  fanout.retrace_begins(7);
  fanout.picture_changes(7, Scanout{});
  EXPECT_EQ(log, (std::vector<std::string>{"keys begins 7", "window begins 7", "keys shows 7",
                                           "window shows 7"}));
}

}  // namespace
}  // namespace ruo::frontend

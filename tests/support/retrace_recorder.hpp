// A test's monitor and keyboard: records every retrace and every picture the VGA hands over,
// sends scan codes at the start of given retraces, and stops the run at a given retrace so that a
// faulty loop cannot run for ever.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "platform/machine.hpp"
#include "platform/vga.hpp"

namespace ruo::test {

class RetraceRecorder : public platform::RetraceObserver {
 public:
  struct Picture {
    std::uint64_t refresh;
    platform::Scanout scanout;
  };

  explicit RetraceRecorder(platform::Machine& machine, std::uint64_t stop_at = 5'000)
      : machine_(machine), stop_at_(stop_at) {
    machine.vga().set_observer(this);
  }
  ~RetraceRecorder() override { machine_.vga().set_observer(nullptr); }

  void send_at(std::uint64_t retrace, std::uint8_t scan_code) { keys_.emplace(retrace, scan_code); }
  void stop_at(std::uint64_t retrace) { stop_at_ = retrace; }

  void retrace_begins(std::uint64_t retrace) override {
    begins.push_back(retrace);
    const auto [first, last] = keys_.equal_range(retrace);
    for (auto it = first; it != last; ++it)
      machine_.keyboard().send(it->second);
    if (retrace >= stop_at_) machine_.request_stop();
  }
  void picture_changes(std::uint64_t refresh, const platform::Scanout& scanout) override {
    pictures.push_back({refresh, scanout});
  }

  std::vector<std::uint64_t> refreshes() const {
    std::vector<std::uint64_t> r;
    for (const Picture& p : pictures)
      r.push_back(p.refresh);
    return r;
  }

  std::vector<std::uint64_t> begins;
  std::deque<Picture> pictures;

 private:
  platform::Machine& machine_;
  std::uint64_t stop_at_;
  std::multimap<std::uint64_t, std::uint8_t> keys_;
};

}  // namespace ruo::test

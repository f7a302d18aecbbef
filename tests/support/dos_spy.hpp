// Records every DOS request by wrapping vector 21h with a routine that notes the registers and
// then runs DOS's own handler. A test may change a request before DOS sees it.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "platform/machine.hpp"

namespace ruo::test {

struct DosRequest {
  std::uint16_t ax = 0, bx = 0, cx = 0, dx = 0, ds = 0;  // as the request came
  std::uint16_t result_ax = 0;
  bool carry = false;
  std::uint8_t function() const { return static_cast<std::uint8_t>(ax >> 8); }
  platform::LinearAddress buffer() const { return platform::real_mode_linear(ds, dx); }
};

class DosSpy {
 public:
  // Where the spy's code lies: a free offset of the firmware segment.
  static constexpr std::uint16_t kOffset = 0x0F00;

  explicit DosSpy(platform::Machine& machine) : machine_(machine) {
    const auto [segment, offset] = machine.vector(platform::kDosVector);
    if (segment == platform::kFirmwareSegment && offset == kOffset) {
      throw std::logic_error("one DOS spy at a time");
    }
    saved_ = {segment, offset};
    original_ = platform::real_mode_linear(segment, offset);
    machine.install_interrupt(platform::kDosVector, platform::kFirmwareSegment, kOffset, "DOS spy",
                              [this](platform::Registers& r) { observe(r); });
  }

  ~DosSpy() {
    machine_.set_vector(platform::kDosVector, saved_.first, saved_.second);
    machine_.routines().remove(platform::real_mode_linear(platform::kFirmwareSegment, kOffset));
  }
  DosSpy(const DosSpy&) = delete;
  DosSpy& operator=(const DosSpy&) = delete;

  const std::vector<DosRequest>& requests() const { return requests_; }
  std::vector<DosRequest> of(std::uint8_t function) const {
    std::vector<DosRequest> out;
    for (const DosRequest& q : requests_) {
      if (q.function() == function) out.push_back(q);
    }
    return out;
  }
  void clear() { requests_.clear(); }

  // Runs before DOS sees each request; it may change the registers.
  std::function<void(platform::Registers&)> before;

 private:
  void observe(platform::Registers& r) {
    DosRequest q{r.ax(), r.bx(), r.cx(), r.dx(), r.ds};
    if (before) before(r);
    machine_.routines().call(original_, r);
    q.result_ax = r.ax();
    q.carry = r.carry();
    requests_.push_back(q);
  }

  platform::Machine& machine_;
  std::pair<std::uint16_t, std::uint16_t> saved_;
  platform::LinearAddress original_ = 0;
  std::vector<DosRequest> requests_;
};

}  // namespace ruo::test

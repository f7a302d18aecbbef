// --keys=R:HH,...: at the start of retrace R the keyboard sends the scan code byte HH, in the
// order given for one retrace.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/vga.hpp"

namespace ruo::frontend {

struct KeyAtRetrace {
  std::uint64_t retrace = 0;
  std::uint8_t scan_code = 0;
  friend bool operator==(const KeyAtRetrace&, const KeyAtRetrace&) = default;
};

class KeyScript final : public platform::RetraceObserver {
 public:
  using Send = std::function<void(std::uint8_t)>;  // the keyboard's send
  KeyScript(std::vector<KeyAtRetrace> keys, Send send);

  void retrace_begins(std::uint64_t retrace) override;
  void picture_changes(std::uint64_t, const platform::Scanout&) override {}

 private:
  std::vector<KeyAtRetrace> keys_;  // by retrace; the given order within one retrace
  std::size_t next_ = 0;
  Send send_;
};

}  // namespace ruo::frontend

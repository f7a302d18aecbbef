// The VGA tells one observer about its retraces; this one tells several, in the order added.
#pragma once

#include <vector>

#include "platform/vga.hpp"

namespace ruo::frontend {

class RetraceFanout final : public platform::RetraceObserver {
 public:
  // The observer must outlive this fanout.
  void add(platform::RetraceObserver& observer) { observers_.push_back(&observer); }

  void retrace_begins(std::uint64_t retrace) override {
    for (platform::RetraceObserver* o : observers_)
      o->retrace_begins(retrace);
  }
  void picture_changes(std::uint64_t refresh, const platform::Scanout& scanout) override {
    for (platform::RetraceObserver* o : observers_)
      o->picture_changes(refresh, scanout);
  }

 private:
  std::vector<platform::RetraceObserver*> observers_;
};

}  // namespace ruo::frontend

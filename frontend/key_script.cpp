/*
 * Plays a list of timed scan codes: the constructor sorts them by retrace, and each retrace sends
 * those now due, moving next_ forward so none repeats.
 */
#include "frontend/key_script.hpp"

#include <algorithm>

namespace ruo::frontend {

KeyScript::KeyScript(std::vector<KeyAtRetrace> keys, Send send)
    : keys_(std::move(keys)), send_(std::move(send)) {
  std::stable_sort(keys_.begin(), keys_.end(), [](const KeyAtRetrace& a, const KeyAtRetrace& b) {
    return a.retrace < b.retrace;
  });
}

void KeyScript::retrace_begins(std::uint64_t retrace) {
  while (next_ < keys_.size() && keys_[next_].retrace <= retrace)
    send_(keys_[next_++].scan_code);
}

}  // namespace ruo::frontend

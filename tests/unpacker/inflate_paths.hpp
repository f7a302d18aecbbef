// The differential check of the decoder's two paths: a stream decoded with both paths and with
// the slow path alone must end with the same status, write the same bytes and make the same
// requests (function, handle, count and answer of each, in order), whatever the stream holds.
// The unit test over the seed streams and the fuzz harness inflate_paths both use it.
//
// The fast side is decoded twice: with the fast loop the processor runs, and with the loop made
// for processors without BMI2 (the same where there is only one).
//
// Each stream is decoded four ways on each side: followed by other bytes (as a ZIP member is) and
// as the archive's last bytes, and each of those twice in a row, the second time with the window
// and last_fill_size as the first left them (a distance into them is bad data for both).
#pragma once

#include <cstdint>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "inflate_fixture.hpp"

namespace ruo::unpacker::testing {

// Two decoders, one per side, kept from stream to stream (a hosted PC costs more to set up than
// a small stream to decode); each stream starts both from a cleared segment.
class PathComparison {
 public:
  PathComparison() {
    slow_.paths = DecodePaths::slow_only;
    portable_.paths = DecodePaths::both_without_bmi2;
  }

  // A description of the first difference, or nothing when both sides agree.
  std::optional<std::string> differences(const std::vector<std::uint8_t>& stream) {
    for (const bool at_end : {false, true}) {
      both_.clear();
      portable_.clear();
      slow_.clear();
      for (int round = 0; round < 2; ++round) {
        const Member reference = at_end ? slow_.inflate_at_end(stream) : slow_.inflate(stream);
        for (InflateFixture* fast : {&both_, &portable_}) {
          const Member m = at_end ? fast->inflate_at_end(stream) : fast->inflate(stream);
          if (auto d = compare(m, reference)) {
            std::ostringstream s;
            s << (fast == &portable_ ? "without BMI2, " : "")
              << (at_end ? "at the archive's end" : "followed by other bytes") << ", decode "
              << round + 1 << ": " << *d;
            return s.str();
          }
        }
      }
    }
    return std::nullopt;
  }

 private:
  template <typename T>
  static std::size_t first_difference(const std::vector<T>& a, const std::vector<T>& b) {
    std::size_t first = 0;
    while (first < a.size() && first < b.size() && a[first] == b[first])
      ++first;
    return first;
  }

  static std::optional<std::string> compare(const Member& fast, const Member& slow) {
    std::ostringstream s;
    if (fast.status != slow.status) {
      s << "status " << static_cast<int>(fast.status) << " where the slow path ends with "
        << static_cast<int>(slow.status);
      return s.str();
    }
    if (fast.output != slow.output) {
      s << fast.output.size() << " bytes where the slow path writes " << slow.output.size()
        << "; the first difference at byte " << first_difference(fast.output, slow.output);
      return s.str();
    }
    if (fast.requests != slow.requests) {
      s << fast.requests.size() << " requests where the slow path makes " << slow.requests.size()
        << "; the first difference at request " << first_difference(fast.requests, slow.requests);
      return s.str();
    }
    if (fast.crc != slow.crc) return "another CRC register";
    return std::nullopt;
  }

  InflateFixture both_;
  InflateFixture portable_;
  InflateFixture slow_;
};

}  // namespace ruo::unpacker::testing

// ruo-unzip's members decoded on several threads and told in member order.
//
// The members to decode are cut into units (a run of the module's members that fits one
// presented archive, or one member the host decodes), numbered in member order. Each worker
// thread has its own decoder (its own PC, unpacker module and host, made on that thread) and
// takes the next unit not yet taken; what the unit's members would hand the real sink (begin,
// bytes, end, and that the walk went astray) is recorded into the unit's stream. The calling
// thread replays the streams, unit after unit, into the real sink: every call the real sink gets,
// and so every line, the progress and the status, is what one decoder on the calling thread would
// have made. A recorded begin says true; where the real sink refuses the member at its replay,
// its bytes and end are dropped, as the module skips a refused member.
//
// The bytes waiting in streams are bounded, whatever the archive: they lie in blocks, and a unit
// takes a block only while the blocks of every unit together stay within a budget, except the
// unit being replayed (the head), which never waits for the budget but only for its own cap.
// Every unit but the head waits once the budget is used up; the head is always drained, so the
// run always goes on.
//
// A worker's failure (an exception) is rethrown on the calling thread once the units before its
// unit, and what its unit recorded before it, are replayed; the units after it are abandoned.
// Every thread is joined on every path. The workers block the signals sent to the process: they
// are taken by the calling thread.
#pragma once

#include <cstddef>
#include <functional>

#include "unzip/host.hpp"

namespace ruo::app {

// Decodes the unit of that number into the sink its decoder was made with; false when the
// module's walk went astray in it.
using UnitDecoder = std::function<bool(std::size_t unit)>;
// Makes one thread's decoder, on that thread, writing into `sink`.
using MakeUnitDecoder = std::function<UnitDecoder(MemberSink& sink)>;

// The budget is two units' worth whatever the number of workers: the real sink drains the head no
// faster for more bytes waiting behind it, so a larger budget only holds more of the archive.
struct UnitLimits {
  std::size_t budget = std::size_t{8} << 20;    // the bytes held by all units but the head
  std::size_t unit_cap = std::size_t{8} << 20;  // the bytes one unit holds
  std::size_t block = std::size_t{64} << 10;    // the bytes of one block of a stream
};

// What a run of decode_units held: the most bytes waiting at once (blocks and records), and the
// worker threads it started.
struct UnitStats {
  std::size_t peak_held = 0;
  unsigned threads = 0;
};

// Decodes the units 0 .. count - 1 into `into`, in their order: with `threads` of at most 1 on
// this thread, straight into `into`, as for a single unit; otherwise on min(threads, count)
// worker threads, as above.
// `astray` runs on this thread after the members of a unit whose walk went astray. `first` runs
// on this thread before anything reaches `into`: once the workers are decoding, so that what it
// does (making the folders) takes no time from them.
void decode_units(std::size_t count, unsigned threads, const MakeUnitDecoder& make,
                  MemberSink& into, const std::function<void()>& astray,
                  const UnitLimits& limits = {}, UnitStats* stats = nullptr,
                  const std::function<void()>& first = {});

// The CPUs this process may run on (sched_getaffinity), at least 1.
unsigned usable_cpus();

}  // namespace ruo::app

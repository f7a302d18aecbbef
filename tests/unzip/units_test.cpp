// Units decoded on several threads come out as one decoder on the calling thread makes them: in
// unit order, whatever order the workers finish in, with the bytes held bounded, a refused member
// dropped, and a failure rethrown without a hang.
#include "unzip/units.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace ruo::app {
namespace {

// What a sink was told, as text: "<i" begin, the bytes, ">i" end, "!" the walk went astray.
class Log : public MemberSink {
 public:
  bool begin(const ZipEntry& e) override {
    text += '<';
    text += std::to_string(e.index);
    return refused.count(e.index) == 0;
  }
  void write(std::span<const std::uint8_t> bytes) override {
    text.append(bytes.begin(), bytes.end());
    if (write_fails_after != 0 && (written += bytes.size()) > write_fails_after) {
      throw std::runtime_error("the disk is full");
    }
  }
  void end(const ZipEntry& e, const MemberEnd& how) override {
    text += '>';
    text += std::to_string(e.index);
    text += ':';
    text += std::to_string(how.written);
  }
  std::string text;
  std::set<std::size_t> refused;
  std::size_t write_fails_after = 0, written = 0;
};

// Unit u holds members 2u and 2u + 1; member m writes `length(m)` bytes, in pieces of at most
// 36,864, each byte 'a' + (m + k) % 26.
struct Units {
  explicit Units(std::size_t count) : entries(2 * count) {
    for (std::size_t i = 0; i < entries.size(); ++i)
      entries[i].index = i;
  }
  std::function<std::size_t(std::size_t member)> length = [](std::size_t m) { return m * 100; };
  std::function<void(std::size_t unit)> before = [](std::size_t) {};
  std::function<bool(std::size_t unit)> matched = [](std::size_t) { return true; };

  void decode(std::size_t unit, MemberSink& sink) {
    before(unit);
    for (std::size_t m = 2 * unit; m < 2 * unit + 2; ++m) {
      if (!sink.begin(entries[m])) continue;
      std::string bytes(length(m), '\0');
      for (std::size_t k = 0; k < bytes.size(); ++k)
        bytes[k] = static_cast<char>('a' + (m + k) % 26);
      for (std::size_t at = 0; at < bytes.size(); at += 36'864) {
        const std::size_t n = std::min<std::size_t>(36'864, bytes.size() - at);
        sink.write(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()) + at, n));
      }
      sink.end(entries[m], MemberEnd{.outcome = {}, .written = bytes.size()});
    }
  }
  MakeUnitDecoder make() {
    return [this](MemberSink& sink) -> UnitDecoder {
      return [this, &sink](std::size_t unit) {
        decode(unit, sink);
        return matched(unit);
      };
    };
  }
  // What one decoder on this thread tells `log`.
  std::string direct(Log log = {}) {
    decode_units(entries.size() / 2, 1, make(), log, [&] { log.text += "!"; });
    return log.text;
  }

  std::vector<ZipEntry> entries;
};

TEST(DecodeUnits, MoreUnitsThanWorkersFinishingOutOfOrderAreToldInOrder) {
  Units units(40);
  units.matched = [](std::size_t unit) { return unit != 7; };
  const std::string expected = units.direct();
  ASSERT_NE(expected.find("!"), std::string::npos);

  // Unit 0 waits until unit 1 has been decoded by the other worker.
  std::mutex m;
  std::condition_variable cv;
  bool one_done = false;
  units.before = [&](std::size_t unit) {
    std::unique_lock lock(m);
    if (unit == 0) cv.wait(lock, [&] { return one_done; });
  };
  const auto matched = units.matched;
  units.matched = [&](std::size_t unit) {
    if (unit == 1) {
      const std::lock_guard lock(m);
      one_done = true;
      cv.notify_all();
    }
    return matched(unit);
  };
  for (const unsigned threads : {2u, 3u, 16u}) {
    one_done = false;
    Log log;
    UnitStats stats;
    decode_units(
        40, threads, units.make(), log, [&] { log.text += "!"; }, {}, &stats);
    EXPECT_EQ(log.text, expected) << threads;
    EXPECT_EQ(stats.threads, threads);
  }
}

TEST(DecodeUnits, WorkersWaitingForTheirTurnAreWokenAsTheHeadMovesAndAllEnd) {
  // Four units per worker from the head on: with the head held until the other workers have
  // decoded every unit they may take, they all wait for their turn; then each unit the head
  // moves on lets one more be taken, and the run ends with every worker out.
  Units units(300);
  units.length = [](std::size_t m) { return m % 7 * 10; };
  const std::string expected = units.direct();
  for (const unsigned threads : {2u, 3u, 5u}) {
    std::mutex m;
    std::condition_variable cv;
    std::size_t decoded = 0;
    units.before = [&](std::size_t unit) {
      std::unique_lock lock(m);
      if (unit == 0) cv.wait(lock, [&] { return decoded == 4 * threads - 1; });
    };
    units.matched = [&](std::size_t unit) {
      if (unit != 0) {
        const std::lock_guard lock(m);
        ++decoded;
        cv.notify_all();
      }
      return true;
    };
    Log log;
    decode_units(300, threads, units.make(), log, [&] { log.text += "!"; });
    EXPECT_EQ(log.text, expected) << threads;
    units.before = [](std::size_t) {};
    units.matched = [](std::size_t) { return true; };
  }
}

TEST(DecodeUnits, AUnitFarBeyondTheBudgetGoesThroughWithTheBytesHeldBounded) {
  Units units(6);
  // Member 0: 20 MB; the others 300 KB each.
  units.length = [](std::size_t m) { return m == 0 ? std::size_t{20} << 20 : 300'000; };
  const std::string expected = units.direct();
  const UnitLimits limits{.budget = 256 << 10, .unit_cap = 128 << 10, .block = 16 << 10};
  for (const unsigned threads : {2u, 4u}) {
    Log log;
    UnitStats stats;
    decode_units(
        6, threads, units.make(), log, [] {}, limits, &stats);
    EXPECT_TRUE(log.text == expected) << threads;
    EXPECT_LE(stats.peak_held, limits.budget + limits.unit_cap + 2 * limits.block) << threads;
    EXPECT_GT(stats.peak_held, limits.block);
  }
}

// What comes first (the folders made) is done before any member is told, and with several threads
// while the workers decode: a worker finishes a unit before it ends.
TEST(DecodeUnits, WhatComesFirstRunsBeforeAnyMemberAndWhileTheWorkersDecode) {
  Units units(12);
  const std::string expected = "F" + units.direct();
  std::mutex m;
  std::condition_variable cv;
  std::size_t decoded = 0;
  units.matched = [&](std::size_t) {
    const std::lock_guard lock(m);
    ++decoded;
    cv.notify_all();
    return true;
  };
  for (const unsigned threads : {1u, 4u}) {
    Log log;
    decoded = 0;
    bool workers_decoded = false;
    const auto first = [&] {
      log.text += "F";
      if (threads == 1) return;
      std::unique_lock lock(m);
      workers_decoded = cv.wait_for(lock, std::chrono::seconds(30), [&] { return decoded > 0; });
    };
    decode_units(
        12, threads, units.make(), log, [&] { log.text += "!"; }, {}, nullptr, first);
    EXPECT_EQ(log.text, expected) << threads;
    if (threads > 1) {
      EXPECT_TRUE(workers_decoded);
    }
  }
}

TEST(DecodeUnits, AMemberTheSinkRefusesAtItsReplayIsDroppedWithItsBytesAndEnd) {
  Units units(8);
  Log refusing;
  refusing.refused = {3, 10};
  const std::string expected = units.direct(refusing);
  ASSERT_EQ(expected.find(">3"), std::string::npos);
  Log log;
  log.refused = {3, 10};
  decode_units(8, 4, units.make(), log, [] {});
  EXPECT_EQ(log.text, expected);
}

TEST(DecodeUnits, AWorkersFailureIsRethrownAfterTheUnitsBeforeIt) {
  Units units(30);
  units.length = [](std::size_t m) { return m * 1'000; };
  units.before = [](std::size_t unit) {
    if (unit == 5) throw std::bad_alloc();
  };
  Log serial;
  EXPECT_THROW(decode_units(30, 1, units.make(), serial, [] {}), std::bad_alloc);
  for (const unsigned threads : {2u, 8u}) {
    Log log;
    // Tight limits: the workers ahead wait for room when the failure comes.
    const UnitLimits limits{.budget = 32 << 10, .unit_cap = 16 << 10, .block = 4 << 10};
    EXPECT_THROW(decode_units(
                     30, threads, units.make(), log, [] {}, limits),
                 std::bad_alloc);
    EXPECT_EQ(log.text, serial.text) << "the units before the failed one, told whole";
    EXPECT_NE(serial.text.find(">9:"), std::string::npos);
  }
  // Every worker failing as it is made: no hang.
  const MakeUnitDecoder failing = [](MemberSink&) -> UnitDecoder {
    throw std::runtime_error("no memory for the PC");
  };
  Log none;
  EXPECT_THROW(decode_units(30, 4, failing, none, [] {}), std::runtime_error);
  EXPECT_EQ(none.text, "");
}

TEST(DecodeUnits, TheCallingThreadsFailureEndsTheRunWithEveryWorkerJoined) {
  Units units(30);
  units.length = [](std::size_t m) { return m * 5'000; };
  const UnitLimits limits{.budget = 32 << 10, .unit_cap = 16 << 10, .block = 4 << 10};
  for (const unsigned threads : {2u, 8u}) {
    Log log;
    log.write_fails_after = 200'000;
    EXPECT_THROW(decode_units(
                     30, threads, units.make(), log, [] {}, limits),
                 std::runtime_error);
  }
}

TEST(UsableCpus, IsAtLeastOneAndAtMostTheMachinesProcessors) {
  EXPECT_GE(usable_cpus(), 1u);
  EXPECT_LE(usable_cpus(), std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace
}  // namespace ruo::app

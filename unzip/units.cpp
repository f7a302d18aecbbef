#include "unzip/units.hpp"

#include <pthread.h>
#include <sched.h>
#include <signal.h>

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <limits>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "unzip/output.hpp"

namespace ruo::app {

namespace {

// One call the real sink is to get.
struct Record {
  enum class Kind : std::uint8_t { begin, bytes, end };
  Kind kind = Kind::begin;
  const ZipEntry* entry = nullptr;
  MemberEnd how{};         // of an end
  std::size_t length = 0;  // of bytes: taken from the stream's blocks in order
};
// What a record costs of the budget.
constexpr std::size_t kRecordCost = sizeof(Record);
// The most records the calling thread takes at once.
constexpr std::size_t kBatch = 256;

// The blocks are taken from slabs of this many, allocated whole: one allocation (a mapping of its
// own) for many blocks, not a growth of a worker's heap for each. A slab's blocks are not resident
// until written.
constexpr std::size_t kSlabBlocks = 32;

struct Block {
  std::uint8_t* data = nullptr;  // in one of the slabs
  std::size_t used = 0;          // written by the unit's worker
  std::size_t read = 0;          // replayed
};

struct Stream {
  std::deque<Record> records;
  std::deque<Block> blocks;  // the bytes of the records, in order
  std::size_t held = 0;      // the blocks' lengths and the records' costs
  bool done = false;         // every record is in
  bool astray = false;
  bool replaying = false;      // the calling thread replays records taken from it
  std::exception_ptr failure;  // the worker failed in this unit, after its records
};

// Thrown to a worker whose unit is abandoned.
struct Abandoned {};

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

class Runner {
 public:
  // At most `ahead` units from the head on are decoded or waiting at once.
  Runner(std::size_t count, std::size_t ahead, const UnitLimits& limits)
      : limits_(limits), streams_(count), ahead_(ahead) {}

  // The worker threads' body.
  void work(const MakeUnitDecoder& make) {
    std::size_t unit = kNone;
    Recorder recorder(*this);
    try {
      const UnitDecoder decode = make(recorder);
      for (;;) {
        unit = take();
        if (unit == kNone) return;
        recorder.start(unit);
        const bool matched = decode(unit);
        recorder.hand_over();
        finish(unit, matched);
        unit = kNone;
      }
    } catch (const Abandoned&) {
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      // What the unit's members told before the failure is replayed before it.
      try {
        if (unit != kNone) recorder.hand_over();
      } catch (...) {
      }
      fail(unit, failure);
    }
  }

  // Replays every unit into `into`, in order; rethrows a worker's failure. The records there
  // are are taken under the lock a batch at a time and replayed without it.
  void replay(MemberSink& into, const std::function<void()>& astray) {
    struct Taken {
      Record record;
      std::size_t first = 0, last = 0;  // of a bytes record: its pieces
    };
    std::vector<Taken> batch;
    std::vector<std::span<const std::uint8_t>> pieces;
    std::vector<std::uint8_t*> spent;
    for (std::size_t unit = 0; unit < streams_.size(); ++unit) {
      bool open = false;
      for (;;) {
        std::unique_lock lock(mutex_);
        Stream& s = streams_[unit];
        if (s.records.empty() && !s.done) {
          main_waiting_ = true;
          produced_.wait(lock, [&] { return !s.records.empty() || s.done; });
          main_waiting_ = false;
        }
        if (s.records.empty()) {
          const std::exception_ptr failure = s.failure;
          const bool went_astray = s.astray;
          release_all(s);
          ++head_;
          // A new head, one unit more that may be taken (by one worker: the others would only
          // wake to wait again), and room.
          if (waiting_for_turn_ != 0) turn_.notify_one();
          if (waiting_for_room_ != 0) room_.notify_all();
          lock.unlock();
          if (failure) std::rethrow_exception(failure);
          if (went_astray) astray();
          break;
        }
        batch.clear();
        pieces.clear();
        while (!s.records.empty() && batch.size() < kBatch) {
          Taken t{.record = s.records.front(), .first = pieces.size()};
          s.records.pop_front();
          if (t.record.kind == Record::Kind::bytes) {
            for (std::size_t left = t.record.length; left != 0;) {
              Block& b = s.blocks.front();
              const std::size_t n = std::min(left, b.used - b.read);
              pieces.emplace_back(b.data + b.read, n);
              b.read += n;
              left -= n;
              if (b.read == limits_.block) {
                spent.push_back(b.data);
                s.blocks.pop_front();
              }
            }
          }
          t.last = pieces.size();
          batch.push_back(t);
        }
        s.replaying = true;
        lock.unlock();
        for (const Taken& t : batch) {
          switch (t.record.kind) {
            case Record::Kind::begin:
              open = into.begin(*t.record.entry);
              break;
            case Record::Kind::bytes:
              if (open) {
                for (std::size_t k = t.first; k < t.last; ++k)
                  into.write(pieces[k]);
              }
              break;
            case Record::Kind::end:
              if (open) into.end(*t.record.entry, t.record.how);
              open = false;
              break;
          }
        }
        lock.lock();
        s.replaying = false;
        release(s, batch.size() * kRecordCost);
        for (std::uint8_t* data : spent) {
          free_.push_back(data);
          release(s, limits_.block);
        }
        spent.clear();
        released(s);
      }
    }
  }

  // Abandons every unit not yet replayed (the calling thread is leaving).
  void abandon() {
    const std::lock_guard lock(mutex_);
    cut_off_ = 0;
    turn_.notify_all();
    room_.notify_all();
  }

  std::size_t peak_held() const {
    const std::lock_guard lock(mutex_);
    return peak_;
  }

 private:
  // A worker's sink: records into its unit's stream. The records and bytes are gathered on the
  // worker and handed over at the end of a member once there are kHandOverRecords, whenever a
  // block is full, and at the unit's end: one lock for many small members.
  static constexpr std::size_t kHandOverRecords = 48;
  class Recorder : public MemberSink {
   public:
    explicit Recorder(Runner& runner) : runner_(runner) {}
    bool begin(const ZipEntry& entry) override {
      pending_.push_back(Record{.kind = Record::Kind::begin, .entry = &entry});
      return true;
    }
    void write(std::span<const std::uint8_t> bytes) override {
      while (!bytes.empty()) {
        if (block_ == nullptr || filled_ == runner_.limits_.block) {
          hand_over();
          block_ = runner_.new_block(unit_);
          filled_ = 0;
        }
        const std::size_t n = std::min(bytes.size(), runner_.limits_.block - filled_);
        std::memcpy(block_ + filled_, bytes.data(), n);
        filled_ += n;
        bytes = bytes.subspan(n);
        if (!pending_.empty() && pending_.back().kind == Record::Kind::bytes) {
          pending_.back().length += n;
        } else {
          pending_.push_back(Record{.kind = Record::Kind::bytes, .length = n});
        }
      }
    }
    void end(const ZipEntry& entry, const MemberEnd& how) override {
      pending_.push_back(Record{.kind = Record::Kind::end, .entry = &entry, .how = how});
      if (pending_.size() >= kHandOverRecords) hand_over();
    }
    // The next unit is `unit`; the last one's blocks stay with its stream.
    void start(std::size_t unit) {
      unit_ = unit;
      block_ = nullptr;
      filled_ = 0;
    }
    // Hands what is gathered to the stream.
    void hand_over() {
      if (pending_.empty()) return;
      runner_.publish(unit_, pending_, block_, filled_);
      pending_.clear();
    }

   private:
    Runner& runner_;
    std::size_t unit_ = 0;
    std::vector<Record> pending_;
    std::uint8_t* block_ = nullptr;  // the stream's last block, filled up to filled_
    std::size_t filled_ = 0;
  };

  // The next unit, once it is at most `ahead_` units after the head (a unit at the head is
  // always taken, so the run goes on); kNone when there is none.
  std::size_t take() {
    std::unique_lock lock(mutex_);
    while (next_ < streams_.size() && next_ < cut_off_ && next_ >= head_ + ahead_) {
      ++waiting_for_turn_;
      turn_.wait(lock);
      --waiting_for_turn_;
    }
    if (next_ >= streams_.size() || next_ >= cut_off_) return kNone;
    // The last unit taken: the workers waiting for one end.
    if (next_ + 1 == streams_.size() && waiting_for_turn_ != 0) turn_.notify_all();
    return next_++;
  }

  // Whether `unit` may take `need` more bytes now.
  bool room(std::size_t unit, std::size_t need) const {
    const Stream& s = streams_[unit];
    // The cap is waited for only while the calling thread has records of the unit to replay
    // (or is replaying some).
    if ((!s.records.empty() || s.replaying) && s.held + need > limits_.unit_cap) return false;
    return unit == head_ || held_ + need <= limits_.budget;
  }
  // Waits until `unit` may take `need` bytes, then takes them.
  void charge(std::unique_lock<std::mutex>& lock, std::size_t unit, std::size_t need) {
    while (unit < cut_off_ && !room(unit, need)) {
      const bool head = unit == head_;
      const bool by_budget = !head && held_ + need > limits_.budget;
      head_waiting_ = head_waiting_ || head;
      budget_waiting_ += by_budget ? 1 : 0;
      ++waiting_for_room_;
      room_.wait(lock);
      --waiting_for_room_;
      budget_waiting_ -= by_budget ? 1 : 0;
      if (head) head_waiting_ = false;
    }
    if (unit >= cut_off_) throw Abandoned{};
    streams_[unit].held += need;
    held_ += need;
    peak_ = std::max(peak_, held_);
  }
  // After the calling thread released bytes of the head `s`: wakes the workers that may go on,
  // with room to spare (half the cap, half the budget), so that each wake-up is paid for by many
  // blocks, not one.
  void released(const Stream& s) {
    if (waiting_for_room_ == 0) return;
    if ((head_waiting_ &&
         ((s.records.empty() && !s.replaying) || s.held <= limits_.unit_cap / 2)) ||
        (budget_waiting_ != 0 && held_ <= limits_.budget / 2)) {
      room_.notify_all();
    }
  }
  void release(Stream& s, std::size_t bytes) {
    s.held -= bytes;
    held_ -= bytes;
  }
  void release_all(Stream& s) {
    for (Block& b : s.blocks) {
      free_.push_back(b.data);
      release(s, limits_.block);
    }
    s.blocks.clear();
    release(s, s.records.size() * kRecordCost);
    s.records.clear();
  }

  // A block for `unit`'s stream (waiting for room), at its end.
  std::uint8_t* new_block(std::size_t unit) {
    std::unique_lock lock(mutex_);
    charge(lock, unit, limits_.block);
    if (free_.empty()) {
      slabs_.push_back(std::make_unique_for_overwrite<std::uint8_t[]>(kSlabBlocks * limits_.block));
      // Taken from the slab's start on.
      for (std::size_t k = kSlabBlocks; k-- != 0;)
        free_.push_back(slabs_.back().get() + k * limits_.block);
    }
    std::uint8_t* data = free_.back();
    free_.pop_back();
    streams_[unit].blocks.push_back(Block{.data = data});
    return data;
  }

  // Adds `records` to `unit`'s stream, whose last block (where it is `block`) now holds `filled`
  // bytes.
  void publish(std::size_t unit, const std::vector<Record>& records, const std::uint8_t* block,
               std::size_t filled) {
    std::unique_lock lock(mutex_);
    charge(lock, unit, records.size() * kRecordCost);
    Stream& s = streams_[unit];
    if (!s.blocks.empty() && s.blocks.back().data == block) s.blocks.back().used = filled;
    s.records.insert(s.records.end(), records.begin(), records.end());
    if (unit == head_ && main_waiting_) produced_.notify_one();
  }

  void finish(std::size_t unit, bool matched) {
    const std::lock_guard lock(mutex_);
    streams_[unit].astray = !matched;
    streams_[unit].done = true;
    if (unit == head_ && main_waiting_) produced_.notify_one();
  }

  // A worker failed in `unit` (kNone: before it took one): the unit ends with the failure, and
  // the units after it are abandoned.
  void fail(std::size_t unit, std::exception_ptr failure) {
    const std::lock_guard lock(mutex_);
    if (unit == kNone) {
      if (next_ >= streams_.size() || next_ >= cut_off_) return;
      unit = next_++;
    }
    streams_[unit].failure = std::move(failure);
    streams_[unit].done = true;
    cut_off_ = std::min(cut_off_, unit + 1);
    turn_.notify_all();
    room_.notify_all();
    if (main_waiting_) produced_.notify_one();
  }

  const UnitLimits limits_;
  mutable std::mutex mutex_;
  std::condition_variable produced_;  // the calling thread waits for the head's records
  std::condition_variable room_;      // workers wait for room
  std::condition_variable turn_;      // workers wait for a unit near enough the head
  std::vector<Stream> streams_;
  const std::size_t ahead_;
  std::vector<std::unique_ptr<std::uint8_t[]>> slabs_;  // the blocks' memory
  std::vector<std::uint8_t*> free_;                     // blocks to use again
  std::size_t next_ = 0;                                // the next unit to take
  std::size_t head_ = 0;                                // the unit being replayed
  std::size_t cut_off_ = kNone;                         // units from here on are abandoned
  std::size_t held_ = 0, peak_ = 0;
  bool main_waiting_ = false;
  std::size_t waiting_for_room_ = 0;
  std::size_t waiting_for_turn_ = 0;
  std::size_t budget_waiting_ = 0;  // of them, those that wait for the budget
  bool head_waiting_ = false;       // the head's worker waits for its cap
};

}  // namespace

void decode_units(std::size_t count, unsigned threads, const MakeUnitDecoder& make,
                  MemberSink& into, const std::function<void()>& astray, const UnitLimits& limits,
                  UnitStats* stats, const std::function<void()>& first) {
  if (stats) *stats = {};
  const auto on_this_thread = [&] {
    if (first) first();
    const UnitDecoder decode = make(into);
    for (std::size_t unit = 0; unit < count; ++unit) {
      if (!decode(unit)) astray();
    }
  };
  // One unit (or none) gains nothing from a worker.
  if (std::min<std::size_t>(threads, count) <= 1) return on_this_thread();
  // Four units for each worker: enough that a short unit never leaves one idle.
  Runner runner(count, std::size_t{4} * threads, limits);
  std::vector<std::thread> workers;
  // Every worker joined on every path, the units abandoned first where this thread leaves early.
  struct Joined {
    Runner& runner;
    std::vector<std::thread>& workers;
    ~Joined() {
      runner.abandon();
      for (std::thread& t : workers)
        t.join();
    }
  } joined{runner, workers};
  {
    const SentSignalsBlocked blocked;
    const auto n = static_cast<unsigned>(std::min<std::size_t>(threads, count));
    try {
      for (unsigned i = 0; i < n; ++i)
        workers.emplace_back([&runner, &make] { runner.work(make); });
    } catch (const std::system_error&) {
      // As many workers as the system gives; none: this thread decodes.
    }
  }
  if (workers.empty()) return on_this_thread();
  if (stats) stats->threads = static_cast<unsigned>(workers.size());
  if (first) first();
  runner.replay(into, astray);
  if (stats) stats->peak_held = runner.peak_held();
}

unsigned usable_cpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
}

}  // namespace ruo::app

/*
 * Turns screen memory, palette and CRTC writes into RGB pictures, paced by the program's own reads
 * of the input status port. Such a read takes an edge count from the clock and walks through the
 * edges not yet met; at the end of a retrace the picture is rebuilt if its inputs changed, and
 * goes to the observer if it differs from the last one handed over. Write counters spare the
 * comparisons, so a register write that can alter the picture must raise register_writes_.
 */
#include "platform/vga.hpp"

#include <algorithm>
#include <cstring>

namespace ruo::platform {

namespace {

constexpr int kScreenWidth = 320;
constexpr std::uint32_t kScreenAddressMask = kVgaMemorySize - 1;  // the CRTC counts in 64 KB

}  // namespace

Vga::Vga(Memory& memory, ClockKind clock, RetraceClock::StopCheck stop_requested)
    : memory_(memory), clock_(clock, std::move(stop_requested)) {}

// The handlers hold this, so the Vga must outlive their use by the bus.
void Vga::attach(PortBus& ports) {
  ports.on_read(vga_port::kDacWriteIndex, [this](Port) { return dac_write_index_; });
  ports.on_write(vga_port::kDacWriteIndex, [this](Port, std::uint8_t v) { write_dac_index(v); });
  ports.on_write(vga_port::kDacData, [this](Port, std::uint8_t v) { write_dac_data(v); });
  ports.on_read(vga_port::kCrtcIndex, [this](Port) { return crtc_index_; });
  ports.on_write(vga_port::kCrtcIndex, [this](Port, std::uint8_t v) { crtc_index_ = v; });
  ports.on_read(vga_port::kCrtcData, [this](Port) { return crtc_register(crtc_index_); });
  ports.on_write(vga_port::kCrtcData, [this](Port, std::uint8_t v) {
    if (crtc_index_ < kCrtcRegisters) {
      crtc_[crtc_index_] = v;
      ++register_writes_;
    }
  });
  ports.on_read(vga_port::kInputStatus1, [this](Port) { return read_input_status(); });
}

std::uint8_t Vga::crtc_register(std::uint8_t index) const {
  return index < kCrtcRegisters ? crtc_[index] : 0xFF;
}

// Also drops a half-written triple: the next data byte is component 0 of the new entry.
void Vga::write_dac_index(std::uint8_t value) {
  dac_write_index_ = value;
  dac_component_ = 0;
}

void Vga::write_dac_data(std::uint8_t value) {
  constexpr std::uint8_t kComponentBits = 0x3F;
  // Entry 5, component 2 lands at 5 * 3 + 2 = 17.
  dac_[dac_write_index_ * 3u + dac_component_] = value & kComponentBits;
  ++register_writes_;
  if (++dac_component_ == 3) {
    dac_component_ = 0;
    ++dac_write_index_;  // wraps from 255 to 0
  }
}

void Vga::select_mode(DisplayMode mode) {
  mode_ = mode;
  clock_.restart();
  // Must fall to 0 with the clock's count, or meet_edges would pass over the new edges until they
  // exceeded the old count.
  edges_met_ = 0;
  if (mode == DisplayMode::graphics) handed_any_ = false;
}

std::uint8_t Vga::read_input_status() {
  const std::uint64_t reported = clock_.read();
  meet_edges(reported);
  return reported % 2 == 1 ? kVerticalRetraceBit : 0;
}

// One read can report several edges. From 0 to 3 the loop begins retrace 1, ends it, then begins
// retrace 2.
void Vga::meet_edges(std::uint64_t reported) {
  while (edges_met_ < reported) {
    ++edges_met_;
    const std::uint64_t retrace = (edges_met_ + 1) / 2;
    if (edges_met_ % 2 == 1) {
      if (observer_) observer_->retrace_begins(retrace);
    } else {
      retrace_ends(retrace);
    }
  }
}

void Vga::retrace_ends(std::uint64_t refresh) {
  const Scanout& now = current_scanout();
  // Not rebuilt since the last hand-over: the same picture, without comparing 384,000 bytes.
  if (handed_any_ && handed_build_ == builds_) return;
  handed_build_ = builds_;
  // A rebuild can give an equal picture, as when the changed palette entry is used by no pixel.
  if (handed_any_ && now == *handed_over_) return;
  if (!handed_over_) handed_over_ = std::make_unique<Scanout>();
  *handed_over_ = now;
  handed_any_ = true;
  if (observer_) observer_->picture_changes(refresh, *handed_over_);
}

const Scanout& Vga::current_scanout() {
  // The const reference picks the read-only bytes(); the writable view would count as a screen
  // write each time.
  const Memory& memory = memory_;
  // Nothing written to the screen memory, the DAC or the CRTC since the last look: nothing to
  // compare. Writes, even of the values already there, lead to the full comparison below.
  if (built_ && mode_ == built_from_.mode && memory.screen_writes() == built_from_.screen_writes &&
      register_writes_ == built_from_.register_writes) {
    return *scanout_;
  }
  // Noted even if the comparison below finds no change, so rewriting old values costs one
  // comparison, not one per retrace.
  built_from_.screen_writes = memory.screen_writes();
  built_from_.register_writes = register_writes_;
  const auto screen = memory.bytes(kVgaMemory, kVgaMemorySize);
  const std::uint8_t max_scan_line = crtc_[kMaximumScanLine];
  if (built_ && mode_ == built_from_.mode && max_scan_line == built_from_.max_scan_line &&
      dac_ == built_from_.dac &&
      std::equal(screen.begin(), screen.end(), built_from_.screen.begin())) {
    return *scanout_;
  }
  built_from_.screen.assign(screen.begin(), screen.end());
  if (!scanout_) scanout_ = std::make_unique<Scanout>();
  built_from_.dac = dac_;
  built_from_.max_scan_line = max_scan_line;
  built_from_.mode = mode_;
  built_ = true;
  ++builds_;

  std::uint8_t* out = scanout_->rgb.data();
  if (mode_ != DisplayMode::graphics) {
    std::fill(scanout_->rgb.begin(), scanout_->rgb.end(), std::uint8_t{0});
    return *scanout_;
  }
  std::array<std::uint8_t, 768> wide{};
  std::transform(dac_.begin(), dac_.end(), wide.begin(), widen);
  const std::uint32_t lines_per_row = (max_scan_line & kRowHeightField) + 1u;
  constexpr std::uint32_t kLineBytes = Scanout::kWidth * 3;
  for (std::uint32_t y = 0; y < Scanout::kHeight; ++y) {
    const std::uint32_t row_start = y / lines_per_row * kScreenWidth;
    if (y % lines_per_row != 0) {
      // A further scan line of the same row: the line above again.
      std::memcpy(out, out - kLineBytes, kLineBytes);
      out += kLineBytes;
      continue;
    }
    for (std::uint32_t x = 0; x < Scanout::kWidth; ++x) {
      // Rows past 64 KB wrap: row 205 starts at 65,600, which reads from offset 64.
      const std::uint8_t index = screen[(row_start + x) & kScreenAddressMask];
      const std::uint8_t* c = &wide[index * 3u];
      *out++ = c[0];
      *out++ = c[1];
      *out++ = c[2];
    }
  }
  return *scanout_;
}

}  // namespace ruo::platform

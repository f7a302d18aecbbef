// The VGA: screen memory at A0000h, the DAC (3C8h, 3C9h), the CRT controller (3D4h, 3D5h), input
// status 1 (3DAh) driven by the retrace clock, and the scanout, the picture the monitor shows.
//
//   3C8h  DAC write index (write; reads back the entry being written). Each write also starts
//         the entry over at its red component.
//   3C9h  DAC data (write): red, green, blue of the entry in turn, 6 bits each (the top two bits
//         of a byte are dropped); after the third byte the index moves to the next entry, from
//         255 back to 0.
//   3D4h  CRTC index (read and write). A 16-bit out to 3D4h writes the index with its low byte
//         and register data with its high byte, as the bus splits it into 3D4h and 3D5h.
//   3D5h  CRTC data (read and write) of the indexed register, 00h-18h; others read FFh.
//   3DAh  input status 1 (read): bit 3 is set during the vertical retrace. The other bits (the
//         horizontal blanking of bit 0 among them) are not modelled and read 0.
//
// Only register 9, Maximum Scan Line, changes the picture: screen row r takes (bits 0-4) + 1
// scan lines. Everything else a mode consists of (sequencer, graphics and attribute controller
// settings) is one DisplayMode that the video BIOS selects.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/default_palette.hpp"
#include "platform/memory.hpp"
#include "platform/port_bus.hpp"
#include "platform/retrace_clock.hpp"

namespace ruo::platform {

// What the monitor shows in mode 13h: 320 x 400 pixels, 8-bit RGB each.
struct Scanout {
  static constexpr int kWidth = 320;
  static constexpr int kHeight = 400;
  std::array<std::uint8_t, kWidth * kHeight * 3> rgb{};
  friend bool operator==(const Scanout&, const Scanout&) = default;
};

// Told about every retrace by the VGA; frontends implement it.
class RetraceObserver {
 public:
  virtual ~RetraceObserver() = default;
  // The R-th vertical retrace since mode 13h was set begins (R counts from 1). Scan codes that
  // reach the keyboard here are in the controller for the reads that follow.
  virtual void retrace_begins(std::uint64_t retrace) = 0;
  // Retrace R has ended; in the display period that follows the monitor shows `scanout`.
  // Called only when the picture differs from the one handed over last.
  virtual void picture_changes(std::uint64_t refresh, const Scanout& scanout) = 0;
};

enum class DisplayMode {
  text,      // mode 03h: 80 x 25 text; the scanout shows black (the text screen is not drawn)
  graphics,  // mode 13h: 320 x 200, 256 colours, one byte a pixel from A0000h
};

namespace vga_port {
inline constexpr Port kDacWriteIndex = 0x3C8;
inline constexpr Port kDacData = 0x3C9;
inline constexpr Port kCrtcIndex = 0x3D4;
inline constexpr Port kCrtcData = 0x3D5;
inline constexpr Port kInputStatus1 = 0x3DA;
}  // namespace vga_port

inline constexpr std::uint8_t kVerticalRetraceBit = 0x08;  // bit 3 of input status 1
inline constexpr std::uint8_t kMaximumScanLine = 0x09;     // CRTC register 9
inline constexpr std::uint8_t kRowHeightField = 0x1F;      // its bits 0-4: scan lines per row - 1

// 6-bit DAC component to 8 bits: the top bits repeated below, so 0 stays 0 and 63 becomes 255.
constexpr std::uint8_t widen(std::uint8_t v) {
  return static_cast<std::uint8_t>((v << 2) | (v >> 4));
}

class Vga {
 public:
  Vga(Memory& memory, ClockKind clock, RetraceClock::StopCheck stop_requested);
  void attach(PortBus& ports);

  // The observer is told about every retrace from now on; nullptr tells nobody. It must outlive
  // its use here.
  void set_observer(RetraceObserver* observer) { observer_ = observer; }

  // Done by the video BIOS once it has programmed a mode: a new frame starts at once, and after
  // mode 13h the retraces are counted from 1 again and the first picture is handed over whatever
  // was handed before.
  void select_mode(DisplayMode mode);
  DisplayMode mode() const { return mode_; }

  // The retraces begun since the last mode set, as the reads of 3DAh have met them: the R of the
  // last retrace_begins.
  std::uint64_t retrace() const { return (edges_met_ + 1) / 2; }
  // Whether the last read of 3DAh met a retrace that has not ended yet.
  bool in_retrace() const { return edges_met_ % 2 == 1; }
  const RetraceClock& clock() const { return clock_; }
  RetraceClock& clock() { return clock_; }  // to suspend and resume it

  // What the monitor would show now, from the screen memory, the DAC, register 9 and the mode.
  const Scanout& current_scanout();

  const Palette& dac() const { return dac_; }
  std::uint8_t crtc_register(std::uint8_t index) const;

 private:
  static constexpr std::size_t kCrtcRegisters = 0x19;  // 00h-18h

  std::uint8_t read_input_status();
  void write_dac_index(std::uint8_t value);
  void write_dac_data(std::uint8_t value);
  // Tells the observer about each edge that the clock has reported since the last time.
  void meet_edges(std::uint64_t reported);
  void retrace_ends(std::uint64_t refresh);

  Memory& memory_;
  RetraceClock clock_;
  RetraceObserver* observer_ = nullptr;
  DisplayMode mode_ = DisplayMode::text;
  std::uint64_t edges_met_ = 0;

  Palette dac_{};
  std::uint8_t dac_write_index_ = 0;
  std::uint8_t dac_component_ = 0;  // 0 red, 1 green, 2 blue
  std::uint8_t crtc_index_ = 0;
  std::array<std::uint8_t, kCrtcRegisters> crtc_{};
  std::uint64_t register_writes_ = 0;  // DAC data and CRTC register writes, counted

  // The scanout is rebuilt only when what it is made of has changed since it was last built;
  // what it is made of is compared only when something was written to it since the last look
  // (the memory's and the registers' write counts moved). Its pictures and the copy of the
  // screen are made when first needed: a machine that never shows its screen (ruo-unzip's)
  // never pays for them.
  struct Inputs {
    std::uint64_t screen_writes = 0;    // the memory's screen_writes() at the last look
    std::uint64_t register_writes = 0;  // register_writes_ then
    std::vector<std::uint8_t> screen;
    Palette dac{};
    std::uint8_t max_scan_line = 0;
    DisplayMode mode = DisplayMode::text;
  };
  Inputs built_from_;
  bool built_ = false;
  std::unique_ptr<Scanout> scanout_;
  std::unique_ptr<Scanout> handed_over_;
  bool handed_any_ = false;
  std::uint64_t builds_ = 0;        // how often the scanout was rebuilt
  std::uint64_t handed_build_ = 0;  // the value of builds_ at the last hand-over's check
};

}  // namespace ruo::platform

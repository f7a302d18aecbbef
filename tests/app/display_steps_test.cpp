/*
 * Runs the display and text-mode steps on a simulated machine and checks the pictures and
 * registers they leave. The program is laid out in memory first, and the program state tells the
 * steps where the screen, title and animation lie. A recorder sends the key and keeps the
 * pictures.
 */
#include "app/display_steps.hpp"

#include <gtest/gtest.h>

#include "app/program_image.hpp"
#include "display/embedded_title_picture.hpp"
#include "display/title_picture.hpp"
#include "platform/vga.hpp"
#include "support/retrace_recorder.hpp"

namespace ruo::app {
namespace {

TEST(DisplaySteps, ShowTheTitleFromTheProgramImageThenTheAnimationUntilEscThenTextMode) {
  platform::Machine machine(platform::MachineConfig{.extended_size = 1 << 20});
  const ProgramImage image = lay_out_program(machine);
  host::Extender extender(machine, image.layout);
  host::ProgramState state;
  // Held relative to the program's base, so the base is taken off the linear address.
  state.screen_ptr = platform::kVgaMemory - image.layout.program_base;
  state.title_picture = kTitlePicture;
  state.output.base = *extender.allocate_high(host::OutputBuffer::kSize);  // all zero: black
  test::RetraceRecorder recorder(machine);
  recorder.send_at(250, 0x01);  // ESC, seen after frame 1
  bool interrupts_ever_enabled = false;
  platform::PortBus& ports = machine.ports();
  // The capture takes the port's present reader before this one replaces it, so the reads still
  // get the device's answer while the interrupt flag is sampled.
  ports.on_read(platform::vga_port::kInputStatus1,
                [&, device = ports.reader(platform::vga_port::kInputStatus1)](platform::Port p) {
                  interrupts_ever_enabled =
                      interrupts_ever_enabled || machine.cpu().interrupts_enabled;
                  return device(p);
                });

  host::DriverSteps steps;
  add_display_steps(steps, extender, state);
  ASSERT_TRUE(steps.display && steps.text_mode);
  EXPECT_FALSE(steps.launch) << "the unpacker launch is not the display's";
  steps.display();
  EXPECT_EQ(machine.vga().retrace(), 250u);
  // Frame 1, due at 230, is as black as frame 0, so it adds no refresh.
  ASSERT_EQ(recorder.refreshes(), (std::vector<std::uint64_t>{1, 210}));
  const platform::Scanout& title = recorder.pictures[0].scanout;
  const auto picture = display::embedded_title_picture();
  const std::uint8_t top_left = picture[display::kTitlePixelsOffset];
  // The pixel is a palette index and each colour takes three bytes, red first: index 5 starts at
  // byte 15.
  EXPECT_EQ(title.rgb[0], platform::widen(picture[display::kTitlePaletteOffset + 3 * top_left]));
  EXPECT_EQ(recorder.pictures[1].scanout, platform::Scanout{}) << "an all-zero animation is black";
  EXPECT_EQ(machine.vga().crtc_register(platform::kMaximumScanLine), 0x06);
  EXPECT_FALSE(interrupts_ever_enabled);

  steps.text_mode();
  EXPECT_EQ(machine.vga().mode(), platform::DisplayMode::text);
  // Differs from the 0x06 checked above, so the text-mode step must have rewritten the register.
  EXPECT_EQ(machine.vga().crtc_register(platform::kMaximumScanLine), 0x4F);
}

TEST(DisplaySteps, TheProgramImageHoldsTheEmbeddedTitlePicture) {
  platform::Machine machine(platform::MachineConfig{.extended_size = 1 << 20});
  lay_out_program(machine);
  const auto in_memory = machine.memory().bytes(kProgramBase + kTitlePicture, kTitlePictureSize);
  const auto embedded = display::embedded_title_picture();
  // Only the first range has an end here, so the embedded picture must be at least
  // kTitlePictureSize bytes long.
  EXPECT_TRUE(std::equal(in_memory.begin(), in_memory.end(), embedded.begin()));
}

}  // namespace
}  // namespace ruo::app

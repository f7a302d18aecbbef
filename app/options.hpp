// The command line of ruo.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "frontend/window.hpp"
#include "platform/machine.hpp"
#include "record/settings.hpp"

namespace ruo::app {

enum class FrontendKind { automatic, window, terminal, headless };

// A scan code that the keyboard sends at the start of retrace `retrace` (--keys).
struct ScriptedKey {
  std::uint64_t retrace = 0;
  std::uint8_t scan_code = 0;
  friend bool operator==(const ScriptedKey&, const ScriptedKey&) = default;
};

struct Options {
  bool help = false;
  bool version = false;
  std::optional<std::string> directory;  // -C, --directory
  bool bundled = false;                  // --bundled: -C with the installed data folder
  FrontendKind frontend = FrontendKind::automatic;
  // Unset: virtual for a headless run that will end by itself (--stop-after, or an ESC press in
  // --keys), else real.
  std::optional<platform::ClockKind> clock;
  std::vector<ScriptedKey> keys;
  std::optional<std::string> capture_directory;
  std::optional<std::uint64_t> stop_after;
  int scale = 0;  // 0: the window picks
  bool fullscreen = false;
  frontend::WindowScaling scaling = frontend::WindowScaling::sharp;
  std::optional<std::string> trace_file;
  std::optional<std::string> picture_log;        // --picture-log
  std::optional<record::RecordSettings> record;  // --record and its --record-* companions
  std::string screenshot_directory = ".";        // where F12 saves (--bundled: the start folder)
};

// Parses argv; a usage error as its message (without "ruo: ").
Result<Options> parse_options(int argc, char** argv);

std::string help_text();
std::string version_text();

}  // namespace ruo::app

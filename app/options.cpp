#include "app/options.hpp"

#include <getopt.h>

#include <charconv>
#include <cstdlib>

#include "app/version.hpp"

namespace ruo::app {

namespace {

enum LongOnly : int {
  kHelp = 1000,
  kVersion,
  kFrontend,
  kClock,
  kKeys,
  kCapture,
  kStopAfter,
  kScale,
  kFullscreen,
  kTrace,
  kScaling,
  kPictureLog,
  kRecord,
  kRecordQuality,
  kRecordFrom,
  kRecordSize,
  kBundled,
};

// The option as the user typed it: a long one without its "=value", a short one alone (even
// from inside a cluster such as -hx). `word` is the argument getopt_long last looked at.
std::string typed_option(std::string_view word, int short_option) {
  if (word.starts_with("--")) return std::string(word.substr(0, word.find('=')));
  return std::string("-") + static_cast<char>(short_option);
}

template <typename T>
bool parse_number(std::string_view text, T& out, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, out, base);
  return ec == std::errc{} && p == end && !text.empty();
}

// "R:HH[,R:HH...]": retrace R counted from 1, HH a hex byte.
bool parse_keys(std::string_view text, std::vector<ScriptedKey>& keys) {
  while (!text.empty()) {
    const auto comma = text.find(',');
    const std::string_view item = text.substr(0, comma);
    const auto colon = item.find(':');
    if (colon == std::string_view::npos) return false;
    ScriptedKey key;
    unsigned code = 0;
    if (!parse_number(item.substr(0, colon), key.retrace) || key.retrace == 0) return false;
    const std::string_view hex = item.substr(colon + 1);
    if (hex.size() > 2 || !parse_number(hex, code, 16)) return false;
    key.scan_code = static_cast<std::uint8_t>(code);
    keys.push_back(key);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    if (text.empty()) return false;
  }
  return true;
}

}  // namespace

ParsedOptions parse_options(int argc, char** argv) {
  static const option kLong[] = {
      {"help", no_argument, nullptr, kHelp},
      {"version", no_argument, nullptr, kVersion},
      {"directory", required_argument, nullptr, 'C'},
      {"frontend", required_argument, nullptr, kFrontend},
      {"clock", required_argument, nullptr, kClock},
      {"keys", required_argument, nullptr, kKeys},
      {"capture", required_argument, nullptr, kCapture},
      {"stop-after", required_argument, nullptr, kStopAfter},
      {"scale", required_argument, nullptr, kScale},
      {"fullscreen", no_argument, nullptr, kFullscreen},
      {"trace", required_argument, nullptr, kTrace},
      {"scaling", required_argument, nullptr, kScaling},
      {"picture-log", required_argument, nullptr, kPictureLog},
      {"record", required_argument, nullptr, kRecord},
      {"record-quality", required_argument, nullptr, kRecordQuality},
      {"record-from", required_argument, nullptr, kRecordFrom},
      {"record-size", required_argument, nullptr, kRecordSize},
      {"force", no_argument, nullptr, 'f'},
      {"bundled", no_argument, nullptr, kBundled},
      {nullptr, 0, nullptr, 0},
  };
  ParsedOptions result;
  Options& o = result.options;
  const auto fail = [&](std::string message) {
    result.error = std::move(message);
    return result;
  };

  record::RecordSettings recording;
  std::string record_companion;  // a --record-* option given, for the error without --record

  optind = 0;  // restart getopt: parse_options may run more than once in a process
  opterr = 0;
  for (;;) {
    const int c = getopt_long(argc, argv, ":hfC:", kLong, nullptr);
    if (c == -1) break;
    const std::string value = optarg ? optarg : "";
    const std::string given =
        optind >= 1 && optind <= argc ? typed_option(argv[optind - 1], optopt) : "";
    switch (c) {
      case 'h':
      case kHelp:
        o.help = true;
        break;
      case kVersion:
        o.version = true;
        break;
      case 'C':
        if (value.empty()) return fail("option -C needs a directory");
        o.directory = value;
        break;
      case kFrontend:
        if (value == "auto")
          o.frontend = FrontendKind::automatic;
        else if (value == "window")
          o.frontend = FrontendKind::window;
        else if (value == "terminal")
          o.frontend = FrontendKind::terminal;
        else if (value == "headless")
          o.frontend = FrontendKind::headless;
        else
          return fail("--frontend must be auto, window, terminal or headless, not '" + value + "'");
        break;
      case kClock:
        if (value == "real")
          o.clock = platform::ClockKind::real;
        else if (value == "virtual")
          o.clock = platform::ClockKind::virtual_;
        else
          return fail("--clock must be real or virtual, not '" + value + "'");
        break;
      case kKeys:
        if (!parse_keys(value, o.keys)) {
          return fail("--keys takes R:HH[,R:HH...] (retrace from 1, hex scan code), not '" + value +
                      "'");
        }
        break;
      case kCapture:
        if (value.empty()) return fail("--capture needs a directory");
        o.capture_directory = value;
        break;
      case kStopAfter: {
        std::uint64_t n = 0;
        if (!parse_number(value, n) || n == 0) {
          return fail("--stop-after takes a retrace number from 1, not '" + value + "'");
        }
        o.stop_after = n;
        break;
      }
      case kScale:
        if (!parse_number(value, o.scale) || o.scale < 1 || o.scale > 16) {
          return fail("--scale takes a whole number from 1 to 16, not '" + value + "'");
        }
        break;
      case kFullscreen:
        o.fullscreen = true;
        break;
      case kTrace:
        if (value.empty()) return fail("--trace needs a file name");
        o.trace_file = value;
        break;
      case kScaling:
        if (value == "sharp")
          o.scaling = frontend::WindowScaling::sharp;
        else if (value == "nearest")
          o.scaling = frontend::WindowScaling::nearest;
        else
          return fail("--scaling must be sharp or nearest, not '" + value + "'");
        break;
      case kPictureLog:
        if (value.empty()) return fail("--picture-log needs a file name");
        o.picture_log = value;
        break;
      case kBundled:
        o.bundled = true;
        break;
      case kRecord:
#ifndef RUO_HAVE_RECORD
        return fail("this ruo was built without recording (--record)");
#endif
        if (value.empty()) return fail("--record needs a file name");
        recording.file = value;
        o.record = recording;
        break;
      case kRecordQuality:
        if (value == "small")
          recording.quality = record::Quality::small;
        else if (value == "high")
          recording.quality = record::Quality::high;
        else if (value == "lossless")
          recording.quality = record::Quality::lossless;
        else
          return fail("--record-quality must be small, high or lossless, not '" + value + "'");
        record_companion = "--record-quality";
        break;
      case kRecordFrom:
        if (!parse_number(value, recording.from)) {
          return fail("--record-from takes a retrace number, not '" + value + "'");
        }
        record_companion = "--record-from";
        break;
      case 'f':
        recording.replace = true;
        record_companion = given.starts_with("--") ? "--force" : "-f";
        break;
      case kRecordSize:
        recording.size = record::parse_size(value);
        if (!recording.size) {
          return fail("--record-size takes WIDTHxHEIGHT in pixels, not '" + value + "'");
        }
        record_companion = "--record-size";
        break;
      case ':':
        return fail("option '" + given + "' needs a value");
      default:
        // A long option that takes no value but was given one is known, not unknown.
        if (given.starts_with("--") && optopt != 0) {
          return fail("option '" + given + "' takes no value");
        }
        return fail("unknown option '" + given + "'");
    }
  }
  if (optind < argc) return fail(std::string("unexpected argument '") + argv[optind] + "'");
  if (o.record) {
    recording.file = o.record->file;
    o.record = recording;
  } else if (!record_companion.empty()) {
    return fail(record_companion + " needs --record=FILE");
  }
  if (o.bundled && o.directory) return fail("--bundled and -C each name the folder; give one");
  return result;
}

std::string help_text() {
  return "Usage: ruo [OPTION]...\n"
         "Play the demo: unpack ruo.kvf from the current directory, show the title picture,\n"
         "then loop the animation until ESC.\n"
         "\n"
         "  -C, --directory=DIR     change to DIR first; ruo.kvf is looked for there\n"
         "      --bundled           play the installed demo (-C with its installed folder)\n"
         "      --frontend=KIND     auto, window, terminal or headless (default: auto)\n"
         "      --scale=N           open the window at N x 320 by N x 240 pixels\n"
         "      --fullscreen        start the window full screen (Alt+Enter, F11 toggle)\n"
         "      --scaling=KIND      sharp or nearest: how the window scales the picture\n"
         "                          (default: sharp)\n"
         "      --clock=KIND        real or virtual (default: virtual for a headless run\n"
         "                          that --stop-after or an ESC in --keys ends, else real)\n"
         "      --keys=R:HH[,...]   at the start of retrace R send the scan code HH (hex)\n"
         "      --capture=DIR       write every changed picture as DIR/NNNNNN.png\n"
         "      --stop-after=N      end the run at the start of retrace N\n"
         "      --trace=FILE        log every file request of the unpacker as JSON lines\n"
         "      --picture-log=FILE  write a line for every changed picture: refresh and hash\n"
#ifdef RUO_HAVE_RECORD
         "      --record=FILE       record the run into FILE: .mp4 (H.264), .webm (VP9) or\n"
         "                          .gif, chosen by its extension\n"
         "      --record-quality=Q  small, high or lossless (default: high)\n"
         "      --record-from=R     start the recording at retrace R (210: the animation)\n"
         "      --record-size=WxH   picture size (default: 1600x1200 video, 640x480 GIF);\n"
         "                          a size that is not 4:3 gets black bars\n"
         "  -f, --force             replace the --record FILE when it exists (it keeps its\n"
         "                          mode; a symlink's target is replaced)\n"
#endif
         "  -h, --help              show this help and exit\n"
         "      --version           show the version and exit\n"
         "\n"
         "Exit status: 0 when the demo ran and ended (ESC, a closed window, --stop-after),\n"
         "1 when it could not run, 2 for a usage error, 128+N when signal N stopped it.\n";
}

std::string version_text() {
  return version_text("ruo");
}

}  // namespace ruo::app

/*
 * Turns argv into an Options value or a usage message. parse_options describes the options in a
 * table and passes the callback take to parse_command_line; take checks each value and stores it
 * in the options or in a separate set of record settings. What depends on several options together
 * is checked after the parse, so the order on the command line does not matter there. The first
 * failure is returned as a message without the program's name, which the caller adds. The help and
 * version texts are kept here too.
 */
#include "app/options.hpp"

#include <charconv>
#include <cstdlib>

#include "app/version.hpp"
#include "base/command_line.hpp"

namespace ruo::app {

namespace {

// Ids of options without a short form. They start above every character code, so none can equal
// 'C' or 'f', which serve as ids in the same table and switch.
enum LongOnly : int {
  kFrontend = 1000,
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

// Accepts the text only when all of it is one number. For "12x" from_chars stops at the x, so p
// differs from end and the result is false. An empty text, a leading space or plus sign and a
// value too large for T fail as well, and so does a minus sign when T is unsigned.
template <typename T>
bool parse_number(std::string_view text, T& out, int base = 10) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, out, base);
  return ec == std::errc{} && p == end && !text.empty();
}

// "R:HH[,R:HH...]": retrace R counted from 1, HH a hex byte.
bool parse_keys(std::string_view text, std::vector<ScriptedKey>& keys) {
  // Takes one item per turn. With "1:01,30:81" the first turn stores retrace 1 with code 0x01 and
  // cuts the text to "30:81"; the second finds no comma, stores retrace 30 with code 0x81 and
  // leaves the loop. An empty text gives true and no keys. Items before a bad one are already in
  // keys when false is returned, so the caller must drop the whole result.
  while (!text.empty()) {
    const auto comma = text.find(',');
    // Without a comma the count is npos, and substr then takes all that is left.
    const std::string_view item = text.substr(0, comma);
    const auto colon = item.find(':');
    if (colon == std::string_view::npos) return false;
    ScriptedKey key;
    unsigned code = 0;
    if (!parse_number(item.substr(0, colon), key.retrace) || key.retrace == 0) return false;
    const std::string_view hex = item.substr(colon + 1);
    // At most two hex digits means at most 0xFF, so the cast to a byte below loses nothing. "0x1"
    // is too long and "0x" stops at the x, so a prefix is refused.
    if (hex.size() > 2 || !parse_number(hex, code, 16)) return false;
    key.scan_code = static_cast<std::uint8_t>(code);
    keys.push_back(key);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
    // Nothing after a comma is an error: "1:01," fails here, where the loop condition alone would
    // have let it pass.
    if (text.empty()) return false;
  }
  return true;
}

}  // namespace

Result<Options> parse_options(int argc, char** argv) {
  // The ids here are the case labels of take below, so a new option needs an entry in both.
  // --record is listed in a build without recording too, so that it gets a message of its own
  // there.
  static const OptionSpec kOptions[] = {
      {.id = 'C', .short_name = 'C', .long_name = "directory", .takes = Takes::value},
      {.id = kFrontend, .long_name = "frontend", .takes = Takes::value},
      {.id = kClock, .long_name = "clock", .takes = Takes::value},
      {.id = kKeys, .long_name = "keys", .takes = Takes::value},
      {.id = kCapture, .long_name = "capture", .takes = Takes::value},
      {.id = kStopAfter, .long_name = "stop-after", .takes = Takes::value},
      {.id = kScale, .long_name = "scale", .takes = Takes::value},
      {.id = kFullscreen, .long_name = "fullscreen"},
      {.id = kTrace, .long_name = "trace", .takes = Takes::value},
      {.id = kScaling, .long_name = "scaling", .takes = Takes::value},
      {.id = kPictureLog, .long_name = "picture-log", .takes = Takes::value},
      {.id = kRecord, .long_name = "record", .takes = Takes::value},
      {.id = kRecordQuality, .long_name = "record-quality", .takes = Takes::value},
      {.id = kRecordFrom, .long_name = "record-from", .takes = Takes::value},
      {.id = kRecordSize, .long_name = "record-size", .takes = Takes::value},
      {.id = 'f', .short_name = 'f', .long_name = "force"},
      {.id = kBundled, .long_name = "bundled"},
  };
  Options o;
  // Collects --record and its companions in whatever order they come; it reaches the result only
  // when --record itself was given.
  record::RecordSettings recording;
  std::string record_companion;  // a --record-* option given, for the error without --record

  // Called with a given option; an empty Result accepts it, and a failure carries the message for
  // the user. A repeated option overwrites its earlier value, except --keys, which adds to the
  // list.
  const auto take = [&](const GivenOption& given) -> Result<> {
    const std::string& value = given.value;
    switch (given.id) {
      case 'C':
        if (value.empty()) return needs(given, "a directory");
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
          return failure("--frontend must be auto, window, terminal or headless, not '" + value +
                         "'");
        break;
      // o.clock stays unset without this option, which lets open_frontend pick the clock from the
      // frontend that opened.
      case kClock:
        if (value == "real")
          o.clock = platform::ClockKind::real;
        else if (value == "virtual")
          o.clock = platform::ClockKind::virtual_;
        else
          return failure("--clock must be real or virtual, not '" + value + "'");
        break;
      case kKeys:
        if (!parse_keys(value, o.keys)) {
          return failure("--keys takes R:HH[,R:HH...] (retrace from 1, hex scan code), not '" +
                         value + "'");
        }
        break;
      case kCapture:
        if (value.empty()) return needs(given, "a directory");
        o.capture_directory = value;
        break;
      case kStopAfter: {
        std::uint64_t n = 0;
        // Retraces are counted from 1, so 0 could never be reached and is refused.
        if (!parse_number(value, n) || n == 0) {
          return failure("--stop-after takes a retrace number from 1, not '" + value + "'");
        }
        o.stop_after = n;
        break;
      }
      case kScale:
        // The 0 that Options uses for "the window picks" cannot be given here; leaving the option
        // out is the way to get it. The range check covers negative numbers too, as the type is a
        // signed int.
        if (!parse_number(value, o.scale) || o.scale < 1 || o.scale > 16) {
          return failure("--scale takes a whole number from 1 to 16, not '" + value + "'");
        }
        break;
      case kFullscreen:
        o.fullscreen = true;
        break;
      case kTrace:
        if (value.empty()) return needs(given, "a file name");
        o.trace_file = value;
        break;
      case kScaling:
        if (value == "sharp")
          o.scaling = frontend::WindowScaling::sharp;
        else if (value == "nearest")
          o.scaling = frontend::WindowScaling::nearest;
        else
          return failure("--scaling must be sharp or nearest, not '" + value + "'");
        break;
      case kPictureLog:
        if (value.empty()) return needs(given, "a file name");
        o.picture_log = value;
        break;
      case kBundled:
        o.bundled = true;
        break;
      case kRecord:
#ifndef RUO_HAVE_RECORD
        // In such a build this return ends the case, so o.record is never set and a companion
        // option alone fails with the message that it needs --record.
        return failure("this ruo was built without recording (--record)");
#endif
        if (value.empty()) return needs(given, "a file name");
        recording.file = value;
        // Marks that --record was given. The copy holds only the settings seen so far and is
        // renewed after the parse.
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
          return failure("--record-quality must be small, high or lossless, not '" + value + "'");
        record_companion = "--record-quality";
        break;
      case kRecordFrom:
        // Unlike --stop-after, 0 is accepted here.
        if (!parse_number(value, recording.from)) {
          return failure("--record-from takes a retrace number, not '" + value + "'");
        }
        record_companion = "--record-from";
        break;
      case 'f':
        recording.replace = true;
        // Names the option as the user gave it, so that the error can quote the short or the long
        // form.
        record_companion = given.typed;
        break;
      case kRecordSize:
        recording.size = record::parse_size(value);
        // An empty size means that the text could not be read as one, and so it is an error here;
        // without the option the size also stays empty and the default applies.
        if (!recording.size) {
          return failure("--record-size takes WIDTHxHEIGHT in pixels, not '" + value + "'");
        }
        record_companion = "--record-size";
        break;
    }
    return {};
  };
  const auto parsed = parse_command_line(argc, argv, kOptions, take);
  if (!parsed.ok()) return parsed.failure();
  o.help = parsed->help;
  o.version = parsed->version;
  if (!parsed->operands.empty()) {
    return failure("unexpected argument '" + parsed->operands.front() + "'");
  }
  // Brings in companions that came after --record. For --record=a.mp4 --record-quality=small the
  // copy made at --record still had the default quality, while small went only into recording;
  // this assignment carries it over.
  if (o.record) {
    recording.file = o.record->file;
    o.record = recording;
  } else if (!record_companion.empty()) {
    // With several companions given, the message names the last one.
    return failure(record_companion + " needs --record=FILE");
  }
  // Refused because run() would overwrite the folder of -C with the installed one.
  if (o.bundled && o.directory) return failure("--bundled and -C each name the folder; give one");
  return o;
}

// The record options appear only in a build that has them, so the text matches what parse_options
// accepts.
std::string help_text() {
  return "Usage: ruo [OPTION]...\n"
         "Play the demo: unpack ruo.kvf from the current directory, show the title\n"
         "picture, then loop the animation until ESC.\n"
         "\n"
         "  -C, --directory=DIR     change to DIR first; ruo.kvf is looked for there\n"
         "                          (relative output paths stay relative to the start)\n"
         "      --bundled           play the installed demo (-C with its installed folder)\n"
         "      --frontend=KIND     auto, window, terminal or headless (default: auto)\n"
         "      --scale=N           open the window at N x 320 by N x 240 pixels\n"
         "                          (default: the largest that fits, frame and all)\n"
         "      --fullscreen        start the window full screen (Alt+Enter, F11 toggle)\n"
         "      --scaling=KIND      sharp or nearest: how the window scales the picture\n"
         "                          (default: sharp)\n"
         "      --clock=KIND        real or virtual (default: virtual for a headless run\n"
         "                          that --stop-after or an ESC in --keys ends, else real)\n"
         "      --keys=R:HH[,...]   at the start of retrace R send the scan code HH (hex)\n"
         "      --capture=DIR       write every changed picture as DIR/NNNNNN.png\n"
         "      --stop-after=N      end the run at the start of retrace N\n"
         "      --trace=FILE        log every file request of the unpacker as JSON lines\n"
         "      --picture-log=FILE  write a line per changed picture: refresh and hash\n"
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
  // Calls the overload that takes a program name, the one ruo-unzip uses as well.
  return version_text("ruo");
}

}  // namespace ruo::app

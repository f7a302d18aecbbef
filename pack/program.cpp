/*
 * Runs the whole ruo-pack job: the command line becomes options, the inputs become ten decoded
 * pictures, and these are quantised, joined, deflated and wrapped in a zip archive.
 * parse_pack_options only checks what was typed; run_pack does the work and gathers its results in
 * a Plan, which the dry run and the real run both read. Errors travel up as PackError to run_pack,
 * which turns them into one line and an exit status. Output goes through PendingFile temporaries,
 * and the order is fixed: write, read back, compare, then rename.
 */
#include "pack/program.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iterator>
#include <limits>
#include <set>
#include <sstream>

#include "app/version.hpp"
#include "base/command_line.hpp"
#include "pack/archive.hpp"
#include "pack/decode.hpp"
#include "pack/inputs.hpp"
#include "pack/preview.hpp"
#include "pack/quantise.hpp"

namespace ruo::pack {

namespace {

// The whole text must be the number: "1.5" passes, while "1.5s" leaves p short of end and fails.
// from_chars also accepts "inf" and "nan", which isfinite turns away. `out` may have been changed
// even when the result is false, so callers test the result first. The --dither value is read with
// it too.
bool parse_seconds(std::string_view text, double& out) {
  const char* end = text.data() + text.size();
  const auto [p, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc{} && p == end && !text.empty() && std::isfinite(out);
}

std::string seconds(double s) {
  std::ostringstream text;
  text << std::fixed << std::setprecision(3) << s << " s";
  return text.str();
}

// The file's date and time now, in MS-DOS form, as zip writes them.
std::pair<std::uint16_t, std::uint16_t> dos_now() {
  const std::time_t now = std::time(nullptr);
  std::tm t{};
  localtime_r(&now, &t);
  // The year has seven bits counted from 1980, so 2107 is the last one that fits; the clamp keeps
  // an odd clock from spilling into other bits. 15 March 2024 becomes 44 << 9 | 3 << 5 | 15 =
  // 22639.
  const int year = std::clamp(t.tm_year + 1900, 1980, 2107);
  const auto date =
      static_cast<std::uint16_t>((year - 1980) << 9 | (t.tm_mon + 1) << 5 | t.tm_mday);
  // Seconds are halved to fit five bits: 13:30:45 becomes 13 << 11 | 30 << 5 | 22 = 27606.
  const auto time = static_cast<std::uint16_t>(t.tm_hour << 11 | t.tm_min << 5 | t.tm_sec / 2);
  return {date, time};
}

Bytes read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw PackError(path + ": " + std::strerror(errno));
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A file being written beside its final name; removed unless it was put in place.
class PendingFile {
 public:
  // The temporary is made in the target's own folder so that the later rename stays within one
  // file system. For out/ruo.kvf the pattern is out/.ruo.kvf.ruo-pack-XXXXXX, and mkstemp replaces
  // the X's in the string itself.
  explicit PendingFile(const std::string& target) : target_(target) {
    const std::filesystem::path p(target);
    std::string hidden(".");
    hidden += p.filename().string();
    hidden += ".ruo-pack-XXXXXX";
    std::string pattern = (p.parent_path() / hidden).string();
    const int fd = mkstemp(pattern.data());
    if (fd < 0) throw PackError(target + ": " + std::strerror(errno));
    // From here the destructor has a file to remove: a non-empty path_ means that the temporary
    // still exists under that name.
    path_ = pattern;
    // As an ordinary new file would be: the mode the umask leaves of rw-rw-rw-.
    const mode_t mask = umask(0);
    // The umask can only be read by setting it, so it is put back at once. mkstemp creates the
    // file as 0600; with a umask of 022 it becomes 0644.
    umask(mask);
    fchmod(fd, 0666 & ~mask);
    // The descriptor is not kept, because the later writers open the file again by its path.
    close(fd);
  }
  ~PendingFile() {
    if (!path_.empty()) unlink(path_.c_str());
  }
  // A copy would hold the same path, and the first of the two to be destroyed would unlink the
  // other's file.
  PendingFile(const PendingFile&) = delete;
  PendingFile& operator=(const PendingFile&) = delete;

  const std::string& path() const { return path_; }

  // There is no O_CREAT, as the constructor has already made the file. O_TRUNC makes a repeated
  // write start afresh.
  void write(const Bytes& bytes) const {
    const int fd = open(path_.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    bool ok = fd >= 0;
    std::size_t done = 0;
    while (ok && done < bytes.size()) {
      const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
      if (n < 0 && errno == EINTR) continue;
      // A result of 0 counts as failure, so the loop cannot spin without progress; a short write
      // just moves `done` on and the rest is tried again.
      ok = n > 0;
      if (ok) done += static_cast<std::size_t>(n);
    }
    // The bytes are forced to disk before put_in_place can give them the final name, so that after
    // a crash the name does not stand for a half-stored file.
    ok = ok && fsync(fd) == 0;
    // Kept before close, which may set errno itself and hide the first cause.
    const int saved = errno;
    if (fd >= 0 && close(fd) != 0 && ok) ok = false;
    if (!ok) throw PackError(target_ + ": " + std::strerror(saved != 0 ? saved : errno));
  }

  // Renames the file to its target; an existing target is replaced only when `replace`.
  void put_in_place(bool replace) {
    // With RENAME_NOREPLACE the test and the rename are one step in the kernel, so a file that
    // appeared after refuse_existing ran is still not overwritten.
    const int flags = replace ? 0 : RENAME_NOREPLACE;
    if (renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(),
                  static_cast<unsigned>(flags)) != 0) {
      if (errno == EEXIST) throw PackError(target_ + ": already exists (--force replaces it)");
      throw PackError(target_ + ": " + std::strerror(errno));
    }
    // The temporary name is gone; clearing it keeps the destructor from unlinking anything.
    path_.clear();
  }

 private:
  std::string target_;
  std::string path_;
};

// Run before the slow work so that a refusal comes early. A directory is refused even with
// `force`. symlink_status looks at the link itself, so a dangling link also counts as existing:
// the rename would replace it.
void refuse_existing(const std::string& path, bool force) {
  std::error_code ignored;
  if (std::filesystem::is_directory(path, ignored)) throw PackError(path + ": is a directory");
  if (!force && std::filesystem::exists(std::filesystem::symlink_status(path, ignored))) {
    throw PackError(path + ": already exists (--force replaces it)");
  }
}

// Entry i of `sources` and of `frames` describes the same frame, in playing order. `times` stays
// empty when there are several files. `member` is kept unpacked beside its deflated form because
// the check after writing compares against it.
struct Plan {
  std::vector<std::string> sources;  // the file each frame comes from
  std::vector<double> times;         // when it shows there (one input)
  std::vector<Quantised> frames;
  Deflated deflated;
  Bytes member;
  Bytes archive;
};

}  // namespace

// The defaults named in the text (crop, dither 1) repeat the initial values in PackOptions, so the
// two must change together.
std::string pack_help_text() {
  return "Usage: ruo-pack [OPTION]... INPUT... -o FILE\n"
         "Make a data file for ruo (it plays ruo.kvf) from your own pictures or clip.\n"
         "\n"
         "INPUT is ten pictures (PNG, JPEG, GIF, BMP, WebP, ...), a folder of them, one\n"
         "animated GIF or WebP, or one video clip (MP4, WebM, ...). More than one picture\n"
         "are taken in name order, numbers by value (frame2 before frame10); a quoted\n"
         "pattern such as 'pics/*.png' is expanded here. From a clip or an animation, the\n"
         "ten frames shown at the middles of ten equal parts of it are taken; fewer than\n"
         "ten frames are repeated as a cycle, with a warning.\n"
         "\n"
         "Each frame is fitted to the demo's 4:3 screen, which shows 80 x 57 1/7 of its\n"
         "80 x 60 pixels (each 4 screen pixels wide and 7 of 400 scan lines tall); a\n"
         "picture of exactly 80 x 60 is taken as it stands. Each gets its own 256 colours\n"
         "of the VGA's 6-bit palette; a frame with at most 256 such colours keeps them\n"
         "exactly.\n"
         "\n"
         "  -o, --output=FILE      write the data file FILE\n"
         "      --fit=crop|pad     crop: fill the screen, cutting the centred part\n"
         "                         (default); pad: show the whole picture between black\n"
         "                         bars\n"
         "      --dither=D         dithering from 0 (none) to 1 (full, the default)\n"
         "      --start=S          of a clip or animation, begin S seconds in (default 0)\n"
         "      --length=S         take S seconds of it (default: to its end)\n"
         "      --preview=PNG      also write the ten frames as the demo shows them to PNG\n"
         "  -n, --dry-run          print what would be done; write nothing\n"
         "  -f, --force            replace FILE (and PNG) when they exist\n"
         "  -h, --help             show this help and exit\n"
         "      --version          show the version and exit\n"
         "\n"
         "FILE is written under a temporary name beside it, checked by unpacking it with\n"
         "the demo's own unpacker, and only then renamed. To play it: name it ruo.kvf,\n"
         "then run ruo in its folder (or ruo -C FOLDER).\n"
         "\n"
         "Exit status: 0 when FILE was written (or the dry run succeeded), 1 when it\n"
         "could not be (one line names the file and the cause; nothing is written), 2 for\n"
         "a usage error.\n";
}

Result<PackCommand> parse_pack_options(int argc, char** argv) {
  // Ids from 1000 up stay clear of the character codes used as ids by the options with a short
  // name.
  enum : int { kFit = 1000, kDither, kStart, kLength, kPreview };
  static const OptionSpec kOptions[] = {
      {.id = 'o', .short_name = 'o', .long_name = "output", .takes = Takes::value},
      {.id = kFit, .long_name = "fit", .takes = Takes::value},
      {.id = kDither, .long_name = "dither", .takes = Takes::value},
      {.id = kStart, .long_name = "start", .takes = Takes::value},
      {.id = kLength, .long_name = "length", .takes = Takes::value},
      {.id = kPreview, .long_name = "preview", .takes = Takes::value},
      {.id = 'n', .short_name = 'n', .long_name = "dry-run"},
      {.id = 'f', .short_name = 'f', .long_name = "force"},
  };
  PackCommand command;
  PackOptions& o = command.options;
  // Checks one option and stores it straight into command.options. A returned failure carries the
  // message without the program's name in front.
  const auto take = [&](const GivenOption& given) -> Result<> {
    const std::string& value = given.value;
    double number = 0;
    switch (given.id) {
      case 'o':
        if (value.empty()) return needs(given, "a file name");
        o.output = value;
        break;
      case kFit:
        if (value == "crop") {
          o.fit = Fit::crop;
        } else if (value == "pad") {
          o.fit = Fit::pad;
        } else {
          return failure("--fit must be crop or pad, not '" + value + "'");
        }
        break;
      case kDither:
        // Non-finite numbers have already been refused, so these two comparisons settle the whole
        // range, both ends included.
        if (!parse_seconds(value, number) || number < 0 || number > 1) {
          return failure("--dither must be a number from 0 to 1, not '" + value + "'");
        }
        o.dither = static_cast<float>(number);
        break;
      case kStart:
        if (!parse_seconds(value, number) || number < 0) {
          return failure("--start must be a number of seconds, 0 or more, not '" + value + "'");
        }
        o.window.start = number;
        break;
      case kLength:
        // Unlike --start, zero is refused here: a window of no length has no parts to take the
        // middles of.
        if (!parse_seconds(value, number) || number <= 0) {
          return failure("--length must be a number of seconds above 0, not '" + value + "'");
        }
        o.window.length = number;
        break;
      case kPreview:
        if (value.empty()) return needs(given, "a file name");
        o.preview = value;
        break;
      case 'n':
        o.dry_run = true;
        break;
      case 'f':
        o.force = true;
        break;
    }
    return {};
  };
  const auto parsed = parse_command_line(argc, argv, kOptions, take);
  if (!parsed.ok()) return parsed.failure();
  // A command line that asks for a text returns here, before an input and an output are demanded
  // of it.
  if (command.asks_for_text(*parsed)) return command;
  o.inputs = parsed->operands;
  if (o.inputs.empty()) return failure("no input named");
  if (o.output.empty()) return failure("no output named (-o FILE)");
  if (o.preview && *o.preview == o.output) {
    return failure("the preview and the output must be different files");
  }
  return command;
}

int run_pack(const PackOptions& options, std::ostream& out, std::ostream& err) {
  try {
    // A dry run skips these checks, so it succeeds even when the output already exists.
    if (!options.dry_run) {
      refuse_existing(options.output, options.force);
      if (options.preview) refuse_existing(*options.preview, options.force);
    }
    const std::vector<std::string> files = expand_inputs(options.inputs);
    const bool one = files.size() == 1;
    // This can be told only after the expansion, since one folder or pattern may stand for many
    // files. That is why a usage error comes from here and not from parse_pack_options.
    if (!one && (options.window.start || options.window.length)) {
      err << "ruo-pack: --start and --length need one clip or animation, not " << files.size()
          << " files\n";
      return kExitUsage;
    }

    Plan plan;
    // The name used in messages: the file itself, else the single folder or pattern as typed, else
    // a general phrase.
    const std::string label = one                          ? files.front()
                              : options.inputs.size() == 1 ? options.inputs.front()
                                                           : std::string("the pictures");
    Timeline timeline;
    if (one) {
      timeline = scan_frames(files.front());
    } else {
      // Several files become a timeline on which file i shows from i to i + 1, so select_frames
      // serves both cases. With 12 files the moments are 0.6, 1.8, 3.0 and so on to 11.4, which
      // leaves out files 2 and 8, counted from 0.
      for (std::size_t i = 0; i < files.size(); ++i)
        timeline.starts.push_back(static_cast<double>(i));
      timeline.end = static_cast<double>(files.size());
    }
    const Selection selection = select_frames(timeline, options.window, label);

    std::vector<RgbFrame> pictures;
    // Said only when the run succeeds: a failure is one line.
    std::string warning;
    // `kept` is the share of the height left after cropping: 0.42 gives a hint saying 42 %, while
    // 0.5 or more says nothing.
    const auto hint_crop = [&](const std::string& file, double kept) {
      if (kept >= 0.5) return;
      warning += "ruo-pack: hint: " + file + ": cropped to the middle " +
                 std::to_string(static_cast<int>(std::lround(kept * 100))) +
                 " % of its height; --fit=pad shows it whole\n";
    };
    if (one) {
      double kept = 1;
      pictures = decode_frames(files.front(), selection.times, options.fit, &kept);
      hint_crop(files.front(), kept);
      plan.sources.assign(kFrames, files.front());
      plan.times = selection.times;
    } else {
      // Minus infinity lies before the start of any frame, so it asks for a file's first frame
      // whatever its timestamps are.
      const double first = -std::numeric_limits<double>::infinity();
      // One slot for each file, filled on first use. A file that comes again in a cycle is neither
      // decoded twice nor hinted at twice.
      std::vector<std::optional<RgbFrame>> decoded(files.size());
      for (double t : selection.times) {
        // The moments were made from this same timeline, so frame_at turns each one back into a
        // file's index.
        const std::size_t i = frame_at(timeline, t);
        if (!decoded[i]) {
          double kept = 1;
          decoded[i] = decode_frames(files[i], {first}, options.fit, &kept).front();
          hint_crop(files[i], kept);
        }
        pictures.push_back(*decoded[i]);
        plan.sources.push_back(files[i]);
      }
      if (files.size() > static_cast<std::size_t>(kFrames)) {
        // The demo shows ten: those at the middles of ten equal parts of the list.
        std::string taken, left;
        for (std::size_t i = 0; i < files.size(); ++i) {
          const bool used =
              std::find(plan.sources.begin(), plan.sources.end(), files[i]) != plan.sources.end();
          std::string& list = used ? taken : left;
          list += (list.empty() ? "" : ", ") + files[i];
        }
        warning += "ruo-pack: warning: " + std::to_string(files.size()) +
                   " pictures, and the demo shows ten: took " + taken + "; left out " + left + "\n";
      }
    }

    if (selection.cycled) {
      warning += "ruo-pack: warning: " + label + ": " + std::to_string(selection.frames_in_window) +
                 (selection.frames_in_window == 1 ? " frame" : " frames") +
                 ", repeated as a cycle to make " + std::to_string(kFrames) + "\n";
    }

    std::vector<PackedFrame> frames;
    for (std::size_t k = 0; k < pictures.size(); ++k) {
      // A picture that comes again (a cycle, a still) keeps the palette it got the first time.
      const auto same =
          std::find_if(pictures.begin(), pictures.begin() + static_cast<std::ptrdiff_t>(k),
                       [&](const RgbFrame& p) { return p.rgb == pictures[k].rgb; });
      // When no earlier picture matches, `same` stops at picture k itself and the picture is
      // quantised. In a cycle of three, picture 3 finds picture 0 and copies its result, palette
      // and indices alike.
      plan.frames.push_back(same == pictures.begin() + static_cast<std::ptrdiff_t>(k)
                                ? quantise(pictures[k], options.dither)
                                : plan.frames[static_cast<std::size_t>(same - pictures.begin())]);
      frames.push_back(plan.frames.back().frame);
    }
    plan.member = animation_bytes(frames);
    plan.deflated = deflate_best(plan.member);
    const auto [date, time] = dos_now();
    plan.archive = zip_archive(kMemberName, plan.member, plan.deflated.data, date, time);

    // The archive has been built in full by now, so the sizes reported are real ones; only the
    // writing and the check of the written file are left out.
    if (options.dry_run) {
      err << warning;
      out << "ruo-pack: would write " << options.output << ": " << plan.archive.size() << " bytes, "
          << kMemberName << " of " << plan.member.size() << " bytes deflated by "
          << plan.deflated.encoder << " to " << plan.deflated.data.size() << " (the other made "
          << plan.deflated.other_size << "); fit " << (options.fit == Fit::crop ? "crop" : "pad")
          << ", dither " << options.dither << "\n";
      for (int k = 0; k < kFrames; ++k) {
        const auto i = static_cast<std::size_t>(k);
        out << "  frame " << k << ": " << plan.sources[i];
        // A time is printed only when a single input has more than one frame; for a still it would
        // tell nothing.
        if (one && timeline.starts.size() > 1) out << " at " << seconds(plan.times[i]);
        out << (plan.frames[i].exact ? ", its own colours" : ", 256 colours chosen") << "\n";
      }
      if (options.preview) out << "  preview: " << *options.preview << "\n";
      return 0;
    }

    PendingFile archive(options.output);
    archive.write(plan.archive);
    Bytes written;
    try {
      written = read_file(archive.path());
    } catch (const PackError& e) {
      // The message from read_file begins with the temporary's path, so both that path and the
      // name the user gave are handed to named_as.
      throw PackError(named_as(e.what(), archive.path(), options.output));
    }
    // The comparison uses the bytes read back and not plan.archive, so it covers what was stored
    // as well as the packing. It must come before the rename, while an old output is still
    // untouched.
    if (unpack_as_the_demo_does(written) != plan.member) {
      throw PackError(options.output + ": the demo's unpacker does not give the frames back");
    }
    std::optional<PendingFile> preview;
    if (options.preview) {
      preview.emplace(*options.preview);
      write_contact_sheet(preview->path(), frames, *options.preview);
    }
    // Both files are complete before the first rename, so a failure while drawing the preview
    // leaves an existing output as it was.
    archive.put_in_place(options.force);
    if (preview) preview->put_in_place(options.force);
    err << warning;
    return 0;
  } catch (const PackError& e) {
    // Unwinding has already destroyed the PendingFile objects by now, which removes temporaries
    // not yet renamed.
    err << "ruo-pack: " << e.what() << "\n";
    return kExitFailure;
  } catch (const std::bad_alloc&) {
    err << "ruo-pack: out of memory\n";
    return kExitFailure;
  }
}

}  // namespace ruo::pack

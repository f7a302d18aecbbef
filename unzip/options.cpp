/*
 * Turns the command line into an UnzipCommand, or into the message of a usage error, and holds the
 * help text. parse_command_line walks argv by the kOptions table and hands the options it meets to
 * a lambda, which fills in the command's options. Checks that concern a single option, and the
 * clash of -o with -n, are made in the lambda; those that need the whole line come after it. The
 * operands are read last: the archive first, then the patterns of members to include.
 */
#include "unzip/options.hpp"

#include <charconv>

#include "base/command_line.hpp"

namespace ruo::app {

Result<UnzipCommand> parse_unzip_options(int argc, char** argv) {
  // Options with a short form use that letter as their id. Those with only a long form count up
  // from 1000, beyond the range of a one-byte letter, so that the two kinds cannot collide in the
  // switch.
  enum : int { kExclude = 'x', kPasswordFile = 1000, kRawNames, kJobs = 'J' };
  static const OptionSpec kOptions[] = {
      {.id = 'd', .short_name = 'd', .long_name = "directory", .takes = Takes::value},
      {.id = 'l', .short_name = 'l'},
      {.id = 't', .short_name = 't'},
      {.id = 'p', .short_name = 'p'},
      {.id = 'o', .short_name = 'o'},
      {.id = 'n', .short_name = 'n'},
      {.id = 'j', .short_name = 'j'},
      {.id = 'q', .short_name = 'q'},
      // -x takes every argument after it up to the next option: they are not operands.
      {.id = kExclude, .short_name = 'x', .takes = Takes::values},
      {.id = 'P', .short_name = 'P', .long_name = "password", .takes = Takes::value},
      {.id = kPasswordFile, .long_name = "password-file", .takes = Takes::value},
      {.id = kRawNames, .long_name = "raw-names"},
      {.id = kJobs, .short_name = 'J', .long_name = "jobs", .takes = Takes::value},
  };
  UnzipCommand command;
  // A reference into command, so what the lambda stores is already in place when command is
  // returned.
  UnzipOptions& options = command.options;
  // Counted here and judged after parsing, so that a line asking for text is answered even when it
  // also names several modes.
  int modes = 0;
  const auto parsed =
      parse_command_line(argc, argv, kOptions, [&](const GivenOption& given) -> Result<> {
        switch (given.id) {
          case 'd':
            // An empty value has to be refused here: OutputTree::open takes an empty directory for
            // the current one, so the mistake would go unnoticed.
            if (given.value.empty()) return needs(given, "a directory");
            options.directory = given.value;
            break;
          case 'l':
          case 't':
          case 'p':
            ++modes;
            options.mode = given.id == 'l'   ? UnzipMode::list
                           : given.id == 't' ? UnzipMode::test
                                             : UnzipMode::pipe;
            break;
          case 'o':
            // Each of -o and -n looks for the other's value, so the conflict is found in either
            // order, while the same option given twice is accepted.
            if (options.overwrite == Overwrite::skip) return failure("options -o and -n conflict");
            options.overwrite = Overwrite::replace;
            break;
          case 'n':
            if (options.overwrite == Overwrite::replace) {
              return failure("options -o and -n conflict");
            }
            options.overwrite = Overwrite::skip;
            break;
          case 'j':
            options.flat = true;
            break;
          case 'q':
            options.quiet = true;
            break;
          case kExclude:
            // Added to the patterns already there, so several -x options build up one list.
            // MemberSelection::selects lets a match here win over a match in include.
            options.selection.exclude.push_back(given.value);
            break;
          case 'P':
            options.password = std::make_shared<const Password>(given.value);
            break;
          case kPasswordFile:
            if (given.value.empty()) return needs(given, "a file");
            options.password_file = given.value;
            break;
          case kRawNames:
            options.names.raw = true;
            break;
          case kJobs: {
            const std::string& v = given.value;
            unsigned jobs = 0;
            // from_chars takes neither blanks nor a '+', and for an unsigned number no '-' either.
            // Comparing end with the end of the text refuses trailing characters: "4x" parses as 4
            // but stops at the 'x'. An empty value or a number too large for unsigned sets ec, and
            // "0" fails the range check.
            const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), jobs);
            if (ec != std::errc{} || end != v.data() + v.size() || jobs < 1 || jobs > kMostJobs) {
              return failure(given.typed + " must be a number of threads from 1 to " +
                             std::to_string(kMostJobs) + ", not '" + v + "'");
            }
            options.jobs = jobs;
            break;
          }
        }
        return {};
      });
  if (!parsed.ok()) return parsed.failure();
  // Returns before the checks below, so a request for text needs no archive and is not refused for
  // clashing modes or passwords.
  if (command.asks_for_text(*parsed)) return command;
  if (modes > 1) return failure("options -l, -t and -p exclude each other");
  // Both are optional pointers or values, so this tests whether each was given, not what it holds.
  if (options.password && options.password_file) {
    return failure("options -P and --password-file exclude each other");
  }
  // Set for every command that gets this far, whatever its options.
  options.ask_password = true;
  // This check also makes begin() + 1 below valid.
  if (parsed->operands.empty()) return failure("no archive named");
  options.archive = parsed->operands.front();
  // For "a.zip x y" the archive is "a.zip" and include holds "x" and "y". With "a.zip" alone
  // include stays empty, which MemberSelection::selects reads as every member.
  options.selection.include.assign(parsed->operands.begin() + 1, parsed->operands.end());
  return command;
}

// The text is one literal joined from its lines and written by hand: a change to kOptions, to the
// conflict rules or to the wildcards has to be repeated here.
std::string unzip_help_text() {
  return "Usage: ruo-unzip [OPTION]... ARCHIVE [MEMBER]... [-x MEMBER...]\n"
         "Extract the members of the ZIP archive ARCHIVE (all, or those matching a\n"
         "MEMBER pattern) into DIR (default: the current directory; made when it does not\n"
         "exist) with the demo's own unpacker, each in its folders as in the archive,\n"
         "with its time and mode. A leading '/' and '..' parts of names are dropped;\n"
         "names that could leave DIR are refused, and symbolic links are never followed.\n"
         "Existing files are not replaced.\n"
         "\n"
         "  -d, --directory=DIR   extract into DIR\n"
         "  -l                    list the members: size, date, time, name, and a total\n"
         "  -t                    test the members: decode them, check their CRCs, write\n"
         "                        nothing\n"
         "  -p                    write the members' bytes to standard output, nothing on\n"
         "                        disk\n"
         "  -o                    replace existing files without asking\n"
         "  -n                    never replace existing files; skip them quietly\n"
         "  -j                    junk the folders: every file straight into DIR\n"
         "  -q                    quiet: no names of members done, no progress\n"
         "  -x MEMBER...          leave out the members matching these patterns\n"
         "  -P, --password=PASSWORD\n"
         "                        the password of encrypted members (ZipCrypto, WinZip\n"
         "                        AES); others on the system may see a command line:\n"
         "                        prefer --password-file, or the prompt on a terminal\n"
         "      --password-file=FILE\n"
         "                        the password is the first line of FILE\n"
         "      --raw-names       names as their bytes stand: no code page 437 or Unicode\n"
         "                        path field read (names are otherwise read as their\n"
         "                        archiver meant them and written in UTF-8)\n"
         "  -J, --jobs=N          decode on N threads (default: the CPUs this process may\n"
         "                        run on); output and status are the same for every N\n"
         "  -h, --help            show this help and exit\n"
         "      --version         show the version and exit\n"
         "\n"
         "Patterns as unzip takes them: '*' any run of characters ('/' included), '?'\n"
         "one character, '[...]' one of a set ('[!...]' none of it); quote them from the\n"
         "shell.\n"
         "\n"
         "Members stored, deflated, bzip2, LZMA, xz or zstd, plain or encrypted, are\n"
         "extracted; times from the extended timestamp, else NTFS, else old Unix extra\n"
         "fields, else the DOS time (local time). See ruo-unzip(1).\n"
         "\n"
         "Exit status: 0 when every selected member was extracted (tested, written) whole\n"
         "with its size and CRC, 1 otherwise (each member not extracted is named with its\n"
         "reason), 2 for a usage error, 11 when all went well but a MEMBER pattern\n"
         "matched nothing (each such pattern is named).\n";
}

}  // namespace ruo::app

// What the --help and --version of every program of the house hold to: help lines within 80
// columns, and a failed write of either told on stderr with status 1.
#pragma once

#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "support/process.hpp"

namespace ruo::test {

inline void expect_help_and_version_hold(const std::string& binary, const std::string& name) {
  const ProcessResult help = run_process(binary, {"--help"}, ".");
  EXPECT_EQ(help.status, 0);
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);)
    EXPECT_LE(line.size(), 80u) << name << " --help: " << line;
  for (const char* option : {"--help", "--version"}) {
    const ProcessResult r =
        run_process("/bin/sh", {"-c", "exec \"$0\" \"$1\" >/dev/full", binary, option}, ".");
    EXPECT_EQ(r.status, 1) << name << " " << option;
    EXPECT_EQ(r.err, name + ": standard output: No space left on device\n") << option;
  }
}

}  // namespace ruo::test

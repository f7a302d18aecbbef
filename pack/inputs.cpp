/*
 * Turns command-line arguments into one sorted list of file names. expand_inputs treats each
 * argument as a folder, a pattern or a plain name, gathers the results of folder_files and
 * pattern_files, and sorts them together with name_order.
 */
#include "pack/inputs.hpp"

#include <glob.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "pack/frames.hpp"

namespace ruo::pack {

namespace {

// The cast matters: isdigit is undefined for negative values, which bytes above 127 become where
// char is signed.
bool is_digit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// Looks at the folder's own entries only, not at subfolders, and returns them in no particular
// order.
std::vector<std::string> folder_files(const std::string& folder) {
  std::vector<std::string> files;
  std::error_code error;
  for (std::filesystem::directory_iterator it(folder, error), end; !error && it != end;
       it.increment(error)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || name[0] == '.') continue;
    std::error_code ignored;
    if (it->is_regular_file(ignored)) files.push_back(it->path().string());
  }
  // A failed step also ends the loop, so the error is checked here and a partly read folder is not
  // passed off as complete.
  if (error) throw PackError(folder + ": " + error.message());
  if (files.empty()) throw PackError(folder + ": no pictures in this folder");
  return files;
}

std::vector<std::string> pattern_files(const std::string& pattern) {
  glob_t matches{};
  // Left unsorted because expand_inputs sorts the joined list anyway.
  const int result = glob(pattern.c_str(), GLOB_NOSORT, nullptr, &matches);
  std::vector<std::string> files;
  if (result == 0) {
    for (std::size_t i = 0; i < matches.gl_pathc; ++i) {
      std::error_code ignored;
      if (std::filesystem::is_regular_file(matches.gl_pathv[i], ignored)) {
        files.emplace_back(matches.gl_pathv[i]);
      }
    }
  }
  globfree(&matches);
  if (files.empty()) throw PackError(pattern + ": no file matches");
  return files;
}

}  // namespace

bool name_order(const std::string& a, const std::string& b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t ei = i, ej = j;
      while (ei < a.size() && is_digit(a[ei]))
        ++ei;
      while (ej < b.size() && is_digit(b[ej]))
        ++ej;
      // By value: leading zeros aside, the longer run is the larger number.
      std::size_t zi = i, zj = j;
      // Stops before the last digit, so that "000" still compares as "0".
      while (zi + 1 < ei && a[zi] == '0')
        ++zi;
      while (zj + 1 < ej && b[zj] == '0')
        ++zj;
      if (ei - zi != ej - zj) return ei - zi < ej - zj;
      // Equal lengths make text order the same as numeric order, so digit runs of any length
      // compare without overflow.
      const int c = a.compare(zi, ei - zi, b, zj, ej - zj);
      if (c != 0) return c < 0;
      // Equal values with different zeros are settled at once, whatever follows: frame2b comes
      // before frame02a.
      if (ei - i != ej - j) return ei - i < ej - j;
      i = ei, j = ej;
      continue;
    }
    if (a[i] != b[j]) {
      return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[j]);
    }
    ++i, ++j;
  }
  // One name has run out, so the shorter remainder goes first: "frame" before "frame1".
  return a.size() - i < b.size() - j;
}

std::vector<std::string> expand_inputs(const std::vector<std::string>& arguments) {
  std::vector<std::string> files;
  for (const std::string& argument : arguments) {
    std::error_code ignored;
    std::vector<std::string> more;
    if (std::filesystem::is_directory(argument, ignored)) {
      more = folder_files(argument);
    } else if (!std::filesystem::exists(argument, ignored) &&
               argument.find_first_of("*?[") != std::string::npos) {
      more = pattern_files(argument);
    } else {
      // A name that does not exist passes through unchanged; no error is raised for it here.
      more = {argument};
    }
    files.insert(files.end(), more.begin(), more.end());
  }
  // Compares whole paths across all arguments, so their order on the command line is lost. A file
  // named twice stays in twice.
  if (files.size() > 1) std::stable_sort(files.begin(), files.end(), name_order);
  return files;
}

}  // namespace ruo::pack

// Names the cases of a parameterised test after their `what` text, in CamelCase, so that a
// failing case names itself: "seek on handle 1" becomes SeekOnHandle1.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

namespace ruo::test {

struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& info) const {
    std::string name;
    bool upper = true;
    for (const char* p = info.param.what; *p != 0; ++p) {
      const char c = *p;
      if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
        upper = true;
        continue;
      }
      name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
      upper = false;
    }
    return name;
  }
};

}  // namespace ruo::test

// Raw deflate streams made by zlib, the tests' independent encoder.
#pragma once

#include "zip/zlib_deflate.hpp"

namespace ruo::test {

using deflate::zlib_deflate;

}  // namespace ruo::test

// Fuzz harness: the decoder's fast path held to its slow path. The bytes as a raw deflate stream,
// decoded with both paths and with the slow path alone (tests/unpacker/inflate_paths.hpp): the
// status, every byte written and every request must agree, for any stream, bad ones included.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "fuzz/fuzz_support.hpp"
#include "tests/unpacker/inflate_paths.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static ruo::unpacker::testing::PathComparison comparison;
  const std::vector<std::uint8_t> stream(data, data + size);
  if (const auto difference = comparison.differences(stream)) {
    ruo::fuzz::fail("the two paths differ on a stream of %zu bytes: %s", size, difference->c_str());
  }
  return 0;
}

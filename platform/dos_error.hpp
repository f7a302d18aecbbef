// How a function of the hosted DOS ends: the DOS error code, as AX holds it when the carry flag is
// set, and the host's cause in words. The codes a host error (errno) becomes are chosen here.
#pragma once

#include <cstdint>
#include <string>

namespace ruo::platform {

// DOS error codes. kNone is no error: the carry flag is clear.
namespace dos_error {
inline constexpr std::uint16_t kNone = 0x00;
inline constexpr std::uint16_t kInvalidFunction = 0x01;
inline constexpr std::uint16_t kFileNotFound = 0x02;
inline constexpr std::uint16_t kPathNotFound = 0x03;
inline constexpr std::uint16_t kTooManyOpenFiles = 0x04;
inline constexpr std::uint16_t kAccessDenied = 0x05;
inline constexpr std::uint16_t kInvalidHandle = 0x06;
inline constexpr std::uint16_t kInvalidAccess = 0x0C;
inline constexpr std::uint16_t kNoMoreFiles = 0x12;
inline constexpr std::uint16_t kSeekError = 0x19;
inline constexpr std::uint16_t kWriteFault = 0x1D;
inline constexpr std::uint16_t kReadFault = 0x1E;
inline constexpr std::uint16_t kGeneralFailure = 0x1F;
}  // namespace dos_error

// The end of one DOS function. `code` is 0 on success; `cause` is empty on a plain success and
// otherwise says why, as strerror words a host error ("No such file or directory") or in our own
// words ("not a plain file name"). A success may carry a cause: a write that a full disk cut short.
struct DosError {
  std::uint16_t code = dos_error::kNone;
  std::string cause{};

  bool failed() const { return code != dos_error::kNone; }
};

// The DOS error code for a host error.
std::uint16_t dos_code_of_errno(int error);
// A failure for a host error: its DOS code and strerror's words.
DosError dos_failure_of_errno(int error);

}  // namespace ruo::platform

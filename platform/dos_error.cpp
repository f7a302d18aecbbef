/*
 * Maps host errno values to DOS codes and pairs each code with the host's own words.
 */
#include "platform/dos_error.hpp"

#include <cerrno>
#include <cstring>

namespace ruo::platform {

std::uint16_t dos_code_of_errno(int error) {
  switch (error) {
    case ENOENT:
      return dos_error::kFileNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
      return dos_error::kPathNotFound;
    case EMFILE:
    case ENFILE:
      return dos_error::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EISDIR:
    case ELOOP:
    case EROFS:
    case ETXTBSY:
    case EEXIST:
    case ENXIO:
      return dos_error::kAccessDenied;
    case EBADF:
      return dos_error::kInvalidHandle;
    case EINVAL:
    case EOVERFLOW:
    case EFBIG:
      return dos_error::kSeekError;
    case EIO:
      return dos_error::kReadFault;
    // Errors with no case of their own, 0 included, end here, so the result always counts as
    // failed.
    default:
      return dos_error::kGeneralFailure;
  }
}

DosError dos_failure_of_errno(int error) {
  // strerror may reuse its buffer, so the text is copied into the string at once.
  return {dos_code_of_errno(error), std::strerror(error)};
}

}  // namespace ruo::platform

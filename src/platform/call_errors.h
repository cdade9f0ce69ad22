// What the platform's own system calls share: their failure as an error code, and the retry of a
// call that a signal interrupted. For the platform's sources only.
#pragma once

#include <cerrno>
#include <system_error>

namespace verdanote::platform {

// The failure that the last system call left in errno.
inline std::error_code last_error() { return {errno, std::generic_category()}; }

// The failure `e` (an errno value).
inline std::error_code error_of(int e) { return {e, std::generic_category()}; }

// Calls `call` again while it fails with EINTR.
template <class Call>
int retrying(Call call) {
  int rc;
  do rc = call();
  while (rc < 0 && errno == EINTR);
  return rc;
}

}  // namespace verdanote::platform

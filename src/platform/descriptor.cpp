// Descriptors.
#include "platform/descriptor.h"

#include <fcntl.h>
#include <limits.h>
#include <unistd.h>

namespace verdanote::platform {

static_assert(kPathLimit == PATH_MAX && kNameLimit == NAME_MAX, "the system's own limits");

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  // Without the self-move check, the descriptor would be closed and then taken back from itself as
  // a closed number.
  if (this != &o) {
    close_descriptor(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() { close_descriptor(fd_); }

void close_descriptor(int fd) {
  if (fd >= 0) ::close(fd);
}

// AT_FDCWD makes the *at calls resolve a relative name against the process's current directory.
int current_folder() { return AT_FDCWD; }

}  // namespace verdanote::platform

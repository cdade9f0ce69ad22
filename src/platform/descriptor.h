// Closing a bare descriptor, for the few owners that keep descriptors in their own tables.
#pragma once

namespace pinnock::posix {

// Closes `fd` when it is one (not -1).
void close_descriptor(int fd);

}  // namespace pinnock::posix

// What the process asks of the system outside files: its streams for a last word, the user's home
// folder, and the cores it may run on.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace pinnock::posix {

// The standard output and error streams' descriptors.
int standard_output();
int standard_error();

// Writes all of `text` to `fd`: interrupted writes are retried and a non-blocking stream that is
// full is waited for. Stops silently when the stream is closed, since nothing more can be said.
void write_fully(int fd, std::string_view text);

// HOME when set and not empty, else the user database's home folder for the real user id; none
// when neither gives one.
std::optional<std::string> home_folder();

// The processor cores this process may run on (its affinity mask), at least one.
unsigned available_cores();

}  // namespace pinnock::posix

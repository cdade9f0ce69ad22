// Running a command found on PATH to its end, away from the server's own streams.
#pragma once

#include <string>
#include <vector>

namespace verdanote::platform {

// Runs `args` (args[0] looked up on PATH) with standard input and output on the null device, the
// default signal dispositions and an empty signal mask, and waits for it. True when it exited
// with status 0; false when it could not be started, was killed or exited with another status.
// The wait for it is told as a blocking wait (blocking_wait.h), since the command may take long.
bool run_to_completion(const std::vector<std::string>& args);

}  // namespace verdanote::platform

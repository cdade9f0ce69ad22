// Running part of a test in a child process of its own, for what cannot be undone in the test's
// own process, such as a system call filter.
#pragma once

#include <functional>

namespace testing_support {

// Makes every later openat of this process (and of the processes it starts) that asks for an
// unnamed file (O_TMPFILE) fail with EOPNOTSUPP, as on a file system that has none. False when no
// filter can be installed here.
bool refuse_unnamed_files();

// How a child's part of a test ended.
enum class ChildOutcome { kPassed, kFailed, kSkipped };

// Runs `body` in a forked child and waits for it: the child's checks report as usual (their
// messages show in the test's output), and the outcome says whether any failed, or whether the
// body called skip_in_child().
ChildOutcome run_in_child(const std::function<void()>& body);

// Ends the child at once as skipped.
[[noreturn]] void skip_in_child();

}  // namespace testing_support

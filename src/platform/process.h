// What the process asks of the system outside files: its streams for a last word, the user's home
// folder, the cores it may run on, and how it meets signals and the allocator while it serves.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace verdanote::platform {

// The standard output and error streams' descriptors.
int standard_output();
int standard_error();

// Gives each standard stream (0, 1, 2) that is not open a stand-in at its number, so that no
// descriptor opened later takes it: an input that is at its end at once, an output on which every
// write fails, and an error stream that takes everything and keeps nothing. The stand-ins are
// inherited like the streams they stand for. Call it before anything else is opened. Returns 0, or
// the errno of the call that failed.
int stand_in_for_closed_streams();

// Writes all of `text` to `fd`: interrupted writes are retried and a non-blocking stream that is
// full is waited for. Stops silently when the stream is closed, since nothing more can be said.
void write_fully(int fd, std::string_view text);

// HOME when set and not empty, else the user database's home folder for the real user id; none
// when neither gives one.
std::optional<std::string> home_folder();

// The processor cores this process may run on (its affinity mask), at least one.
unsigned available_cores();

// What the server asks of the process before anything else runs.
//
// Signals that writing raises: writing to a closed pipe fails with EPIPE, and a write past a file
// size limit with EFBIG (the document keeps its old content), instead of ending the process.
void ignore_write_signals();

// Tunes the C library's allocator for a server whose calls come and go with their blocks: large
// buffers are mapped for the call and given back when it ends, and small ones are kept by each
// worker's arena between calls. Nothing where the C library is not glibc, whose defaults stand.
void tune_allocator();

}  // namespace verdanote::platform

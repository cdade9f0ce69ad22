// Which of the system's ways with paths the platform's sources use. Linux has its own: openat2
// refusing every link in one call, /proc naming what a descriptor holds, getdents64 and the
// case-folding flag of a folder. A build with VERDANOTE_PORTABLE_PATHS uses on Linux too what
// other systems use (the opening walked one component at a time, the C library's realpath and
// readdir, folders that never fold case), so that the tests run that code as well. For the
// platform's sources only: everything above them answers alike either way.
#pragma once

#if defined(__linux__) && !defined(VERDANOTE_PORTABLE_PATHS)
#define VERDANOTE_LINUX_PATHS 1
#else
#define VERDANOTE_LINUX_PATHS 0
#endif

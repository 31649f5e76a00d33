#pragma once

// Internal to the image code and the tool: the names a write by path has on disk before it is complete, for
// a program that removes them when a signal ends it. Not installed, not exported from the library.

namespace morvane::detail {

// Removes every temporary file this process's writes have under a name at the moment (only where the file
// system cannot create a file without one). Async-signal-safe: for a handler of SIGINT, SIGTERM or SIGHUP.
void RemoveWriteTemporaries() noexcept;

// For a program, not a library (it takes the signals' handlers): SIGINT, SIGTERM and SIGHUP, unless the
// program was started with them ignored, remove the temporaries and then end it as they would have; SIGXFSZ
// is ignored, so a file larger than the process may write fails with EFBIG and leaves nothing behind.
void RemoveWriteTemporariesOnSignals();

// For tests: writes by path take a temporary name from the start, as on a file system that has no files
// without a name.
void UseNamedTemporaries(bool named);

}  // namespace morvane::detail

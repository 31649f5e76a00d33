#pragma once

// Internal to the image code and the tool: the names a write by path has on disk before it is complete, for
// a program that removes them when a signal ends it. Not installed, not exported from the library.

namespace morvane::detail {

// Removes every temporary file this process's writes have under a name at the moment (only where the file
// system cannot create a file without one). Async-signal-safe: for a handler of SIGINT, SIGTERM or SIGHUP.
void RemoveWriteTemporaries() noexcept;

}  // namespace morvane::detail

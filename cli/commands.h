#pragma once

// The commands of morvane-tga. Each returns the program's exit status and prints its own messages.

#include <span>

namespace morvane::cli {

// Exit statuses: 0 done, 1 a file could not be read or written, 2 the command line was wrong.
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FILE_ERROR = 1;
inline constexpr int EXIT_USAGE = 2;

// `info [--json] FILE...`: what the reader and the viewer make of each file's header.
int Info(std::span<char* const> arguments);

// `convert IN OUT [--raw | --rle]`: IN rewritten as a file the viewer shows upright.
int Convert(std::span<char* const> arguments);

// A usage error: the message and a pointer to --help, on standard error.
int UsageError(const char* message, const char* detail = nullptr);

}  // namespace morvane::cli

#pragma once

// The commands of morvane-tga. Each returns the program's exit status and prints its own messages.

#include <functional>
#include <span>
#include <vector>

namespace morvane::cli {

// Exit statuses: 0 done, 1 a file could not be read or written, 2 the command line was wrong.
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FILE_ERROR = 1;
inline constexpr int EXIT_USAGE = 2;

// `info [--json] FILE...`: what the reader and the viewer make of each file's header.
int Info(std::span<char* const> arguments);

// `convert IN OUT [--raw | --rle] [--max-pixels N] [--force]`: IN rewritten as a file the viewer shows
// upright.
int Convert(std::span<char* const> arguments);

// Splits a command's arguments into options, each given to `option` (false: one it does not take), and
// names, appended to `names`; "--" ends the options, and "-" alone is a name. Returns the first option not
// taken, or null.
const char* SplitArguments(std::span<char* const> arguments, const std::function<bool(const char*)>& option,
                           std::vector<const char*>& names);
// The same for commands with options that take a value: `option` is also given the argument after the
// option (null when there is none) and returns how many of the two it took, 0 for an option it does not take.
const char* SplitArgumentsWithValues(std::span<char* const> arguments,
                                     const std::function<int(const char*, const char*)>& option,
                                     std::vector<const char*>& names);

// A usage error: the message and a pointer to --help, on standard error.
int UsageError(const char* message, const char* detail = nullptr);

}  // namespace morvane::cli

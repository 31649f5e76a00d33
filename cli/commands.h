#pragma once

// The commands of morvane-tga. Each returns the program's exit status and prints its own messages.

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace morvane::cli {

// Exit statuses: 0 done, 1 a file could not be read or written, 2 the command line was wrong.
inline constexpr int EXIT_DONE = 0;
inline constexpr int EXIT_FILE_ERROR = 1;
inline constexpr int EXIT_USAGE = 2;

// What convert takes without being told otherwise: pictures of at most CONVERT_MAX_PIXELS pixels (16384 x
// 16384, a picture larger than any texture a viewer takes, whose RGBA pixels already fill 1 GiB), and
// without --force, no cut file whose data holds less than half of the pixels it claims (a few bytes that
// claim a large picture would make a file of that size, almost all black).
inline constexpr std::uint64_t CONVERT_MAX_PIXELS = std::uint64_t(16384) * 16384;
constexpr bool NeedsForce(bool truncated, std::uint64_t supplied, std::uint64_t claimed) {
  return truncated && supplied * 2 < claimed;
}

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

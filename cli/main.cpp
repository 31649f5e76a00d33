// morvane-tga: says why a TGA file is refused or shown wrongly, and rewrites it as one the viewer shows.

#include <cstdio>
#include <cstring>
#include <span>

#include "cli/commands.h"
#include "image/version.h"

namespace {

// Dispatches on the first argument: help and version are answered here, while Info and Convert get
// the arguments after the command and return the exit status. The two splitters sort an argument
// list into options, judged by a callback, and names. Usage errors go to stderr and return at
// once; the other paths meet at one final check of stdout before main returns.
constexpr const char* USAGE =
    "Usage: morvane-tga info [--json] FILE...\n"
    "       morvane-tga convert IN OUT [--raw | --rle] [--max-pixels N] [--force]\n"
    "       morvane-tga --help | --version\n"
    "\n"
    "info     prints one line per file: its size, channels, image type, depth, colour map, row order and\n"
    "         footer as the header says them, or why it cannot be read; and whether the morvane viewer\n"
    "         shows it, or why not. Reads headers only. --json: one JSON object per line.\n"
    "convert  reads IN (any TGA file) and writes OUT as a TGA 2.0 file the viewer shows upright,\n"
    "         run-length encoded (--rle, the default) or raw (--raw). Never writes over IN, nor over\n"
    "         anything at OUT that is not a regular file; a replaced OUT keeps its mode and owner.\n"
    "         Refuses IN of more than --max-pixels N pixels (default 268435456, 16384 x 16384; 0: any),\n"
    "         and a cut IN that holds less than half of its pixels unless --force is given.\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 a usage error.\n";

}  // namespace

namespace morvane::cli {

// The callback gets an option and the argument after it, and returns how many arguments it used: 0
// refuses the option, 1 takes it alone, 2 takes its value too. Returns the refused option, or
// nullptr once all are sorted. Names gathered before a refusal stay in `names`, as pointers to the
// caller's strings.
const char* SplitArgumentsWithValues(std::span<char* const> arguments,
                                     const std::function<int(const char*, const char*)>& option,
                                     std::vector<const char*>& names) {
  bool optionsDone = false;
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const char* argument = arguments[i];
    // Only the first "--" is dropped; a later one is a name.
    if (!optionsDone && std::strcmp(argument, "--") == 0) {
      optionsDone = true;
    } else if (!optionsDone && argument[0] == '-' && argument[1] != '\0') {
      // The last argument has no follower, so the callback gets nullptr and must check it before
      // reading a value.
      const int taken = option(argument, i + 1 < arguments.size() ? arguments[i + 1] : nullptr);
      if (taken == 0) return argument;
      // The loop adds the other one: an option at 1 that takes 2 moves i to 2, then 3, past its
      // value.
      i += static_cast<std::size_t>(taken - 1);
    } else {
      names.push_back(argument);
    }
  }
  return nullptr;
}

const char* SplitArguments(std::span<char* const> arguments, const std::function<bool(const char*)>& option,
                           std::vector<const char*>& names) {
  return SplitArgumentsWithValues(
      arguments, [&](const char* argument, const char*) { return option(argument) ? 1 : 0; }, names);
}

int UsageError(const char* message, const char* detail) {
  if (detail != nullptr) {
    std::fprintf(stderr, "morvane-tga: %s: %s\n", message, detail);
  } else {
    std::fprintf(stderr, "morvane-tga: %s\n", message);
  }
  std::fprintf(stderr, "Try 'morvane-tga --help'.\n");
  return EXIT_USAGE;
}

}  // namespace morvane::cli

int main(int argc, char** argv) {
  using namespace morvane::cli;
  if (argc < 2) return UsageError("no command given");
  const char* command = argv[1];
  // Empty when the command stands alone; the argc check above keeps the subtraction from going
  // negative.
  const std::span<char* const> rest(argv + 2, static_cast<std::size_t>(argc - 2));
  int status = EXIT_DONE;
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) {
    std::fputs(USAGE, stdout);
  } else if (std::strcmp(command, "--version") == 0) {
    std::printf("morvane-tga %s\n", morvane::LibraryVersion());
  } else if (std::strcmp(command, "info") == 0) {
    status = Info(rest);
  } else if (std::strcmp(command, "convert") == 0) {
    status = Convert(rest);
  } else {
    return UsageError("unknown command", command);
  }
  // Answers that did not all reach standard output (a full disk, a closed pipe) are a failure too.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "morvane-tga: standard output could not be written\n");
    // Replaces the command's own status, even a usage error.
    return EXIT_FILE_ERROR;
  }
  return status;
}

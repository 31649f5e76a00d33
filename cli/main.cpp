// morvane-tga: says why a TGA file is refused or shown wrongly, and rewrites it as one the viewer shows.

#include <cstdio>
#include <cstring>
#include <span>

#include "cli/commands.h"
#include "image/version.h"

namespace {

constexpr const char* USAGE =
    "Usage: morvane-tga info [--json] FILE...\n"
    "       morvane-tga convert IN OUT [--raw | --rle]\n"
    "       morvane-tga --help | --version\n"
    "\n"
    "info     prints one line per file: its size, channels, image type, depth, colour map, row order and\n"
    "         footer as the header says them, or why it cannot be read; and whether the morvane viewer\n"
    "         shows it, or why not. Reads headers only. --json: one JSON object per line.\n"
    "convert  reads IN (any TGA file) and writes OUT as a TGA 2.0 file the viewer shows upright,\n"
    "         run-length encoded (--rle, the default) or raw (--raw). Never writes over IN.\n"
    "\n"
    "Exit status: 0 done, 1 a file could not be read or written, 2 a usage error.\n";

}  // namespace

namespace morvane::cli {

const char* SplitArguments(std::span<char* const> arguments, const std::function<bool(const char*)>& option,
                           std::vector<const char*>& names) {
  bool optionsDone = false;
  for (const char* argument : arguments) {
    if (!optionsDone && std::strcmp(argument, "--") == 0) {
      optionsDone = true;
    } else if (!optionsDone && argument[0] == '-' && argument[1] != '\0') {
      if (!option(argument)) return argument;
    } else {
      names.push_back(argument);
    }
  }
  return nullptr;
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
  const std::span<char* const> rest(argv + 2, static_cast<std::size_t>(argc - 2));
  if (std::strcmp(command, "--help") == 0 || std::strcmp(command, "-h") == 0) {
    std::fputs(USAGE, stdout);
    return std::fflush(stdout) == 0 ? EXIT_DONE : EXIT_FILE_ERROR;
  }
  if (std::strcmp(command, "--version") == 0) {
    std::printf("morvane-tga %s\n", morvane::LibraryVersion());
    return std::fflush(stdout) == 0 ? EXIT_DONE : EXIT_FILE_ERROR;
  }
  if (std::strcmp(command, "info") == 0) return Info(rest);
  if (std::strcmp(command, "convert") == 0) return Convert(rest);
  return UsageError("unknown command", command);
}

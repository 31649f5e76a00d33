/*
 * Runs a callback in a forked child and drains its pipe before reaping it, so a full pipe cannot
 * block both.
 */
#include "bench/child_process.h"

#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>

std::optional<std::string> RunInChild(const std::function<void(int reportFd)>& child) {
  int channel[2];
  if (::pipe(channel) != 0) return std::nullopt;
  std::fflush(nullptr);  // nothing buffered may be written twice
  const pid_t process = ::fork();
  if (process == 0) {
    ::close(channel[0]);
    child(channel[1]);
    // Reached if the callback returns, as after a failed exec; 127 discards the text.
    std::_Exit(127);
  }
  ::close(channel[1]);
  std::string text;
  std::array<char, 256> block{};
  // End of file needs every write end closed, including the parent's own copy above.
  for (ssize_t got; (got = ::read(channel[0], block.data(), block.size())) > 0;) text.append(block.data(), std::size_t(got));
  ::close(channel[0]);
  int status = 0;
  // Testing for a failed fork first keeps waitpid(-1) from reaping an unrelated child.
  if (process < 0 || ::waitpid(process, &status, 0) != process || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return std::nullopt;
  }
  return text;
}

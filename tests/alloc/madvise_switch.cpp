/*
 * Keeps one program-wide setting, chosen by word and consulted on each madvise call; until a word
 * is accepted, advice goes to the kernel.
 */
#include "tests/alloc/madvise_switch.h"

#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstring>

namespace {

enum class Answer { WORKS, FAILS, IGNORED };
Answer Current = Answer::WORKS;

}  // namespace

bool alloc_reads::SetMadviseAnswer(const char* answer) {
  const char* const words[] = {"works", "fails", "ignored"};
  for (int i = 0; i < 3; ++i) {
    if (std::strcmp(answer, words[i]) == 0) {
      // The index is cast straight to the enumerator, so both lists must keep the same order:
      // "fails" is 1, FAILS.
      Current = Answer(i);
      return true;
    }
  }
  return false;
}

// Stands in for the C library's madvise in the program, for whoever calls it.
extern "C" int madvise(void* address, std::size_t length, int advice) noexcept {
  switch (Current) {
    case Answer::FAILS:
      errno = EINVAL;
      return -1;
    case Answer::IGNORED:
      return 0;
    default:
      // Calling madvise by name here would recurse into this function.
      return static_cast<int>(::syscall(SYS_madvise, address, length, advice));
  }
}

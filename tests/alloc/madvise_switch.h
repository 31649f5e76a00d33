#pragma once

// The madvise of the allocation checks: what the C library's would do, or, as in some sandboxes and
// emulators, every advice refused or ignored.

namespace alloc_reads {

// "works", "fails" or "ignored"; false for any other word.
bool SetMadviseAnswer(const char* answer);

}  // namespace alloc_reads

#pragma once

// Whether this program is built under AddressSanitizer, whose allocator keeps freed blocks in quarantine,
// maps large ones its own way and, unless told otherwise, ends the process on a failed allocation: as the
// macro MORVANE_ASAN, for code that only builds one way, and as a constant for branches.

#if defined(__SANITIZE_ADDRESS__)
#define MORVANE_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define MORVANE_ASAN 1
#endif
#endif

constexpr bool UnderAddressSanitizer() {
#if defined(MORVANE_ASAN)
  return true;
#else
  return false;
#endif
}

#pragma once

// Internal to the image code and this project's programs: arrays for scratch space that is written before it
// is read, so nothing clears it first. Not installed.

#include <cstddef>
#include <memory>

namespace morvane::detail {

// `count` elements left as the allocator gave them; throws std::bad_alloc when memory is short.
// std::make_unique_for_overwrite where the standard library has it (libstdc++ from GCC 11 on); before that
// (Debian 11's GCC 10), std::make_unique, which clears the array: the same result at the cost of one pass.
template <typename T>
std::unique_ptr<T[]> MakeUninitializedArray(std::size_t count) {
#if defined(__cpp_lib_smart_ptr_for_overwrite)
  return std::make_unique_for_overwrite<T[]>(count);
#else
  return std::make_unique<T[]>(count);
#endif
}

}  // namespace morvane::detail

#pragma once

// Running out of memory on purpose, whatever the machine's memory or overcommit policy.

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

// Lowers this process's address-space limit to what it already uses plus `headroom`, so that any larger
// allocation fails whatever the machine's memory or overcommit policy.
inline bool CapAddressSpace(std::uint64_t headroom) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) {
      rlimit limit{};
      if (getrlimit(RLIMIT_AS, &limit) != 0) return false;
      limit.rlim_cur = std::strtoull(line.c_str() + 7, nullptr, 10) * 1024 + headroom;
      return limit.rlim_cur <= limit.rlim_max && setrlimit(RLIMIT_AS, &limit) == 0;
    }
  }
  return false;
}

// Runs `statement` in a fresh copy of this test binary whose allocator may answer with null: under
// AddressSanitizer a failed allocation otherwise ends the process instead of returning none.
class AllocationFailureTest : public testing::Test {
 protected:
  void SetUp() override {
    savedStyle_ = GTEST_FLAG_GET(death_test_style);
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const char* options = std::getenv("ASAN_OPTIONS");
    savedOptions_ = options ? options : "";
    hadOptions_ = options != nullptr;
    setenv("ASAN_OPTIONS", (savedOptions_ + ":allocator_may_return_null=1").c_str(), 1);
  }
  void TearDown() override {
    GTEST_FLAG_SET(death_test_style, savedStyle_);
    if (hadOptions_) {
      setenv("ASAN_OPTIONS", savedOptions_.c_str(), 1);
    } else {
      unsetenv("ASAN_OPTIONS");
    }
  }

 private:
  std::string savedStyle_;
  std::string savedOptions_;
  bool hadOptions_ = false;
};


// The one kernel choice: the processor's probe, and the tests' switch to the portable kernels, which holds on
// the thread that made it and there only, so readers on other threads keep the processor's kernels.

#include <gtest/gtest.h>

#include <thread>

#include "image/cpu_features.h"
#include "image/portable_kernels.h"
#include "image/tga_encoder.h"
#include "image/tga_rle.h"

namespace {

using morvane::detail::Cpu;
using morvane::detail::CpuFeatures;
using morvane::detail::PortableKernels;

bool Same(const CpuFeatures& a, const CpuFeatures& b) {
  return a.ssse3 == b.ssse3 && a.avx2 == b.avx2 && a.bmi2 == b.bmi2 && a.avx512vbmi == b.avx512vbmi;
}

TEST(KernelChoice, PortableKernelsHoldOnTheirThreadWhileSwitchedOn) {
  const CpuFeatures probed = Cpu();
  {
    const PortableKernels portable;
    EXPECT_TRUE(Same(Cpu(), CpuFeatures{}));
    EXPECT_FALSE(morvane::detail::HasFastRunLengthDecoder());
    EXPECT_FALSE(morvane::detail::HasFastRepeatScan());
    CpuFeatures elsewhere;
    std::thread([&] { elsewhere = Cpu(); }).join();
    EXPECT_TRUE(Same(elsewhere, probed)) << "the switch reached another thread";
    {
      const PortableKernels processors(false);
      EXPECT_TRUE(Same(Cpu(), probed));
    }
    EXPECT_TRUE(Same(Cpu(), CpuFeatures{})) << "a nested switch did not give back the one around it";
  }
  EXPECT_TRUE(Same(Cpu(), probed));
  EXPECT_EQ(morvane::detail::HasFastRunLengthDecoder(), probed.avx2);
  EXPECT_EQ(morvane::detail::HasFastRepeatScan(), probed.avx2 && probed.bmi2);
}

// The cap at AVX2 takes AVX-512 away on its thread alone and leaves the rest as probed; the portable switch
// inside it still takes everything.
TEST(KernelChoice, Avx2KernelsTakeOnlyAvx512AwayOnTheirThread) {
  const CpuFeatures probed = Cpu();
  {
    const morvane::detail::Avx2Kernels avx2;
    CpuFeatures expected = probed;
    expected.avx512vbmi = false;
    EXPECT_TRUE(Same(Cpu(), expected));
    EXPECT_EQ(morvane::detail::HasFastRunLengthDecoder(), probed.avx2);
    CpuFeatures elsewhere;
    std::thread([&] { elsewhere = Cpu(); }).join();
    EXPECT_TRUE(Same(elsewhere, probed)) << "the cap reached another thread";
    {
      const PortableKernels portable;
      EXPECT_TRUE(Same(Cpu(), CpuFeatures{}));
    }
    EXPECT_TRUE(Same(Cpu(), expected));
  }
  EXPECT_TRUE(Same(Cpu(), probed));
}

}  // namespace

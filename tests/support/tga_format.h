#pragma once

// The TGA format's fixed sizes and its signature, as the tests, fuzz targets and benchmarks state them: a
// copy of their own, apart from the library's, so what they check of the format does not come from the code
// under test.

#include <cstddef>

inline constexpr std::size_t TGA_HEADER_SIZE = 18;
// "TRUEVISION-XFILE.": the signature that ends a TGA 2.0 file, followed there by a zero byte.
inline constexpr char TGA_SIGNATURE[] = "TRUEVISION-XFILE.";
// The signature and its zero: the last 18 bytes of a file with a footer.
inline constexpr std::size_t TGA_SIGNATURE_SIZE = sizeof(TGA_SIGNATURE);
// The whole footer: the extension area's and the developer directory's offsets, then the signature.
inline constexpr std::size_t TGA_FOOTER_SIZE = 8 + TGA_SIGNATURE_SIZE;
static_assert(TGA_SIGNATURE_SIZE == 18 && TGA_FOOTER_SIZE == 26);

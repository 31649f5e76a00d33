#pragma once

// Pixels with their rows in the other order: what a reader returns for a picture stored the other way up.

#include <cstddef>
#include <cstdint>
#include <vector>

// The rows of `pixels`, each `rowBytes` long, last first.
inline std::vector<std::uint8_t> RowsReversed(const std::vector<std::uint8_t>& pixels, std::size_t rowBytes) {
  std::vector<std::uint8_t> reversed;
  reversed.reserve(pixels.size());
  for (std::size_t row = rowBytes == 0 ? 0 : pixels.size() / rowBytes; row-- > 0;) {
    reversed.insert(reversed.end(), pixels.begin() + row * rowBytes, pixels.begin() + (row + 1) * rowBytes);
  }
  return reversed;
}

#pragma once
// CRC-32 of file contents as zlib computes it, read in 4096-byte blocks.

#include <cstdint>
#include <filesystem>
#include <istream>

namespace olm {

// Raises EOSError when the file cannot be opened or read.
uint32_t FileCRC32(const std::filesystem::path& file);
// CRC of the stream from its current position to its end; the position is restored.
uint32_t FileCRC32(std::istream& stream);

}  // namespace olm

#pragma once
// CRC-32 as zlib and gzip compute it (reflected IEEE polynomial), on the
// processor's carry-less multiply where it has one: file contents, "gzipv2"
// members, announced file checksums.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>
#include <string_view>

namespace olm {

// The CRC of `data` continued from `crc` (0 to start), as zlib's crc32(crc, ...).
uint32_t Crc32(std::string_view data, uint32_t crc = 0);

// Raises EOSError when the file cannot be opened or read.
uint32_t FileCRC32(const std::filesystem::path& file);
// The CRC of the regular file at `file` (links followed); nullopt when there is none
// there (missing, a folder, a dangling link, a device). Raises EOSError when a
// regular file is there and cannot be opened or read.
std::optional<uint32_t> RegularFileCRC32(const std::filesystem::path& file);
// CRC of the stream from its current position to its end; the position is restored.
uint32_t FileCRC32(std::istream& stream);

}  // namespace olm

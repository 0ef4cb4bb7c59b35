#include "common/crc32.h"

#include <cerrno>
#include <cstdint>
#include <memory>
#include <system_error>
#include <vector>

#include "platform/exception.h"
#include "platform/file_system.h"

namespace olm {

namespace {
// Large blocks: few calls, and the CRC runs far faster than the disk on them.
constexpr size_t kBlockSize = 256 * 1024;

[[noreturn]] void RaiseFor(std::error_code ec, const std::filesystem::path& file) {
  throw EOSError::FromCode(ec.value(), "\r" + file.string());
}

// Reads `opened` from its position to the end; `size` (when known) spares small
// files the read-ahead hint, which one read covers anyway.
uint32_t CrcOfOpenFile(const platform::TFileHandle& opened, const std::filesystem::path& file,
                       std::optional<std::uint64_t> size = std::nullopt) {
  if (!size || *size > kBlockSize) platform::AdviseSequential(opened);
  const std::unique_ptr<char[]> block(new char[kBlockSize]);
  uint32_t crc = 0;
  std::uint64_t total = 0;
  while (true) {
    std::size_t got = 0;
    if (const std::error_code ec = platform::ReadSome(opened, block.get(), kBlockSize, got)) RaiseFor(ec, file);
    if (got == 0) return crc;
    crc = Crc32(std::string_view(block.get(), got), crc);
    total += got;
    // A short read that ends the size seen at the open is the end: the read of
    // nothing that would confirm it costs a call per file.
    if (got < kBlockSize && size && total == *size) return crc;
  }
}

}  // namespace

uint32_t FileCRC32(std::istream& stream) {
  const std::streampos start = stream.tellg();
  uint32_t crc = 0;
  std::vector<char> block(kBlockSize);
  while (stream) {
    stream.read(block.data(), static_cast<std::streamsize>(kBlockSize));
    const std::streamsize got = stream.gcount();
    if (got > 0) crc = Crc32(std::string_view(block.data(), static_cast<size_t>(got)), crc);
  }
  if (stream.bad()) throw EOSError::FromCode(EIO);
  stream.clear();
  stream.seekg(start);
  return crc;
}

uint32_t FileCRC32(const std::filesystem::path& file) {
  platform::TFileHandle opened;
  if (const std::error_code ec = platform::OpenForReading(file.string(), opened)) RaiseFor(ec, file);
  return CrcOfOpenFile(opened, file);
}

std::optional<uint32_t> RegularFileCRC32(const std::filesystem::path& file) {
  // Opened before it is looked at, so the path is walked once: without waiting, as
  // a pipe left at that name would otherwise hold the open.
  platform::TFileHandle opened;
  platform::TFileStatus status;
  if (const std::error_code ec = platform::OpenForReading(file.string(), opened, platform::TOpenRead::NoWait)) {
    if (platform::StatusOf(file.string(), status) || status.Kind != platform::TFileKind::Regular) return std::nullopt;
    RaiseFor(ec, file);
  }
  if (const std::error_code ec = platform::StatusOf(opened, status)) RaiseFor(ec, file);
  if (status.Kind != platform::TFileKind::Regular) return std::nullopt;
  return CrcOfOpenFile(opened, file, status.Size);
}

}  // namespace olm

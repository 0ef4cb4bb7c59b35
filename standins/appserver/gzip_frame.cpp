#include "standins/appserver/gzip_frame.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "common/crc32.h"

namespace olm::appserver {

namespace {

constexpr unsigned char kFlagHeaderCrc = 2;
constexpr unsigned char kFlagExtra = 4;
constexpr unsigned char kFlagName = 8;
constexpr unsigned char kFlagComment = 16;
constexpr size_t kHeaderSize = 10;
constexpr size_t kTrailerSize = 8;

void AppendLe32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

uint32_t ReadLe32(std::string_view bytes, size_t pos) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i)
    value = (value << 8) | static_cast<unsigned char>(bytes[pos + static_cast<size_t>(i)]);
  return value;
}


// Raw deflate data of `payload` at ISA-L's fastest level, several times zlib's
// speed at its fastest with about the same size; any inflater reads it. Input is
// fed in slices because the stream counts bytes in 32 bits.
std::string RawDeflate(std::string_view payload) {
  constexpr std::size_t kSlice = std::size_t{1} << 30;
  // The level's working memory and the output chunk are kept per thread: answers
  // are many and often small, and fresh zeroed buffers for each would cost more
  // than compressing it.
  thread_local std::vector<std::uint8_t> levelBuffer(ISAL_DEF_LVL1_DEFAULT);
  thread_local std::vector<std::uint8_t> chunk(std::size_t{1} << 18);
  // isal_deflate_init leaves the input and output fields as they are: the loop
  // below reads avail_in before it first sets it, so they start empty here (a
  // stack left dirty by the call before made it compress from a wild pointer).
  isal_zstream stream;
  isal_deflate_init(&stream);
  stream.next_in = nullptr;
  stream.avail_in = 0;
  stream.next_out = nullptr;
  stream.avail_out = 0;
  stream.level = 1;
  stream.level_buf = levelBuffer.data();
  stream.level_buf_size = static_cast<std::uint32_t>(levelBuffer.size());
  stream.gzip_flag = IGZIP_DEFLATE;
  stream.flush = NO_FLUSH;
  const auto* next = reinterpret_cast<const std::uint8_t*>(payload.data());
  std::size_t left = payload.size();
  std::string out;
  do {
    if (stream.avail_in == 0 && left > 0) {
      const std::size_t slice = std::min(left, kSlice);
      stream.next_in = const_cast<std::uint8_t*>(next);
      stream.avail_in = static_cast<std::uint32_t>(slice);
      next += slice;
      left -= slice;
    }
    stream.end_of_stream = left == 0 ? 1 : 0;
    stream.next_out = chunk.data();
    stream.avail_out = static_cast<std::uint32_t>(chunk.size());
    if (isal_deflate(&stream) != COMP_OK) throw Exception("deflate failed");
    out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size() - stream.avail_out);
  } while (stream.internal_state.state != ZSTATE_END);
  return out;
}

// Skips the optional header fields; returns the offset of the deflate data.
size_t SkipHeaderFields(std::string_view member) {
  if (member.size() < kHeaderSize) throw EBadFrame("gzip member: header truncated");
  if (static_cast<unsigned char>(member[0]) != 0x1F ||
      static_cast<unsigned char>(member[1]) != 0x8B || member[2] != 8)
    throw EBadFrame("gzip member: bad magic or method");
  const auto flags = static_cast<unsigned char>(member[3]);
  if (flags >= 32) throw EBadFrame("gzip member: reserved flags set");
  size_t pos = kHeaderSize;
  if (flags & kFlagExtra) {
    if (pos + 2 > member.size()) throw EBadFrame("gzip member: extra field truncated");
    pos += 2 + (static_cast<unsigned char>(member[pos]) |
                (static_cast<size_t>(static_cast<unsigned char>(member[pos + 1])) << 8));
  }
  for (unsigned char flag : {kFlagName, kFlagComment}) {
    if (!(flags & flag)) continue;
    const size_t zero = member.find('\0', pos);
    if (zero == std::string_view::npos) throw EBadFrame("gzip member: unterminated field");
    pos = zero + 1;
  }
  if (flags & kFlagHeaderCrc) pos += 2;
  if (pos >= member.size()) throw EBadFrame("gzip member: no data");
  return pos;
}

// Inflates raw deflate data from `data`; `used` receives the bytes consumed.
std::string RawInflate(std::string_view data, size_t& used) {
  z_stream zs{};
  if (inflateInit2(&zs, -15) != Z_OK) throw Exception("inflateInit2 failed");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  std::string out;
  std::array<char, 65536> buffer{};
  int rc = Z_OK;
  while (rc == Z_OK) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer.data());
    zs.avail_out = static_cast<uInt>(buffer.size());
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - zs.avail_out);
  }
  used = zs.total_in;
  inflateEnd(&zs);
  if (rc != Z_STREAM_END) throw EBadFrame("gzip member: deflate data error");
  return out;
}

std::string InflateMember(std::string_view member) {
  const size_t start = SkipHeaderFields(member);
  size_t used = 0;
  std::string payload = RawInflate(member.substr(start), used);
  const size_t trailer = start + used;
  if (trailer + kTrailerSize > member.size()) throw EBadFrame("gzip member: trailer truncated");
  if (ReadLe32(member, trailer) != olm::Crc32(payload)) throw EBadFrame("gzip member: CRC mismatch");
  if (ReadLe32(member, trailer + 4) != static_cast<uint32_t>(payload.size()))
    throw EBadFrame("gzip member: length mismatch");
  return payload;
}

}  // namespace

bool HasFrameMagic(std::string_view payload) { return payload.starts_with(kFrameMagic); }

std::string CompressFrame(std::string_view payload) {
  static constexpr unsigned char kHeader[kHeaderSize] = {0x1F, 0x8B, 8, 0, 0, 0, 0, 0, 0, 0};
  std::string frame(kFrameMagic);
  frame.append(reinterpret_cast<const char*>(kHeader), kHeaderSize);
  frame += RawDeflate(payload);
  AppendLe32(frame, olm::Crc32(payload));
  AppendLe32(frame, static_cast<uint32_t>(payload.size()));
  return frame;
}

std::string DecompressFrame(std::string_view body) {
  if (!HasFrameMagic(body)) return std::string(body);
  std::string payload = InflateMember(body.substr(kFrameMagic.size()));
  while (!payload.empty() && static_cast<unsigned char>(payload.back()) < 33) payload.pop_back();
  return payload;
}

std::string CorruptFrame(std::string frame, ECorruption how) {
  const size_t memberStart = kFrameMagic.size();
  switch (how) {
    case ECorruption::Crc:
      frame[frame.size() - kTrailerSize] ^= 0x5A;
      break;
    case ECorruption::Truncate:
      frame.resize(frame.size() - kTrailerSize / 2);
      break;
    case ECorruption::Header:
      frame[memberStart + 1] = '\x8C';
      break;
    case ECorruption::Deflate:
      // A stored-block header with a length that its complement contradicts.
      frame.replace(memberStart + kHeaderSize, std::string::npos,
                    std::string("\x00\x05\x00\x05\x00", 5) + std::string(8, '\0'));
      break;
  }
  return frame;
}

}  // namespace olm::appserver

#include "updater/server/connection/payload.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
#include <sstream>
#include <stdexcept>

#include "common/crc32.h"
#include "platform/code_page.h"

namespace olm {

namespace {

constexpr unsigned char kGzipId1 = 0x1F;
constexpr unsigned char kGzipId2 = 0x8B;
constexpr unsigned char kGzipDeflate = 8;
constexpr std::size_t kGzipHeaderSize = 10;
constexpr std::size_t kGzipTrailerSize = 8;

// Header flags (RFC 1952); 32 and above are reserved.
constexpr unsigned kFlagHeaderCrc = 2;
constexpr unsigned kFlagExtra = 4;
constexpr unsigned kFlagName = 8;
constexpr unsigned kFlagComment = 16;
constexpr unsigned kFlagsReserved = 32;

constexpr int kWindowBits = 15;
constexpr int kMemLevel = 9;
constexpr std::size_t kChunk = 64 * 1024;

unsigned char Byte(std::string_view data, std::size_t pos) {
  return static_cast<unsigned char>(data[pos]);
}

void AppendLE32(std::string& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint32_t ReadLE32(std::string_view data, std::size_t pos) {
  uint32_t value = 0;
  for (int i = 3; i >= 0; --i) value = (value << 8) | Byte(data, pos + static_cast<std::size_t>(i));
  return value;
}

// zlib counts in uInt; larger payloads go through in slices.
uInt SliceSize(std::size_t rest) {
  return static_cast<uInt>(std::min<std::size_t>(rest, std::numeric_limits<uInt>::max()));
}

// Owns a deflate stream for the duration of one call.
class TDeflateStream {
 public:
  TDeflateStream() {
    if (deflateInit2(&FStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -kWindowBits, kMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
  }
  ~TDeflateStream() { deflateEnd(&FStream); }
  TDeflateStream(const TDeflateStream&) = delete;
  TDeflateStream& operator=(const TDeflateStream&) = delete;

  z_stream& Get() { return FStream; }

 private:
  z_stream FStream{};
};

std::string RawDeflate(std::string_view data) {
  TDeflateStream zs;
  z_stream& s = zs.Get();
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  std::size_t inputLeft = data.size();
  std::string out;
  std::array<char, kChunk> buffer;
  int result = Z_OK;
  while (result != Z_STREAM_END) {
    if (s.avail_in == 0 && inputLeft > 0) {
      s.avail_in = SliceSize(inputLeft);
      inputLeft -= s.avail_in;
    }
    s.next_out = reinterpret_cast<Bytef*>(buffer.data());
    s.avail_out = static_cast<uInt>(buffer.size());
    result = deflate(&s, inputLeft == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (result == Z_STREAM_ERROR) throw std::runtime_error("deflate failed");
    out.append(buffer.data(), buffer.size() - s.avail_out);
  }
  return out;
}

// Room for the inflated data of `compressed` bytes whose gzip trailer gives
// `statedSize`: the trailer's length when it is believable (deflate makes at most
// 1032 bytes of one), so that the data is inflated in place in one piece.
std::size_t InflatedRoom(std::size_t compressed, uint32_t statedSize) {
  constexpr std::size_t kMostAtOnce = std::size_t{64} << 20;
  const std::size_t believable = std::min(compressed * 1032 + kChunk, kMostAtOnce);
  return std::max<std::size_t>(std::min<std::size_t>(statedSize, believable), kChunk);
}

// What inflating made, with the checks taken while it was made.
struct TInflated {
  std::string Bytes;
  uint32_t Crc = 0;    // CRC-32 of the bytes
  bool Ascii = true;   // no byte above 127
};

// Inflates the raw deflate data at the start of `data` with ISA-L, about twice
// zlib's speed, straight into the result (grown by half when `room` was too
// little); `consumed` receives the number of bytes the deflate stream took. The
// output is made in slices that fit the processor's cache, each checked while it
// is there, rather than read again from memory afterwards. Raises unless the
// stream ends properly.
TInflated RawInflate(std::string_view data, std::size_t room, std::size_t& consumed) {
  constexpr std::size_t kSlice = 256 * 1024;
  inflate_state state;
  isal_inflate_init(&state);
  state.crc_flag = ISAL_DEFLATE;
  const auto* begin = reinterpret_cast<const std::uint8_t*>(data.data());
  state.next_in = const_cast<std::uint8_t*>(begin);
  std::size_t inputLeft = data.size();
  TInflated result;
  std::string& out = result.Bytes;
  out.resize(room);
  std::size_t produced = 0;
  for (;;) {
    if (state.avail_in == 0 && inputLeft > 0) {
      state.avail_in = SliceSize(inputLeft);
      inputLeft -= state.avail_in;
    }
    if (produced == out.size()) out.resize(out.size() + out.size() / 2);
    const uInt offered = SliceSize(std::min(out.size() - produced, kSlice));
    state.next_out = reinterpret_cast<std::uint8_t*>(out.data()) + produced;
    state.avail_out = offered;
    if (isal_inflate(&state) < 0) throw EDecompressionError();
    const std::size_t made = offered - state.avail_out;
    const std::string_view slice(out.data() + produced, made);
    result.Crc = Crc32(slice, result.Crc);
    result.Ascii = result.Ascii && platform::IsAscii(slice);
    produced += made;
    if (state.block_state == ISAL_BLOCK_FINISH) break;
    // Nothing more to read and nothing more made: the deflate data is cut short.
    if (made == 0 && state.avail_in == 0 && inputLeft == 0) throw EDecompressionError();
  }
  out.resize(produced);
  // The inflater reads whole words ahead; the bytes it holds unread are not the
  // stream's.
  consumed = static_cast<std::size_t>(state.next_in - begin) - state.read_in_length / 8;
  return result;
}

// The offset of the deflate data after the header and its optional fields.
std::size_t SkipGzipHeader(std::string_view member) {
  if (member.size() < kGzipHeaderSize || Byte(member, 0) != kGzipId1 ||
      Byte(member, 1) != kGzipId2 || Byte(member, 2) != kGzipDeflate)
    throw EDecompressionError();
  const unsigned flags = Byte(member, 3);
  if (flags >= kFlagsReserved) throw EDecompressionError();
  std::size_t pos = kGzipHeaderSize;
  if (flags & kFlagExtra) {
    if (member.size() - pos < 2) throw EDecompressionError();
    const std::size_t extraSize = Byte(member, pos) | (Byte(member, pos + 1) << 8);
    pos += 2;
    if (member.size() - pos < extraSize) throw EDecompressionError();
    pos += extraSize;
  }
  for (unsigned textFlag : {kFlagName, kFlagComment}) {
    if (!(flags & textFlag)) continue;
    const std::size_t zero = member.find('\0', pos);
    if (zero == std::string_view::npos) throw EDecompressionError();
    pos = zero + 1;
  }
  if (flags & kFlagHeaderCrc) {
    if (member.size() - pos < 2) throw EDecompressionError();
    pos += 2;
  }
  return pos;
}

// Removes trailing bytes below 33 (blanks and control characters).
void TrimTrailing(std::string& data) {
  std::size_t end = data.size();
  while (end > 0 && static_cast<unsigned char>(data[end - 1]) < 33) --end;
  data.resize(end);
}

bool HasMagic(std::string_view data) { return data.starts_with(kPayloadMagic); }

}  // namespace

void CompressPayload(std::string& data) {
  if (data.size() <= kPayloadCompressThreshold) return;
  std::string framed(kPayloadMagic);
  framed += std::string{static_cast<char>(kGzipId1), static_cast<char>(kGzipId2),
                        static_cast<char>(kGzipDeflate), 0, 0, 0, 0, 0, 0, 0};
  framed += RawDeflate(data);
  AppendLE32(framed, Crc32(data));
  AppendLE32(framed, static_cast<uint32_t>(data.size()));  // modulo 2^32
  data = std::move(framed);
}

namespace {

TInflated InflateMember(std::string_view member) {
  const std::size_t start = SkipGzipHeader(member);
  if (start >= member.size()) throw EDecompressionError();  // no deflate data at all
  std::size_t consumed = 0;
  // The trailer ends the member as the server writes it; anything else only
  // makes the first guess at the size wrong.
  const std::size_t room = member.size() - start >= kGzipTrailerSize
                               ? InflatedRoom(member.size() - start,
                                              ReadLE32(member, member.size() - 4))
                               : kChunk;
  TInflated content = RawInflate(member.substr(start), room, consumed);
  const std::size_t trailer = start + consumed;
  if (member.size() - trailer < kGzipTrailerSize) throw EDecompressionError();
  if (ReadLE32(member, trailer) != content.Crc ||
      ReadLE32(member, trailer + 4) != static_cast<uint32_t>(content.Bytes.size()))
    throw EDecompressionError();
  return content;
}

}  // namespace

std::string ReadGzipMember(std::string_view member) { return InflateMember(member).Bytes; }

void DecompressPayload(std::string& data) {
  if (!HasMagic(data)) return;
  std::string content = ReadGzipMember(std::string_view(data).substr(kPayloadMagic.size()));
  TrimTrailing(content);
  data = std::move(content);
}

namespace {

// The bytes of a whole answer stream, read from its start.
std::string ReadStreamBytes(std::istream& stream) {
  // A body held in memory is taken over rather than copied.
  if (auto* held = dynamic_cast<std::stringbuf*>(stream.rdbuf())) return std::move(*held).str();
  stream.clear();
  stream.seekg(0);
  stream.clear();  // a stream that cannot seek is read from where it stands
  std::string data;
  const std::streampos start = stream.tellg();
  if (start != std::streampos(-1) && stream.seekg(0, std::ios::end)) {
    // A seekable body is read in one piece.
    const std::streamoff size = stream.tellg() - start;
    stream.seekg(start);
    data.resize(static_cast<size_t>(size));
    stream.read(data.data(), size);
    data.resize(static_cast<size_t>(stream.gcount()));
  } else {
    stream.clear();
    data.assign(std::istreambuf_iterator<char>(stream), {});
  }
  return data;
}

}  // namespace

std::string ReadPayload(std::istream& stream) {
  std::string data = ReadStreamBytes(stream);
  DecompressPayload(data);
  return data;
}

std::string ReadAnswerText(std::istream& stream, bool bodyAscii) {
  std::string data = ReadStreamBytes(stream);
  bool ascii = bodyAscii;
  if (HasMagic(data)) {
    TInflated content = InflateMember(std::string_view(data).substr(kPayloadMagic.size()));
    TrimTrailing(content.Bytes);
    ascii = content.Ascii;
    data = std::move(content.Bytes);
  }
  // ASCII is UTF-8 as it stands. (An ASCII body is never a frame: a gzip member
  // has a byte above 127 in its header, so it fails as one above.)
  if (ascii) return data;
  return DecodeUtf8Answer(std::move(data));
}

std::string DecodeUtf8Answer(std::string bytes) {
  if (platform::IsValidUtf8(bytes)) return bytes;
  std::string text;
  text.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::optional<char32_t> ch = platform::NextCodePoint(bytes, pos);
    platform::AppendUtf8(text, ch.value_or(U'\uFFFD'));
  }
  return text;
}

}  // namespace olm

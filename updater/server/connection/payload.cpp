#include "updater/server/connection/payload.h"


#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <limits>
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

uint32_t Crc32Of(std::string_view data) { return Crc32(data); }

// Owns a deflate or inflate stream for the duration of one call.
class TZStream {
 public:
  explicit TZStream(bool deflating) : FDeflating(deflating) {}
  ~TZStream() {
    if (!FReady) return;
    if (FDeflating)
      deflateEnd(&FStream);
    else
      inflateEnd(&FStream);
  }
  TZStream(const TZStream&) = delete;
  TZStream& operator=(const TZStream&) = delete;

  void InitDeflate() {
    if (deflateInit2(&FStream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -kWindowBits, kMemLevel,
                     Z_DEFAULT_STRATEGY) != Z_OK)
      throw std::bad_alloc();
    FReady = true;
  }
  void InitInflate() {
    if (inflateInit2(&FStream, -kWindowBits) != Z_OK) throw std::bad_alloc();
    FReady = true;
  }
  z_stream& Get() { return FStream; }

 private:
  bool FDeflating;
  bool FReady = false;
  z_stream FStream{};
};

std::string RawDeflate(std::string_view data) {
  TZStream zs(true);
  zs.InitDeflate();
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

// Inflates the raw deflate data at the start of `data`; `consumed` receives the
// number of bytes the deflate stream took. Raises unless the stream ends properly.
std::string RawInflate(std::string_view data, std::size_t& consumed) {
  TZStream zs(false);
  zs.InitInflate();
  z_stream& s = zs.Get();
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  std::size_t inputLeft = data.size();
  std::string out;
  std::array<char, kChunk> buffer;
  for (;;) {
    if (s.avail_in == 0) {
      if (inputLeft == 0) throw EDecompressionError();  // the deflate data is cut short
      s.avail_in = SliceSize(inputLeft);
      inputLeft -= s.avail_in;
    }
    s.next_out = reinterpret_cast<Bytef*>(buffer.data());
    s.avail_out = static_cast<uInt>(buffer.size());
    const int result = inflate(&s, Z_NO_FLUSH);
    out.append(buffer.data(), buffer.size() - s.avail_out);
    if (result == Z_STREAM_END) break;
    if (result == Z_MEM_ERROR) throw std::bad_alloc();
    if (result != Z_OK && result != Z_BUF_ERROR) throw EDecompressionError();
  }
  consumed = data.size() - inputLeft - s.avail_in;
  return out;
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
  AppendLE32(framed, Crc32Of(data));
  AppendLE32(framed, static_cast<uint32_t>(data.size()));  // modulo 2^32
  data = std::move(framed);
}

std::string ReadGzipMember(std::string_view member) {
  const std::size_t start = SkipGzipHeader(member);
  if (start >= member.size()) throw EDecompressionError();  // no deflate data at all
  std::size_t consumed = 0;
  std::string content = RawInflate(member.substr(start), consumed);
  const std::size_t trailer = start + consumed;
  if (member.size() - trailer < kGzipTrailerSize) throw EDecompressionError();
  if (ReadLE32(member, trailer) != Crc32Of(content) ||
      ReadLE32(member, trailer + 4) != static_cast<uint32_t>(content.size()))
    throw EDecompressionError();
  return content;
}

void DecompressPayload(std::string& data) {
  if (!HasMagic(data)) return;
  std::string content = ReadGzipMember(std::string_view(data).substr(kPayloadMagic.size()));
  TrimTrailing(content);
  data = std::move(content);
}

std::string ReadPayload(std::istream& stream) {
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
  DecompressPayload(data);
  return data;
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

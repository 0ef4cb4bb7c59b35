/*
 * Reads whole streams, either into UTF-8 text or byte for byte into a file. StreamToString
 * collects the bytes, lets a byte-order mark override the caller's encoding and converts what
 * follows the mark. Both routines rewind first, so the present position does not matter but the
 * stream must be seekable.
 */
#include "common/streams.h"

#include <fstream>
#include <iterator>

#include "platform/code_page.h"
#include "platform/exception.h"

namespace olm {

namespace {

std::string ReadAll(std::istream& stream) {
  // After an earlier read to the end the fail bit is set and seekg would do nothing, so the state
  // is cleared first.
  stream.clear();
  stream.seekg(0);
  std::string bytes;
  char block[16384];
  // The last read comes up short and fails, yet gcount still tells its bytes: 20000 bytes arrive
  // as 16384 and then 3616.
  while (stream.read(block, sizeof block) || stream.gcount() > 0)
    bytes.append(block, static_cast<std::size_t>(stream.gcount()));
  if (stream.bad()) throw EOSError::FromCode(EIO);
  stream.clear();  // the end of the data is no failure of the stream
  return bytes;
}

std::u16string Utf16FromBytes(std::string_view bytes, bool bigEndian) {
  std::u16string units;
  units.reserve(bytes.size() / 2);
  // An odd last byte forms no unit and is left out. Little-endian bytes 41 04 give 0x0441.
  for (size_t i = 0; i + 1 < bytes.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(bytes[bigEndian ? i + 1 : i]);
    const auto hi = static_cast<unsigned char>(bytes[bigEndian ? i : i + 1]);
    units.push_back(static_cast<char16_t>(hi << 8 | lo));
  }
  return units;
}

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

}  // namespace

std::string StreamToString(std::istream& stream, std::optional<TTextEncoding> encoding) {
  std::string bytes = ReadAll(stream);
  std::string_view body = bytes;
  TTextEncoding enc = encoding.value_or(TTextEncoding::Ansi);
  if (StartsWith(body, "\xEF\xBB\xBF")) {
    enc = TTextEncoding::Utf8;
    body.remove_prefix(3);
  } else if (StartsWith(body, "\xFF\xFE")) {
    enc = TTextEncoding::Utf16LE;
    body.remove_prefix(2);
  } else if (StartsWith(body, "\xFE\xFF")) {
    enc = TTextEncoding::Utf16BE;
    body.remove_prefix(2);
  }
  switch (enc) {
    case TTextEncoding::Utf8: return std::string(body);
    case TTextEncoding::Utf16LE: return platform::Utf16ToUtf8(Utf16FromBytes(body, false));
    case TTextEncoding::Utf16BE: return platform::Utf16ToUtf8(Utf16FromBytes(body, true));
    case TTextEncoding::Ansi: break;
  }
  return platform::AnsiToUtf8(body);
}

void SaveStreamToFile(std::istream& stream, const std::filesystem::path& file) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  if (!out) throw EOSError::Last("\r" + file.string());
  stream.clear();
  stream.seekg(0);
  char block[65536];
  while (stream.read(block, sizeof block) || stream.gcount() > 0)
    out.write(block, stream.gcount());
  if (stream.bad()) throw EOSError::FromCode(EIO, "\r" + file.string());
  // Flushing before the check brings out write errors still hidden in the buffer; the destructor
  // would not report them.
  out.flush();
  if (!out) throw EOSError::Last("\r" + file.string());
}

}  // namespace olm

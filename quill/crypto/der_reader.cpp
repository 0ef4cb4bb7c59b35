/*
 * Cuts DER data into items by tag and length, checking each count against the bytes left before
 * reading; nested content is left to the caller.
 */
#include "quill/crypto/der_reader.h"

#include <cerrno>

#include "platform/exception.h"

namespace olm {

namespace {

[[noreturn]] void Malformed() { throw EOSError::FromCode(EBADMSG, "\rASN.1"); }

}  // namespace

bool ReadDerItem(std::span<const std::uint8_t> data, std::size_t& pos, TDerItem& item) {
  if (pos >= data.size()) return false;
  const std::size_t start = pos;
  // The shortest item is a tag and a zero length.
  if (data.size() - pos < 2) Malformed();
  item.Tag = data[pos++];
  if ((item.Tag & 0x1F) == 0x1F) Malformed();  // multi-byte tags do not occur here
  std::size_t length = data[pos++];
  // The high bit means the low seven count the length bytes: 82 01 2C is 300. A count of zero, the
  // indefinite form, is refused.
  if (length & 0x80) {
    const std::size_t count = length & 0x7F;
    if (count == 0 || count > 4 || data.size() - pos < count) Malformed();
    length = 0;
    for (std::size_t i = 0; i < count; ++i) length = (length << 8) | data[pos++];
  }
  if (data.size() - pos < length) Malformed();
  // Both spans view `data`, which must outlive the item.
  item.Content = data.subspan(pos, length);
  pos += length;
  item.Whole = data.subspan(start, pos - start);
  return true;
}

TDerItem ReadSingleDerItem(std::span<const std::uint8_t> data) {
  std::size_t pos = 0;
  TDerItem item;
  if (!ReadDerItem(data, pos, item) || pos != data.size()) Malformed();
  return item;
}

}  // namespace olm

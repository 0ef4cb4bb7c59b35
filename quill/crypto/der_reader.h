#pragma once
// A minimal reader of DER items (one-byte tags, definite lengths), for the few
// extension values whose structure OpenSSL has no decoder for or decodes more
// strictly than the readings need. Raises EOSError (EBADMSG) on malformed input.

#include <cstddef>
#include <cstdint>
#include <span>

namespace olm {

struct TDerItem {
  std::uint8_t Tag = 0;
  std::span<const std::uint8_t> Content;  // the value octets
  std::span<const std::uint8_t> Whole;    // tag, length and value
};

// Reads the item at `pos` of `data` and moves past it; false when `pos` is at the end.
bool ReadDerItem(std::span<const std::uint8_t> data, std::size_t& pos, TDerItem& item);
// The single item that `data` must consist of.
TDerItem ReadSingleDerItem(std::span<const std::uint8_t> data);

}  // namespace olm

#pragma once
// Octet sequences of the protocol (Bytes, Utf8) as byte strings, both ways.

#include <omniORB4/CORBA.h>

#include <cstring>
#include <string>
#include <string_view>

namespace olm::corelink {

// The bytes of an octet sequence.
inline std::string OctetsText(const _CORBA_Unbounded_Sequence_Octet& octets) {
  if (octets.length() == 0) return {};
  return std::string(reinterpret_cast<const char*>(octets.get_buffer()), octets.length());
}

// An octet sequence type of the protocol holding `bytes`.
template <class TOctets>
TOctets ToOctets(std::string_view bytes) {
  TOctets octets;
  octets.length(static_cast<CORBA::ULong>(bytes.size()));
  if (!bytes.empty()) std::memcpy(octets.get_buffer(), bytes.data(), bytes.size());
  return octets;
}

}  // namespace olm::corelink

// One extension value of a certificate, as TCertificateExtension decodes it (the
// kinds that the readings use go through the DER reader or OpenSSL): the first
// byte picks the extension's identifier, the rest is its encoded value.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <iterator>

#include "quill/crypto/cert_context.h"
#include "quill/crypto/der_reader.h"

namespace {

constexpr const char* kIdentifiers[] = {
    "2.5.29.10", "2.5.29.19", "2.5.29.1",  "2.5.29.35",           "2.5.29.15", "2.5.29.37",
    "2.5.29.14", "2.5.29.31", "2.5.29.17", "1.3.6.1.5.5.7.1.1", "1.3.6.1.4.1.311.21.1",
    "1.3.6.1.4.1.311.20.2",
};

// Walks every item of `data` and the items nested in constructed ones.
void WalkDer(std::span<const std::uint8_t> data, int depth) {
  std::size_t pos = 0;
  olm::TDerItem item;
  while (olm::ReadDerItem(data, pos, item))
    if ((item.Tag & 0x20) != 0 && depth < 16) WalkDer(item.Content, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  olm::TCertExtensionEntry entry;
  entry.ObjId = kIdentifiers[data[0] % std::size(kIdentifiers)];
  entry.Critical = (data[0] & 0x80) != 0;
  entry.Value.assign(data + 1, data + size);
  try {
    const olm::TCertificateExtension extension(entry);
    if (const auto* keyId = extension.pAuthorityKeyId()) (void)keyId->CertSerialNumber.size();
    if (const auto* usage = extension.pEnhancedKeyUsage()) (void)usage->UsageIdentifiers.size();
  } catch (const std::exception&) {
    // A value that does not decode raises.
  }
  try {
    WalkDer(entry.Value, 0);
  } catch (const std::exception&) {
  }
  return 0;
}

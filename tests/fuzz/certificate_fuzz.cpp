// Certificate bytes from a page (the "Cert" member of a signing request) or a
// store file: CreateCertificateInfo and every reading that the lists and the
// signing service show.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <span>

#include "quill/crypto/certificate_info.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  olm::PCertificateInfo info;
  try {
    info = olm::CreateCertificateInfo(std::span<const std::uint8_t>(data, size));
  } catch (const std::exception&) {
    return 0;  // not a certificate
  }
  const auto read = [](auto reading) {
    try {
      reading();
    } catch (const std::exception&) {
      // A reading may raise for a malformed part of a parsed certificate.
    }
  };
  read([&] { info->get_SerialNumber(); });
  read([&] { info->get_IssuerName(); });
  read([&] { info->get_IssuerCertSerialNumber(); });
  read([&] { info->get_PublisherCertSerialNumber(); });
  read([&] { info->get_IssuerFullName(); });
  read([&] { info->get_IssuerSignTool(); });
  read([&] { info->get_SubjectName(); });
  read([&] { info->get_SubjectOrg(); });
  read([&] { info->get_SubjectTitle(); });
  read([&] { info->get_FullAddress(); });
  read([&] { info->get_SubjectINN(); });
  read([&] { info->get_SubjectOGRN(); });
  read([&] { info->get_AssigneeName(); });
  read([&] { info->get_DistributionPoint(); });
  read([&] { info->get_SignatureAlgorithm(); });
  read([&] { info->get_ValidFrom(); });
  read([&] { info->get_ValidTo(); });
  read([&] { info->get_CanActAsCA(); });
  read([&] { info->get_CanActAsEndEntry(); });
  read([&] { info->GetBase64(); });
  return 0;
}

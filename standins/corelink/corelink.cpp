// The class table of "corelink.dll" (type library CORELINKLib) and its exports.

#include "standins/corelink/orb_provider.h"
#include "standins/corelink/services.h"

namespace olm::corelink {
namespace {

using TCoreLinkClasses = platform::TClassTable<kLibraryName, TORBProvider, TSSLCertificateProvider,
                                               TSessionProvider, TDataSetProvider, TTransactEngine>;

}  // namespace
}  // namespace olm::corelink

OLM_COM_EXPORT_CLASS_TABLE(olm::corelink::TCoreLinkClasses)

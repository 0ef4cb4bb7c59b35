// A request to the signing service with a body, routed as the listener hands it
// over: the first byte picks the action (and whether the request names an
// origin), the rest is the body — JSON, with the Sign action's XML document of
// items inside. Signing itself is a stand-in that answers fixed bytes; the key
// actions find no adapter library next to this program and raise.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>

#include "quill/service/quill_router.h"
#include "quill/service/sign_proc_cache.h"

namespace {

using namespace olm;

class TFixedSignProc final : public ICryptoSignProc {
 public:
  std::int32_t get_Format() override { return FFormat; }
  void set_Format(std::int32_t value) override { FFormat = value; }
  std::int32_t get_Flags() override { return FFlags; }
  void set_Flags(std::int32_t value) override { FFlags = value; }
  std::string get_HashAlgId() override { return FHashAlgId; }
  void set_HashAlgId(const std::string& value) override { FHashAlgId = value; }
  std::string get_TimeStampServer() override { return FTimeStampServer; }
  void set_TimeStampServer(const std::string& value) override { FTimeStampServer = value; }
  TBytes Sign(std::span<const std::uint8_t> data, const PCertificateInfo&, bool, TKeyConsent*) override {
    TBytes signature(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(data.size(), 8)));
    signature.push_back(0x30);
    return signature;
  }

 private:
  std::int32_t FFormat = 0;
  std::int32_t FFlags = 0;
  std::string FHashAlgId;
  std::string FTimeStampServer;
};

class TFixedCallBack final : public IQuillCallBack {
 public:
  PCryptoSignProc GetSignProc(const std::string& settings) override {
    const PCryptoSignProc proc = std::make_shared<TFixedSignProc>();
    ConfigureSignProc(*proc, SplitSignSettings(settings));
    return proc;
  }
};

constexpr const char* kActions[] = {"Sign", "GenerateKeys", "ReGenerateKeys", "GetVersion", "other"};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static TFixedCallBack callBack;
  static const TQuillRouter router(callBack, TAccessPolicy({{"https://app.example"}}));
  TQuillRequest request;
  request.Method = "POST";
  request.Path = "/";
  request.LocalPort = 50003;
  request.Params.emplace_back("act", kActions[data[0] % std::size(kActions)]);
  request.Headers.emplace_back("Host", "127.0.0.1:50003");
  if ((data[0] & 0x80) != 0) request.Headers.emplace_back("Origin", "https://app.example");
  request.Body.assign(reinterpret_cast<const char*>(data) + 1, size - 1);
  request.Headers.emplace_back("Content-Length", std::to_string(request.Body.size()));
  router.Handle(request);
  return 0;
}

#pragma once
// What the JSON methods need from the host: the service-wide cached sign processor.

#include <string>

#include "platform/com.h"
#include "quill/crypto/crypto_serv.h"
#include "quill/crypto/key_consent.h"

namespace olm {

class IQuillCallBack {
 public:
  static constexpr platform::TGUID IID = platform::MakeGUID("{1FD56350-0DD1-444A-8E77-D6FB4EE26C36}");
  virtual ~IQuillCallBack() = default;
  // The cached sign processor for `settings` ("name=value" entries separated by
  // ";"), made from them when the cache holds none for exactly this text; restarts
  // the idle countdown. A processor only ever signs with the settings that made it.
  // Any thread; the processor it returns serialises its own calls.
  virtual PCryptoSignProc GetSignProc(const std::string& settings) = 0;
  // The consent of the request being served: the page's origin, `itemCount` items
  // for `use`, and the window that asks for a key's PIN (none without a display,
  // which refuses every PIN-protected key at once).
  virtual TKeyConsent NewConsent(std::size_t itemCount, EKeyUse use) {
    return TKeyConsent(nullptr, {}, itemCount, use);
  }
};

}  // namespace olm

#pragma once
// The "WINHTTP" back end: a new request handle, and so a new connection, for every
// request. It asks for an unencoded body ("Accept-Encoding: identity"), sets no
// time-outs and does not follow redirects. Transport errors carry the library's
// error number in their text ("\rError code: <n>").

#include "updater/server/http/http_lib.h"

namespace olm {

// Stateless and thread-safe: shared by the main thread and the job threads.
class TfxHttpLibWinHttp final : public IfxHttpLib {
 public:
  TfxHttpLibWinHttp();

  // Any method is sent as it stands, with the body whenever it is not empty.
  IfxHttpResponsePtr DoRequest(const TfxHttpRequestParams& params) override;
  // kHttpErrNoConnection: the server could not be connected to (refused or
  // unreachable). A connection dropped later is not of that class.
  bool SameError(const std::exception& e, int errCode) override;
};

}  // namespace olm

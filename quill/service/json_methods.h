#pragma once
// The JSON methods behind the actions of the service and the texts they answer
// with. Each method runs on a request thread and keeps nothing between requests;
// DoSign takes its processor from the host's callback, and DoSign and
// DoReGenerateKeys the request's consent for keys protected by a PIN.

#include <cstdint>
#include <exception>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "common/xml_dom.h"
#include "quill/crypto/crypto_serv.h"
#include "quill/service/quill_callback.h"

namespace olm {

// A parsed request body; methods that need none get nullptr.
using TJsonBody = nlohmann::json;
using TJsonMethod = std::string (*)(IQuillCallBack& callBack, const TJsonBody* body);

// `text` as the content of a JSON string (quotation marks, backslashes and control
// characters escaped; invalid UTF-8 replaced).
std::string JsonEscape(std::string_view text);
// `text` as a JSON string, quotation marks included.
std::string JsonQuote(std::string_view text);

// {"result": "<text>"}
std::string FormatResult(std::string_view text);
// FormatResult of "request_id=<Id>;request=<Data without CR LF>;keyContainer=<KeyContainer>;".
std::string FormatCertRequest(const TCryptoCertRequest& request);
// {"ErrorCode":"<code>","ErrorMsg":"<message with CR LF as LF>"}: the code of an
// EOSError, else 4294967295.
std::string FormatError(std::exception_ptr error);

struct TCertAttrs {
  std::vector<std::string> Names;
  std::vector<std::string> Values;
  std::uint32_t Count = 0;
};
// Subject attributes of "certAttrs": entries split at ";", blank entries dropped;
// a value is that of the first entry with the same name (case ignored).
TCertAttrs ParseCertAttrs(std::string_view text);

// A member's text: a string's own text, the JSON text of anything else. Raises when
// the member is missing. Bodies from ParseBody are at most kMaxJsonDepth deep, so
// writing a nested member back as text stays shallow.
std::string ReadMember(const TJsonBody& body, const std::string& name);
// True only for the JSON literal true.
bool ReadExportable(const TJsonBody& body);
// The optional member "keyLength" of GenerateKeys: the length in bits of the new
// GOST R 34.10-2012 key, 256 (also when absent) or 512, as a number or a string;
// raises for any other value.
std::int32_t ReadKeyLength(const TJsonBody& body);

// Arrays and objects nested deeper than this are refused by ParseBody: the library
// writes and copies nested values recursively, so depth must stay small.
inline constexpr int kMaxJsonDepth = 64;
// Parses a request body: any bytes, no state needed (also the entry of fuzz
// targets). Raises Exception ("Ошибка разбора JSON: ...") for text that is not
// JSON or is nested deeper than kMaxJsonDepth, and when it is not an object.
TJsonBody ParseBody(std::string_view bytes);

// What a Sign request carries, read and decoded without signing: the settings, the
// signer's certificate and the "doc" elements of its XML document. Raises like
// DoSign for a missing member, a certificate that does not decode or XML that does
// not parse. Needs no state (fuzz targets call it with any parsed body).
struct TSignInput {
  std::string Params;
  PCertificateInfo Cert;
  TDOMElement Root;  // keeps the document of Docs alive
  std::vector<TDOMElement> Docs;
};
TSignInput ReadSignInput(const TJsonBody& body);
// One "doc" element: whether its bytes are data to hash (isHash false) and the
// bytes, from base64 in the CDATA of its first "stringForSign". Raises for an
// "isHash" that is no Boolean text.
struct TSignItem {
  bool HashData = true;
  TBytes Bytes;
};
TSignItem ReadSignItem(const TDOMElement& doc);

std::string DoSign(IQuillCallBack& callBack, const TJsonBody* body);
std::string DoTest(IQuillCallBack& callBack, const TJsonBody* body);
std::string DoGetSystemCertificates(IQuillCallBack& callBack, const TJsonBody* body);
std::string DoGenerateKeys(IQuillCallBack& callBack, const TJsonBody* body);
std::string DoReGenerateKeys(IQuillCallBack& callBack, const TJsonBody* body);
std::string DoGetVersion(IQuillCallBack& callBack, const TJsonBody* body);

// The file version of the running program as "a.b.c.d"; "0.0.0.0" without one.
std::string GetServiceVersion();

}  // namespace olm

/*
 * Turns request bodies into typed inputs for signing and certificate work and builds the answers
 * as JSON text by hand. ParseBody makes the tree, the Read functions take members out of it and
 * raise when one is missing or unusable, and the Do functions pass the results to the crypto layer
 * and format what comes back. Failures travel as exceptions, which FormatError can turn into an
 * error answer. The version text is the one value kept between calls.
 */
#include "quill/service/json_methods.h"

#include <simdjson.h>

#include <algorithm>
#include <optional>

#include "common/file_version_info.h"
#include "common/strings.h"
#include "common/variant.h"
#include "common/xml_dom.h"
#include "platform/code_page.h"
#include "platform/exception.h"
#include "quill/crypto/crypto_utils.h"
#include "quill/crypto/tiv_crypto_lib.h"

namespace olm {

namespace {

// FormatError starts from this code, so a handler that sets no code of its own leaves it in the
// answer.
constexpr std::uint32_t kNotAnOSError = 4294967295u;

// The search resumes behind each replacement, so inserted text is not scanned again: "a\r\n\r\nb"
// with "\n" gives "a\n\nb". `what` must not be empty, since an empty match with nothing to insert
// would never advance.
std::string RemoveAll(std::string text, std::string_view what, std::string_view with = {}) {
  for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at + with.size()))
    text.replace(at, what.size(), with);
  return text;
}

// Returns the very object it was given, not a copy, so references and iterators taken from the
// result belong to the caller's body.
const TJsonBody& RequireBody(const TJsonBody* body) {
  if (body == nullptr || !body->is_object()) throw Exception("Тело запроса не является объектом JSON");
  return *body;
}

// The platform's Boolean text: "True"/"False" in any case, or a number (0 false).
bool StrToBool(const std::string& text) {
  try {
    return TVariant(text).ToBool();
  } catch (const EConvertError&) {
    // Keeps the exception type and puts the offending text into the message.
    throw EConvertError("'" + text + "' is not a valid boolean value");
  }
}

// One signed item: the element's attributes in order, then "sign".
std::string SignedItem(ICryptoSignProc& proc, const TDOMElement& doc, const PCertificateInfo& cert,
                       TKeyConsent& consent) {
  // Read before signing, so a bad "isHash" raises without touching the key.
  const TSignItem input = ReadSignItem(doc);
  const TBytes signature = proc.Sign(input.Bytes, cert, input.HashData, &consent);
  std::string item = "{";
  // Every value is written as a string, and each pair can end in a comma because "sign" follows:
  // <doc id="7"> gives {"id":"7","sign":"..."}.
  for (const pugi::xml_attribute& attr : doc.Pugi().attributes())
    item += JsonQuote(attr.name()) + ":" + JsonQuote(attr.value()) + ",";
  item += JsonQuote("sign") + ":" + JsonQuote(EncodeBase64Text(signature, false)) + "}";
  return item;
}

// Thrown out of the parser's callback to stop at the first value nested too deep.
struct ETooDeep {};

// The document simdjson parsed, as the body: a repeated name keeps its last value and
// a number its kind (negative integers signed, others unsigned), as the reference
// parser has them. Raises ETooDeep at the first array or object nested too deep.
TJsonBody ToJsonBody(simdjson::dom::element element, int depth) {
  using simdjson::dom::element_type;
  switch (element.type()) {
    case element_type::OBJECT: {
      // The root has depth 0, so 64 nested containers (depths 0 to 63) pass and the 65th raises.
      // ParseBody's callback counts the same way, so both parsers share one limit.
      if (depth >= kMaxJsonDepth) throw ETooDeep();
      TJsonBody object = TJsonBody::object();
      for (const simdjson::dom::key_value_pair field : simdjson::dom::object(element))
        object[std::string(field.key)] = ToJsonBody(field.value, depth + 1);
      return object;
    }
    case element_type::ARRAY: {
      if (depth >= kMaxJsonDepth) throw ETooDeep();
      TJsonBody array = TJsonBody::array();
      for (const simdjson::dom::element value : simdjson::dom::array(element))
        array.push_back(ToJsonBody(value, depth + 1));
      return array;
    }
    case element_type::STRING:
      // The switch has already settled the type, so the unchecked getters hold here and below. The
      // text is copied because the element points into the parser's buffer, which ends with
      // ParseWithSimd.
      return std::string(element.get_string().value_unsafe());
    case element_type::INT64: {
      const std::int64_t value = element.get_int64().value_unsafe();
      // simdjson reports each integer that fits a signed 64-bit value as INT64, so 5 arrives here
      // and is stored unsigned, while -5 stays signed.
      return value < 0 ? TJsonBody(value) : TJsonBody(static_cast<std::uint64_t>(value));
    }
    // Reached only by integers above 9223372036854775807.
    case element_type::UINT64:
      return element.get_uint64().value_unsafe();
    case element_type::DOUBLE:
      return element.get_double().value_unsafe();
    case element_type::BOOL:
      return element.get_bool().value_unsafe();
    case element_type::NULL_VALUE:
      break;
  }
  // JSON null ends here, as a null value of the body.
  return nullptr;
}

// The body read by simdjson, whose vector scan takes the large strings of a Sign
// request (the XML of every item) many times faster than the reference parser;
// nothing when simdjson refuses the text, which the reference parser then reads
// for its own result or error, so both accept and refuse the same bodies.
std::optional<TJsonBody> ParseWithSimd(std::string_view bytes) {
  // Owns the memory `root` points into, so it has to live until ToJsonBody has copied everything.
  simdjson::dom::parser parser;
  simdjson::dom::element root;
  if (parser.parse(bytes.data(), bytes.size()).get(root) != simdjson::SUCCESS) return std::nullopt;
  // ETooDeep passes through to ParseBody; it does not count as a refusal, so the text is not
  // parsed a second time.
  return ToJsonBody(root, 0);
}

// A request that was not made gives empty text, neither a result nor an error object.
std::string AnswerOfRequest(bool made, const TCryptoCertRequest& request) {
  return made ? FormatCertRequest(request) : std::string();
}

}  // namespace

// JsonQuote's answer has at least its two quotation marks, so cutting one off each end also works
// for empty text.
std::string JsonEscape(std::string_view text) {
  const std::string quoted = JsonQuote(text);
  return quoted.substr(1, quoted.size() - 2);
}

std::string JsonQuote(std::string_view text) {
  // Printable ASCII without quote or backslash stands as it is (signatures, ids);
  // anything else goes through the JSON writer.
  const auto plain = [](char c) { return c >= 0x20 && c <= 0x7E && c != '"' && c != '\\'; };
  // Bytes from 0x80 up fail the range test whether char is signed or not, so all non-ASCII text
  // takes the slower path.
  if (std::ranges::all_of(text, plain)) return std::string(1, '"').append(text).append(1, '"');
  // With the replace handler invalid UTF-8 becomes U+FFFD; the default handler would throw, even
  // while an error answer is being written.
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string FormatResult(std::string_view text) { return "{\"result\": \"" + JsonEscape(text) + "\"}"; }

// Only the CR LF pair is dropped from Data; a lone LF stays and is escaped by FormatResult.
std::string FormatCertRequest(const TCryptoCertRequest& request) {
  return FormatResult("request_id=" + request.Id + ";request=" + RemoveAll(request.Data, "\r\n") +
                      ";keyContainer=" + request.KeyContainer + ";");
}

// `error` must hold an exception, as rethrowing a null pointer is undefined.
std::string FormatError(std::exception_ptr error) {
  std::uint32_t code = kNotAnOSError;
  std::string message;
  try {
    // Rethrown to sort it by type. The first matching handler wins, so the specific types have to
    // stay above the general ones.
    std::rethrow_exception(error);
  } catch (const EOSError& e) {
    code = static_cast<std::uint32_t>(e.ErrorCode());
    message = e.Message();
  } catch (const Exception& e) {
    message = e.Message();
  } catch (const std::exception& e) {
    message = e.what();
  } catch (...) {
    message = "Unknown error";
  }
  // The code is written as a string: an EOSError with code 5 gives "ErrorCode":"5".
  return "{\"ErrorCode\":\"" + std::to_string(code) + "\",\"ErrorMsg\":" + JsonQuote(RemoveAll(message, "\r\n", "\n")) +
         "}";
}

// Names and Values run in parallel, one pair per kept entry, repeats included. "CN=A;O=B;;cn=C"
// gives the names CN, O, cn, the values A, B, A and Count 3.
TCertAttrs ParseCertAttrs(std::string_view text) {
  std::vector<std::string> entries;
  std::string::size_type start = 0;
  // The piece after the last ";" is added too, so empty text or a closing ";" leaves an empty
  // entry for the filter below to drop.
  for (;;) {
    const auto end = text.find(';', start);
    entries.emplace_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  // Trimming serves only this test; kept entries retain their spaces, so " O=B" has the name " O".
  std::erase_if(entries, [](const std::string& entry) { return Trim(entry).empty(); });

  // A name is the text before the first "="; an entry without one has an empty name
  // and never matches a lookup.
  auto nameOf = [](const std::string& entry) {
    const auto eq = entry.find('=');
    return eq == std::string::npos ? std::string() : entry.substr(0, eq);
  };
  // The value is everything after the first "=", so "K=a=b" gives "a=b".
  auto valueOf = [&](const std::string& name) {
    const std::string folded = platform::FoldText(name);
    for (const std::string& entry : entries) {
      const auto eq = entry.find('=');
      if (eq != std::string::npos && platform::FoldText(entry.substr(0, eq)) == folded) return entry.substr(eq + 1);
    }
    return std::string();
  };
  TCertAttrs attrs;
  for (const std::string& entry : entries) {
    attrs.Names.push_back(nameOf(entry));
    attrs.Values.push_back(valueOf(attrs.Names.back()));
  }
  attrs.Count = static_cast<std::uint32_t>(entries.size());
  return attrs;
}

std::string ReadMember(const TJsonBody& body, const std::string& name) {
  // Comparing with body.end() is valid because RequireBody returns `body` itself.
  const auto found = RequireBody(&body).find(name);
  if (found == body.end()) throw Exception("В запросе нет параметра \"" + name + "\"");
  if (found->is_string()) return found->get<std::string>();
  // Other kinds come back as compact JSON: 5 gives "5" and null gives "null", so a null member
  // counts as present.
  return found->dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

bool ReadExportable(const TJsonBody& body) {
  // Called only to raise when the member is missing. The kind is checked on the value itself,
  // because as text the string "true" would look like the literal.
  ReadMember(body, "exportable");
  const TJsonBody& value = body.at("exportable");
  return value.is_boolean() && value.get<bool>();
}

// Comparing as text lets 512 and "512" pass alike, while 512.0 reads as "512.0" and is refused. So
// is null, which is not treated as absent.
std::int32_t ReadKeyLength(const TJsonBody& body) {
  if (!RequireBody(&body).contains("keyLength")) return kKeyLength256;
  const std::string text = ReadMember(body, "keyLength");
  if (text == "256") return kKeyLength256;
  if (text == "512") return kKeyLength512;
  throw Exception("Недопустимая длина ключа \"" + text + "\": допустимы 256 и 512");
}

TJsonBody ParseBody(std::string_view bytes) {
  // The parser keeps its own stack, but the values it builds are written and copied
  // recursively: stop as soon as an array or object opens deeper than the limit.
  const TJsonBody::parser_callback_t limitDepth = [](int depth, TJsonBody::parse_event_t event, TJsonBody&) {
    const bool opens = event == TJsonBody::parse_event_t::object_start ||
                       event == TJsonBody::parse_event_t::array_start;
    // Checked when a container opens, before its content is read, so the tree never grows past the
    // limit.
    if (opens && depth >= kMaxJsonDepth) throw ETooDeep();
    return true;
  };
  TJsonBody body;
  try {
    if (std::optional<TJsonBody> read = ParseWithSimd(bytes))
      body = std::move(*read);
    else
      body = TJsonBody::parse(bytes.begin(), bytes.end(), limitDepth, true);
  } catch (const ETooDeep&) {
    throw Exception("Ошибка разбора JSON: вложенность значений больше " + std::to_string(kMaxJsonDepth) +
                    " уровней");
  } catch (const TJsonBody::parse_error& e) {
    // The position comes from the reference parser, which reads the text after simdjson has
    // refused it. This handler must precede the general one, since parse_error derives from it.
    throw Exception("Ошибка разбора JSON: тело запроса не является объектом JSON (ошибка в байте " +
                    std::to_string(e.byte) + ")");
  } catch (const TJsonBody::exception&) {
    // A number beyond the range of a double.
    throw Exception("Ошибка разбора JSON: число вне допустимого диапазона");
  }
  // Valid JSON such as [1] or "a" gets this far and is refused here.
  if (!body.is_object()) throw Exception("Тело запроса не является объектом JSON");
  return body;
}

// Members are read in a fixed order, so with several of them wrong the first one decides the
// error. XML without "doc" elements leaves Docs empty.
TSignInput ReadSignInput(const TJsonBody& body) {
  const TJsonBody& request = RequireBody(&body);
  TSignInput input;
  input.Params = ReadMember(request, "Params");
  input.Cert = CreateCertificateInfo(DecodeBase64Lenient(ReadMember(request, "Cert")));
  input.Root = LoadDOMElement(ReadMember(request, "XMLData"), true);
  input.Docs = GetElementsByTagName(input.Root, "doc");
  return input;
}

TSignItem ReadSignItem(const TDOMElement& doc) {
  // A missing attribute means the bytes are data still to be hashed. isHash="True" marks them as a
  // finished hash, and HashData becomes false.
  std::string isHash = "False";
  if (const pugi::xml_attribute attr = doc.Pugi().attribute("isHash")) isHash = attr.value();
  return {!StrToBool(isHash), DecodeBase64Lenient(GetDescendantCDATA(doc, "stringForSign"))};
}

// The answer holds one object per "doc", in document order, and "[]" when there are none. An
// exception on one item abandons the whole answer, signatures already made included.
std::string DoSign(IQuillCallBack& callBack, const TJsonBody* body) {
  const TSignInput input = ReadSignInput(RequireBody(body));
  const PCryptoSignProc proc = callBack.GetSignProc(input.Params);
  // One PIN (if the key has one) covers all the items of this request, and only them.
  TKeyConsent consent = callBack.NewConsent(input.Docs.size(), EKeyUse::Sign);
  std::string answer = "[";
  for (std::size_t i = 0; i < input.Docs.size(); ++i) {
    if (i > 0) answer += ",";
    answer += SignedItem(*proc, input.Docs[i], input.Cert, consent);
  }
  return answer + "]";
}

// A missing provider is still reported in the result form, not as an ErrorCode object.
std::string DoTest(IQuillCallBack&, const TJsonBody*) { return FormatResult(HasSupportedProvider() ? "ok" : "error"); }

std::string DoGetSystemCertificates(IQuillCallBack&, const TJsonBody*) {
  std::vector<PCertificateInfo> list;
  TCryptoLogin::GetCertificates(list);
  std::string answer = "[";
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (i > 0) answer += ",";
    answer += JsonQuote(EncodeBase64Text(list[i]->GetBytes(), false));
  }
  return answer + "]";
}

std::string DoGenerateKeys(IQuillCallBack&, const TJsonBody* body) {
  const TJsonBody& request = RequireBody(body);
  const std::string serialNumber = ReadMember(request, "serialNumber");
  // Required but not used: the call only raises when the member is missing.
  ReadMember(request, "params");
  const std::string certAttrs = ReadMember(request, "certAttrs");
  const std::string enhancedKeyUsage = ReadMember(request, "enhancedKeyUsage");
  const bool exportable = ReadExportable(request);
  const std::int32_t keyLength = ReadKeyLength(request);
  const TCertAttrs attrs = ParseCertAttrs(certAttrs);
  const PCryptoCertProc proc = NewCertProc();
  // The length is set on the processor before GenerateKeys, which does not take it as an argument.
  proc->set_KeyLength(keyLength);
  TCryptoCertRequest result;
  const bool made = proc->GenerateKeys(serialNumber, attrs.Names, attrs.Values, attrs.Count, enhancedKeyUsage,
                                       exportable, result);
  return AnswerOfRequest(made, result);
}

std::string DoReGenerateKeys(IQuillCallBack& callBack, const TJsonBody* body) {
  const TJsonBody& request = RequireBody(body);
  // These must be present, but their values are dropped.
  for (const char* unused : {"params", "issuer", "serialNumber"}) ReadMember(request, unused);
  const bool exportable = ReadExportable(request);
  const std::string cert = ReadMember(request, "cert");
  const PCryptoCertProc proc = NewCertProc();
  TCryptoCertRequest result;
  // The consent is made for a single use, of the certificate request kind.
  TKeyConsent consent = callBack.NewConsent(1, EKeyUse::CertRequest);
  const bool made = proc->ReGenerateKeys(DecodeBase64Lenient(cert), exportable, result, &consent);
  return AnswerOfRequest(made, result);
}

std::string DoGetVersion(IQuillCallBack&, const TJsonBody*) { return FormatResult(GetServiceVersion()); }

std::string GetServiceVersion() {
  // Computed on the first call and then reused; initialisation of a local static is thread-safe,
  // so request threads may arrive together.
  static const std::string version = [] {
    TFileVersionInfo info;
    info.Init({});
    TFixedFileInfo fixed;
    if (!info.GetFixedInfo(fixed)) return std::string("0.0.0.0");
    // Each half supplies two of the four parts, the high half first.
    return TFileVersionInfo::ToStr(fixed.FileVersionMS) + "." + TFileVersionInfo::ToStr(fixed.FileVersionLS);
  }();
  return version;
}

}  // namespace olm

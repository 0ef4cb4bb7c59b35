/*
 * Builds error records and writes them as the text a client receives. Both ErrorResult forms end
 * in ErrorXml, so a bare code and message give the same kind of document as a full record.
 */
#include "standins/appserver/server_errors.h"

#include "common/xml_node.h"

namespace olm::appserver {

TServerError MakeError(int code, std::string message) {
  TServerError error;
  error.Code = code;
  error.Message = std::move(message);
  return error;
}

// The base class is initialised before FError, so it still sees the message that the member's
// initialiser then moves away.
ETaskError::ETaskError(int code, std::string message)
    : Exception(message), FError(MakeError(code, std::move(message))) {}

namespace {

void AppendCDATAChild(const TXMLNode& root, const char* name, const std::string& value) {
  root.AppendChild(name).AppendCDATA(value);
}

}  // namespace

std::string ErrorXml(const TServerError& error) {
  const TXMLNode root = NewXMLRoot("ERROR");
  if (error.HasCode) root.SetAttribute("code", std::to_string(error.Code));
  AppendCDATAChild(root, "MESSAGE", error.Message);
  if (!error.AlterMsg.empty()) AppendCDATAChild(root, "ALTERMSG", error.AlterMsg);
  if (!error.Params.empty()) AppendCDATAChild(root, "PARAMS", error.Params);
  // The list and its entries share one element name. Pairs are written even when Ignorable is
  // false, and Ignorable without pairs gives an empty list element.
  if (error.Ignorable || !error.IgnorePairs.empty()) {
    const TXMLNode list = root.AppendChild("IGNORE_PARAMS");
    for (const TIgnorePair& pair : error.IgnorePairs) {
      const TXMLNode item = list.AppendChild("IGNORE_PARAMS");
      item.SetAttribute("CODE", pair.Code);
      item.SetAttribute("PARAM", pair.Param);
    }
  }
  return root.Xml();
}

std::string ErrorResult(const TServerError& error) { return "error:" + ErrorXml(error); }

std::string ErrorResult(int code, const std::string& message) {
  return ErrorResult(MakeError(code, message));
}

}  // namespace olm::appserver

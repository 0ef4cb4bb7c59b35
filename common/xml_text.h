#pragma once
// Reading XML text without a parser: markers, CDATA elements and line-break
// references in server answers that are scanned as text. All markers are ASCII, so
// the routines work on the UTF-8 bytes.

#include <cstdint>
#include <string>
#include <string_view>

namespace olm {

// The text between the first `startMarker` and the first `endMarker` after it.
// False and an empty value when either marker is missing.
bool TryExtractVal(std::string_view text, std::string_view startMarker,
                   std::string_view endMarker, std::string& value);
// The same, raising "XMLPr.ExtractVal:\rXML format error!" when a marker is missing.
std::string ExtractVal(std::string_view text, std::string_view startMarker,
                       std::string_view endMarker);
// ExtractVal as an integer; EConvertError when the value is not one.
int32_t ExtractIntVal(std::string_view text, std::string_view startMarker,
                      std::string_view endMarker);

// Content of the first element `<tagName>` that is immediately followed by a CDATA
// section: consecutive CDATA sections are joined and the text between them has its
// entity references decoded, up to `</tagName>`. False and empty content when there
// is no such element. Raises "Invalid XML format" for an unterminated section or
// reference or a missing end tag, EConvertError for an unknown reference.
bool ExtractCDATAElement(std::string_view text, std::string_view tagName, std::string& content);

// Every "&#10;" becomes a line break (CR LF with `crlf`, else LF) and every "&#13;" is
// deleted; everything else is copied.
std::string DecodeLineBreaks(std::string_view text, bool crlf);

// `text` as an XML attribute value between double quotes: &, <, > and " escaped.
std::string XmlEscapeAttribute(std::string_view text);

}  // namespace olm

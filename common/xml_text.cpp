/*
 * Extracts values from XML by searching for literal markers, without building a tree, and converts
 * character references and escapes. TryExtractVal is the basic search, and ExtractVal and
 * ExtractIntVal add exceptions and integer conversion to it. ExtractCDATAElement scans one
 * element's content and passes references to AppendEntity, which leaves numeric ones to
 * DecodeCharRef. The functions share no state, and those with an output string clear it before
 * they read the text, so the text must not be a view of that same string.
 */
#include "common/xml_text.h"

#include <charconv>

#include "common/variant.h"
#include "platform/code_page.h"
#include "platform/exception.h"

namespace olm {

namespace {

constexpr std::string_view kCDATAStart = "<![CDATA[";
constexpr std::string_view kCDATAEnd = "]]>";
constexpr std::string_view kRefCR = "&#13;";
constexpr std::string_view kRefLF = "&#10;";

Exception InvalidFormat() { return Exception("Invalid XML format"); }

// A character reference "#123" or "#x7B" (the part between "&" and ";").
uint32_t DecodeCharRef(std::string_view body) {
  // `body` must start with "#", which AppendEntity ensures. "#x7B" is hexadecimal with digits
  // "7B", giving 123, the same as "#123".
  const bool hex = body.size() > 1 && (body[1] == 'x' || body[1] == 'X');
  const std::string_view digits = body.substr(hex ? 2 : 1);
  uint32_t code = 0;
  const auto [ptr, ec] =
      std::from_chars(digits.data(), digits.data() + digits.size(), code, hex ? 16 : 10);
  // from_chars stops at the first character that is no digit, so the end pointer must be checked
  // too: "#12a" would otherwise pass as 12. Overflow is reported through `ec`, and a bare "#" has
  // no digits.
  if (digits.empty() || ec != std::errc() || ptr != digits.data() + digits.size()) {
    throw EConvertError("'" + std::string(body) + "' is not a valid integer value");
  }
  // Surrogate halves and values beyond Unicode have no UTF-8 form.
  if (code == 0 || (code >= 0xD800 && code <= 0xDFFF) || code > 0x10FFFF) {
    throw EConvertError("'" + std::string(body) + "' is not a valid character reference");
  }
  return code;
}

// Appends the decoded entity `body` (the part between "&" and ";").
void AppendEntity(std::string& out, std::string_view body) {
  if (body == "amp") {
    out += '&';
  } else if (body == "lt") {
    out += '<';
  } else if (body == "gt") {
    out += '>';
  } else if (body == "quot") {
    out += '"';
  } else if (body == "apos") {
    out += '\'';
  } else if (!body.empty() && body[0] == '#') {
    platform::AppendUtf8(out, DecodeCharRef(body));
  } else {
    // Unknown names and the empty reference "&;" end here.
    throw EConvertError("'" + std::string(body) + "' is not a valid integer value");
  }
}

}  // namespace

bool TryExtractVal(std::string_view text, std::string_view startMarker,
                   std::string_view endMarker, std::string& value) {
  value.clear();
  const size_t start = text.find(startMarker);
  if (start == std::string_view::npos) return false;
  // The end marker is sought only after the whole start marker. For "<a>5</a>" with "<a>" and
  // "</a>", from is 3, end is 4 and the value is "5".
  const size_t from = start + startMarker.size();
  const size_t end = text.find(endMarker, from);
  if (end == std::string_view::npos) return false;
  value = text.substr(from, end - from);
  return true;
}

std::string ExtractVal(std::string_view text, std::string_view startMarker,
                       std::string_view endMarker) {
  std::string value;
  if (!TryExtractVal(text, startMarker, endMarker, value)) {
    throw Exception("XMLPr.ExtractVal:\rXML format error!");
  }
  return value;
}

int32_t ExtractIntVal(std::string_view text, std::string_view startMarker,
                      std::string_view endMarker) {
  return TVariant(ExtractVal(text, startMarker, endMarker)).ToInt();
}

bool ExtractCDATAElement(std::string_view text, std::string_view tagName, std::string& content) {
  content.clear();
  const std::string startTag = std::string("<").append(tagName).append(">");
  const std::string endTag = std::string("</").append(tagName).append(">");
  // The start tag must match exactly and touch the section: an attribute or a space between them
  // means no match.
  const size_t found = text.find(startTag + std::string(kCDATAStart));
  if (found == std::string_view::npos) return false;

  // Starts at the first section rather than inside it, so the loop treats it like the later ones.
  // For tag r, <r><![CDATA[a&b]]>&amp;<![CDATA[c]]></r> gives "a&b&c".
  size_t pos = found + startTag.size();
  while (pos < text.size()) {
    const char c = text[pos];
    if (c == '<') {
      // Any other markup ends the content, and the check after the loop then accepts only the end
      // tag.
      if (text.substr(pos, kCDATAStart.size()) != kCDATAStart) break;
      const size_t from = pos + kCDATAStart.size();
      const size_t end = text.find(kCDATAEnd, from);
      if (end == std::string_view::npos) throw InvalidFormat();
      // Section content is copied as it stands; references are decoded only between sections.
      content.append(text.substr(from, end - from));
      pos = end + kCDATAEnd.size();
    } else if (c == '&') {
      const size_t semi = text.find(';', pos);
      if (semi == std::string_view::npos) throw InvalidFormat();
      AppendEntity(content, text.substr(pos + 1, semi - pos - 1));
      pos = semi + 1;
    } else {
      content += c;
      ++pos;
    }
  }
  // If the text ran out, `pos` equals its size and the substring is empty, so a missing end tag
  // fails here too.
  if (text.substr(pos, endTag.size()) != endTag) throw InvalidFormat();
  return true;
}

std::string DecodeLineBreaks(std::string_view text, bool crlf) {
  if (text.find(kRefCR) == std::string_view::npos && text.find(kRefLF) == std::string_view::npos) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size() + text.size() / 5);
  for (size_t pos = 0; pos < text.size();) {
    const std::string_view rest = text.substr(pos);
    if (rest.starts_with(kRefLF)) {
      out += crlf ? "\r\n" : "\n";
      pos += kRefLF.size();
    } else if (rest.starts_with(kRefCR)) {
      // Dropping this reference makes a CR LF pair one break: "a&#13;&#10;b" becomes "a\nb", or
      // "a\r\nb" with `crlf`. Other spellings such as "&#xA;" are copied unchanged.
      pos += kRefCR.size();
    } else {
      out += text[pos++];
    }
  }
  return out;
}

// Expects unescaped text, since each "&" is escaped again: "&amp;" becomes "&amp;amp;".
// Apostrophes can stay because the value stands between double quotes.
std::string XmlEscapeAttribute(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace olm

/*
 * Turns a list of parameters into one argument line and back: joining quotes a parameter only
 * where needed and doubles the quotes inside it, and splitting undoes both, so a joined list
 * splits into the same parameters.
 */
#include "platform/process.h"

#include <algorithm>

namespace olm::platform {

// The argument-line rules are the same on every system: SwitchLine writes them.

namespace {

bool NeedsQuotes(std::string_view param) {
  // An empty parameter needs quotes, or it would vanish between the blanks. The cast keeps bytes
  // from 128 up from counting as negative, and so as <= 32, where char is signed.
  return param.empty() || std::any_of(param.begin(), param.end(), [](char c) {
           const auto u = static_cast<unsigned char>(c);
           return u <= 32 || u == 127 || c == '"';
         });
}

bool IsBlank(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string JoinArgumentLine(const std::vector<std::string>& params) {
  std::string line;
  for (size_t i = 0; i < params.size(); ++i) {
    if (i > 0) line += ' ';
    const std::string& param = params[i];
    if (!NeedsQuotes(param)) {
      line += param;
      continue;
    }
    line += '"';
    for (const char c : param) {
      // The parameter a"b is written as "a""b".
      if (c == '"') line += '"';
      line += c;
    }
    line += '"';
  }
  return line;
}

std::vector<std::string> SplitArgumentLine(std::string_view line) {
  std::vector<std::string> params;
  size_t i = 0;
  for (;;) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) return params;
    std::string param;
    bool quoted = false;
    // A quote may also open inside a parameter: a" "b gives one parameter, a b. An unclosed quote
    // runs to the end of the line.
    for (; i < line.size() && (quoted || !IsBlank(line[i])); ++i) {
      const char c = line[i];
      if (c != '"') {
        param += c;
      } else if (!quoted) {
        quoted = true;
      } else if (i + 1 < line.size() && line[i + 1] == '"') {
        param += '"';  // a doubled quote inside quotes
        ++i;
      } else {
        quoted = false;
      }
    }
    params.push_back(std::move(param));
  }
}

}  // namespace olm::platform

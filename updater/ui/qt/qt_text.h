#pragma once
// Conversions between our UTF-8 texts and Qt's strings.

#include <QString>
#include <string>

namespace olm::ui {

inline QString Q(const std::string& text) { return QString::fromStdString(text); }
inline std::string S(const QString& text) { return text.toStdString(); }

// Line breaks of the system's texts ("\r\n", or a lone "\r") as Qt shows them.
inline QString DisplayText(const std::string& text) {
  QString result = Q(text);
  result.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
  result.replace(QLatin1Char('\r'), QLatin1Char('\n'));
  return result;
}

}  // namespace olm::ui

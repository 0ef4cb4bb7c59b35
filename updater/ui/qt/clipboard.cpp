#include "updater/ui/qt/clipboard.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMimeData>

#include "updater/ui/qt/qt_text.h"

namespace olm::ui {

void TNClipboard::SetText(const std::string& text) {
  auto* data = new QMimeData;  // the clipboard takes ownership
  data->setText(Q(text));
  data->setData(QString::fromLatin1(kLocaleMimeType), QByteArray::number(kRussianLocale));
  QGuiApplication::clipboard()->setMimeData(data);
}

std::string TNClipboard::Text() { return S(QGuiApplication::clipboard()->text()); }

std::optional<uint32_t> TNClipboard::Locale() {
  const QMimeData* data = QGuiApplication::clipboard()->mimeData();
  const QString type = QString::fromLatin1(kLocaleMimeType);
  if (!data || !data->hasFormat(type)) return std::nullopt;
  bool ok = false;
  const uint32_t locale = data->data(type).toUInt(&ok);
  return ok ? std::optional<uint32_t>(locale) : std::nullopt;
}

}  // namespace olm::ui

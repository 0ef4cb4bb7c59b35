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

namespace {

// Whether the clipboard holds what this program put there. The platforms without
// a desktop (offscreen, minimal) keep a clipboard of the process's own.
bool OwnContent(const QClipboard& clipboard) {
  const QString platform = QGuiApplication::platformName();
  if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal")) return true;
  return clipboard.ownsClipboard();
}

// The content of the program's own copy again, with the locale mark beside it.
void MarkOwnContent() {
  QClipboard* clipboard = QGuiApplication::clipboard();
  const QMimeData* data = clipboard->mimeData();
  const QString locale = QString::fromLatin1(TNClipboard::kLocaleMimeType);
  // Another program's content is not ours to mark; marked content is done.
  if (!OwnContent(*clipboard) || !data || data->hasFormat(locale)) return;
  auto* marked = new QMimeData;  // the clipboard takes ownership
  for (const QString& format : data->formats()) marked->setData(format, data->data(format));
  if (data->hasText()) marked->setText(data->text());
  marked->setData(locale, QByteArray::number(TNClipboard::kRussianLocale));
  clipboard->setMimeData(marked);
}

}  // namespace

void TNClipboard::Install() {
  QObject::connect(QGuiApplication::clipboard(), &QClipboard::dataChanged,
                   QGuiApplication::clipboard(), &MarkOwnContent);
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

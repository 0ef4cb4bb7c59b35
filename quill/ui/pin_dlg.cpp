/*
 * Builds the PIN window from a TPinQuestion and hands the typed PIN over as a TSecretText. The
 * constructor fills the value lines, wires the buttons and holds OK back until the field has text;
 * the caller then runs the dialog and calls TakePin once it was accepted. TakePin empties the
 * field, so a second call would yield an empty PIN, and the destructor empties it again for a
 * window that was cancelled.
 */
#include "quill/ui/pin_dlg.h"

#include <openssl/crypto.h>

#include <QApplication>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace olm::ui {

namespace {

// Counted in UTF-16 units, as QLineEdit does; at up to 3 UTF-8 bytes each, a PIN reaches at most
// 192 bytes in TakePin.
constexpr int kMaxPinLength = 64;
constexpr int kFieldWidth = 300;

QString Q(const std::string& text) { return QString::fromStdString(text); }

// A value line: selectable (the person may copy the origin), never rich text, so a
// page cannot style what the window says about it.
QLabel* ValueLabel(const QString& text, QWidget* parent, bool bold) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  label->setWordWrap(true);
  label->setMinimumWidth(kFieldWidth);
  if (bold) {
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
  }
  return label;
}

}  // namespace

// ItemCount is ignored for a certificate request; any other use is worded as signing that many
// documents.
QString RequestLine(const TPinQuestion& question) {
  if (question.Use == EKeyUse::CertRequest) return QStringLiteral("Создать новый ключ и запрос на сертификат");
  return QStringLiteral("Подписать документы: %1").arg(static_cast<qulonglong>(question.ItemCount));
}

TPinDlg::TPinDlg(const TPinQuestion& question, QWidget* parent) : QDialog(parent) {
  setObjectName(QStringLiteral("PinDlg"));
  setWindowTitle(QString::fromUtf8(kQuillCaption));
  setWindowFlag(Qt::WindowContextHelpButtonHint, false);
  // The page that asked is in another window: this one must not hide behind it.
  setWindowFlag(Qt::WindowStaysOnTopHint, true);
  QFont tahoma(QStringLiteral("Tahoma"));
  tahoma.setPointSize(9);
  setFont(tahoma);

  auto* icon = new QLabel(this);
  icon->setPixmap(style()->standardIcon(QStyle::SP_MessageBoxWarning).pixmap(32, 32));
  icon->setAlignment(Qt::AlignTop);
  auto* heading = new QLabel(QStringLiteral("Сайт запрашивает доступ к вашему ключу электронной подписи"), this);
  QFont headingFont = heading->font();
  headingFont.setBold(true);
  heading->setFont(headingFont);
  heading->setWordWrap(true);

  // An empty origin is shown as a phrase, since a blank line would hide that no site was named.
  FOrigin = ValueLabel(question.Origin.empty() ? QStringLiteral("не указан") : Q(question.Origin), this, true);
  FOrigin->setObjectName(QStringLiteral("OriginLabel"));
  // Without an owner name the container name takes its place, so the person can still tell which
  // key is meant.
  FOwner = ValueLabel(question.Owner.empty() ? Q(question.Container) : Q(question.Owner), this, false);
  FOwner->setObjectName(QStringLiteral("OwnerLabel"));
  FRequest = ValueLabel(RequestLine(question), this, false);
  FRequest->setObjectName(QStringLiteral("RequestLabel"));
  FPinEdit = new QLineEdit(this);
  FPinEdit->setObjectName(QStringLiteral("PinEdit"));
  FPinEdit->setEchoMode(QLineEdit::Password);
  FPinEdit->setMaxLength(kMaxPinLength);
  FPinEdit->setMinimumWidth(kFieldWidth);

  auto* form = new QFormLayout();
  form->setLabelAlignment(Qt::AlignLeft);
  form->addRow(QStringLiteral("Сайт:"), FOrigin);
  form->addRow(QStringLiteral("Владелец сертификата:"), FOwner);
  form->addRow(QStringLiteral("Действие:"), FRequest);
  form->addRow(QStringLiteral("PIN-код ключа:"), FPinEdit);

  auto* hint = new QLabel(
      QStringLiteral("Вводите PIN-код, только если это действие начали вы сами на этом сайте."), this);
  hint->setWordWrap(true);

  auto* buttons = new QDialogButtonBox(this);
  FBtnOK = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
  FBtnOK->setObjectName(QStringLiteral("OkButton"));
  FBtnOK->setDefault(true);
  // textChanged does not fire for the empty field the window opens with, so OK must start disabled
  // here.
  FBtnOK->setEnabled(false);
  QPushButton* cancel = buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
  cancel->setObjectName(QStringLiteral("CancelButton"));
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(FPinEdit, &QLineEdit::textChanged, this, [this](const QString& text) { FBtnOK->setEnabled(!text.isEmpty()); });

  // Widgets belong to the dialog and addLayout adopts the nested layouts, so nothing here needs
  // deleting.
  auto* text = new QVBoxLayout();
  text->addWidget(heading);
  text->addSpacing(6);
  text->addLayout(form);
  text->addSpacing(4);
  text->addWidget(hint);
  auto* body = new QHBoxLayout();
  body->addWidget(icon);
  body->addSpacing(8);
  body->addLayout(text, 1);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(body);
  layout->addWidget(buttons);
  layout->setSizeConstraint(QLayout::SetFixedSize);
  FPinEdit->setFocus();
}

// clear() can fire textChanged, whose handler uses FBtnOK; the child widgets still exist while
// this body runs.
TPinDlg::~TPinDlg() { FPinEdit->clear(); }

TSecretText TPinDlg::TakePin() {
  QString text = FPinEdit->text();
  FPinEdit->clear();
  QByteArray utf8 = text.toUtf8();
  TSecretText pin(utf8.constData(), static_cast<std::size_t>(utf8.size()));
  // OPENSSL_cleanse, because a plain memset on a buffer about to be freed may be optimised away.
  // It must come after the PIN was built from these bytes.
  OPENSSL_cleanse(utf8.data(), static_cast<std::size_t>(utf8.size()));
  text.fill(QChar(0));
  return pin;
}

// Read back from the labels, so the fallbacks appear too: an empty origin gives "не указан".
QString TPinDlg::OriginText() const { return FOrigin->text(); }
QString TPinDlg::OwnerText() const { return FOwner->text(); }
QString TPinDlg::RequestText() const { return FRequest->text(); }

}  // namespace olm::ui

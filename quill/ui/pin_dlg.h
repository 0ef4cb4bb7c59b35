#pragma once
// The PIN window of a protected key: names the page that asks, the certificate's
// owner and what the key is to do (how many items to sign), and takes the PIN in a
// masked field. Main thread only.

#include <QDialog>

#include "quill/crypto/key_consent.h"

class QLabel;
class QLineEdit;
class QPushButton;

namespace olm::ui {

// The service's name, the caption of its windows.
inline constexpr const char* kQuillCaption = "Сервис ЭП ОЛМ";

class TPinDlg final : public QDialog {
 public:
  explicit TPinDlg(const TPinQuestion& question, QWidget* parent = nullptr);
  ~TPinDlg() override;

  // The entered PIN; the field is emptied and the text's buffers wiped as far as
  // Qt lets them be.
  TSecretText TakePin();

  // The lines as shown (tests): the origin, the owner, and the request line.
  QString OriginText() const;
  QString OwnerText() const;
  QString RequestText() const;

 private:
  QLabel* FOrigin;
  QLabel* FOwner;
  QLabel* FRequest;
  QLineEdit* FPinEdit;
  QPushButton* FBtnOK;
};

// "Подписать документы: 3" and the like, for the window's request line.
QString RequestLine(const TPinQuestion& question);

}  // namespace olm::ui

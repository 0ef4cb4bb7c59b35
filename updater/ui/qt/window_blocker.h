#pragma once
// Blocking of the program's windows while a status window is in its blocking state
// (setModal) and the caller goes on running its own code, without a nested loop.
// A blocked window keeps painting, but a click on it does not reach it: the active
// window flashes and the system beeps instead; it cannot be closed, and a move or
// resize by the window manager is undone. Blocks nest: a window is free again only
// when every block on it has been released.
//
// Threads: main thread only. One instance per process, installed as an event filter
// of the application while any window is blocked.

#include <QObject>
#include <QPointer>
#include <QRect>
#include <map>
#include <vector>

class QWidget;

namespace olm::ui {

class TWindowBlocker : public QObject {
  Q_OBJECT

 public:
  static TWindowBlocker& Instance();

  // Blocks `window` once more.
  void Block(QWidget* window);
  // Releases one block on `window`; nothing for a window that is not blocked.
  void Release(QWidget* window);
  int BlockCount(const QWidget* window) const;

  // The forms in the blocking state, innermost last; the innermost stands in for
  // the active window when none is active (or the active one is blocked).
  void EnterModal(QWidget* form);
  void LeaveModal(QWidget* form);
  int ModalLevel() const { return static_cast<int>(FModalForms.size()); }

  // How often a click on a blocked window was refused (beep and flash).
  int Refusals() const { return FRefusals; }

  // While one exists, blocked windows may be closed (the program closing its main
  // window, which must not refuse).
  class TAllowClose {
   public:
    TAllowClose() { ++Instance().FAllowClose; }
    ~TAllowClose() { --Instance().FAllowClose; }
    TAllowClose(const TAllowClose&) = delete;
    TAllowClose& operator=(const TAllowClose&) = delete;
  };

  static constexpr int kFlashCount = 4;
  static constexpr int kFlashIntervalMs = 75;

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  TWindowBlocker() = default;
  QWidget* BlockedWindowOf(QObject* object) const;
  QWidget* ActiveForm() const;
  void Refuse(QWidget* activeForm);
  void Flash(QWidget* form);
  void KeepGeometry(QWidget* window);
  void UpdateFilter();

  struct TBlock {
    int Count = 0;
    QRect Geometry;  // where the window stood when first blocked
  };
  std::map<const QWidget*, TBlock> FBlocked;
  std::vector<QPointer<QWidget>> FModalForms;
  bool FFiltering = false;
  int FAllowClose = 0;
  int FRefusals = 0;
};

}  // namespace olm::ui

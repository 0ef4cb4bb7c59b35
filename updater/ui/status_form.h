#pragma once
// The status window of a server job running in the background: a caption line, an
// information line, a progress bar and optionally the buttons "Скрыть" (let the job
// go on without the window) and "Отмена" (cancel the job). The job runner creates
// one per job that asks for it (NewStatusForm), feeds it the job's progress and
// closes it once the job's result has been handled.
//
// Threads: main thread only. Lifetime: shared; the last owner closes the window.

#include <cstdint>
#include <memory>
#include <string>

namespace olm::ui {

// Creation flags.
inline constexpr uint32_t kStatusCancelButton = 1;      // "Отмена" visible
inline constexpr uint32_t kStatusBackgroundButton = 2;  // "Скрыть" visible

// How a modal showing ended.
inline constexpr int kStatusResultBackground = 1;  // "Скрыть"
inline constexpr int kStatusResultCancel = 2;      // "Отмена" or the close button
inline constexpr int kStatusResultClosed = 8;      // Close

inline constexpr char kStatusFormTitle[] = "Статус";
inline constexpr char kStatusInitialCaption[] = "Выполнение...";

class IStatusForm {
 public:
  virtual ~IStatusForm() = default;

  virtual std::string GetCaption() const = 0;
  virtual void SetCaption(const std::string& value) = 0;
  virtual std::string GetInfo() const = 0;
  virtual void SetInfo(const std::string& value) = 0;
  // True: the bar shows a position between 0 and its maximum; false: a busy
  // animation (maximum and position keep their values).
  virtual bool GetProgressMode() const = 0;
  virtual void SetProgressMode(bool value) = 0;
  virtual int32_t GetMax() const = 0;
  virtual void SetMax(int32_t value) = 0;
  virtual int32_t GetPosition() const = 0;
  virtual void SetPosition(int32_t value) = 0;
  // Shows the window modally (the main loop keeps running) and returns how it
  // ended: kStatusResultBackground, kStatusResultCancel or kStatusResultClosed.
  virtual int ShowModal() = 0;
  virtual void Show() = 0;
  virtual void Hide() = 0;
  // Marked modal (ShowModal, setModal): ends the modal showing with
  // kStatusResultClosed and changes nothing visible; otherwise hides the window.
  virtual void Close() = 0;
  // Blocks the program's other windows while the caller goes on, and shows the
  // window; nests with other status windows.
  virtual void setModal() = 0;
  // Leaves the blocking state (nothing without setModal), then Close.
  virtual void unsetModal() = 0;
};
using IStatusFormPtr = std::shared_ptr<IStatusForm>;

// The window's state without the widgets: the base of the implementations that
// have no real window (non-interactive, tests). Modal waits run the main loop until
// a result is set.
class TStatusFormState : public IStatusForm {
 public:
  explicit TStatusFormState(uint32_t flags);
  ~TStatusFormState() override = default;

  std::string GetCaption() const override { return FCaption; }
  void SetCaption(const std::string& value) override { FCaption = value; }
  std::string GetInfo() const override { return FInfo; }
  void SetInfo(const std::string& value) override { FInfo = value; }
  bool GetProgressMode() const override { return FProgressMode; }
  void SetProgressMode(bool value) override { FProgressMode = value; }
  int32_t GetMax() const override { return FMax; }
  void SetMax(int32_t value) override { FMax = value; }
  int32_t GetPosition() const override { return FPosition; }
  void SetPosition(int32_t value) override { FPosition = value; }
  int ShowModal() override;
  void Show() override { FVisible = true; }
  void Hide() override { FVisible = false; }
  void Close() override;
  void setModal() override;
  void unsetModal() override;

  bool Visible() const { return FVisible; }
  bool Modal() const { return FModal; }
  bool CancelButtonVisible() const { return FCancelButton; }
  bool BackgroundButtonVisible() const { return FBackgroundButton; }

 protected:
  // Ends a modal showing with `result` (a button of the window).
  void EndModal(int result) { FModalResult = result; }

 private:
  std::string FCaption = kStatusInitialCaption;
  std::string FInfo;
  bool FProgressMode = true;
  int32_t FMax = 100;
  int32_t FPosition = 0;
  bool FVisible = false;
  bool FModal = false;
  bool FBlocking = false;
  int FModalResult = 0;
  bool FCancelButton;
  bool FBackgroundButton;
};

// A status window of the port in force.
IStatusFormPtr NewStatusForm(uint32_t flags);

}  // namespace olm::ui

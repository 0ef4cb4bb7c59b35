/*
 * Shows a small topmost window that reports progress while the caller's work keeps the thread
 * busy. The constructor builds and displays it at once; each SetStatus call then moves the bar and
 * changes the text. No modal loop runs here, so both repaint and process pending events
 * themselves, and event handlers may run inside these calls.
 */
#include "updater/ui/win32/prog_form.h"

#include "platform/main_loop.h"
#include "updater/ui/win32/win32_text.h"

namespace olm::ui::win32 {

namespace {

constexpr int kFormWidth = 420;
constexpr int kFormHeight = 82;
constexpr int kMargin = 8;
constexpr int kIconBox = 40;
constexpr int kBarHeight = 18;

}  // namespace

TProgForm::TProgForm(const std::string& title, const std::string& status) {
  TFrame frame;
  frame.Title = title.empty() ? kDesignCaption : title;
  frame.ClientWidth = kFormWidth;
  frame.ClientHeight = kFormHeight;
  // A caption without system menu: no title-bar buttons.
  frame.Style = WS_POPUP | WS_CAPTION | DS_MODALFRAME;
  frame.ExStyle = WS_EX_TOPMOST | WS_EX_DLGMODALFRAME;
  CreateFrame(frame, TFont::Message());

  HWND icon = AddControl(WC_STATICW, "", WS_VISIBLE | SS_ICON | SS_CENTERIMAGE, kMargin, kMargin,
                         kIconBox, kIconBox, kIconId);
  SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IDI_INFORMATION)), 0);
  // 8 + 40 + 8 = 56, which leaves the label 420 - 56 - 8 = 356.
  const int labelLeft = kMargin + kIconBox + kMargin;
  AddControl(WC_STATICW, status.empty() ? kDesignStatus : status,
             WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX | SS_ENDELLIPSIS, labelLeft, kMargin,
             kFormWidth - labelLeft - kMargin, kIconBox, kStatusLabelId);
  HWND bar = AddControl(PROGRESS_CLASSW, "", WS_VISIBLE, kMargin, kFormHeight - kMargin - kBarHeight,
                        kFormWidth - 2 * kMargin, kBarHeight, kProgressBarId);
  SendMessageW(bar, PBM_SETRANGE32, 0, FMax);
  SendMessageW(bar, PBM_SETPOS, 0, 0);

  CentreOnScreen();
  ShowWindow(Handle(), SW_SHOW);
  SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // Paints at once, as the caller may not return to a message loop for a while.
  UpdateWindow(Handle());
  platform::MainLoop().ProcessEvents();
}

TProgForm::~TProgForm() = default;

void TProgForm::SetMax(int max) {
  // The position is kept; SetStatus goes on from it towards the new maximum.
  FMax = max;
  SendMessageW(Control(kProgressBarId), PBM_SETRANGE32, 0, FMax);
}

void TProgForm::SetStatus(const std::string& text) {
  // At the maximum the bar stays put, but the text still changes.
  if (FPosition < FMax) ++FPosition;
  SendMessageW(Control(kProgressBarId), PBM_SETPOS, static_cast<WPARAM>(FPosition), 0);
  win32::SetWindowText(Control(kStatusLabelId), text);
  RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
  platform::MainLoop().ProcessEvents();
}

}  // namespace olm::ui::win32

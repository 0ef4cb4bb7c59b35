/*
 * Runs a status window with a caption, an info text, a progress bar and up to two buttons. It can
 * be used in three ways: ShowModalForm waits in a modal loop, ShowForm just displays it, and
 * BeginModalState blocks the thread's other visible windows while the caller keeps working.
 * InModalLoop() and FBlocking tell these apart, and a button press or close ends the loop, hides
 * the window or merely stores FLastResult accordingly. BeginModalState needs a matching
 * EndModalState, which the destructor also calls.
 */
#include "updater/ui/win32/status_window.h"

#include <algorithm>

#include "updater/ui/win32/win32_text.h"
#include "updater/ui/win32/window_blocker.h"

namespace olm::ui::win32 {

namespace {

constexpr int kStatusClientWidth = 471;
constexpr int kStatusClientHeight = 141;
constexpr int kBorder = 8;
constexpr int kCaptionHeight = 19;
constexpr int kBarHeight = 16;
constexpr int kStatusButtonsHeight = 30;
constexpr int kButtonWidth = 80;
constexpr int kButtonHeight = 20;
constexpr UINT kMarqueeIntervalMs = 30;

BOOL CALLBACK CollectVisible(HWND window, LPARAM list) {
  if (IsWindowVisible(window)) reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  // TRUE keeps the enumeration going to the last window.
  return TRUE;
}

// `text` word-wrapped at `width`; when it needs more than `height`, as much of it
// as fits with an ellipsis at the end.
std::wstring ElideWrapped(HFONT font, const std::wstring& text, int width, int height) {
  if (text.empty() || MeasureText(font, text, width).cy <= height) return text;
  size_t fits = 0;  // the longest prefix that fits with the ellipsis
  size_t low = 0;
  size_t high = text.size();
  // Binary search over the prefix length, relying on a longer prefix not being lower. With 100
  // characters of which 40 fit, it tries 50 (too high), then 24 (fits), and closes in on 40.
  while (low <= high) {
    const size_t middle = (low + high) / 2;
    if (MeasureText(font, text.substr(0, middle) + L"\u2026", width).cy <= height) {
      fits = middle;
      low = middle + 1;
    } else {
      // size_t has no negative values: 0 - 1 would wrap to a huge number and the loop would go on.
      // If not even the ellipsis fits, it is still returned alone.
      if (middle == 0) break;
      high = middle - 1;
    }
  }
  std::wstring shown = text.substr(0, fits);
  while (!shown.empty() && shown.back() == L' ') shown.pop_back();
  return shown + L"\u2026";
}

}  // namespace

TStatusForm::TStatusForm(uint32_t flags) {
  TFrame frame;
  frame.Title = kStatusFormTitle;
  frame.ClientWidth = kStatusClientWidth;
  frame.ClientHeight = kStatusClientHeight;
  frame.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  CreateFrame(frame, TFont::Face(L"Tahoma", 11));

  // The areas follow from the bottom up: 141 - 30 = 111 for the upper part, the bar at 111 - 8 -
  // 16 = 87, and 87 - 8 - 19 = 60 left for the info text.
  const int infoBottom = kStatusClientHeight - kStatusButtonsHeight;
  const int innerWidth = kStatusClientWidth - 2 * kBorder;
  const int barTop = infoBottom - kBorder - kBarHeight;
  AddControl(WC_STATICW, kStatusInitialCaption, WS_VISIBLE | SS_LEFT | SS_NOPREFIX, kBorder, kBorder,
             innerWidth, kCaptionHeight, kCaptionId);
  // Owner-drawn, so that DrawInfo can centre and shorten the wrapped text.
  AddControl(WC_STATICW, "", WS_VISIBLE | SS_OWNERDRAW, kBorder, kBorder + kCaptionHeight, innerWidth,
             barTop - kBorder - kCaptionHeight, kInfoId);
  AddControl(PROGRESS_CLASSW, "", WS_VISIBLE, kBorder, barTop, innerWidth, kBarHeight,
             kProgressBarId);
  const int buttonTop = infoBottom + (kStatusButtonsHeight - kButtonHeight) / 2;
  const int cancelLeft = kStatusClientWidth - kBorder - kButtonWidth;
  // Both buttons always exist and the flags decide only their visibility, which OnClose checks for
  // "Отмена".
  AddControl(WC_BUTTONW, "Скрыть",
             WS_TABSTOP | BS_PUSHBUTTON | ((flags & kStatusBackgroundButton) ? WS_VISIBLE : 0),
             cancelLeft - kBorder - kButtonWidth, buttonTop, kButtonWidth, kButtonHeight,
             kBackgroundId);
  AddControl(WC_BUTTONW, "Отмена",
             WS_TABSTOP | BS_PUSHBUTTON | ((flags & kStatusCancelButton) ? WS_VISIBLE : 0),
             cancelLeft, buttonTop, kButtonWidth, kButtonHeight, kCancelId);
  // No default button: Enter presses nothing, Escape is "Отмена".
  SendMessageW(Handle(), DM_SETDEFID, 0, 0);
  ApplyProgress();
  CentreOnScreen();
}

TStatusForm::~TStatusForm() { EndModalState(); }

std::string TStatusForm::Caption() const { return WindowText(Control(kCaptionId)); }

void TStatusForm::SetCaption(const std::string& value) {
  win32::SetWindowText(Control(kCaptionId), value);
}

void TStatusForm::SetInfo(const std::string& value) {
  // The full text is kept; shortening happens anew at each drawing and in ShownInfo.
  FInfo = value;
  InvalidateRect(Control(kInfoId), nullptr, TRUE);
}

std::string TStatusForm::ShownInfo() const {
  RECT box{};
  GetClientRect(Control(kInfoId), &box);
  // A client rectangle starts at 0, 0, so right and bottom are the width and height DrawInfo also
  // works with.
  return Utf8(ElideWrapped(Font(), DisplayText(FInfo), box.right, box.bottom));
}

void TStatusForm::DrawInfo(const DRAWITEMSTRUCT& item) const {
  const RECT& box = item.rcItem;
  const int width = box.right - box.left;
  const int height = box.bottom - box.top;
  const std::wstring shown = ElideWrapped(Font(), DisplayText(FInfo), width, height);
  FillRect(item.hDC, &box, GetSysColorBrush(COLOR_BTNFACE));
  // Vertically centred: the wrapped text's height decides where it starts.
  const int textHeight = MeasureText(Font(), shown, width).cy;
  // In a box 60 high a text of 20 starts 20 below the top; a text higher than the box starts at
  // the top.
  RECT text{box.left, box.top + std::max(0, (height - textHeight) / 2), box.right, box.bottom};
  SetBkMode(item.hDC, TRANSPARENT);
  SetTextColor(item.hDC, GetSysColor(COLOR_BTNTEXT));
  const HGDIOBJ old = SelectObject(item.hDC, Font());
  DrawTextW(item.hDC, shown.c_str(), static_cast<int>(shown.size()), &text,
            DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  SelectObject(item.hDC, old);
}

void TStatusForm::SetProgressMode(bool value) {
  FProgressMode = value;
  ApplyProgress();
}

void TStatusForm::SetMax(int value) {
  FMax = value;
  ApplyProgress();
}

void TStatusForm::SetPosition(int value) {
  FPosition = value;
  ApplyProgress();
}

// The busy animation is the bar's marquee; maximum and position are kept for when
// the bar shows progress again.
void TStatusForm::ApplyProgress() {
  HWND bar = Control(kProgressBarId);
  const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
  if (FProgressMode) {
    // The animation is stopped while the bar still has the marquee style. The range goes in before
    // the position, because the bar limits a position to its current range.
    SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(bar, GWL_STYLE, style & ~PBS_MARQUEE);
    SendMessageW(bar, PBM_SETRANGE32, 0, FMax);
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(FPosition), 0);
  } else {
    // The style must be set first: the bar animates only with PBS_MARQUEE.
    SetWindowLongPtrW(bar, GWL_STYLE, style | PBS_MARQUEE);
    SendMessageW(bar, PBM_SETMARQUEE, TRUE, kMarqueeIntervalMs);
  }
}

// Ends the modal loop if one runs and hides a window shown by ShowForm. In the blocking state it
// only stores the result, and the window stays until the caller ends that state.
void TStatusForm::ButtonPressed(int result) {
  FLastResult = result;
  if (InModalLoop())
    EndModal(result);
  else if (!FBlocking)
    ShowWindow(Handle(), SW_HIDE);  // shown without waiting: the window just goes
}

void TStatusForm::OnCommand(int id, int code, HWND) {
  if (id == kBackgroundId && code == BN_CLICKED) {
    ButtonPressed(kStatusResultBackground);
    return;
  }
  if (id == kCancelId && code == BN_CLICKED) {
    ButtonPressed(kStatusResultCancel);
    return;
  }
  if (id == IDCANCEL) OnClose();  // Escape
}

// Escape and the close button.
void TStatusForm::OnClose() {
  // Without a visible "Отмена" and outside a modal loop no result is stored: a plain window is
  // hidden, a blocking one ignores the request.
  if (IsWindowVisible(Control(kCancelId)) || InModalLoop())
    ButtonPressed(kStatusResultCancel);
  else if (!FBlocking)
    ShowWindow(Handle(), SW_HIDE);
}

bool TStatusForm::OnMessage(UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
  if (message == WM_DRAWITEM) {
    const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
    // Other owner-drawn items are left to the default handling.
    if (item->CtlID != kInfoId) return false;
    DrawInfo(*item);
    result = TRUE;
    return true;
  }
  return false;
}

int TStatusForm::ShowModalForm() {
  FLastResult = 0;
  const int result = RunModal();
  FLastResult = result;
  return result;
}

void TStatusForm::ShowForm() {
  ShowWindow(Handle(), SW_SHOW);
  SetWindowPos(Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
}

void TStatusForm::HideForm() { ShowWindow(Handle(), SW_HIDE); }

// In the blocking state the window stays visible and only FLastResult changes; hiding it takes
// EndModalState first.
void TStatusForm::CloseForm() {
  if (InModalLoop())
    ButtonPressed(kStatusResultClosed);
  else if (FBlocking)
    FLastResult = kStatusResultClosed;
  else
    ShowWindow(Handle(), SW_HIDE);
}

void TStatusForm::BeginModalState() {
  // A repeated call only brings the window up again, so no window is blocked twice and one
  // EndModalState is enough.
  if (FBlocking) {
    ShowForm();
    return;
  }
  TWindowBlocker& blocker = TWindowBlocker::Instance();
  std::vector<HWND> visible;
  EnumThreadWindows(GetCurrentThreadId(), &CollectVisible, reinterpret_cast<LPARAM>(&visible));
  for (HWND window : visible) {
    // The form itself may already be visible and must stay usable.
    if (window == Handle()) continue;
    blocker.Block(window);
    // Remembers exactly the windows blocked here, so that EndModalState releases these and no
    // others.
    FWindowList.push_back(window);
  }
  FBlocking = true;
  FLastResult = 0;
  blocker.EnterModal(Handle());
  ShowForm();
  SetForegroundWindow(Handle());
  SetActiveWindow(Handle());
}

void TStatusForm::EndModalState() {
  // Makes the call harmless when nothing is blocked, as in the destructor after an earlier
  // EndModalState.
  if (!FBlocking) return;
  TWindowBlocker& blocker = TWindowBlocker::Instance();
  for (HWND window : FWindowList)
    if (IsWindow(window)) blocker.Release(window);
  FWindowList.clear();
  FBlocking = false;
  blocker.LeaveModal(Handle());
}

TStatusFormAdapter::TStatusFormAdapter(uint32_t flags)
    : FForm(std::make_unique<TStatusForm>(flags)) {}

TStatusFormAdapter::~TStatusFormAdapter() { FForm->CloseForm(); }

void TStatusFormAdapter::unsetModal() {
  // The order matters: while FBlocking is set, CloseForm would store a result and leave the window
  // on the screen.
  FForm->EndModalState();
  FForm->CloseForm();
}

}  // namespace olm::ui::win32

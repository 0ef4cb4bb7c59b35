/*
 * Asks the user a question or shows a message, and returns the pressed button as a number. TDlg
 * sends the button sets the standard box knows to ShowMessageBox and the rest to TMsgDlg, a window
 * sized around its text. The TMsgDlg constructor measures the message, then creates the memo, the
 * buttons and the icon in that order, since each step needs sizes settled by the one before.
 * FButtons and FResults run in parallel, and FDefaultIndex and FEscapeIndex are positions in both,
 * or -1 when no button has that role. Clicks and keys end in EndModal, whose value RunModal hands
 * back.
 */
#include "updater/ui/win32/msg_dlg.h"

#include <algorithm>
#include <memory>

#include "common/app_identity.h"
#include "common/strings.h"
#include "platform/exception.h"
#include "updater/ui/win32/message_box.h"
#include "updater/ui/win32/win32_text.h"

namespace olm::ui::win32 {

namespace {

// Designed sizes of the window.
constexpr int kDesignClientWidth = 429;
// Used for creating the frame; the constructor then sets the real height from the text and the
// button row.
constexpr int kDesignClientHeight = 188;
constexpr int kTopHeight = 60;
constexpr int kMsgButtonsHeight = 27;
constexpr int kIconPanelWidth = 42;
constexpr int kMemoPadding = 4;  // the memo's distance from the edges of its panel
constexpr int kMemoMargin = 2;   // the memo's left and right text margins
constexpr int kBaseDpi = 120;    // button lengths are designed for this density
constexpr int kMsgIconSize = 32;
// 60 - 2 * 4 = 52: text lower than this fits the top panel without making it grow.
constexpr int kMemoClientHeight = kTopHeight - 2 * kMemoPadding;
// The part of the client width that is not the memo's.
constexpr int kNonMemoWidth = kIconPanelWidth + 2 * kMemoPadding;

// Confirmation leaves the switch and shares the question icon with values outside the enumeration,
// so the result is never null.
const wchar_t* IconOf(EMsgDlgType type) {
  switch (type) {
    case EMsgDlgType::Warning:
      return IDI_WARNING;
    case EMsgDlgType::Error:
      return IDI_ERROR;
    case EMsgDlgType::Information:
      return IDI_INFORMATION;
    case EMsgDlgType::Confirmation:
      break;
  }
  return IDI_QUESTION;
}

// The value serves twice: MsgBox adds it to the standard box's flags, where it also picks the
// icon, and the TMsgDlg constructor passes it to MessageBeep.
UINT SoundOf(EMsgDlgType type) {
  switch (type) {
    case EMsgDlgType::Warning:
      return MB_ICONWARNING;
    case EMsgDlgType::Error:
      return MB_ICONERROR;
    case EMsgDlgType::Information:
      return MB_ICONINFORMATION;
    case EMsgDlgType::Confirmation:
      break;
  }
  return MB_ICONQUESTION;
}

// `text` must not be empty, as back() has no meaning there; LayoutMessage returns before the call
// in that case.
bool EndsWithPunctuation(const std::string& text) {
  const char last = text.back();
  return last == '.' || last == '!' || last == '?';
}

// The width the title bar needs for `title` and its close button.
int CaptionWidth(const std::string& title) {
  NONCLIENTMETRICSW metrics{};
  metrics.cbSize = sizeof metrics;
  // On failure 0 is returned, which the constructor's std::max turns into "no demand on the
  // width".
  if (!SystemParametersInfoW(SPI_GETNONCLIENTMETRICS, sizeof metrics, &metrics, 0)) return 0;
  const TFont font(metrics.lfCaptionFont);
  return MeasureText(font.Handle(), Wide(title)).cx + 2 * metrics.iCaptionWidth +
         GetSystemMetrics(SM_CXSMICON) + 16;
}

int ScreenDpi() {
  HDC dc = GetDC(nullptr);
  const int dpi = GetDeviceCaps(dc, LOGPIXELSX);
  ReleaseDC(nullptr, dc);
  // Falls back to 96, the standard Windows density, so that Scaled() does not turn lengths into 0.
  return dpi > 0 ? dpi : 96;
}

}  // namespace

std::string FormatMessage(const std::string& format, const std::vector<std::string>& args) {
  std::string result;
  size_t next = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    const char c = format[i];
    // A percent sign at the very end has no kind after it and is copied like any other character.
    // "%s of %d%%" with {"3", "8"} gives "3 of 8%"; with {"3"} alone it gives "3 of %d%".
    if (c != '%' || i + 1 == format.size()) {
      result += c;
      continue;
    }
    const char kind = format[i + 1];
    if (kind == '%') {
      result += '%';
      ++i;
    } else if ((kind == 's' || kind == 'd') && next < args.size()) {
      // The argument goes straight to the result and is not scanned again, so a percent sign
      // inside it stays as it is.
      result += args[next++];
      ++i;
    } else {
      // Copies just the percent sign; the character after it is handled by the next turn of the
      // loop.
      result += c;
    }
  }
  return result;
}

// ---- TDlg -------------------------------------------------------------------

int TDlg::MsgBox(const std::string& msg, EMsgDlgType type, TMsgDlgButtons buttons) {
  if (buttons == 0)
    buttons = type == EMsgDlgType::Confirmation ? (mbtn::Yes | mbtn::No) : mbtn::OK;
  UINT flags = 0;
  // The whole set is compared, not single bits: one additional button, such as Yes | No | Abort,
  // already leads to the default branch.
  switch (buttons) {
    case mbtn::OK:
      flags = MB_OK;
      break;
    case mbtn::OK | mbtn::Cancel:
      flags = MB_OKCANCEL;
      break;
    case mbtn::Yes | mbtn::No:
      flags = MB_YESNO;
      break;
    case mbtn::Yes | mbtn::No | mbtn::Cancel:
      flags = MB_YESNOCANCEL;
      break;
    default:  // a set the standard box does not have
      return TMsgDlg::ShowDlg(type, nullptr, msg, {}, buttons);
  }
  // The box's identifiers are the modal results: IDOK 1, IDCANCEL 2, IDYES 6, IDNO 7.
  return ShowMessageBox(nullptr, AppIdentity().AppTitle, msg, flags | SoundOf(type));
}

int TDlg::MsgBox(const std::string& msg, const std::vector<std::string>& args, EMsgDlgType type,
                 TMsgDlgButtons buttons) {
  return MsgBox(FormatMessage(msg, args), type, buttons);
}

bool TDlg::Confirm(const std::string& msg, bool cancelButton) {
  TMsgDlgButtons buttons = mbtn::Yes | mbtn::No;
  if (cancelButton) buttons |= mbtn::Cancel;
  // The window blocks until answered. A standard box that could not be opened returns 0, which
  // counts as "no" below.
  switch (MsgBox(msg, EMsgDlgType::Confirmation, buttons)) {
    case mr::Yes:
    case mr::OK:
      return true;
    case mr::Cancel:
      throw EAbort();
    default:
      return false;
  }
}

bool TDlg::Confirm(const std::string& msg, const std::vector<std::string>& args,
                   bool cancelButton) {
  return Confirm(FormatMessage(msg, args), cancelButton);
}

// ---- TMsgDlg ----------------------------------------------------------------

TMsgDlg::TButtonKind TMsgDlg::ButtonKind(int bit, TMsgDlgButtons buttons) {
  // With Abort in the set, "Отмена" is the button for Escape, so the two "Нет" rows give up that
  // role.
  const bool hasAbort = (buttons & mbtn::Abort) != 0;
  switch (bit) {
    case 0:
      return {"Да", mr::Yes, true, false};
    case 1:
      // The result is mr::Cancel, not mr::No as in the standard box. Callers of ShowDlg therefore
      // get 2 for this button and cannot tell it from bit 3.
      return {"Нет", mr::Cancel, false, !hasAbort};
    case 2:
      return {"\xD0\x9E" "K", mr::OK, true, false};  // Cyrillic О, Latin K
    case 3:
      return {"Нет", mr::Cancel, false, !hasAbort};
    case 4:
      return {"Отмена", mr::Abort, false, true};
    case 5:
      return {"Повторить", mr::Retry, false, false};
    case 6:
      return {"Игнорировать", mr::Ignore, false, false};
    case 7:
      return {"Все", mr::All, false, false};
    case 8:
      return {"Нет для всех", mr::NoToAll, false, false};
    case 9:
      return {"Да для всех", mr::YesToAll, false, false};
    case 11:
      return {"Закрыть", mr::Close, false, false};
    default:
      // Bit 10 (Help) ends here: its button has no caption, and its result mr::None makes
      // OnCommand leave the window open.
      return {"", mr::None, false, false};
  }
}

int TMsgDlg::ShowDlg(EMsgDlgType type, HWND /*sender*/, const std::string& msg,
                     const std::string& info, TMsgDlgButtons buttons) {
  // The unique_ptr destroys the window after the modal loop, also when an exception leaves
  // RunModal.
  const auto dialog = std::make_unique<TMsgDlg>(type, msg, info, buttons);
  return dialog->RunModal();
}

int TMsgDlg::ShowWarning(HWND sender, const std::string& msg, TMsgDlgButtons buttons) {
  return ShowDlg(EMsgDlgType::Warning, sender, msg, {}, buttons);
}

int TMsgDlg::ShowInformation(HWND sender, const std::string& msg, TMsgDlgButtons buttons) {
  return ShowDlg(EMsgDlgType::Information, sender, msg, {}, buttons);
}

// Where the message goes and how big the window becomes for it.
struct TMsgDlg::TLayout {
  // These defaults stand unchanged for an empty message, which LayoutMessage returns without
  // measuring anything.
  int ClientWidth = kDesignClientWidth;
  int TopHeight = kTopHeight;
  int MemoTopMargin = 0;  // moves a short text to the middle of the top panel
  bool Centre = false;
  bool Wrap = true;
  bool Scroll = false;
};

// Chooses between two layouts: a text that fits unwrapped gets a window of its own width, a longer
// one is wrapped at half the screen and scrolls if it is still too high. `shown` receives the text
// to display and stays untouched for an empty message.
TMsgDlg::TLayout TMsgDlg::LayoutMessage(std::wstring& shown) const {
  TLayout layout;
  std::string text = Trim(FMsg);
  if (text.empty()) return layout;
  if (!EndsWithPunctuation(text)) text += '.';
  shown = DisplayText(text);

  const RECT screen = ScreenRect();
  const RECT work = WorkArea();
  // On a screen 1920 wide this is 960 - 50 = 910.
  const int limit = (screen.right - screen.left) / 2 - kNonMemoWidth;  // half the screen, as memo width
  // Measured without a width limit, so line breaks in the message alone decide the number of
  // lines.
  SIZE size = MeasureText(Font(), shown);
  if (size.cx < limit && size.cy < kMemoClientHeight) {
    // A short message: the window fits the text, which stands in the middle.
    layout.ClientWidth = size.cx + 2 * kMemoMargin + kNonMemoWidth + 2;
    // A text 20 high gets (60 - 20) / 2 - 4 = 16; the constructor adds the padding of 4 again, so
    // the text starts at 20, with 20 left below it.
    layout.MemoTopMargin = std::max(0, (kTopHeight - static_cast<int>(size.cy)) / 2 - kMemoPadding);
    layout.Centre = true;
    layout.Wrap = false;
    return layout;
  }
  size = MeasureText(Font(), shown, limit);
  // A probe rectangle: the frame's height is what AdjustWindowRectEx adds to the 100, whatever the
  // client size.
  RECT outer{0, 0, 100, 100};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_EXSTYLE)));
  const int frameExtra = (outer.bottom - outer.top) - 100;
  const int buttonsHeight = FBtns != 0 ? kMsgButtonsHeight : 0;
  // The whole window should take about a third of the work area. With a work area 1040 high, a
  // button row of 27 and a frame of 29, the text may use 346 - 27 - 29 - 10 = 280.
  const int maxHeight = (work.bottom - work.top) / 3 - buttonsHeight - frameExtra - 10;
  if (size.cy > maxHeight) {
    size.cy = maxHeight;
    layout.Scroll = true;
    // The scroll bar takes its room from the memo, so the width grows by as much and the wrapping
    // measured above still fits.
    size.cx += GetSystemMetrics(SM_CXVSCROLL);
  }
  layout.ClientWidth = size.cx + kNonMemoWidth + 10;
  // A text 100 high gives 60 + (100 - 52) = 108, which leaves the memo exactly 100 after its
  // padding.
  layout.TopHeight = kTopHeight + std::max(0, static_cast<int>(size.cy) - kMemoClientHeight);
  return layout;
}

TMsgDlg::TMsgDlg(EMsgDlgType type, const std::string& msg, const std::string& info,
                 TMsgDlgButtons buttons)
    : FMsg(msg), FInfo(info), FDlgType(type), FBtns(buttons), FDpi(ScreenDpi()) {
  TFrame frame;
  frame.Title = AppIdentity().AppTitle;
  frame.ClientWidth = kDesignClientWidth;
  frame.ClientHeight = kDesignClientHeight;
  frame.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  CreateFrame(frame, TFont::IconTitle());

  std::wstring shown;
  // The frame must exist by now: measuring uses its font, and the height limit reads its window
  // styles.
  TLayout layout = LayoutMessage(shown);
  // As the system's message box does: the title bar holds its caption and buttons.
  layout.ClientWidth = std::max(layout.ClientWidth, CaptionWidth(frame.Title));
  DWORD memoStyle = WS_VISIBLE | ES_MULTILINE | ES_READONLY;
  if (layout.Centre) memoStyle |= ES_CENTER;
  if (!layout.Wrap) memoStyle |= ES_AUTOHSCROLL;
  if (layout.Scroll) memoStyle |= WS_VSCROLL;
  FScrolls = layout.Scroll;
  const int memoLeft = kIconPanelWidth + kMemoPadding;
  const int memoTop = kMemoPadding + layout.MemoTopMargin;
  HWND memo = AddControl(WC_EDITW, "", memoStyle, memoLeft, memoTop,
                         layout.ClientWidth - kNonMemoWidth,
                         layout.TopHeight - 2 * kMemoPadding - layout.MemoTopMargin, kMemoId);
  SendMessageW(memo, EM_SETMARGINS, EC_LEFTMARGIN | EC_RIGHTMARGIN,
               MAKELPARAM(kMemoMargin, kMemoMargin));
  SetWindowTextW(memo, shown.c_str());
  // Sets the size without the button row first, because PrepareButtons reads the client width to
  // centre the row and may enlarge it.
  SetClientSize(layout.ClientWidth, layout.TopHeight);

  PrepareButtons(layout.TopHeight);
  const int clientWidth = ClientSize().cx;
  if (clientWidth > layout.ClientWidth) {  // the button row widened the window
    RECT box{};
    GetWindowRect(memo, &box);
    SetWindowPos(memo, nullptr, 0, 0, box.right - box.left + clientWidth - layout.ClientWidth,
                 box.bottom - box.top, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  }
  // The row's height is added now that the width is final; PrepareButtons has already placed the
  // buttons below TopHeight.
  SetClientSize(clientWidth, layout.TopHeight + (FBtns != 0 ? kMsgButtonsHeight : 0));
  PrepareIcon(layout.TopHeight);

  // Has to follow the last size change, or the window would sit off centre.
  CentreOnScreen();
  MessageBeep(SoundOf(FDlgType));
  // Twice a second OnMessage hides the memo's caret again, in case it has come back.
  SetTimer(Handle(), kCaretTimer, 500, nullptr);
}

TMsgDlg::~TMsgDlg() {
  if (Handle()) KillTimer(Handle(), kCaretTimer);
}

// At 96 dpi Scaled(70) is 70 * 96 / 120 = 56, at 120 dpi it is 70; fractions are cut off.
int TMsgDlg::Scaled(int length) const { return length * FDpi / kBaseDpi; }

// Creates one button per set bit at the left edge, then spreads them in a second pass, because the
// row can be centred only when all widths are known. `top` is the lower edge of the message panel.
void TMsgDlg::PrepareButtons(int top) {
  if (FBtns == 0) return;
  // The row keeps its 27 while the button shrinks with density: 27 - 6 = 21 at 96 dpi, 27 - 8 = 19
  // at 120 dpi.
  const int height = kMsgButtonsHeight - Scaled(8);
  const int buttonTop = top + (kMsgButtonsHeight - height) / 2;
  const int gap = Scaled(10);
  std::vector<int> widths;
  int total = 0;
  for (int bit = 0; bit < 12; ++bit) {
    if (!(FBtns & (1u << bit))) continue;
    const TButtonKind kind = ButtonKind(bit, FBtns);
    const int width =
        std::max<int>(Scaled(70), MeasureText(Font(), Wide(kind.Caption)).cx + Scaled(10));
    // The first default button in bit order wins, so in Yes | OK it is "Да".
    const bool isDefault = kind.Default && FDefaultIndex < 0;
    HWND button = AddControl(WC_BUTTONW, kind.Caption,
                             WS_VISIBLE | WS_TABSTOP | (isDefault ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON),
                             0, buttonTop, width, height, kButtonIdBase + bit);
    if (isDefault) {
      FDefaultIndex = static_cast<int>(FButtons.size());
      // Tells the dialog which button Enter presses; the button style alone only draws it as the
      // default.
      SendMessageW(Handle(), DM_SETDEFID, static_cast<WPARAM>(kButtonIdBase + bit), 0);
    }
    // The first candidate keeps the role unless Abort (bit 4) comes later and takes it over.
    if (kind.Escape && (FEscapeIndex < 0 || bit == 4)) FEscapeIndex = static_cast<int>(FButtons.size());
    FButtons.push_back(button);
    FResults.push_back(kind.Result);
    widths.push_back(width);
    total += width;
  }
  // A set of bits 12 to 15 alone is not 0 yet creates no button, and the gap count below would
  // start from size() - 1 of an empty list.
  if (FButtons.empty()) return;
  total += gap * static_cast<int>(FButtons.size() - 1);
  // The row must hold its buttons, however short the message.
  const int clientWidth = std::max<int>(ClientSize().cx, total + 2 * gap);
  SetClientSize(clientWidth, ClientSize().cy);
  // Two buttons of 56 with a gap of 8 total 120; in a client width of 256 they start at 68 and
  // 132.
  int left = (clientWidth - total) / 2;
  for (size_t i = 0; i < FButtons.size(); ++i) {
    SetWindowPos(FButtons[i], nullptr, left, buttonTop, 0, 0,
                 SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    left += widths[i] + gap;
  }
}

void TMsgDlg::PrepareIcon(int topHeight) {
  HWND icon = AddControl(WC_STATICW, "", WS_VISIBLE | SS_ICON, 0, 0, kMsgIconSize, kMsgIconSize,
                         kIconId);
  SendMessageW(icon, STM_SETICON, reinterpret_cast<WPARAM>(LoadIconW(nullptr, IconOf(FDlgType))), 0);
  const int left = (kIconPanelWidth - kMsgIconSize) / 2 + Scaled(5);
  // A static control with SS_ICON resizes itself when it receives its icon, so place and size are
  // set afterwards. The icon is a shared system one and is not destroyed.
  SetWindowPos(icon, nullptr, left, (topHeight - kMsgIconSize) / 2, kMsgIconSize, kMsgIconSize,
               SWP_NOZORDER | SWP_NOACTIVATE);
}

// The read-only texts never show a blinking cursor.
void TMsgDlg::HideCarets() {
  // HideCaret concerns the window that owns the caret, so the call is made only while the memo has
  // the focus.
  if (GetFocus() == MessageMemo()) HideCaret(MessageMemo());
}

void TMsgDlg::PressEscape() {
  if (FEscapeIndex >= 0)
    EndModal(FResults[static_cast<size_t>(FEscapeIndex)]);
  else
    EndModal(mr::Cancel);  // no button answers Escape: the window closes with 2
}

// Only watches these messages: it returns false even after acting and leaves `result` alone.
bool TMsgDlg::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT&) {
  if (message == WM_TIMER && wParam == kCaretTimer) {
    HideCarets();
    return false;
  }
  if (message == WM_ACTIVATE && LOWORD(wParam) != WA_INACTIVE) HideCarets();
  return false;
}

void TMsgDlg::OnCommand(int id, int code, HWND control) {
  if (id == kMemoId) {
    // The edit control makes its caret when it gets the focus, so it is hidden right at this
    // notification.
    if (code == EN_SETFOCUS) HideCaret(MessageMemo());
    return;
  }
  const int index = id - kButtonIdBase;
  if (index >= 0 && index < 12 && code == BN_CLICKED) {
    // The id gives the bit, not the position: in Abort | Retry the bits 4 and 5 stand at positions
    // 0 and 1. Searching by handle finds the matching entry of FResults.
    const auto found = std::find(FButtons.begin(), FButtons.end(), control);
    if (found == FButtons.end()) return;
    const int result = FResults[static_cast<size_t>(found - FButtons.begin())];
    if (result != mr::None) EndModal(result);
    return;
  }
  TWin32Dialog::OnCommand(id, code, control);  // IDCANCEL: the close button
}

bool TMsgDlg::OnKey(const MSG& message) {
  if (message.message != WM_KEYDOWN) return false;
  // Taken here so that Escape answers with its button's result, for example mr::Abort, whereas the
  // close button gives mr::Cancel through OnClose.
  if (message.wParam == VK_ESCAPE) {
    PressEscape();
    return true;
  }
  // Enter in the memo does not insert a line: the default button answers.
  if (message.wParam == VK_RETURN && message.hwnd == MessageMemo() && FDefaultIndex >= 0) {
    EndModal(FResults[static_cast<size_t>(FDefaultIndex)]);
    return true;
  }
  return false;
}

void TMsgDlg::OnClose() { EndModal(mr::Cancel); }

// Until this runs, InitWidth() returns 0.
void TMsgDlg::OnFirstShow() {
  // Once the window is up, its width is recorded.
  FInitWidth = ClientSize().cx;
}

// Prefers a button over the memo: the default one, else the first; null when the window has none.
HWND TMsgDlg::InitialFocus() const {
  if (FDefaultIndex >= 0) return FButtons[static_cast<size_t>(FDefaultIndex)];
  return FButtons.empty() ? nullptr : FButtons.front();
}

}  // namespace olm::ui::win32

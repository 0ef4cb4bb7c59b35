/*
 * Builds, fills and runs a resizable modal window that lists server errors and returns the user's
 * answer. The constructor creates the controls, fills them, lays them out collapsed and shrinks
 * the frame to the list before anything is shown. From then on window messages drive it: a size
 * change goes through Arrange, which places the controls and remeasures the list, and the details
 * button rebuilds the tabs and swaps the window height. List items and tab positions are indexes
 * into FItems and FTabs, so each vector must stay in step with its control.
 */
#include "updater/ui/win32/error_dlg.h"

#include <algorithm>
#include <memory>

#include "common/app_identity.h"
#include "common/strings.h"
#include "common/variant.h"
#include "common/xml_node.h"
#include "updater/ui/win32/clipboard.h"
#include "updater/ui/win32/win32_text.h"

namespace olm::ui::win32 {

namespace {

// Sizes are in pixels. The button row adds up: 35 is a margin of 6, a button of 23 and another 6
// below it.
constexpr int kTitleHeight = 44;
constexpr int kIconWidth = 40;
constexpr int kTitleGap = 12;
constexpr int kBevelHeight = 2;
constexpr int kMiddleMargin = 4;
constexpr int kErrorButtonsHeight = 35;
constexpr int kButtonMargin = 6;
constexpr int kButtonHeight = 23;
constexpr int kAnswerWidth = 90;
constexpr int kDetailsWidth = 59;
constexpr int kMinWidth = 400;
constexpr int kMinHeight = 240;
constexpr int kPictureSize = 24;
constexpr int kMinItemHeight = 24;
constexpr int kItemPadding = 6;
constexpr int kTextIndent = kPictureSize + 12;  // the text stands right of the picture

// Takes an int because ETab is private to the class and cannot be named by a free function; the
// cases must follow the enum's order.
const char* TabCaption(int tab) {
  switch (tab) {
    case 1:
      return "Подробно";
    case 2:
      return "Ответ сервера";
    default:
      return "Ошибка";
  }
}

// LR_SHARED leaves the icon with the system, so the dialog must not destroy it.
HICON Picture(const wchar_t* icon) {
  return static_cast<HICON>(
      LoadImageW(nullptr, icon, IMAGE_ICON, kPictureSize, kPictureSize, LR_SHARED));
}

}  // namespace

// The unique_ptr destroys the dialog object even when RunModal throws.
int TNErrorDlg::ShowDlg(const TErrorDialogData& error) {
  const auto dialog = std::make_unique<TNErrorDlg>(error);
  return dialog->RunModal();
}

TNErrorDlg::TNErrorDlg(const TErrorDialogData& error) {
  BuildLayout();
  Fill(error);
  // Sized before it is shown, so that it appears at once as it stays.
  FitList();
  // Tells OnFirstShow that fitting is done, so the window does not change size once it is visible.
  FFitted = true;
  // Shrinking keeps the top left corner in place, so the centring done in BuildLayout no longer
  // holds.
  CentreOnScreen();
}

TNErrorDlg::~TNErrorDlg() = default;

// Creates the frame at a third of the work area but not below the minimum: 1920 x 1040 gives a
// client area of 640 x 346. Most controls start without a size, because Arrange places them later.
void TNErrorDlg::BuildLayout() {
  const RECT area = WorkArea();
  TFrame frame;
  frame.Title = AppIdentity().AppTitle;
  frame.ClientWidth = std::max<int>(kMinWidth, (area.right - area.left) / 3);
  frame.ClientHeight = std::max<int>(kMinHeight, (area.bottom - area.top) / 3);
  frame.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MAXIMIZEBOX | WS_THICKFRAME | WS_CLIPCHILDREN;
  CreateFrame(frame, TFont::IconTitle());
  CentreOnScreen();

  AddControl(WC_STATICW, "", WS_VISIBLE | SS_ICON | SS_CENTERIMAGE, 0, 0, kIconWidth, kTitleHeight,
             kIconId);
  AddControl(WC_STATICW, "", WS_VISIBLE | SS_LEFT | SS_CENTERIMAGE | SS_NOPREFIX, 0, 0, 0, 0,
             kTitleId);
  AddControl(WC_STATICW, "", WS_VISIBLE | SS_ETCHEDHORZ, 0, 0, 0, kBevelHeight, kBevelId);
  AddControl(WC_TABCONTROLW, "", WS_CLIPSIBLINGS | WS_TABSTOP, 0, 0, 0, 0, kTabsId);
  AddControl(WC_LISTBOXW, "",
             WS_VISIBLE | WS_TABSTOP | WS_VSCROLL | LBS_OWNERDRAWVARIABLE | LBS_NOINTEGRALHEIGHT |
                 LBS_NOTIFY,
             0, 0, 0, 0, kListId);
  // Both memos are created hidden, like the tab control; ShowPage decides which page is seen.
  AddControl(WC_EDITW, "",
             WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL |
                 ES_AUTOVSCROLL,
             0, 0, 0, 0, kAltMsgId);
  AddControl(WC_EDITW, "",
             WS_TABSTOP | WS_VSCROLL | WS_HSCROLL | ES_MULTILINE | ES_READONLY | ES_AUTOHSCROLL |
                 ES_AUTOVSCROLL,
             0, 0, 0, 0, kResponseId, WS_EX_CLIENTEDGE);
  AddControl(WC_BUTTONW, "<<", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, kDetailsWidth,
             kButtonHeight, kDetailsId);
  // The two ignoring answers start hidden, and Fill shows them when the error allows it.
  AddControl(WC_BUTTONW, "Да", WS_TABSTOP | BS_PUSHBUTTON, 0, 0, kAnswerWidth, kButtonHeight, kYesId);
  AddControl(WC_BUTTONW, "Да для всех", WS_TABSTOP | BS_PUSHBUTTON, 0, 0, kAnswerWidth,
             kButtonHeight, kYesToAllId);
  AddControl(WC_BUTTONW, "Нет", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 0, 0, kAnswerWidth,
             kButtonHeight, kNoId);
  // The pages stand over the tab control: they paint after it.
  for (int id : {kListId, kAltMsgId, kResponseId})
    SetWindowPos(Control(id), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  // The index is bit 0 of an item's flags: 0 draws the error icon, 1 the warning icon.
  FPictures[0] = Picture(IDI_ERROR);
  FPictures[1] = Picture(IDI_WARNING);
}

// Copies the error into the window. The buttons' visibility must be settled before SetExpanded at
// the end, because the Arrange it calls reserves room only for visible answers.
void TNErrorDlg::Fill(const TErrorDialogData& error) {
  const RECT area = WorkArea();
  // The collapsed slot is overwritten at the first expansion; the expanded one starts at a third
  // of the work area.
  FDetails_H = {0, (area.bottom - area.top) / 3};
  FCanIgnore = error.CanIgnore;
  FCanIgnoreAll = error.CanIgnoreAll;
  FAltMsg = error.AltMessage;
  FResponse = error.ResponseData;

  win32::SetWindowText(Control(kTitleId), FCanIgnore ? kTitleIgnorable : kTitle);
  SendMessageW(Control(kIconId), STM_SETICON,
               reinterpret_cast<WPARAM>(LoadIconW(nullptr, FCanIgnore ? IDI_QUESTION : IDI_ERROR)), 0);
  ShowWindow(Control(kYesId), FCanIgnore ? SW_SHOW : SW_HIDE);
  // "Yes to all" needs both flags: CanIgnoreAll without CanIgnore shows only the closing button.
  ShowWindow(Control(kYesToAllId), FCanIgnore && FCanIgnoreAll ? SW_SHOW : SW_HIDE);
  // The default button is the one InitialFocus picks, so both choices must be changed together.
  const int defaultId = FCanIgnore ? kYesId : kNoId;
  if (!FCanIgnore) win32::SetWindowText(Control(kNoId), "OK");
  SendMessageW(Handle(), DM_SETDEFID, static_cast<WPARAM>(defaultId), 0);
  SendMessageW(Control(defaultId), BM_SETSTYLE, BS_DEFPUSHBUTTON, TRUE);

  // The server's answer: its error list when it is XML with one, else the message.
  TXMLNode root;
  if (!FResponse.empty()) {
    try {
      root = ParseXMLRoot(FResponse);
    } catch (const std::exception&) {
      root = TXMLNode();  // not XML: shown as plain text
    }
  }
  // The dialog's own message gets the warning picture when it can be ignored, otherwise the error
  // picture.
  const int ownFlags = FCanIgnore ? 1 : 0;
  TXMLNode list;
  if (root) {
    // The memo gets the parsed tree written out again, while FResponse keeps the raw answer and
    // decides whether its tab is offered.
    win32::SetWindowText(Control(kResponseId), root.Xml());
    if (FindChild(root, "ERROR-LIST", list)) {
      // Each child element becomes one list item with its own flags. A list without elements adds
      // no items, and error.Message is not used in its place.
      for (const TXMLNode& item : ChildElements(list)) {
        TVariant flags;
        GetAttr(item, "flags", flags);
        AddItem(VarToStr(GetChildCDATA(item, "MESSAGE")), VarToIntDef(flags, 0));
      }
    } else {
      AddItem(error.Message, ownFlags);
    }
  } else {
    win32::SetWindowText(Control(kResponseId), FResponse);
    AddItem(error.Message, ownFlags);
  }
  win32::SetWindowText(Control(kAltMsgId), FAltMsg);
  SetExpanded(false);
}

// The list box holds no strings, only the index into FItems as item data. The vector must grow
// first, because LB_ADDSTRING sends WM_MEASUREITEM at once and that handler looks the item up. The
// list is unsorted, so list positions equal vector indexes, which MeasureItems relies on.
void TNErrorDlg::AddItem(const std::string& text, int flags) {
  FItems.push_back({text, flags});
  SendMessageW(Control(kListId), LB_ADDSTRING, 0, static_cast<LPARAM>(FItems.size() - 1));
}

// Wraps the text to what remains right of the picture. A list 392 wide leaves 392 - 36 - 4 = 352
// for text; text 13 high gives 19 and is raised to 24, while text 39 high gives 45.
int TNErrorDlg::ItemHeight(const std::string& text) const {
  RECT list{};
  GetClientRect(Control(kListId), &list);
  const int width = std::max<int>(50, list.right - kTextIndent - 4);
  const int textHeight = MeasureText(Font(), DisplayText(text), width).cy;
  return std::max(kMinItemHeight, textHeight + kItemPadding);
}

// The items' heights follow the list's width.
void TNErrorDlg::MeasureItems() {
  // The system asks for an item's height only when the item is added, so after a change of width
  // the heights have to be set explicitly.
  HWND list = Control(kListId);
  for (size_t i = 0; i < FItems.size(); ++i)
    SendMessageW(list, LB_SETITEMHEIGHT, i, ItemHeight(FItems[i].Text));
  InvalidateRect(list, nullptr, TRUE);
}

void TNErrorDlg::DrawItem(const DRAWITEMSTRUCT& item) const {
  // An item ID of -1 arrives when an empty list box needs its focus drawn; there is no item to
  // look up then.
  if (item.itemID == static_cast<UINT>(-1) || item.itemData >= FItems.size()) return;
  const TItem& data = FItems[item.itemData];
  const bool selected = (item.itemState & ODS_SELECTED) != 0;
  HDC dc = item.hDC;
  FillRect(dc, &item.rcItem, GetSysColorBrush(selected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
  const RECT& box = item.rcItem;
  // Centres the picture within the item, but within its first 48 pixels at most, so it stays
  // beside the first lines of a long text. The offset is 0 for a height of 24, 10 for 45, and 12
  // from 48 up.
  DrawIconEx(dc, box.left + 4, box.top + (std::min<int>(box.bottom - box.top, 2 * kMinItemHeight) - kPictureSize) / 2,
             FPictures[data.Flags & 1], kPictureSize, kPictureSize, 0, nullptr, DI_NORMAL);
  RECT text{box.left + kTextIndent, box.top + kItemPadding / 2, box.right - 4, box.bottom};
  const std::wstring shown = DisplayText(data.Text);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, GetSysColor(selected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT));
  const HGDIOBJ old = SelectObject(dc, Font());
  DrawTextW(dc, shown.c_str(), static_cast<int>(shown.size()), &text,
            DT_WORDBREAK | DT_NOPREFIX | DT_EXPANDTABS);
  // The device context belongs to the list box, so its previous font is put back.
  SelectObject(dc, old);
  if (item.itemState & ODS_FOCUS) DrawFocusRect(dc, &item.rcItem);
}

// The area between the header and the button row. A 400 x 240 client gives left 4, top 50, right
// 396, bottom 205.
RECT TNErrorDlg::MiddleRect() const {
  const SIZE client = ClientSize();
  return RECT{kMiddleMargin, kTitleHeight + kBevelHeight + kMiddleMargin, client.cx - kMiddleMargin,
              client.cy - kErrorButtonsHeight};
}

// Places every control for the current client size.
void TNErrorDlg::Arrange() {
  const SIZE client = ClientSize();
  // Clamps negative sizes to 0, which small client areas would otherwise produce.
  auto place = [](HWND control, int x, int y, int width, int height) {
    SetWindowPos(control, nullptr, x, y, std::max(0, width), std::max(0, height),
                 SWP_NOZORDER | SWP_NOACTIVATE);
  };
  place(Control(kIconId), 0, 0, kIconWidth, kTitleHeight);
  place(Control(kTitleId), kIconWidth + kTitleGap, 0, client.cx - kIconWidth - kTitleGap - 4,
        kTitleHeight);
  place(Control(kBevelId), 0, kTitleHeight, client.cx, kBevelHeight);

  RECT middle = MiddleRect();
  place(Control(kTabsId), middle.left, middle.top, middle.right - middle.left,
        middle.bottom - middle.top);
  // While collapsed, the list fills the whole middle. Expanded, the rectangle is converted to the
  // tab control's coordinates, reduced to its display area and converted back, because the pages
  // are children of the dialog and not of the tab control.
  RECT page = middle;
  if (FExpanded) {
    MapWindowPoints(Handle(), Control(kTabsId), reinterpret_cast<POINT*>(&page), 2);
    SendMessageW(Control(kTabsId), TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&page));
    MapWindowPoints(Control(kTabsId), Handle(), reinterpret_cast<POINT*>(&page), 2);
  }
  for (int id : {kListId, kAltMsgId, kResponseId})
    place(Control(id), page.left, page.top, page.right - page.left, page.bottom - page.top);

  const int buttonTop = client.cy - kErrorButtonsHeight + kButtonMargin;
  place(Control(kDetailsId), kButtonMargin, buttonTop, kDetailsWidth, kButtonHeight);
  int right = client.cx - kButtonMargin;
  // Places the answers from right to left, so a hidden one leaves no gap. In a client 400 wide,
  // "No" starts at 304 and the next visible button at 208.
  for (int id : {kNoId, kYesToAllId, kYesId}) {
    // The style bit is tested because IsWindowVisible reports false for every child while the
    // dialog itself is still hidden, as it is during construction.
    if (!(GetWindowLongPtrW(Control(id), GWL_STYLE) & WS_VISIBLE)) continue;  // hidden by Fill
    place(Control(id), right - kAnswerWidth, buttonTop, kAnswerWidth, kButtonHeight);
    right -= kAnswerWidth + kButtonMargin;
  }
  // Has to follow the placing of the list, whose new width determines how the texts wrap.
  MeasureItems();
  RedrawWindow(Handle(), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN);
}

// Switches between the bare list and the tabbed view by rebuilding the tabs from nothing. It
// leaves the window height alone; ToggleDetails changes that.
void TNErrorDlg::SetExpanded(bool expanded) {
  FExpanded = expanded;
  HWND tabs = Control(kTabsId);
  TabCtrl_DeleteAllItems(tabs);
  FTabs.clear();
  if (!expanded) {
    ShowWindow(tabs, SW_HIDE);
    win32::SetWindowText(Control(kDetailsId), "<<");
    Arrange();
    ShowPage(kTabError);
    return;
  }
  // Only tabs with content are added, so a position is not an ETab value: without an alternative
  // message, the server's answer sits at position 1. FTabs translates between the two.
  FTabs.push_back(kTabError);
  if (!FAltMsg.empty()) FTabs.push_back(kTabDetails);
  if (IsDeveloperMode() && !FResponse.empty()) FTabs.push_back(kTabResponse);
  for (size_t i = 0; i < FTabs.size(); ++i) {
    std::wstring caption = Wide(TabCaption(FTabs[i]));
    TCITEMW item{};
    item.mask = TCIF_TEXT;
    item.pszText = caption.data();
    TabCtrl_InsertItem(tabs, static_cast<int>(i), &item);
  }
  ShowWindow(tabs, SW_SHOW);
  win32::SetWindowText(Control(kDetailsId), ">>");
  Arrange();
  // Expanding opens the alternative message straight away when there is one.
  const ETab active = FAltMsg.empty() ? kTabError : kTabDetails;
  ShowPage(active);
  HWND first = Control(active == kTabDetails ? kAltMsgId : kListId);
  // WM_NEXTDLGCTL moves the focus the dialog's way, which also keeps the default button's border
  // right; a plain SetFocus would not.
  SendMessageW(Handle(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(first), TRUE);
  if (active == kTabDetails) SendMessageW(first, EM_SETSEL, 0, 0);  // the focus selects nothing
}

void TNErrorDlg::ShowPage(ETab tab) {
  FActive = tab;
  ShowWindow(Control(kListId), tab == kTabError ? SW_SHOW : SW_HIDE);
  ShowWindow(Control(kAltMsgId), tab == kTabDetails ? SW_SHOW : SW_HIDE);
  ShowWindow(Control(kResponseId), tab == kTabResponse ? SW_SHOW : SW_HIDE);
  // While collapsed FTabs is empty, so no tab is selected. TabCtrl_SetCurSel sends no
  // TCN_SELCHANGE, so this does not come back through OnMessage.
  const auto found = std::find(FTabs.begin(), FTabs.end(), tab);
  if (found != FTabs.end()) TabCtrl_SetCurSel(Control(kTabsId), static_cast<int>(found - FTabs.begin()));
}

std::vector<std::string> TNErrorDlg::VisibleTabs() const {
  std::vector<std::string> captions;
  for (ETab tab : FTabs) captions.emplace_back(TabCaption(tab));
  return captions;
}

std::string TNErrorDlg::ActiveTab() const { return TabCaption(FActive); }

int TNErrorDlg::WindowHeight() const {
  RECT window{};
  GetWindowRect(Handle(), &window);
  return window.bottom - window.top;
}

void TNErrorDlg::SetWindowHeight(int height) {
  RECT window{};
  GetWindowRect(Handle(), &window);
  SetWindowPos(Handle(), nullptr, 0, 0, window.right - window.left, height,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Stores the height of the state being left, then applies the one remembered for the new state. If
// a window 300 high is expanded, slot 0 becomes 300 and slot 1 supplies the new height; collapsing
// brings back 300, and a height the user dragged is kept per state.
void TNErrorDlg::ToggleDetails() {
  const bool expand = !FExpanded;
  // Must run before the new height is applied, or the old state's height would be lost.
  FDetails_H[expand ? 0 : 1] = WindowHeight();
  SetExpanded(expand);
  const int remembered = FDetails_H[expand ? 1 : 0];
  if (remembered > 0) SetWindowHeight(remembered);
  CentreVertically();
}

// Leaves the horizontal position as the user has it. The offset is relative to the work area,
// which need not start at 0.
void TNErrorDlg::CentreVertically() {
  RECT window{};
  GetWindowRect(Handle(), &window);
  const RECT area = WorkArea();
  const int top = area.top + (area.bottom - area.top - (window.bottom - window.top)) / 2;
  SetWindowPos(Handle(), nullptr, window.left, top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// Only ever shrinks the window. With a list 180 high, one item of 24 and letters 15 high, the list
// needs max(30, 45) = 45, so the window loses 135 unless the minimum stops it.
void TNErrorDlg::FitList() {
  // Gives the list its final width and the items their wrapped heights before they are added up.
  Arrange();
  int sum = 0;
  HWND list = Control(kListId);
  for (size_t i = 0; i < FItems.size(); ++i)
    sum += static_cast<int>(SendMessageW(list, LB_GETITEMHEIGHT, i, 0));
  const int letter = MeasureText(Font(), L"W").cy;
  const int wanted = std::max(sum + kItemPadding, 3 * letter);
  RECT listClient{};
  GetClientRect(list, &listClient);
  const int surplus = listClient.bottom - wanted;
  if (surplus <= 0) return;
  // The minimum is a client size, while SetWindowHeight takes the outer height, so caption and
  // borders are added first.
  RECT minimum{0, 0, kMinWidth, kMinHeight};
  AdjustWindowRectEx(&minimum, static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_EXSTYLE)));
  SetWindowHeight(std::max<int>(minimum.bottom - minimum.top, WindowHeight() - surplus));
}

// Messages "A" and "B" with alternative "C" give "A\r\rB\r\rC". With an empty alternative message
// the text ends in the separator.
void TNErrorDlg::CopyInfo() {
  std::string text;
  for (size_t i = 0; i < FItems.size(); ++i) {
    if (i > 0) text += "\r\r";
    text += FItems[i].Text;
  }
  TNClipboard::SetText(text + "\r\r" + FAltMsg, Handle());
}

// Returning true means that result holds the answer; false leaves the message to further handling,
// which WM_SIZE and WM_NOTIFY also get after their work here.
bool TNErrorDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
  switch (message) {
    case WM_SIZE:
      // A minimised window has no useful client area to lay out.
      if (wParam != SIZE_MINIMIZED) Arrange();
      return false;
    case WM_GETMINMAXINFO: {
      RECT minimum{0, 0, kMinWidth, kMinHeight};
      AdjustWindowRectEx(&minimum, static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_STYLE)),
                         FALSE, static_cast<DWORD>(GetWindowLongPtrW(Handle(), GWL_EXSTYLE)));
      auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
      // The limit applies to the outer window, so the minimum client size is first enlarged by the
      // frame.
      info->ptMinTrackSize = POINT{minimum.right - minimum.left, minimum.bottom - minimum.top};
      result = 0;
      return true;
    }
    case WM_MEASUREITEM: {
      auto* item = reinterpret_cast<MEASUREITEMSTRUCT*>(lParam);
      // Arrives while AddItem is adding the item, with the item data as index into FItems.
      if (item->CtlID != kListId) return false;
      item->itemHeight = item->itemData < FItems.size()
                             ? static_cast<UINT>(ItemHeight(FItems[item->itemData].Text))
                             : kMinItemHeight;
      result = TRUE;
      return true;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (item->CtlID != kListId) return false;
      DrawItem(*item);
      result = TRUE;
      return true;
    }
    case WM_NOTIFY: {
      const auto* header = reinterpret_cast<const NMHDR*>(lParam);
      if (header->idFrom == kTabsId && header->code == TCN_SELCHANGE) {
        const int selected = TabCtrl_GetCurSel(Control(kTabsId));
        if (selected >= 0 && static_cast<size_t>(selected) < FTabs.size())
          ShowPage(FTabs[static_cast<size_t>(selected)]);
      }
      return false;
    }
    default:
      return false;
  }
}

void TNErrorDlg::OnCommand(int id, int code, HWND control) {
  // Drops other notifications, such as the list's selection changes. IDOK and IDCANCEL pass
  // whatever their code and reach the base class through the default case.
  if (code != BN_CLICKED && id != IDCANCEL && id != IDOK) return;
  switch (id) {
    case kDetailsId:
      ToggleDetails();
      return;
    case kYesId:
      EndModal(kErrorDialogYes);
      return;
    case kYesToAllId:
      EndModal(kErrorDialogYesToAll);
      return;
    case kNoId:
      EndModal(kErrorDialogNo);
      return;
    default:
      TWin32Dialog::OnCommand(id, code, control);
  }
}

// Sees keys before the focused control does; returning true keeps the key from it.
bool TNErrorDlg::OnKey(const MSG& message) {
  const bool inMemo = message.hwnd == Control(kAltMsgId) || message.hwnd == Control(kResponseId);
  if (IsCtrlKey(message, 'A') && inMemo) {
    // The range 0 to -1 selects the whole text of an edit control.
    SendMessageW(message.hwnd, EM_SETSEL, 0, -1);
    return true;
  }
  if (IsCtrlKey(message, 'C')) {
    if (inMemo) {
      // The memo copies its selection; the clipboard carries our locale as well.
      SendMessageW(message.hwnd, WM_COPY, 0, 0);
      TNClipboard::MarkLocale(Handle());
    } else {
      // Outside the memos, Ctrl+C copies every message, not just the selected item.
      CopyInfo();
    }
    return true;
  }
  // Escape in a memo reaches the window as Escape everywhere else does.
  if (message.message == WM_KEYDOWN && message.wParam == VK_ESCAPE) {
    EndModal(kErrorDialogNo);
    return true;
  }
  return false;
}

void TNErrorDlg::OnClose() { EndModal(kErrorDialogNo); }

void TNErrorDlg::OnFirstShow() {
  if (FFitted) return;
  FFitted = true;
  FitList();
}

// Focuses the same button that Fill made the default.
HWND TNErrorDlg::InitialFocus() const { return Control(FCanIgnore ? kYesId : kNoId); }

}  // namespace olm::ui::win32

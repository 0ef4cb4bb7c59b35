// Before <windows.h>: its IDOK, IDCANCEL, IDYES and IDNO macros would rename the
// constants of mb::.
#include "common/message_box.h"
// (the form's own header next)
#include "updater/ui/win32/update_form.h"

#include <string_view>

#include "common/boot_log.h"
#include "common/errors.h"
#include "common/xml_dom.h"
#include "platform/main_loop.h"
#include "updater/ui/ui_port.h"
#include "updater/ui/win32/win32_text.h"
#include "updater/ui/win32/win32_user_interface.h"

namespace olm::ui::win32 {

namespace {

// The right-hand buttons and group box end at 424 + 75 = 268 + 231 = 499, which leaves the same
// margin of 8 as on the left.
constexpr int kFormClientWidth = 507;
constexpr int kFormClientHeight = 206;
// State image numbers start at 1, and 0 means no image. The value 3 holds only because
// AddRequiredStateImage appends its picture behind the two that the list view makes itself.
constexpr int kStateUnchecked = 1;  // state images of the list's check boxes
constexpr int kStateChecked = 2;
constexpr int kStateRequired = 3;  // checked and unchangeable, drawn greyed

// An ENError is asked for its own Msg(); other exceptions give their what() text.
std::string MessageOf(const std::exception& error) {
  if (const auto* n = dynamic_cast<const ENError*>(&error)) return n->Msg();
  return error.what();
}

// The image number sits in bits 12 to 15 of the item state, so a state of 0x2000 gives 2,
// kStateChecked.
int StateImage(HWND list, int index) {
  return static_cast<int>(
      (ListView_GetItemState(list, index, LVIS_STATEIMAGEMASK) & LVIS_STATEIMAGEMASK) >> 12);
}

// The state image of a required component: a check box checked and disabled.
void AddRequiredStateImage(HWND list) {
  // The list view creates this image list when LVS_EX_CHECKBOXES is set, so the call has to come
  // after that style; without the list there is nothing to extend.
  HIMAGELIST images = ListView_GetImageList(list, LVSIL_STATE);
  if (!images) return;
  int width = 16;
  int height = 16;
  ImageList_GetIconSize(images, &width, &height);
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  HBITMAP bitmap = CreateCompatibleBitmap(screen, width, height);
  const HGDIOBJ old = SelectObject(dc, bitmap);
  RECT box{0, 0, width, height};
  FillRect(dc, &box, GetSysColorBrush(COLOR_WINDOW));
  RECT check{2, 2, width - 2, height - 2};
  DrawFrameControl(dc, &check, DFC_BUTTON, DFCS_BUTTONCHECK | DFCS_CHECKED | DFCS_INACTIVE | DFCS_FLAT);
  // A bitmap still selected into a device context cannot be added to an image list, so it is taken
  // out first. ImageList_Add copies the pixels, which is why the bitmap can be deleted right
  // after.
  SelectObject(dc, old);
  ImageList_Add(images, bitmap, nullptr);
  DeleteObject(bitmap);
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
}

}  // namespace

// The controls must exist before FormCreate fills them. The closing UpdateActions is needed
// because LoadComponents raises the count of checked components without refreshing OK.
TMainForm::TMainForm(IUpdateFormActions& actions) : FActions(actions) {
  BuildLayout();
  FormCreate();
  UpdateActions();
}

TMainForm::~TMainForm() = default;

// The controls are created in tab order, so moving a call here also changes the way Tab walks
// through the form.
void TMainForm::BuildLayout() {
  TFrame frame;
  frame.Title = kCaption;
  frame.ClientWidth = kFormClientWidth;
  frame.ClientHeight = kFormClientHeight;
  // A main window with a single, non-sizing border.
  frame.Style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX;
  frame.ExStyle = WS_EX_APPWINDOW;
  // This comes before any AddControl, since the controls become children of this window and take
  // its font.
  CreateFrame(frame, TFont::Message());

  AddControl(WC_BUTTONW, "Тип обновления", WS_VISIBLE | BS_GROUPBOX, 8, 8, 252, 162, kGrpTypeId);
  // BS_RADIOBUTTON does not switch itself on a click. OnCommand receives the click and CheckKind
  // sets all three buttons. WS_GROUP starts the arrow key group here, and the next WS_GROUP, on
  // the components box, ends it.
  AddControl(WC_BUTTONW, "Общая папка", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_RADIOBUTTON, 20, 28,
             232, 18, kShareId);
  AddControl(WC_STATICW, "Полный путь", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 38, 47, 210, 16,
             kPathLabelId);
  AddControl(WC_EDITW, "\\\\olmserver\\ClientUpdater", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 38,
             63, 210, 22, kPathId, WS_EX_CLIENTEDGE);
  AddControl(WC_BUTTONW, "Удаленное соединение", WS_VISIBLE | WS_TABSTOP | BS_RADIOBUTTON, 20, 89,
             232, 18, kServerId);
  AddControl(WC_BUTTONW, "Расширенный список", WS_VISIBLE | WS_TABSTOP | BS_RADIOBUTTON, 20, 108,
             232, 18, kExtendedId);
  AddControl(WC_STATICW, "Список путей", WS_VISIBLE | SS_LEFT | SS_NOPREFIX, 38, 126, 210, 16,
             kExPathesLabelId);
  AddControl(WC_EDITW, "", WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 38, 142, 210, 22, kExPathesId,
             WS_EX_CLIENTEDGE);

  AddControl(WC_BUTTONW, "Компоненты", WS_VISIBLE | WS_GROUP | BS_GROUPBOX, 268, 8, 231, 162,
             kGrpListId);
  HWND list = AddControl(WC_LISTVIEWW, "",
                         WS_VISIBLE | WS_TABSTOP | LVS_REPORT | LVS_NOCOLUMNHEADER | LVS_SINGLESEL |
                             LVS_SHOWSELALWAYS,
                         276, 28, 215, 134, kListId, WS_EX_CLIENTEDGE);
  // LVS_EX_CHECKBOXES makes the list view build its state images and toggle them on a click;
  // AddRequiredStateImage below depends on that.
  ListView_SetExtendedListViewStyle(list, LVS_EX_CHECKBOXES | LVS_EX_FULLROWSELECT);
  LVCOLUMNW column{};
  column.mask = LVCF_WIDTH;
  // The list's width less its sunken edges (4) and a vertical scroll bar, so that no horizontal
  // bar is needed. With a scroll bar of 17 the column is 215 - 4 - 17 = 194 wide.
  column.cx = 215 - 4 - GetSystemMetrics(SM_CXVSCROLL);
  ListView_InsertColumn(list, 0, &column);
  AddRequiredStateImage(list);

  AddControl(WC_BUTTONW, "OK", WS_VISIBLE | WS_TABSTOP | WS_GROUP | BS_DEFPUSHBUTTON, 338, 176, 75,
             25, kOkId);
  AddControl(WC_BUTTONW, "Отмена", WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 424, 176, 75, 25,
             kCancelId);
  // Makes Enter arrive as a command with kOkId when no other push button has the focus.
  SendMessageW(Handle(), DM_SETDEFID, kOkId, 0);

  // The hint of OK.
  FToolTip = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP, 0, 0,
                             0, 0, Handle(), nullptr, GetModuleHandleW(nullptr), nullptr);
  // A local, writable buffer is enough: lpszText is not const, and the tooltip control keeps its
  // own copy of the text.
  std::wstring hint = Wide("Принять изменения");
  TTTOOLINFOW tool{};
  tool.cbSize = sizeof tool;
  // uId is a window handle here, not a number, and the tooltip subclasses that window to see the
  // mouse, so no messages have to be relayed to it.
  tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
  tool.hwnd = Handle();
  tool.uId = reinterpret_cast<UINT_PTR>(Control(kOkId));
  tool.lpszText = hint.data();
  SendMessageW(FToolTip, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  CentreOnScreen();
}

void TMainForm::FormCreate() {
  const TUpdateChoice choice = FActions.LoadChoice();
  // Zeroed before LoadComponents, which only adds the required components to it.
  FCountChecked = 0;
  switch (static_cast<TUpdateKind>(choice.Kind)) {
    case TUpdateKind::Share:
      CheckKind(kShareId);
      break;
    case TUpdateKind::Server:
      CheckKind(kServerId);
      break;
    case TUpdateKind::Extended:
      CheckKind(kExtendedId);
      break;
    default:
      break;  // no kind is checked
  }
  // Setting an edit's text raises EN_CHANGE, so UpdateActions already runs here, with no component
  // counted yet and OK therefore disabled.
  win32::SetWindowText(Control(kPathId), choice.Path);
  win32::SetWindowText(Control(kExPathesId), choice.ExPathes);
  LoadComponents();
}

// The components of the resource list, without the updater itself; required ones
// are checked and cannot be unchecked.
void TMainForm::LoadComponents() {
  // FRequired and FCountedChecked are indexed by list row, so they are emptied together with the
  // rows.
  ListView_DeleteAllItems(Control(kListId));
  FRequired.clear();
  FCountedChecked.clear();
  const TDOMElement root = LoadDOMElement(FActions.ResourceList(), true);
  if (!root) {
    // Logged and thrown out of the constructor, so no form comes into being and RunUpdateForm
    // never reaches its loop.
    const ENError error("Ошибка в описании ресурсов", -1);
    LogError(error);
    throw error;
  }
  // Two levels carry the same element name: one outer RESOURCE directly under the root, and inside
  // it one RESOURCE for each component.
  const TDOMElement container = FindChildElement(root, "RESOURCE");
  for (TDOMElement resource = FindChildElement(container, "RESOURCE"); resource;
       resource = NextSameNameElement(resource)) {
    const pugi::xml_node node = resource.Pugi();
    // pugixml gives an empty string for a missing attribute, so a resource without REQUIRED is
    // optional. For example, UPDATER, one resource with REQUIRED="1" and one without it give two
    // rows and a count of 1.
    if (std::string_view(node.attribute("NAME").value()) == "UPDATER") continue;
    const bool required = std::string_view(node.attribute("REQUIRED").value()) == "1";
    AddComponent(node.attribute("CAPTION").value(), required);
    if (required) ++FCountChecked;
  }
}

void TMainForm::AddComponent(const std::string& caption, bool required) {
  HWND list = Control(kListId);
  std::wstring text = Wide(caption);
  LVITEMW item{};
  item.mask = LVIF_TEXT;
  // Appends at the end, so the new row's index is the one that the two push_back calls below fill.
  item.iItem = ListView_GetItemCount(list);
  item.pszText = text.data();
  // Inserting a row and setting its check box both send change notifications. The flag makes
  // OnListNotify pass over them, so the row is not counted here; LoadComponents does that.
  FFilling = true;
  const int index = ListView_InsertItem(list, &item);
  ListView_SetItemState(list, index, INDEXTOSTATEIMAGEMASK(required ? kStateRequired : kStateUnchecked),
                        LVIS_STATEIMAGEMASK);
  FFilling = false;
  FRequired.push_back(required);
  FCountedChecked.push_back(required);
}

int TMainForm::ComponentCount() const { return ListView_GetItemCount(Control(kListId)); }

std::string TMainForm::ComponentCaption(int index) const {
  // A caption longer than 511 characters is cut.
  wchar_t text[512] = {};
  ListView_GetItemText(Control(kListId), index, 0, text, 512);
  return Utf8(text);
}

bool TMainForm::ComponentChecked(int index) const {
  // Both kStateChecked (2) and kStateRequired (3) count as checked.
  return StateImage(Control(kListId), index) >= kStateChecked;
}

bool TMainForm::ComponentRequired(int index) const {
  // The range test matters because a list view notification can carry the index -1, meaning all
  // items, and because a row being inserted is not in FRequired yet.
  return index >= 0 && static_cast<size_t>(index) < FRequired.size() && FRequired[index];
}

void TMainForm::lstListClickCheck(int index) {
  if (index < 0 || static_cast<size_t>(index) >= FCountedChecked.size()) return;
  const bool checked = ComponentChecked(index);
  // Comparing with the state last counted keeps FCountChecked right when notifications repeat: the
  // first change from unchecked to checked adds 1, a second one for the same state ends here.
  if (checked == FCountedChecked[index]) return;  // some other change
  FCountedChecked[index] = checked;
  FCountChecked += checked ? 1 : -1;
  UpdateActions();
}

// Returning true makes `result` the answer to the list view; false leaves the default handling in
// place.
bool TMainForm::OnListNotify(const NMHDR& header, LRESULT& result) {
  switch (header.code) {
    case LVN_ITEMCHANGING: {
      const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
      if (FFilling || !(change.uChanged & LVIF_STATE) || !ComponentRequired(change.iItem)) return false;
      // A required component keeps its check and cannot be selected.
      const UINT changed = change.uNewState ^ change.uOldState;
      // The XOR leaves only the bits that differ: going from image 3 to 1 is 0x3000 ^ 0x1000 =
      // 0x2000, inside the state image mask, so it is refused. A change of the focus alone passes.
      const bool selects = (change.uNewState & LVIS_SELECTED) && !(change.uOldState & LVIS_SELECTED);
      if ((changed & LVIS_STATEIMAGEMASK) || selects) {
        // TRUE is the list view's code for refusing the change.
        result = TRUE;
        return true;
      }
      return false;
    }
    case LVN_ITEMCHANGED: {
      const auto& change = reinterpret_cast<const NMLISTVIEW&>(header);
      // Sent after the change, so lstListClickCheck can read the new state from the list.
      // Selection and focus changes are filtered out by the mask.
      if (!FFilling && (change.uChanged & LVIF_STATE) &&
          ((change.uNewState ^ change.uOldState) & LVIS_STATEIMAGEMASK))
        lstListClickCheck(change.iItem);
      return false;
    }
    case NM_CUSTOMDRAW: {
      // The const is cast away because the text colour is handed back by writing into the list
      // view's own structure.
      auto& draw = const_cast<NMLVCUSTOMDRAW&>(reinterpret_cast<const NMLVCUSTOMDRAW&>(header));
      if (draw.nmcd.dwDrawStage == CDDS_PREPAINT) {
        // Without this answer the list view would not send the per-item stage handled below.
        result = CDRF_NOTIFYITEMDRAW;
        return true;
      }
      if (draw.nmcd.dwDrawStage == CDDS_ITEMPREPAINT) {
        if (ComponentRequired(static_cast<int>(draw.nmcd.dwItemSpec)))
          draw.clrText = GetSysColor(COLOR_GRAYTEXT);
        result = CDRF_DODEFAULT;
        return true;
      }
      return false;
    }
    default:
      return false;
  }
}

bool TMainForm::OnMessage(UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
  if (message != WM_NOTIFY) return false;
  const auto* header = reinterpret_cast<const NMHDR*>(lParam);
  if (header->idFrom != kListId) return false;
  return OnListNotify(*header, result);
}

// BM_SETCHECK sends no BN_CLICKED, so this does not come back through OnCommand. An id outside the
// three would leave no button checked.
void TMainForm::CheckKind(int id) {
  for (int kind : {kShareId, kServerId, kExtendedId})
    SendMessageW(Control(kind), BM_SETCHECK, kind == id ? BST_CHECKED : BST_UNCHECKED, 0);
}

bool TMainForm::IsChecked(int id) const {
  return SendMessageW(Control(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void TMainForm::OnCommand(int id, int code, HWND control) {
  switch (id) {
    case kShareId:
    case kServerId:
    case kExtendedId:
      if (code == BN_CLICKED) {
        CheckKind(id);
        UpdateActions();
      }
      return;
    case kPathId:
    case kExPathesId:
      // Typing can make the path empty or non-empty, which decides whether OK is enabled.
      if (code == EN_CHANGE) UpdateActions();
      return;
    case kOkId:
      // Enter reaches here too; OK acts only while it is enabled.
      if (IsWindowEnabled(Control(kOkId))) OkActionExecute();
      return;
    default:
      TWin32Dialog::OnCommand(id, code, control);  // IDCANCEL: Cancel and Escape
  }
}

void TMainForm::UpdateActions() {
  aclPropertyUpdate();
  OkActionUpdate();
}

void TMainForm::aclPropertyUpdate() {
  // Each label copies the state of its edit, so the edit has to be set first.
  EnableWindow(Control(kPathId), IsChecked(kShareId));
  EnableWindow(Control(kPathLabelId), IsWindowEnabled(Control(kPathId)));
  EnableWindow(Control(kExPathesId), IsChecked(kExtendedId));
  EnableWindow(Control(kExPathesLabelId), IsWindowEnabled(Control(kExPathesId)));
}

void TMainForm::OkActionUpdate() {
  bool enabled = false;
  // Without a checked component OK stays disabled for every kind. With one, Share and Extended
  // also need text in their own edit, while Server needs nothing more.
  if (FCountChecked < 1)
    enabled = false;
  else if (IsChecked(kShareId) && GetWindowTextLengthW(Control(kPathId)) > 0)
    enabled = true;
  else if (IsChecked(kServerId))
    enabled = true;
  else if (IsChecked(kExtendedId) && GetWindowTextLengthW(Control(kExPathesId)) > 0)
    enabled = true;
  EnableWindow(Control(kOkId), enabled);
}

TUpdateKind TMainForm::ChosenKind() const {
  if (IsChecked(kShareId)) return TUpdateKind::Share;
  if (IsChecked(kServerId)) return TUpdateKind::Server;
  if (IsChecked(kExtendedId)) return TUpdateKind::Extended;
  // No button is checked when the stored kind was not one of the three and the user has not chosen
  // yet; OK is then disabled.
  return TUpdateKind::None;
}

void TMainForm::OkActionExecute() {
  // Stored before connecting, so the choice is kept even when the connection or the update fails.
  FActions.StoreChoice({static_cast<int>(ChosenKind()), WindowText(Control(kPathId)),
                        WindowText(Control(kExPathesId))});

  // While the button is disabled, OnCommand turns away Enter as well.
  EnableWindow(Control(kOkId), FALSE);
  // However the handler ends: the cursor comes back, OK is enabled again.
  struct TRestore {
    TMainForm* Form;
    ~TRestore() {
      // UpdateActions has the last word: OK ends up enabled only if the conditions in
      // OkActionUpdate still hold.
      EnableWindow(Form->Control(kOkId), TRUE);
      Form->UpdateActions();
    }
  } restore{this};
  // Declared after `restore` and so destroyed before it: the cursor comes back first, then OK.
  const TBusyCursor busy;

  // Only the server kind needs a connection, and one that is still active from an earlier attempt
  // is used again.
  if (IsChecked(kServerId) && !FActions.ServerActive()) {
    try {
      FActions.OpenServerAndLoadParams();
    } catch (const std::exception& error) {
      const std::string prefix =
          FActions.NamesUpdateServer() ? kConnectUpdateServerFailed : kConnectAppServerFailed;
      AppMessageBox(prefix + "\r\r" + MessageOf(error), mb::ICONERROR);
      return;  // the user may choose another kind and try again
    }
  }
  try {
    FActions.RunUpdateController(true);
  } catch (const std::exception&) {
    return;  // the controller has shown the error; the form stays open
  }
  // Reached only after success. The window is merely hidden, so `restore` can still use its
  // controls on the way out; the FOnClosed handler must therefore not destroy the form.
  CancelActionExecute();
}

void TMainForm::CancelActionExecute() {
  // The user can close the form while the update is still running. The call after a successful
  // update then ends here, and FOnClosed is not called twice.
  if (FClosed) return;
  FClosed = true;
  ShowWindow(Handle(), SW_HIDE);
  if (FOnClosed) FOnClosed();
}

// Replaces the base behaviour, which acts only inside RunModal; this form runs in the main loop.
void TMainForm::OnClose() { CancelActionExecute(); }

int RunUpdateForm(IUpdateFormActions& actions, TWin32UserInterface& ui) {
  // If the constructor throws, `ui` has not been given a window yet.
  TMainForm form(actions);
  form.SetOnClosed([] { platform::MainLoop().Quit(0); });
  ui.SetMainWindow(form.Handle());
  ShowWindow(form.Handle(), SW_SHOW);
  SetForegroundWindow(form.Handle());
  const int code = platform::MainLoop().Run();
  // `form` is destroyed on return, so `ui` must let go of its handle before that.
  ui.SetMainWindow(nullptr);
  return code;
}

}  // namespace olm::ui::win32

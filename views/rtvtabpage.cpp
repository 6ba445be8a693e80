/*
 * Builds and runs the page on which a user answers one routing task. OnInitDialog creates the
 * child windows from the Rows table, OnSize places them again by the same rules, and ShowTask
 * fills them from a task record. Button clicks and menu choices both arrive in OnCommand, which
 * leads to ShowDocumentMenu, SendResponse or OpenDocument. Those three look the task up in the
 * view by its id when they run, so a task that has gone ends the action early. An answer is saved
 * as properties on the current user's item and then reported to the view by a posted message.
 */
#include "views/rtvtabpage.h"

#include "views/routingtaskview.h"

#include "support/bstring.h"
#include "support/lvsupcore.h"
#include "support/variantholder.h"

#include "lvservermap.h"

#include "win32/win32dialog.h"

namespace {

constexpr LONG Pct(int percent) { return LayoutPercent | percent; }

// The four coordinates are edges, not a position and a size: Left and Right are resolved against
// the page width, Top and Bottom against its height.
struct ControlRow {
    const WCHAR* Class;
    DWORD Style;
    DWORD ExStyle;
    UINT Text;    // 0: none
    LONG Left, Top, Right, Bottom;
    int Id;
};
// The rows must stand in the order of the RTVControl ids, because Control() finds a window by its
// id minus RTVNarrative. A row moved alone would make that lookup return the wrong window.
const ControlRow Rows[RTVControlCount] = {
    {u"STATIC", 0, 0, 0, 5, 5, Pct(48), Pct(28), RTVNarrative},
    {u"BUTTON", BS_FLAT, 0, 9073, Pct(43), 20, Pct(48), 38, RTVDocList},
    {u"STATIC", 0, 0, 0, 5, Pct(30), Pct(50), Pct(55), RTVTaskDue},
    {u"STATIC", 0, 0, 9092, Pct(50), 5, Pct(80), 20, RTVCommentLabel},
    {u"EDIT", WS_BORDER | ES_WANTRETURN | ES_AUTOVSCROLL | ES_MULTILINE, WS_EX_CLIENTEDGE, 0, Pct(50), 23, -4, -26,
     RTVComment},
    {u"EDIT", WS_BORDER | ES_READONLY | ES_AUTOVSCROLL | ES_MULTILINE, WS_EX_CLIENTEDGE, 0, 4, Pct(56), Pct(48), -6,
     RTVDescription},
    {u"BUTTON", 0, 0, 9074, Pct(50), -24, Pct(64), -4, RTVAffirm},
    {u"BUTTON", 0, 0, 9075, Pct(68), -24, Pct(82), -4, RTVNegate},
    {u"BUTTON", 0, 0, 9076, Pct(85), -24, Pct(99), -4, RTVDefer},
    {u"BUTTON", BS_AUTOCHECKBOX, 0, 9093, Pct(87), 4, -4, 20, RTVPrivate},
};

constexpr UINT TaskIcon = 7075;
constexpr UINT TextSent = 9069, TextRefused = 9070;
const WCHAR* const BoxCaption = u"Lumavault Client";
constexpr LONG AnswerModeBits = 0x10001;

// The status an answer sets, by task type and button; NULL for none.
const WCHAR* AnswerStatus(const WString& type, int button)
{
    // A missing type is read as empty text, which matches none of the types below and so yields
    // NULL.
    const WCHAR* Type = type.GetText() != NULL ? type.GetText() : u"";
    // The defer button yields NULL even for a known type, and SendResponse then sends the action
    // "settaskcomment" instead of "removetask".
    if (_wcsicmp(Type, u"Approval") == 0)
        return button == ResponseAffirm ? u"Approved" : button == ResponseNegate ? u"Disapproved" : NULL;
    if (_wcsicmp(Type, u"Review") == 0)
        return button == ResponseAffirm ? u"Reviewed" : NULL;
    if (_wcsicmp(Type, u"Acknowledge") == 0 || _wcsicmp(Type, u"Information") == 0)
        return button == ResponseAffirm ? u"Acknowledged" : NULL;
    return NULL;
}

LvComPtr<IServer> ViewServer(CRoutingTaskView* view, HRESULT& hr)
{
    LvComPtr<IDispatch> Server;
    LvComPtr<IServer> Held;
    hr = view->get_Server(Server.Put());
    // A call that succeeds without giving an object becomes E_FAIL, so a caller that has checked
    // hr may use the pointer without a further test.
    if (SUCCEEDED(hr))
        hr = Server ? Server->QueryInterface(IID_IServer, Held.PutVoid()) : E_FAIL;
    return Held;
}

// The server's item of the handle text.
LvComPtr<IItemObj> ServerItem(IServer* server, const WCHAR* handle, HRESULT& hr)
{
    LvBstr Handle(handle);
    LvComPtr<IDispatch> Made;
    LvComPtr<IItemObj> Item;
    hr = server->CreateObject(Handle.Get(), Made.Put());
    if (SUCCEEDED(hr))
        hr = Made ? Made->QueryInterface(IID_IItemObj, Item.PutVoid()) : E_FAIL;
    return Item;
}

// The text read as a decimal number (an optional sign, digits up to the
// first other character) is not 0.
BOOL IsNonZeroNumber(const WString& text)
{
    // The digits are only scanned, not converted, so a long number cannot overflow. "007" gives
    // TRUE at the 7, "-0" gives FALSE, and "0x1" gives FALSE because the scan ends at the x.
    const WCHAR* P = text.GetText() != NULL ? text.GetText() : u"";
    while (*P == u' ')
        P++;
    if (*P == u'-' || *P == u'+')
        P++;
    for (; *P >= u'0' && *P <= u'9'; P++)
        if (*P != u'0')
            return TRUE;
    return FALSE;
}

}  // namespace

// The sign is tested before the percent bit, since a small negative number such as -24 has that
// bit set too. With a size of 301, -24 gives 277, Pct(50) gives 150 after the fraction is dropped,
// and 20 stays 20.
int ResolveLayoutCoordinate(LONG value, int size)
{
    if (value < 0)
        return size + value;
    if (value & LayoutPercent)
        return (int)((value & ~LayoutPercent) * 0.01 * size);
    return value;
}

int AssignWindowText(WString& text, HWND window)
{
    // Clearing first means that a missing window or a failed Reserve leaves empty text, not the
    // previous content.
    text.Clear();
    if (window == NULL)
        return 0;
    int Length = GetWindowTextLengthW(window);
    // The extra character is for the terminating zero, which GetWindowTextLengthW does not count.
    WCHAR* Room = text.Reserve((UINT)Length + 1);
    if (Room == NULL)
        return 0;
    GetWindowTextW(window, Room, Length + 1);
    return 1;
}

// The name "comment" sets the property "LVXTaskUpdate comment". A NULL value is set as empty text.
void SetTaskUpdateProp(IItemObj* item, const WCHAR* name, const WCHAR* value)
{
    WString Name(u"LVXTaskUpdate ");
    Name.Append(name);
    LvBstr Property(Name.GetText());
    LvVariant Value;
    Value.Get()->vt = VT_BSTR;
    Value.Get()->bstrVal = SysAllocString(value != NULL ? value : u"");
    item->put_CustomProp(Property.Get(), 1, *Value.Get());
}

BOOL RTVSubclassedStaticControl::OnPaint(HWND window)
{
    PAINTSTRUCT Paint;
    // BeginPaint and EndPaint run even when there is no text, because they validate the window;
    // without them Windows would go on sending WM_PAINT.
    HDC Dc = BeginPaint(window, &Paint);
    WCHAR Text[256] = {};
    GetWindowTextW(window, Text, 256);
    if (Text[0] != 0) {
        COLORREF OldColor = SetTextColor(Dc, RGB(255, 0, 0));
        HFONT Font = m_page != NULL && m_page->View() != NULL ? m_page->View()->ViewFont() : NULL;
        HGDIOBJ OldFont = Font != NULL ? SelectObject(Dc, Font) : NULL;
        RECT Client = {};
        GetClientRect(window, &Client);
        DrawTextW(Dc, Text, -1, &Client, DT_EDITCONTROL | DT_END_ELLIPSIS);
        // OldFont is set only if the view's font was selected. That font is the view's, so it is
        // taken out of the device context but not deleted.
        if (OldFont != NULL)
            SelectObject(Dc, OldFont);
        SetTextColor(Dc, OldColor);
    }
    EndPaint(window, &Paint);
    return FALSE;
}

RTVTabPage::RTVTabPage(CRoutingTaskView* view, const WCHAR* taskId)
    : m_view(view), m_taskId(taskId), m_duePainter(this)
{
}

// The painter keeps a pointer to this page, so it is taken off its window here too, in case
// OnDestroy has not run.
RTVTabPage::~RTVTabPage() { m_duePainter.Subclass(NULL); }

// Id 1006 gives row 6. The result is NULL for an id outside the table, and also before
// OnInitDialog and after OnDestroy.
HWND RTVTabPage::Control(int id) const
{
    int Row = id - RTVNarrative;
    return Row >= 0 && Row < RTVControlCount ? m_controls[Row] : NULL;
}

HICON RTVTabPage::GetTabIcon()
{
    if (m_view == NULL || m_view->FindTask(m_taskId.GetText()) == NULL)
        return NULL;
    // LoadIconW returns a shared icon, so the caller must not destroy it.
    return LoadIconW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(TaskIcon));
}

RECT RTVTabPage::ControlPlace(int row, int width, int height) const
{
    const ControlRow& R = Rows[row];
    RECT Place = {ResolveLayoutCoordinate(R.Left, width), ResolveLayoutCoordinate(R.Top, height),
                  ResolveLayoutCoordinate(R.Right, width), ResolveLayoutCoordinate(R.Bottom, height)};
    // On a very small page the edges can cross. At a height of 30 the comment box runs from 23 to
    // 30 - 26 = 4; its bottom is raised to 23, which gives a height of 0 instead of a negative
    // one.
    Place.right = std::max(Place.right, Place.left);
    Place.bottom = std::max(Place.bottom, Place.top);
    return Place;
}

BOOL RTVTabPage::OnInitDialog()
{
    MyTabPage::OnInitDialog();
    for (int Row = 0; Row < RTVControlCount; Row++) {
        const ControlRow& R = Rows[Row];
        WString Text;
        if (R.Text != 0)
            Text.FormatResource(R.Text);
        RECT Place = ControlPlace(Row, m_width, m_height);
        // For a child window the menu argument carries the control id, which comes back in the low
        // word of WM_COMMAND.
        m_controls[Row] = CreateWindowExW(R.ExStyle, R.Class, Text.GetText() != NULL ? Text.GetText() : u"",
                                          R.Style | WS_CHILD | WS_VISIBLE, Place.left, Place.top,
                                          Place.right - Place.left, Place.bottom - Place.top, m_window,
                                          (HMENU)(INT_PTR)R.Id, LvsupModuleCore.ResourceModule, NULL);
    }
    if (m_view != NULL && m_view->ViewFont() != NULL)
        for (HWND Control : m_controls)
            if (Control != NULL)
                SendMessageW(Control, WM_SETFONT, (WPARAM)m_view->ViewFont(), TRUE);
    return TRUE;
}

void RTVTabPage::OnDestroy()
{
    // The painter leaves the due-date window before the handles are cleared. The cleared handles
    // then make a late OnSize return early.
    m_duePainter.Subclass(NULL);
    for (HWND& Control : m_controls)
        Control = NULL;
    MyTabPage::OnDestroy();
}

void RTVTabPage::OnSize(UINT type, int width, int height)
{
    MyTabPage::OnSize(type, width, height);
    // A size message can come before the controls exist. The last row is created last, so its
    // handle shows that the creation loop has reached the end.
    if (m_controls[RTVControlCount - 1] == NULL)
        return;
    for (int Row = 0; Row < RTVControlCount; Row++) {
        RECT Place = ControlPlace(Row, width, height);
        SetWindowPos(m_controls[Row], NULL, Place.left, Place.top, Place.right - Place.left, Place.bottom - Place.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

void RTVTabPage::ShowTask(RoutingTaskInfo2& task)
{
    // The previous call may have left the red painter on the due-date line. It is removed first
    // and put back only if this task is overdue.
    m_duePainter.Subclass(NULL);
    SendMessageW(Control(RTVPrivate), BM_SETCHECK, IsNonZeroNumber(task.Private) ? BST_CHECKED : BST_UNCHECKED, 0);
    SetWindowTextW(Control(RTVNarrative), task.GetRequestText());
    SetWindowTextW(Control(RTVDescription), task.Body.GetText() != NULL ? task.Body.GetText() : u"");
    SetWindowTextW(Control(RTVComment), task.Comment.GetText() != NULL ? task.Comment.GetText() : u"");
    if (task.IsControlUsed(ControlDueDate)) {
        BOOL Overdue = FALSE;
        SetWindowTextW(Control(RTVTaskDue), task.GetDueText(&Overdue));
        if (Overdue)
            m_duePainter.Subclass(Control(RTVTaskDue));
        ShowWindow(Control(RTVTaskDue), SW_SHOWNORMAL);
    } else {
        ShowWindow(Control(RTVTaskDue), SW_HIDE);
    }
    SetWindowTextW(Control(RTVAffirm), task.GetResponseLabel(ResponseAffirm));
    SetWindowTextW(Control(RTVDefer), task.GetResponseLabel(ResponseDefer));
    if (task.IsControlUsed(ControlNegate)) {
        SetWindowTextW(Control(RTVNegate), task.GetResponseLabel(ResponseNegate));
        ShowWindow(Control(RTVNegate), SW_SHOWNORMAL);
    } else {
        ShowWindow(Control(RTVNegate), SW_HIDE);
    }
    ShowWindow(Control(RTVDocList), task.IsControlUsed(ControlDocumentList) ? SW_SHOWNORMAL : SW_HIDE);
}

BOOL RTVTabPage::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // A zero high word means a button click as well as a menu choice, so this one test covers the
    // buttons and the document menu.
    if (HIWORD(wParam) == 0) {
        UINT Id = LOWORD(wParam);
        if (Id == RTVDocList) {
            ShowDocumentMenu();
            return TRUE;
        }
        if (Id >= RTVAffirm && Id <= RTVDefer) {
            // The button ids run in the order of the answers: RTVNegate, 1007, gives
            // ResponseAffirm + 1.
            SendResponse((int)(Id - RTVAffirm) + ResponseAffirm);
            return TRUE;
        }
        // Menu ids 1100 to 1115 become indexes 0 to 15. The message still goes on to the base
        // class afterwards.
        if (Id >= RTVFirstDocument && Id < RTVFirstDocument + RTVMenuDocuments)
            OpenDocument((int)(Id - RTVFirstDocument));
    }
    return MyTabPage::OnCommand(wParam, lParam);
}

void RTVTabPage::ShowDocumentMenu()
{
    RoutingTaskInfo2* Task = m_view != NULL ? m_view->FindTask(m_taskId.GetText()) : NULL;
    if (Task == NULL)
        return;
    HMENU Menu = CreatePopupMenu();
    if (Menu == NULL)
        return;
    int Listed = 0;
    for (int I = 0; I < Task->OtherDocuments.GetCapacity(); I++) {
        WStringProp* Document = NULL;
        // Empty slots are skipped and do not use up an id. With only slots 0 and 2 filled, the
        // entries get 1100 and 1101, and OpenDocument counts in the same way.
        if (Task->OtherDocuments.GetAt(I, &Document) != S_OK)
            continue;
        AppendMenuW(Menu, MF_STRING, RTVFirstDocument + Listed,
                    Document->Name.GetText() != NULL ? Document->Name.GetText() : u"");
        Listed++;
    }
    if (Listed == 0)
        AppendMenuW(Menu, MF_STRING | MF_GRAYED, RTVFirstDocument, u"(No other documents)");
    RECT Button = {};
    GetWindowRect(Control(RTVDocList), &Button);
    // No return-command flag is given, so the choice reaches m_window as WM_COMMAND and is handled
    // in OnCommand.
    TrackPopupMenu(Menu, TPM_LEFTALIGN | TPM_TOPALIGN, Button.left, Button.bottom, 0, m_window, NULL);
    DestroyMenu(Menu);
}

HRESULT RTVTabPage::SendResponse(int button)
{
    RoutingTaskInfo2* Task = m_view != NULL ? m_view->FindTask(m_taskId.GetText()) : NULL;
    if (Task == NULL)
        return E_UNEXPECTED;
    HRESULT Hr = S_OK;
    LvComPtr<IServer> Server = ViewServer(m_view, Hr);
    LV_RETURN_IF_FAILED(Hr);
    LvComPtr<IItemObj> User = ServerItem(Server.Get(), u"ThisUser", Hr);
    LV_RETURN_IF_FAILED(Hr);
    // The properties only collect on the user's item here; LVSaveProps below sends them, so they
    // must all be set before it.
    SetTaskUpdateProp(User.Get(), u"taskid", m_taskId.GetText());
    WString Comment;
    AssignWindowText(Comment, Control(RTVComment));
    SetTaskUpdateProp(User.Get(), u"comment", Comment.GetText());
    if (SendMessageW(Control(RTVPrivate), BM_GETCHECK, 0, 0) == BST_CHECKED)
        SetTaskUpdateProp(User.Get(), u"isprivate", u"1");
    const WCHAR* Status = AnswerStatus(Task->TaskType, button);
    SetTaskUpdateProp(User.Get(), u"status", Status != NULL ? Status : u"");
    SetTaskUpdateProp(User.Get(), u"action", Status != NULL ? u"removetask" : u"settaskcomment");
    HCURSOR Previous = SetCursor(LoadCursorW(NULL, IDC_WAIT));
    LONG Mode = 0;
    User->get_LVGatewayMode(&Mode);
    // The extra bits are added to the mode for this save alone, and the old mode is put back
    // whether or not the save succeeds. A mode of 0x4 becomes 0x10005 and then 0x4 again.
    User->put_LVGatewayMode(Mode | AnswerModeBits);
    LONG Result = 0;
    HRESULT Saved = User->LVSaveProps(&Result);
    User->put_LVGatewayMode(Mode);
    WString Text;
    // Both the call and the server's result word must report success before the page counts as
    // answered.
    if (Saved == S_OK && Result == 0) {
        m_answered = TRUE;
        Text.FormatResource(TextSent);
    } else {
        Text.FormatResource(TextRefused);
    }
    MessageBoxW(m_window, Text.GetText() != NULL ? Text.GetText() : u"", BoxCaption, MB_OK);
    // A save that failed without a result word must not read as accepted.
    LONG Reported = Saved != S_OK && Result == 0 ? (LONG)(FAILED(Saved) ? Saved : E_FAIL) : Result;
    BSTR Answered = SysAllocString(m_taskId.GetText() != NULL ? m_taskId.GetText() : u"");
    // The string travels with the message, so it is freed here only when posting fails. Freeing it
    // after a successful post would leave the receiver with a dead pointer.
    if (Answered != NULL &&
        !PostMessageW(m_view->ControlWindow(), WM_ROUTINGTASK_ANSWERED, (WPARAM)Reported, (LPARAM)Answered))
        SysFreeString(Answered);
    SetCursor(Previous);
    return Saved;
}

HRESULT RTVTabPage::OpenDocument(int index)
{
    RoutingTaskInfo2* Task = m_view != NULL ? m_view->FindTask(m_taskId.GetText()) : NULL;
    if (Task == NULL)
        return E_UNEXPECTED;
    WStringProp* Document = NULL;
    int Seen = 0;
    // The index counts filled slots, as the menu does: with slots 0 and 2 filled, index 1 finds
    // slot 2. The loop ends once a document is found.
    for (int I = 0; I < Task->OtherDocuments.GetCapacity() && Document == NULL; I++) {
        WStringProp* Entry = NULL;
        if (Task->OtherDocuments.GetAt(I, &Entry) == S_OK && Seen++ == index)
            Document = Entry;
    }
    if (index < 0 || Document == NULL)
        return E_INVALIDARG;
    HRESULT Hr = S_OK;
    LvComPtr<IServer> Server = ViewServer(m_view, Hr);
    LV_RETURN_IF_FAILED(Hr);
    LvComPtr<IItemObj> Item = ServerItem(Server.Get(), Document->Value.GetText(), Hr);
    LV_RETURN_IF_FAILED(Hr);
    LvComPtr<IBrowser> Browser;
    LV_RETURN_IF_FAILED(CoCreateInstance(CLSID_Browser, NULL, CLSCTX_ALL, IID_IBrowser, Browser.PutVoid()));
    LvComPtr<IDispatch> ServerDispatch, ItemDispatch;
    LV_RETURN_IF_FAILED(Server->QueryInterface(IID_IDispatch, ServerDispatch.PutVoid()));
    LV_RETURN_IF_FAILED(Item->QueryInterface(IID_IDispatch, ItemDispatch.PutVoid()));
    LONG Result = 0;
    Browser->Init(ServerDispatch.Get(), &Result);
    // Only the outcome of this last call is returned; the result word from Init is overwritten.
    return Browser->ViewLVObjectProps(ItemDispatch.Get(), &Result);
}

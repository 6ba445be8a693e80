/*
 * Shows one item's routing tasks as tab pages and keeps tasks, pages and the note line in step.
 * Binding an item clears the old state and reads its task property; when that lists nothing, the
 * worker loads it and OnWorkerDone reads it again. BuildTaskPages turns the list into pages, and
 * an answer arrives as a window message that may remove its page. m_tasks and m_loadStatus decide
 * what OnDraw paints, m_notShown whether the note takes a line. Pages need the control's window,
 * so an item bound earlier waits for OnCreate.
 */
#include "views/routingtaskview.h"

#include "views/messagepanel.h"
#include "views/rtvtabpage.h"
#include "views/viewtext.h"

#include "support/variantholder.h"

#include "win32/win32comctl.h"

namespace {

const DWORD RoutingPersisted[] = {StockCaption, StockEnabled, StockFont, StockTabStop, StockText};
const ItemPaneViewRules RoutingRules = {FALSE, FALSE, RoutingPersisted, sizeof RoutingPersisted / sizeof(DWORD)};

constexpr LONG MultiText = (LONG)0x80000001;
constexpr DISPID EventLoadTask = 1, EventUpdateTask = 2;

enum : UINT {
    TextNoItem = 6978,
    TextNotRetrieved = 7097,
    TextNoRoutingTask = 7098,
    TextRetrieving = 7099,
    TextTasksNotShown = 9094,
};

// The pages' font: the item views' face, 8 points on the screen's scale.
HFONT CreateViewFont()
{
    HDC Screen = GetDC(NULL);
    LOGFONTW Font = {};
    // A negative height asks for the character height without internal leading. At 96 dots per
    // inch MulDiv(8, 96, 72) rounds 10.67 to 11, giving -11.
    Font.lfHeight = -MulDiv(8, GetDeviceCaps(Screen, LOGPIXELSY), 72);
    ReleaseDC(NULL, Screen);
    const WCHAR* Face = ItemPaneFontFace();
    for (int I = 0; Face[I] != 0 && I < LF_FACESIZE - 1; I++)
        Font.lfFaceName[I] = Face[I];
    return CreateFontIndirectW(&Font);
}

}  // namespace

void ShortenCaption(const WCHAR* text, WString& out)
{
    out.Assign(text != NULL ? text : u"");
    int Length = out.GetLength();
    if (Length < 80)
        return;
    const WCHAR* Text = out.GetText();
    // The search starts at the end of the text: with 100 characters and the last blank at 92 the
    // title is 92 characters plus the dots, 95 in all. With no blank the index ends at -1 and the
    // cut falls at 76, 79 in all.
    int Blank = Length - 1;
    while (Blank >= 0 && Text[Blank] != u' ')
        Blank--;
    out.Truncate(Blank > 40 ? Blank : 76);
    out.Append(u"...");
}

CRoutingTaskView::CRoutingTaskView() : CItemPaneView(CLSID_RoutingTaskView, DIID__IRoutingTaskViewEvents, RoutingRules)
{
}

HRESULT CRoutingTaskView::FinalConstruct()
{
    m_worker.Start();
    return S_OK;
}

CRoutingTaskView::~CRoutingTaskView()
{
    m_worker.Stop();
    m_tasks.DeleteAll();
}

HRESULT CRoutingTaskView::QueryInterface(REFIID riid, void** ppvObject)
{
    // The view inherits reference counting through more than one base; the three overrides name
    // the same one, so there is a single count.
    return MyIDispatchImpl<IRoutingTaskView, IID_IRoutingTaskView, LIBID_ITEMPANELib>::QueryInterface(riid, ppvObject);
}

ULONG CRoutingTaskView::AddRef() { return MyIDispatchImpl<IRoutingTaskView, IID_IRoutingTaskView, LIBID_ITEMPANELib>::AddRef(); }

ULONG CRoutingTaskView::Release()
{
    return MyIDispatchImpl<IRoutingTaskView, IID_IRoutingTaskView, LIBID_ITEMPANELib>::Release();
}

BOOL CRoutingTaskView::FindInterface(REFIID riid, void** out)
{
    return MyIDispatchImpl<IRoutingTaskView, IID_IRoutingTaskView, LIBID_ITEMPANELib>::FindInterface(riid, out) ||
           FindControlInterface(riid, out);
}

RoutingTaskInfo2* CRoutingTaskView::FindTask(const WCHAR* taskId)
{
    if (taskId == NULL)
        return NULL;
    // Goes over the slots up to the capacity, not the count, and skips those for which GetAt does
    // not return S_OK.
    for (int I = 0; I < m_tasks.GetCapacity(); I++) {
        RoutingTaskInfo2* Task = NULL;
        if (m_tasks.GetAt(I, &Task) == S_OK && Task->TaskId.GetText() != NULL && Task->TaskId.Compare(taskId) == 0)
            return Task;
    }
    return NULL;
}

HRESULT CRoutingTaskView::put_ItemObject(IDispatch* newVal)
{
    m_worker.ClearRequest();
    // Takes the old item out of m_item but keeps its reference until the method returns, after the
    // pages are cleared.
    LvComPtr<IItemObj> Previous = std::move(m_item);
    m_bindPending = FALSE;
    ClearTaskPages();
    // NULL unbinds the item: the view is already cleared here, although the result is an error
    // code.
    if (newVal == NULL) {
        if (ControlWindow() != NULL)
            InvalidateRect(ControlWindow(), NULL, TRUE);
        return E_INVALIDARG;
    }
    LvComPtr<IItemObj> Item;
    if (FAILED(newVal->QueryInterface(IID_IItemObj, Item.PutVoid())))
        return E_NOTIMPL;
    BindItem(Item.Get());
    if (ControlWindow() == NULL) {
        // Neither the sheet nor the worker has a window yet.
        m_bindPending = TRUE;
        return S_OK;
    }
    ShowBoundItem();
    return S_OK;
}

void CRoutingTaskView::ShowBoundItem()
{
    // Only 0, a readable property without tasks, starts a load. -1 takes this branch too: no pages
    // come, the status becomes RoutingLoaded and OnDraw shows TextNotRetrieved.
    if (LoadTaskList() != 0) {
        m_loadStatus = RoutingLoaded;
        BuildTaskPages();
        InvalidateRect(ControlWindow(), NULL, TRUE);
        return;
    }
    m_loadStatus = RoutingLoading;
    m_worker.SubmitRequest(ControlWindow(), m_item.Get(), 0, 0);
    InvalidateRect(ControlWindow(), NULL, TRUE);
}

int CRoutingTaskView::LoadTaskList()
{
    m_tasks.DeleteAll();
    LvVariant Value;
    LvBstr Name(u"LVX TaskDescriptions");
    LvComPtr<IEnumPropValues> Values;
    if (!m_item || FAILED(m_item->get_CustomProp(Name.Get(), MultiText, Value.Put())) ||
        Value.Get()->vt != VT_DISPATCH || Value.Get()->pdispVal == NULL ||
        FAILED(Value.Get()->pdispVal->QueryInterface(IID_IEnumPropValues, Values.PutVoid())))
        return -1;
    LONG Result = 0;
    Values->reset(&Result);
    // The result word of Next ends the loop, but the entry that came with it is still handled
    // first. A value that is not text is passed over.
    while (Result == 0) {
        LvComPtr<IPropValue> Entry;
        // The last value comes with the end's result word.
        if (FAILED(Values->Next(&Result, Entry.Put())) || !Entry)
            break;
        LvVariant Text;
        if (FAILED(Entry->get_value(Text.Put())) || Text.Get()->vt != VT_BSTR)
            continue;
        auto* Task = new RoutingTaskInfo2;
        Task->Parse(m_item.Get(), Text.Get()->bstrVal);
        if (FAILED(m_tasks.Add(Task)))
            delete Task;
    }
    return m_tasks.GetCount();
}

void CRoutingTaskView::ClearTaskPages()
{
    // Pages go before the tasks, which they look up through FindTask.
    RemoveAllPages(TRUE);
    m_tasks.DeleteAll();
    m_notShown = 0;
    if (m_tabControl != NULL)
        ShowWindow(m_tabControl, SW_HIDE);
    ShowNote();
}

RECT CRoutingTaskView::SheetPlace(int width, int height) const
{
    RECT Place = {0, 0, width, height};
    if (m_notShown > 0 && m_note != NULL && m_viewFont != NULL) {
        RECT Line = {};
        GetWindowRect(m_note, &Line);
        // GetWindowRect gives screen coordinates, but only the difference is used. A control 300
        // high with a note of 20 leaves 280 for the sheet; one lower than the note leaves 0.
        Place.bottom = std::max<LONG>(0, height - (Line.bottom - Line.top));
    }
    return Place;
}

void CRoutingTaskView::FitToParent()
{
    RECT Client = {};
    GetClientRect(m_parent, &Client);
    m_tabArea = SheetPlace(Client.right, Client.bottom);
    SetWindowPos(m_tabControl, NULL, 0, 0, m_tabArea.right, m_tabArea.bottom, SWP_NOZORDER);
}

void CRoutingTaskView::ShowNote()
{
    if (m_note == NULL)
        return;
    if (m_notShown <= 0) {
        ShowWindow(m_note, SW_HIDE);
        return;
    }
    WString Text;
    Text.FormatResource(TextTasksNotShown, m_notShown);
    SetWindowTextW(m_note, Text.GetText() != NULL ? Text.GetText() : u"");
    RECT Client = {};
    GetClientRect(ControlWindow(), &Client);
    RECT Line = {};
    GetWindowRect(m_note, &Line);
    int Height = Line.bottom - Line.top;
    SetWindowPos(m_note, NULL, 4, Client.bottom - Height, std::max<LONG>(0, Client.right - 8), Height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    ShowWindow(m_note, SW_SHOWNORMAL);
}

void CRoutingTaskView::BuildTaskPages()
{
    RemoveAllPages(TRUE);
    int Taken = 0;
    // Decided before the pages come, so that they are laid out above the note.
    m_notShown = std::max(0, m_tasks.GetCount() - MaxSheetPages);
    ShowNote();
    // The loop has no page limit of its own: it ends when AddPage refuses a page or the list is
    // through.
    for (int I = 0; I < m_tasks.GetCapacity(); I++) {
        RoutingTaskInfo2* Task = NULL;
        if (m_tasks.GetAt(I, &Task) != S_OK)
            continue;
        WString Title;
        ShortenCaption(Task->Subject.GetText(), Title);
        auto* Page = new RTVTabPage(this, Task->TaskId.GetText());
        // The sheet owns the page from the call on, also when it refuses it.
        if (!AddPage(RoutingPageTemplate, Title.GetText(), Page)) {
            // A page the sheet listed but could not show goes again.
            if (GetCount() > Taken)
                RemoveTaskPage(GetCount() - 1);
            // Page must not be touched after a refusal. The tasks from this one on count as not
            // shown.
            break;
        }
        Page->ShowTask(*Task);
        Taken++;
    }
    // Corrects the number set above when a page was refused early: of 5 tasks expected to fit,
    // with the third page refused, Taken is 2 and m_notShown goes from 0 to 3. The note then takes
    // a line, so the tab control is fitted again.
    if (m_tasks.GetCount() - Taken != m_notShown) {
        m_notShown = m_tasks.GetCount() - Taken;
        ShowNote();
        if (m_tabControl != NULL)
            FitToParent();
    }
    RECT Client = {};
    GetClientRect(ControlWindow(), &Client);
    OnSize(SheetPlace(Client.right, Client.bottom));
    SelectPage(0, TRUE);
    if (m_tabControl != NULL)
        ShowWindow(m_tabControl, SW_SHOWNORMAL);
}

void CRoutingTaskView::RemoveTaskPage(int index)
{
    MyTabPage* Page = GetPage(index);
    if (Page == NULL)
        return;
    DeleteTab(index);
    // Out of the sheet first: its window's end must not look for its tab.
    Page->Init(Page->Index(), Page->FirstControlId(), Page->LastControlId(), NULL);
    RemoveAt(index);
    Compact();
    // The later pages have moved, so each is given its present index again, with its own control
    // ids kept.
    for (int I = 0; I < GetCount(); I++)
        if (MyTabPage* After = GetPage(I))
            After->Init(I, After->FirstControlId(), After->LastControlId(), this);
    if (GetCount() > 0) {
        int Current = (int)SendMessageW(m_tabControl, TCM_GETCURSEL, 0, 0);
        // A tab that is still selected stays so. When the removed one was selected the control
        // reports -1, and the page now at its place is taken, or else the last: removing index 2
        // of 3 selects 1.
        SelectPage(Current >= 0 && Current < GetCount() ? Current : std::min(index, GetCount() - 1), TRUE);
    }
}

void CRoutingTaskView::OnWorkerDone(LONG status, LONG errorCode)
{
    SetWideText(m_errorText, u"");
    m_loadStatus = status;
    if (status == 0) {
        // Has to come before LoadTaskList, which reads the tasks from m_item.
        m_worker.TakeUpdatedItem(m_item.Get());
        if (LoadTaskList() != 0)
            BuildTaskPages();
    } else {
        if (m_tabControl != NULL)
            ShowWindow(m_tabControl, SW_HIDE);
        if (status == RoutingNoTask)
            SetWideText(m_errorText, u"NO_WORKFLOW_TASK_FOUND");
        else
            m_worker.GetErrorText(m_errorText, status);
    }
    InvalidateRect(ControlWindow(), NULL, TRUE);
    // Posted, not fired here, so a container that binds another item in its handler does so after
    // this method has finished.
    PostMessageW(ControlWindow(), WM_ROUTINGTASK_LOADED, (WPARAM)status, 0);
    SetCursor(LoadCursorW(NULL, IDC_ARROW));
}

void CRoutingTaskView::OnTaskAnswered(LONG resultWord, const WCHAR* taskId)
{
    // A page of a task the view no longer lists is gone or stale.
    if (FindTask(taskId) == NULL)
        return;
    for (int I = 0; I < GetCount(); I++) {
        auto* Page = static_cast<RTVTabPage*>(GetPage(I));
        if (Page != NULL && Page->TaskId().Compare(taskId) == 0) {
            // The page decides whether it goes. The loop ends either way, as a removal shifts the
            // indexes.
            if (Page->Answered())
                RemoveTaskPage(I);
            break;
        }
    }
    // Fired also when the page stays. The count is taken after a removal, so 3 pages become 2.
    FireUpdateTask(GetCount(), resultWord);
}

void CRoutingTaskView::FireLoadTask(LONG status)
{
    VARIANT Arguments[2];
    // IDispatch arguments stand in reverse order: the view is the event's first parameter, the
    // status its second. The view is passed without an added reference, so nothing is released
    // afterwards.
    Arguments[0].vt = VT_I4;
    Arguments[0].lVal = status;
    Arguments[1].vt = VT_DISPATCH;
    Arguments[1].pdispVal = static_cast<IRoutingTaskView*>(this);
    DISPPARAMS Params = {Arguments, NULL, 2, 0};
    FireEvent(EventLoadTask, &Params);
}

void CRoutingTaskView::FireUpdateTask(LONG remaining, LONG resultWord)
{
    VARIANT Arguments[3];
    Arguments[0].vt = VT_I4;
    Arguments[0].lVal = resultWord;
    Arguments[1].vt = VT_I4;
    Arguments[1].lVal = remaining;
    Arguments[2].vt = VT_DISPATCH;
    Arguments[2].pdispVal = static_cast<IRoutingTaskView*>(this);
    DISPPARAMS Params = {Arguments, NULL, 3, 0};
    FireEvent(EventUpdateTask, &Params);
}

LRESULT CRoutingTaskView::OnCreate(int width, int height)
{
    // Made before the two child windows, which use it without owning it; OnDestroy deletes it.
    m_viewFont = CreateViewFont();
    INITCOMMONCONTROLSEX Controls = {sizeof Controls, ICC_TAB_CLASSES};
    InitCommonControlsEx(&Controls);
    m_parent = ControlWindow();
    RECT Client = {};
    GetClientRect(ControlWindow(), &Client);
    m_tabControl = CreateWindowExW(0, WC_TABCONTROLW, u"", WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS, 0, 0, Client.right,
                                   Client.bottom, ControlWindow(), (HMENU)(INT_PTR)RoutingTabControlId, NULL, NULL);
    if (m_tabControl != NULL) {
        SendMessageW(m_tabControl, WM_SETFONT, (WPARAM)m_viewFont, TRUE);
        ShowWindow(m_tabControl, SW_HIDE);
    }
    m_note = CreateWindowExW(0, u"STATIC", u"", WS_CHILD, 4, 0, 10, 0, ControlWindow(),
                             (HMENU)(INT_PTR)RoutingNoteId, NULL, NULL);
    if (m_note != NULL) {
        SendMessageW(m_note, WM_SETFONT, (WPARAM)m_viewFont, TRUE);
        HDC Dc = GetDC(m_note);
        // The font must be selected before measuring, as a fresh device context has the system
        // font. The line is 6 pixels higher than the text, and SheetPlace and ShowNote read that
        // height back from the window.
        HGDIOBJ Old = SelectObject(Dc, m_viewFont);
        TEXTMETRICW Metrics = {};
        GetTextMetricsW(Dc, &Metrics);
        SelectObject(Dc, Old);
        ReleaseDC(m_note, Dc);
        SetWindowPos(m_note, NULL, 0, 0, 10, Metrics.tmHeight + 6, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Two cases lead to pages here: an item bound before the window existed, or tasks left over
    // from an earlier window. The flag is cleared so that the item is listed once.
    if (m_bindPending && m_item) {
        m_bindPending = FALSE;
        ShowBoundItem();
    } else if (m_tasks.GetCount() > 0) {
        BuildTaskPages();
    }
    return 0;
}

void CRoutingTaskView::OnDestroy()
{
    // The pages' windows go with the control's; the pages stay until the
    // next window lists the tasks again.
    m_worker.ClearRequest();
    m_tabControl = NULL;
    m_note = NULL;
    if (m_viewFont != NULL)
        DeleteObject(m_viewFont);
    m_viewFont = NULL;
}

HRESULT CRoutingTaskView::SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect)
{
    // The base comes first, as ShowNote places the note by the window's client area.
    HRESULT Hr = CMyControlBase::SetObjectRects(lprcPosRect, lprcClipRect);
    if (lprcPosRect != NULL && ControlWindow() != NULL) {
        ShowNote();
        OnSize(SheetPlace(lprcPosRect->right - lprcPosRect->left, lprcPosRect->bottom - lprcPosRect->top));
    }
    return Hr;
}

BOOL CRoutingTaskView::PreTranslateKey(MSG* message)
{
    HRESULT Result = S_FALSE;
    return PreTranslateAccelerator(message, &Result) != 0;
}

void CRoutingTaskView::OnContextMenu(LPARAM position)
{
    // The pages show no menu of their own; the container hears of one all the same.
    NotifyHostMenuState(TRUE);
    NotifyHostMenuState(FALSE);
}

void CRoutingTaskView::OnDraw(HDC dc, const RECT& bounds)
{
    // The tab control covers the view while tasks are listed.
    if (m_tasks.GetCount() > 0)
        return;
    if (!m_item) {
        DrawMessagePanel(dc, bounds, TextNoItem, 0, NULL, NULL, 0);
        return;
    }
    // RoutingLoaded without tasks falls to the last text, as do the worker's other failures.
    UINT Status = m_loadStatus == RoutingLoading  ? TextRetrieving
                  : m_loadStatus == RoutingNoTask ? TextNoRoutingTask
                                                  : TextNotRetrieved;
    DrawMessagePanel(dc, bounds, 0, Status, m_item.Get(), m_errorText.GetWide(), 0);
}

BOOL CRoutingTaskView::OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result)
{
    switch (message) {
    case WM_ERASEBKGND:
        result = 1;
        return TRUE;
    case WM_CONTEXTMENU:
        OnContextMenu(lParam);
        result = 0;
        return TRUE;
    case WM_NOTIFY: {
        auto* Header = (const NMHDR*)lParam;
        // Only a changed selection of the tab control is handled here; other notifications go on
        // to the base class.
        if (Header == NULL || Header->idFrom != RoutingTabControlId || (int)Header->code != TCN_SELCHANGE)
            break;
        SelectPage((int)SendMessageW(m_tabControl, TCM_GETCURSEL, 0, 0), FALSE);
        result = 0;
        return TRUE;
    }
    case WM_ROUTINGTASK_LOADED:
        FireLoadTask((LONG)wParam);
        result = 0;
        return TRUE;
    case WM_ROUTINGTASK_ANSWERED: {
        LvBstr TaskId;
        // Takes over the string, so it is freed at the end of the block even when OnTaskAnswered
        // returns early.
        TaskId.Attach((BSTR)lParam);
        OnTaskAnswered((LONG)wParam, TaskId.Get());
        result = 0;
        return TRUE;
    }
    }
    return CItemPaneView::OnControlMessage(message, wParam, lParam, result);
}

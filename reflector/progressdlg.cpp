/*
 * Shows download progress in modeless dialogs that are queued first and get their window later.
 * SLSProgressDlg_Queue adds an object without a window; SLSProgressDlg_CreatePending makes the
 * window, after which the dialog's own timer queries the driver and moves the bar. Created,
 * Finished and Closed carry the state between these steps: Finished asks for the window to go,
 * Closed says it is gone and the object may be deleted. Deletion is left to a later CreatePending
 * pass, because the list still holds the pointer when a timer closes the window.
 */
#include "reflector/progressdlg.h"

#include "reflector/deferredcheckin.h"
#include "reflector/k2uevents.h"
#include "reflector/k2uwindow.h"

#include "support/driverclient.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"

#include "win32/win32comctl.h"
#include "win32/win32dialog.h"

namespace {
const WCHAR PositionKey[] = u"Software\\Pelam\\LumavaultDrive\\Preferences\\Reflector\\SLSProgress";
constexpr UINT_PTR QueryTimer = 1;
constexpr UINT QueryInterval = 1000;
constexpr ULONG ProgressQueryFlags = PLV_CACHECTL_SINGLE | PLV_CACHECTL_STATISTICS;
}

// The derived part is already gone here, so the WM_DESTROY sent by DestroyWindow reaches
// PlvSimpleDlg::OnDestroy and not an override. Code that needs the override must destroy the
// window before deleting the object.
PlvSimpleDlg::~PlvSimpleDlg()
{
    if (m_hWnd != NULL && IsWindow(m_hWnd))
        DestroyWindow(m_hWnd);
}

BOOL PlvSimpleDlg::OnInitDialog() { return TRUE; }

void PlvSimpleDlg::OnDestroy() { m_hWnd = NULL; }

BOOL PlvSimpleDlg::OnCommand(WPARAM, LPARAM) { return FALSE; }

void PlvSimpleDlg::OnTimer(UINT_PTR) {}

HWND PlvSimpleDlg::Create(UINT templateId, HWND owner)
{
    return CreateDialogParamW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(templateId), owner, PlvSimpleDlgProc,
                              (LPARAM)this);
}

INT_PTR PlvSimpleDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG) {
        auto* Dialog = (PlvSimpleDlg*)lParam;
        // Both the stored pointer and m_hWnd must be set before OnInitDialog, which uses the
        // handle and sends messages that may come back through this procedure.
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        Dialog->m_hWnd = window;
        // An exception must not pass through the system code that called this procedure.
        try {
            return Dialog->OnInitDialog();
        } catch (...) {
            EndDialog(window, 0);
            return FALSE;
        }
    }
    auto* Dialog = (PlvSimpleDlg*)GetWindowLongPtrW(window, DWLP_USER);
    // Messages that arrive before WM_INITDIALOG or after WM_DESTROY find no object and get the
    // default handling.
    if (Dialog == NULL)
        return FALSE;
    switch (message) {
    case WM_COMMAND:
        if (!Dialog->OnCommand(wParam, lParam))
            return FALSE;
        SetWindowLongPtrW(window, DWLP_MSGRESULT, 1);
        return TRUE;
    case WM_TIMER:
        Dialog->OnTimer(wParam);
        return TRUE;
    case WM_DESTROY:
        Dialog->OnDestroy();
        // The window still receives messages after WM_DESTROY, while the object may soon be
        // deleted, so the link is cut here.
        SetWindowLongPtrW(window, DWLP_USER, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

SLSProgressDlg::SLSProgressDlg(ProtoFrame* host, const WCHAR* itemText, const PlvK2UEvent* event,
                               const PlvServerMap* map)
    : ProcessId(event->Value3), Size(event->Value4), ItemNumber(event->HandleNumber), ItemClass(event->HandleType),
      MapHandle(map->Handle), Position(0), Created(FALSE), Finished(FALSE), Closed(FALSE), DriverWord(0), Host(host),
      ProgressBar(NULL)
{
    // ServerName may fill all 56 characters without a terminator, hence the bounded length.
    ServerName.AssignCount(map->ServerName, (int)k2uTextLength(map->ServerName, 56));
    ItemText.Assign(itemText);
    const WCHAR* Path = k2uEventPath(event);
    const WCHAR* Name = k2uLastComponent(Path);
    FileName.Assign(Name);
    // Name must point into Path, as the difference is the folder's length: a name starting at
    // index 7 leaves the first 7 characters.
    Folder.AssignCount(Path, (int)(Name - Path));
}

// The shift depends on Size alone, so range and position share one scale. For a Size of
// 0x140000000 the shift is 2 and the range 0x50000000; a position of 0x100000000 becomes
// 0x40000000.
int SLSProgressDlg::BarUnits(ULONGLONG bytes) const
{
    int Shift = 0;
    while ((Size >> Shift) > 0x7FFFFFFF)
        Shift++;
    return (int)(bytes >> Shift);
}

BOOL SLSProgressDlg::OnInitDialog()
{
    ProgressBar = GetDlgItem(m_hWnd, SLSProgressBar);
    SendMessageW(ProgressBar, PBM_SETRANGE32, 0, BarUnits(Size));
    SendMessageW(ProgressBar, PBM_SETPOS, BarUnits(Position), 0);
    WString Line;
    if (Line.FormatResource(SLSProgressLineText, FileName.GetText(), ServerName.GetText()))
        SetDlgItemTextW(m_hWnd, SLSProgressText, Line.GetText());
    RegistryKey Saved(HKEY_CURRENT_USER, PositionKey);
    DWORD X = Saved.QueryDword(u"x", 0);
    DWORD Y = Saved.QueryDword(u"y", 0);
    // Zero stands for "nothing saved", so both values must be non-zero to move the window.
    // Negative coordinates of a second monitor survive the round trip: -1200 is stored as
    // 0xFFFFFB50 and cast back.
    if (X != 0 && Y != 0)
        SetWindowPos(m_hWnd, NULL, (int)X, (int)Y, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
    SetTimer(m_hWnd, QueryTimer, QueryInterval, NULL);
    return TRUE;
}

void SLSProgressDlg::OnTimer(UINT_PTR)
{
    // A failed query closes the window just as completion does. DestroyWindow runs OnDestroy
    // before it returns and that clears m_hWnd, so nothing below may run afterwards.
    if (FAILED(QueryProgress()) || Finished) {
        DestroyWindow(m_hWnd);
        Closed = TRUE;
        return;
    }
    SendMessageW(ProgressBar, PBM_SETPOS, BarUnits(Position), 0);
    // The window is only hidden, so its timer goes on and still closes it when the download ends.
    if (k2uIsProcessGone((DWORD)ProcessId))
        ShowWindow(m_hWnd, SW_HIDE);
}

void SLSProgressDlg::OnDestroy()
{
    RECT Frame;
    if (GetWindowRect(m_hWnd, &Frame)) {
        RegistryKey Saved(HKEY_CURRENT_USER, PositionKey);
        Saved.SetDword(u"x", (DWORD)Frame.left);
        Saved.SetDword(u"y", (DWORD)Frame.top);
    }
    KillTimer(m_hWnd, QueryTimer);
    // Must come last: it clears m_hWnd, which the position and the timer above still need.
    PlvSimpleDlg::OnDestroy();
}

HRESULT SLSProgressDlg::QueryProgress()
{
    PlvCacheControlRecord Query = {};
    Query.Flags = ProgressQueryFlags;
    Host->FillSetupRequest(&Query.SysuserId);
    Query.Value = MapHandle;
    const WCHAR* Item = ItemText.GetText();
    // One character less than the field keeps the zero from the initializer as terminator.
    int Length = (int)k2uTextLength(Item, PLV_CACHECTL_TEXT_CHARS - 1);
    memcpy(Query.Text, Item, Length * sizeof(WCHAR));
    PlvPrefetchRecordStats Answer = {};
    DWORD Error = DriverClient_CallOnce(IOCTL_PLVMRX_CACHECONTROL, &Query, sizeof Query, &Answer, sizeof Answer, NULL);
    if (Error != ERROR_SUCCESS)
        return HRESULT_FROM_WIN32(Error);
    Position = (ULONGLONG)Answer.Prefetch.Downloaded;
    DriverWord = (ULONG)Answer.Download.Status;
    // No download any more, or the driver marked it done.
    if (Answer.Prefetch.HasDownload == 0 || Answer.Download.Done != 0)
        Finished = TRUE;
    return S_OK;
}

void SLSProgressDlg_Queue(ProtoFrame* host, CppObjList<SLSProgressDlg>& list, const WCHAR* itemText,
                          const PlvK2UEvent* event, const PlvServerMap* map)
{
    auto* Dialog = new (std::nothrow) SLSProgressDlg(host, itemText, event, map);
    if (Dialog == NULL)
        return;
    // The lock covers only the list; the object is built before and, on failure, deleted after it.
    host->Lock();
    HRESULT Hr = list.Add(Dialog);
    host->Unlock();
    if (FAILED(Hr))
        delete Dialog;
}

void SLSProgressDlg_CreatePending(ProtoFrame* host, CppObjList<SLSProgressDlg>& list, HWND owner)
{
    CppObjListSimple<SLSProgressDlg> Taken;
    host->Lock();
    // Takes out only dialogs that need work; those with a running window stay in the list. The
    // lock can then be released while windows are made and destroyed.
    k2uTakeOut(list, Taken, [](SLSProgressDlg* Dialog) {
        return !Dialog->Created || Dialog->Finished || Dialog->Closed;
    });
    host->Unlock();
    CppObjListSimple<SLSProgressDlg> Waiting;
    k2uForEach(Taken, [&](SLSProgressDlg* Dialog) {
        // A stream may finish before it ever had a window; it is then closed and deleted without
        // one. Otherwise the window goes while the object is still whole, so
        // SLSProgressDlg::OnDestroy saves its position.
        if (Dialog->Finished && !Dialog->Closed) {
            if (Dialog->GetHandle() != NULL)
                DestroyWindow(Dialog->GetHandle());
            Dialog->Closed = TRUE;
        }
        if (Dialog->Closed) {
            delete Dialog;
            return;
        }
        // When no window can be made, Created stays FALSE and the dialog returns to the list, so
        // the next pass tries again.
        if (Dialog->Create(SLSProgressTemplate, owner) != NULL)
            Dialog->Created = TRUE;
        if (FAILED(Waiting.Add(Dialog)))
            delete Dialog;
    });
    // Each pointer in Taken is by now either deleted or held by Waiting.
    Taken.RemoveAll();
    host->Lock();
    k2uForEach(Waiting, [&](SLSProgressDlg* Dialog) {
        if (FAILED(list.Add(Dialog)))
            delete Dialog;
    });
    host->Unlock();
    Waiting.RemoveAll();
}

// Only sets the flag, as a window can be destroyed only by the thread that made it; OnTimer or
// CreatePending acts on it later.
void SLSProgressDlg_FinishAll(ProtoFrame* host, CppObjList<SLSProgressDlg>& list)
{
    host->Lock();
    k2uForEach(list, [](SLSProgressDlg* Dialog) { Dialog->Finished = TRUE; });
    host->Unlock();
}

void k2uWindow::ShowStreamProgress(const WCHAR* ItemText, const PlvK2UEvent* Event, const PlvServerMap* Map)
{
    SLSProgressDlg_Queue(this, m_progressDialogs, ItemText, Event, Map);
}

void k2uWindow::CreatePendingProgressDialogs()
{
    SLSProgressDlg_CreatePending(this, m_progressDialogs, m_window);
}

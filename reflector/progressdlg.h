// The reflector's modeless dialogs and the window that shows a streamed
// download's progress. A stream the driver reports (event 51) is queued
// with the host; the host's 2-second timer makes its window, which asks the
// driver for the progress once a second, hides when the reading program has
// ended and closes once the stream is complete (the driver's answer or
// event 52). Windows are made and destroyed on the host's window thread
// only; the queue is changed under the host's lock.
#pragma once

#include "support/objlist.h"
#include "support/wstring.h"

#include "netdrv/mrx/inc/plvmrxio.h"

class ProtoFrame;

// The base of the reflector's modeless dialogs: one procedure routes the
// dialog's messages to the object's virtual operations.
class PlvSimpleDlg {
public:
    PlvSimpleDlg() : m_hWnd(NULL) {}
    // Destroys a window that still exists.
    virtual ~PlvSimpleDlg();
    PlvSimpleDlg(const PlvSimpleDlg&) = delete;
    PlvSimpleDlg& operator=(const PlvSimpleDlg&) = delete;

    // WM_INITDIALOG; its result is the message's. [TRUE]
    virtual BOOL OnInitDialog();
    // WM_DESTROY. [forgets the window handle]
    virtual void OnDestroy();
    // WM_COMMAND; TRUE when handled. [FALSE]
    virtual BOOL OnCommand(WPARAM wParam, LPARAM lParam);
    // WM_TIMER. [nothing]
    virtual void OnTimer(UINT_PTR id);

    // CreateDialogParamW of the template in the reflector's resources with
    // this object; the window, NULL when it cannot be made.
    HWND Create(UINT templateId, HWND owner);
    HWND GetHandle() const { return m_hWnd; }

protected:
    HWND m_hWnd;

private:
    friend INT_PTR PlvSimpleDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
};

INT_PTR PlvSimpleDlgProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);

// Dialog 230 and its controls.
constexpr UINT SLSProgressTemplate = 230;
constexpr int SLSProgressBar = 239;
constexpr int SLSProgressText = 240;
// The line of control 240: the file name and the server name.
constexpr UINT SLSProgressLineText = 241;

class SLSProgressDlg : public PlvSimpleDlg {
public:
    // A stream of the event (kind 51) on the map: the reading program, the
    // size, the item and the file; no window yet.
    SLSProgressDlg(ProtoFrame* host, const WCHAR* itemText, const PlvK2UEvent* event, const PlvServerMap* map);

    BOOL OnInitDialog() override;
    void OnDestroy() override;
    void OnTimer(UINT_PTR id) override;

    // Asks the driver how far the stream is: the position, and finished
    // once the driver has no download or reports it done. S_OK, or the
    // Win32 error as an HRESULT.
    HRESULT QueryProgress();

    ULONGLONG ProcessId;
    ULONGLONG Size;
    ULONG ItemNumber;
    ULONG ItemClass;
    ULONG MapHandle;
    WString ServerName;
    WString ItemText;
    WString FileName;
    WString Folder;
    ULONGLONG Position;
    BOOL Created;
    BOOL Finished;
    BOOL Closed;
    ULONG DriverWord;
    ProtoFrame* Host;
    HWND ProgressBar;

private:
    // The bar counts in units that keep the size within the control's int range.
    int BarUnits(ULONGLONG bytes) const;
};

// The host's list of progress dialogs; each operation takes the host's lock
// for the list and never holds it while a window is made or destroyed.
// Appends a new dialog for the stream.
void SLSProgressDlg_Queue(ProtoFrame* host, CppObjList<SLSProgressDlg>& list, const WCHAR* itemText,
                          const PlvK2UEvent* event, const PlvServerMap* map);
// The timer's turn (window thread): finished dialogs lose their window,
// closed ones are deleted, the queued ones get their window owned by owner.
void SLSProgressDlg_CreatePending(ProtoFrame* host, CppObjList<SLSProgressDlg>& list, HWND owner);
// Event 52: every dialog is finished.
void SLSProgressDlg_FinishAll(ProtoFrame* host, CppObjList<SLSProgressDlg>& list);

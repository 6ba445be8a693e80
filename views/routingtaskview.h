// The routing task view: the routing tasks the server holds for the
// current user on one document, one tab page per task (RTVTabPage), each
// answering its task from its page. The tasks come as the item's
// "LVX TaskDescriptions" values; when the item does not hold them yet, the
// worker loads them while the view says so. LoadTask tells the container
// that a load ended, UpdateTask that an answer was sent.
#pragma once

#include "views/itempaneview.h"
#include "views/itemrequests.h"
#include "views/mytabsheet.h"
#include "views/routingtaskinfo.h"

#include "support/bstring.h"
#include "support/dispatchroot.h"

// wParam the load status: LoadTask is fired after the redraw was asked for.
constexpr UINT WM_ROUTINGTASK_LOADED = WM_USER + 100;
// wParam the save's result word, lParam the answered task's id as a BSTR
// that the view frees: a page rebuilt meanwhile is never touched.
constexpr UINT WM_ROUTINGTASK_ANSWERED = WM_USER + 101;

constexpr int RoutingTabControlId = 7096;
constexpr int RoutingNoteId = 7097;
constexpr UINT RoutingPageTemplate = 7098;

// Load statuses beside the worker's own.
constexpr LONG RoutingLoaded = 0;
constexpr LONG RoutingLoading = 1;
constexpr LONG RoutingNoTask = 4;

// A tab title: a text of 80 characters or more is cut at its last blank
// when that lies beyond 40 characters, else after 76, and "..." follows.
void ShortenCaption(const WCHAR* text, WString& out);

class CRoutingTaskView : public MyTabSheetWithTabIcons,
                         public MyIDispatchImpl<IRoutingTaskView, IID_IRoutingTaskView, LIBID_ITEMPANELib>,
                         public CItemPaneView {
public:
    CRoutingTaskView();
    // Starts the worker once the class factory has made the view; a worker
    // that does not start only means loads never complete.
    HRESULT FinalConstruct();
    ~CRoutingTaskView() override;

    HRESULT QueryInterface(REFIID riid, void** ppvObject) override;
    ULONG AddRef() override;
    ULONG Release() override;
    BOOL FindInterface(REFIID riid, void** out) override;

    // ---- IRoutingTaskView ----
    HRESULT putref_Font(IDispatch* pFont) override { return PutFont(pFont, TRUE); }
    HRESULT put_Font(IDispatch* pFont) override { return PutFont(pFont, FALSE); }
    HRESULT get_Font(IDispatch** ppFont) override { return GetFont(ppFont); }
    HRESULT put_Enabled(VARIANT_BOOL vbool) override { return PutEnabled(vbool); }
    HRESULT get_Enabled(VARIANT_BOOL* pbool) override { return GetEnabled(pbool); }
    HRESULT get_HWND(LONG* pHWND) override { return GetWindowValue(pHWND); }
    HRESULT put_TabStop(VARIANT_BOOL vbool) override { return PutTabStop(vbool); }
    HRESULT get_TabStop(VARIANT_BOOL* pbool) override { return GetTabStop(pbool); }
    HRESULT put_Text(BSTR strText) override { return PutText(strText); }
    HRESULT get_Text(BSTR* pstrText) override { return GetText(pstrText); }
    HRESULT put_Caption(BSTR strCaption) override { return PutCaption(strCaption); }
    HRESULT get_Caption(BSTR* pstrCaption) override { return GetCaption(pstrCaption); }
    HRESULT get_ItemObject(IDispatch** pVal) override { return GetItemObject(pVal); }
    HRESULT put_ItemObject(IDispatch* newVal) override;
    HRESULT get_Server(IDispatch** pVal) override { return GetServer(pVal); }
    HRESULT put_Server(IDispatch* newVal) override { return PutServer(newVal); }

    HRESULT SetObjectRects(LPCRECT lprcPosRect, LPCRECT lprcClipRect) override;

    // ---- what the pages use ----
    // The first listed task of exactly that id; NULL for none.
    RoutingTaskInfo2* FindTask(const WCHAR* taskId);
    HFONT ViewFont() const { return m_viewFont; }

    // The tasks listed but without a page (more than the sheet holds).
    int TasksNotShown() const { return m_notShown; }
    LONG LoadStatus() const { return m_loadStatus; }

    // The sheet's place: the control's client area less the note's line.
    void FitToParent() override;

protected:
    LRESULT OnCreate(int width, int height) override;
    void OnDestroy() override;
    BOOL OnControlMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDraw(HDC dc, const RECT& bounds) override;
    void OnWorkerDone(LONG status, LONG errorCode) override;
    BOOL PreTranslateKey(MSG* message) override;

private:
    // The bound item's tasks read into the list: their count, or -1 when
    // the item has no readable task property.
    int LoadTaskList();
    void BuildTaskPages();
    // The old item's pages, tabs and tasks gone, the panel shown.
    void ClearTaskPages();
    // Lists the bound item's tasks, or starts their load.
    void ShowBoundItem();
    void OnTaskAnswered(LONG resultWord, const WCHAR* taskId);
    // The page and its tab leave together; the pages after it move up.
    void RemoveTaskPage(int index);
    void OnContextMenu(LPARAM position);
    // The container's ISearchHost hears that a menu opens or closes.
    void NotifyHostMenuState(BOOL open) { NotifyContainerState(open); }
    void FireLoadTask(LONG status);
    void FireUpdateTask(LONG remaining, LONG resultWord);
    // The note's line under the tabs while tasks are not shown.
    void ShowNote();
    RECT SheetPlace(int width, int height) const;

    ItemRoutingTaskWorkerThread m_worker;
    AStringW m_errorText;
    CppObjList<RoutingTaskInfo2> m_tasks;
    HFONT m_viewFont = NULL;
    HWND m_note = NULL;
    LONG m_loadStatus = RoutingLoaded;
    int m_notShown = 0;
    // An item bound before the window existed: listed when it is made.
    BOOL m_bindPending = FALSE;
};

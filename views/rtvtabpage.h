// The page of one routing task in the routing task view: who asks what
// about the document, the due date, the task's message, a comment box, up
// to three answer buttons and a button listing the routing's other
// documents. An answer goes to the server through the current user's item
// object; a listed document opens its properties page in the browser.
// The controls are made at run time from a table and laid out by
// proportional rules; the due-date line is painted red while overdue.
#pragma once

#include "views/mytabpage.h"
#include "views/routingtaskinfo.h"
#include "views/subclassedwnd.h"

class CRoutingTaskView;
class RTVTabPage;

// The page controls, in creation order.
enum RTVControl : int {
    RTVNarrative = 1000,
    RTVDocList = 1001,
    RTVTaskDue = 1002,
    RTVCommentLabel = 1003,
    RTVComment = 1004,
    RTVDescription = 1005,
    RTVAffirm = 1006,
    RTVNegate = 1007,
    RTVDefer = 1008,
    RTVPrivate = 1009,
};
constexpr int RTVControlCount = 10;
// The document menu's first entry; the page takes sixteen of them.
constexpr UINT RTVFirstDocument = 1100;
constexpr int RTVMenuDocuments = 16;

// A coordinate of the table: negative, from the far edge; with this bit,
// a percentage of the size; else pixels.
constexpr LONG LayoutPercent = 0x10000;
int ResolveLayoutCoordinate(LONG value, int size);

// The due-date line in red, in the view's font.
class RTVSubclassedStaticControl : public CMySubclassedWnd {
public:
    explicit RTVSubclassedStaticControl(RTVTabPage* page) : m_page(page) {}
    BOOL OnPaint(HWND window) override;

private:
    RTVTabPage* m_page;
};

// The string becomes the window's text; empty (and 0) without a window.
int AssignWindowText(WString& text, HWND window);
// "LVXTaskUpdate " + name set on the item as a text; the item sends such
// properties as one task update when it saves.
void SetTaskUpdateProp(IItemObj* item, const WCHAR* name, const WCHAR* value);

class RTVTabPage : public MyTabPage {
public:
    RTVTabPage(CRoutingTaskView* view, const WCHAR* taskId);
    ~RTVTabPage() override;

    int PreTranslateMessage(MSG* message, HRESULT* result) override { return 0; }
    // The task icon while the view lists the page's task.
    HICON GetTabIcon() override;
    BOOL OnInitDialog() override;
    void OnDestroy() override;
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    void OnSize(UINT type, int width, int height) override;

    void ShowTask(RoutingTaskInfo2& task);
    // Button 6, 7 or 8: the answer saved on the server, the user told.
    HRESULT SendResponse(int button);
    // The task's other document of the index: its properties page.
    HRESULT OpenDocument(int index);
    void ShowDocumentMenu();

    const WString& TaskId() const { return m_taskId; }
    BOOL Answered() const { return m_answered; }
    CRoutingTaskView* View() const { return m_view; }
    HWND Control(int id) const;

private:
    RECT ControlPlace(int row, int width, int height) const;

    BOOL m_answered = FALSE;
    CRoutingTaskView* m_view;
    WString m_taskId;
    RTVSubclassedStaticControl m_duePainter;
    HWND m_controls[RTVControlCount] = {};
};

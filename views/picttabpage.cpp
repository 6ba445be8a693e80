/*
 * Fills the page of one version and gets its picture when the page is first selected. OnInitDialog
 * sets the texts, creates the picture window and then sizes the page, so that OnSize can stretch
 * the children. OnSelect takes the cached picture or hands the item to the worker;
 * WM_ITEMPANE_WORKER_DONE then comes to OnMessage, which tells the view. The worker's state steers
 * both the one-time start and the cursor, and the worker is stopped before the page's members go.
 */
#include "views/picttabpage.h"

#include "views/mytabsheet.h"
#include "views/pictureobject.h"
#include "views/viewtext.h"

#include "support/bstring.h"
#include "support/variantholder.h"

#include <string>

namespace {

enum : int { IconControl = 209, CommentControl = 207, DateControl = 204 };
constexpr int Gap = 4;

// The control's place in the page's client coordinates.
RECT PlaceOf(HWND page, int id)
{
    RECT Place = {};
    HWND Control = GetDlgItem(page, id);
    if (Control != NULL) {
        GetWindowRect(Control, &Place);
        // Two points are mapped at once, the rectangle's top left and bottom right corners.
        MapWindowPoints(NULL, page, (LPPOINT)&Place, 2);
    }
    return Place;
}

// A null BSTR stands for an empty text, but a string must not be built from a null pointer.
std::u16string TextOf(const LvBstr& text) { return text.Get() != NULL ? text.Get() : u""; }

}  // namespace

PictTabPage::PictTabPage(CItemPaneView* owner, IItemObj* item) : m_owner(owner), m_item(item), m_view(this)
{
    // An item without an icon, or with one that is no IPicture, leaves m_icon empty, and the
    // dialog's icon is then not replaced.
    LvComPtr<IDispatch> Icon;
    if (SUCCEEDED(item->get_Icon(0, 0, Icon.Put())) && Icon)
        Icon->QueryInterface(IID_IPicture, (void**)m_icon.Put());
}

// The window goes while the view and the worker still stand: its end
// stops the worker, and the picture window's messages find their view.
PictTabPage::~PictTabPage()
{
    if (m_window != NULL && IsWindow(m_window))
        DestroyWindow(m_window);
    // Needed for a page whose window was never made or is already gone. Otherwise this may be a
    // second Stop.
    m_worker.Stop();
}

BOOL PictTabPage::OnInitDialog()
{
    MyTabPage::OnInitDialog();
    GetClientRect(m_window, &m_pageRect);
    OLE_HANDLE Icon = 0;
    if (m_icon && SUCCEEDED(m_icon->get_Handle(&Icon)))
        SendDlgItemMessageW(m_window, IconControl, STM_SETICON, (WPARAM)(ULONG_PTR)Icon, 0);
    LvBstr Comment, User;
    m_item->get_Comment(Comment.Put());
    m_item->get_User(User.Put());
    LvVariant Name, Created, Text;
    Name.Value.vt = VT_BSTR;
    Name.Value.bstrVal = SysAllocString(u"creationdate");
    std::u16string Date;
    if (m_item->get_Prop(Name.Value, Created.Put()) == S_OK &&
        SUCCEEDED(VariantChangeType(Text.Put(), Created.Get(), 0, VT_BSTR)) && Text.Value.bstrVal != NULL)
        Date = Text.Value.bstrVal;
    std::u16string Author = TextOf(User);
    // The separator appears only between two texts: date D and author A give "D, A", either one
    // alone stands as it is, and neither gives an empty line.
    std::u16string Line = Date.empty() ? Author : Author.empty() ? Date : Date + u", " + Author;
    SetDlgItemTextW(m_window, CommentControl, TextOf(Comment).c_str());
    SetDlgItemTextW(m_window, DateControl, Line.c_str());
    RECT Below = PlaceOf(m_window, DateControl);
    // The picture window starts empty, 4 pixels under the date line: a bottom of 60 gives a top of
    // 64. It must exist before the page is resized below, as OnSize gives it its real size.
    RECT Place = {0, Below.bottom + Gap, 0, Below.bottom + Gap};
    m_view.Create(Place);
    if (m_sheet != NULL)
        SetWindowPos(m_window, NULL, 0, 0, m_sheet->m_pageArea.right - m_sheet->m_pageArea.left,
                     m_sheet->m_pageArea.bottom - m_sheet->m_pageArea.top, SWP_NOMOVE | SWP_NOZORDER);
    return FALSE;
}

void PictTabPage::OnSize(UINT type, int width, int height)
{
    for (int Id : {CommentControl, DateControl}) {
        RECT Place = PlaceOf(m_window, Id);
        SetWindowPos(GetDlgItem(m_window, Id), NULL, 0, 0, width - Place.left - Gap, Place.bottom - Place.top,
                     SWP_NOMOVE | SWP_NOZORDER);
    }
    if (m_view.Window() != NULL) {
        RECT Place = {};
        GetWindowRect(m_view.Window(), &Place);
        MapWindowPoints(NULL, m_window, (LPPOINT)&Place, 2);
        // Keeps a margin of 4 at the right and bottom: in a page of 300 by 200, a window at 10, 64
        // becomes 286 wide and 132 high.
        SetWindowPos(m_view.Window(), NULL, 0, 0, width - Place.left - Gap, height - Place.top - Gap,
                     SWP_NOMOVE | SWP_NOZORDER);
    }
    MyTabPage::OnSize(type, width, height);
}

void PictTabPage::OnSelect()
{
    // Any other state means that an earlier selection found the picture or began the download, so
    // coming back to the page starts nothing.
    if (m_worker.State() != WorkerConstructed)
        return;
    if (CheckCachedPicture(&m_worker, m_item.Get()) == 0) {
        m_view.OnPictureReady(0);
        return;
    }
    if (SUCCEEDED(m_worker.Start()))
        m_worker.SubmitRequest(m_window, m_item.Get(), 0, 0);
    InvalidateRect(m_window, NULL, TRUE);
}

LRESULT PictTabPage::OnMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message != WM_ITEMPANE_WORKER_DONE)
        return 0;
    m_view.OnPictureReady((LONG)wParam);
    return 1;
}

void PictTabPage::OnDestroy()
{
    // The worker was given this window for its request, so it is stopped before the window is
    // gone.
    m_worker.Stop();
    m_icon.Reset();
    MyTabPage::OnDestroy();
}

BOOL PictTabPage::OnSetCursor(HWND window, UINT hitTest, UINT message)
{
    LONG State = m_worker.State();
    SetCursor(LoadCursorW(NULL, State == WorkerExecuting    ? IDC_APPSTARTING
                                : State == WorkerDownloaded ? IDC_WAIT
                                                            : IDC_ARROW));
    return TRUE;
}

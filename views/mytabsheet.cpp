/*
 * Keeps a list of pages beside a tab control, with a page's list index used as its tab index.
 * AddPage inserts the tab, measures the room below it and creates the page's dialog there;
 * SelectPage then shows one page and disables the others. m_tabArea and m_pageArea hold the
 * measured places, and OnSize carries them forward by the change in size. Keys pass through
 * PreTranslateAccelerator, which shares them between the tabs and the current page. The variant
 * with icons adds an image list that it creates with the first tab.
 */
#include "views/mytabsheet.h"

#include "support/lvsupcore.h"

#include "win32/win32comctl.h"
#include "win32/win32dialog.h"

MyTabSheet::~MyTabSheet()
{
    // The pages go without their tabs: the view's window takes the tab
    // control down.
    for (int I = 0; I < GetCapacity(); I++) {
        MyTabPage* Page = NULL;
        // Init with a NULL sheet keeps the page's other values but stops its OnDestroy from
        // calling RemovePage while the list is being emptied.
        if (GetAt(I, &Page) == S_OK)
            Page->Init(Page->Index(), Page->FirstControlId(), Page->LastControlId(), NULL);
    }
    DeleteAll();
}

MyTabPage* MyTabSheet::GetPage(int index)
{
    MyTabPage* Page = NULL;
    if (index < 0 || index >= GetCount() || GetAt(index, &Page) != S_OK)
        return NULL;
    return Page;
}

// Only the tab is deleted here; the page object stays in the list.
void MyTabSheet::RemovePage(MyTabPage* page)
{
    for (int I = 0; I < GetCount(); I++)
        if (GetPage(I) == page) {
            DeleteTab(I);
            return;
        }
}

void MyTabSheet::RemoveAllPages(BOOL clearTabs)
{
    if (GetCount() > 0 && clearTabs && m_tabControl != NULL)
        SendMessageW(m_tabControl, TCM_DELETEALLITEMS, 0, 0);
    for (int I = GetCapacity() - 1; I >= 0; I--) {
        MyTabPage* Page = NULL;
        if (GetAt(I, &Page) == S_OK)
            Page->Init(Page->Index(), Page->FirstControlId(), Page->LastControlId(), NULL);
    }
    DeleteAll();
}

HRESULT MyTabSheet::InsertTab(int index, MyTabPage* page, const WCHAR* title)
{
    TCITEMW Item = {};
    Item.mask = TCIF_TEXT;
    Item.pszText = (LPWSTR)title;
    Item.iImage = -1;
    return SendMessageW(m_tabControl, TCM_INSERTITEMW, (WPARAM)index, (LPARAM)&Item) == -1 ? E_OUTOFMEMORY : S_OK;
}

// The area noted here is also the base from which OnSize works out the growth.
void MyTabSheet::FitToParent()
{
    GetClientRect(m_parent, &m_tabArea);
    SetWindowPos(m_tabControl, NULL, m_tabArea.left, m_tabArea.top, m_tabArea.right - m_tabArea.left,
                 m_tabArea.bottom - m_tabArea.top, SWP_NOZORDER);
}

int MyTabSheet::AddPage(UINT templateId, const WCHAR* title, MyTabPage* page)
{
    if (GetCount() >= MaxSheetPages) {
        // At the limit the page is deleted, so the caller's pointer must not be used after this 0.
        delete page;
        return 0;
    }
    int Index = GetCount();
    if (FAILED(Add(page)))
        return 0;
    // Has to precede the dialog's creation: OnInitDialog reads the page origin through this sheet
    // pointer.
    page->Init(Index, 0, 0, this);
    if (FAILED(InsertTab(Index, page, title)))
        return 0;
    FitToParent();
    GetClientRect(m_tabControl, &m_pageArea);
    // Widened before the adjustment, so a client width of 400 goes in as 408.
    if (m_styleFlags & SheetWiderPages)
        m_pageArea.right += 8;
    // FALSE turns the control's rectangle into the display area left by the tabs, which is why the
    // tab is inserted first. The result is in the control's client coordinates, as its child
    // dialogs need.
    SendMessageW(m_tabControl, TCM_ADJUSTRECT, FALSE, (LPARAM)&m_pageArea);
    HWND Window = CreateDialogParamW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(templateId), m_tabControl,
                                     MyTabPage::PageDialogProc, (LPARAM)page);
    return Window != NULL ? 1 : 0;
}

void MyTabSheet::SelectPage(int index, BOOL selectTab)
{
    if (GetCount() == 0 || index < 0 || index >= GetCount())
        return;
    for (int I = 0; I < GetCount(); I++) {
        MyTabPage* Page = GetPage(I);
        if (Page == NULL || Page->Window() == NULL)
            continue;
        ShowWindow(Page->Window(), I == index ? SW_SHOWNORMAL : SW_HIDE);
        // Hidden pages are disabled too, so they take no input.
        EnableWindow(Page->Window(), I == index);
    }
    m_currentPage = index;
    if (MyTabPage* Chosen = GetPage(index))
        Chosen->OnSelect();
    // TCM_SETCURSEL sends no TCN_SELCHANGE, so it does not lead back here.
    if (selectTab)
        SendMessageW(m_tabControl, TCM_SETCURSEL, (WPARAM)index, 0);
}

int MyTabSheet::DeleteTab(int index)
{
    if (index < 0 || index >= GetCount())
        return 0;
    SendMessageW(m_tabControl, TCM_DELETEITEM, (WPARAM)index, 0);
    return 1;
}

BOOL MyTabSheet::FocusPageControl(MyTabPage* page, int id)
{
    HWND Control = page != NULL ? page->GetControl(id) : NULL;
    if (Control == NULL)
        return FALSE;
    SetFocus(Control);
    return TRUE;
}

// On the tabs, Tab and Down enter the page at its first control, while Left and Right are left to
// the tab control. Elsewhere the page gets the key first, and a Shift+Tab it declines goes to the
// tabs. A forward Tab it declines returns 0, leaving the key to the caller.
int MyTabSheet::PreTranslateAccelerator(MSG* message, HRESULT* result)
{
    MyTabPage* Page = Current();
    if (message->message != WM_KEYDOWN)
        return Page != NULL ? Page->PreTranslateMessage(message, result) : 0;
    BOOL OnTabs = GetFocus() == m_tabControl && m_tabControl != NULL;
    BOOL Shift = GetKeyState(VK_SHIFT) < 0;
    int Handled = 0;
    switch (message->wParam) {
    case VK_TAB:
        if (OnTabs) {
            Handled = !Shift && FocusPageControl(Page, Page != NULL ? Page->FirstControlId() : 0);
        } else if (Page != NULL && Page->PreTranslateMessage(message, result)) {
            return 1;
        } else if (Shift && m_tabControl != NULL) {
            SetFocus(m_tabControl);
            Handled = 1;
        }
        break;
    case VK_LEFT:
    case VK_RIGHT:
        if (OnTabs)
            return 0;
        return Page != NULL ? Page->PreTranslateMessage(message, result) : 0;
    case VK_DOWN:
        if (OnTabs) {
            Handled = FocusPageControl(Page, Page != NULL ? Page->FirstControlId() : 0);
            break;
        }
        return Page != NULL ? Page->PreTranslateMessage(message, result) : 0;
    default:
        return Page != NULL ? Page->PreTranslateMessage(message, result) : 0;
    }
    if (Handled)
        *result = S_OK;
    return Handled;
}

LRESULT MyTabSheet::OnSetFocus(BOOL& handled)
{
    HWND Focus = GetFocus();
    // The focus is already on something inside the view, so it is not moved and handled stays as
    // it was.
    if (Focus != NULL && m_parent != NULL && IsChild(m_parent, Focus))
        return 1;
    MyTabPage* Page = Current();
    // Shift held down is taken as arriving backwards, so the focus starts at the page's last
    // control.
    if (GetKeyState(VK_SHIFT) < 0 && FocusPageControl(Page, Page != NULL ? Page->LastControlId() : 0)) {
        // On the page's last control.
    } else if (m_tabControl != NULL) {
        SetFocus(m_tabControl);
    }
    handled = TRUE;
    return 0;
}

void MyTabSheet::OnSize(const RECT& place)
{
    int Width = place.right - place.left, Height = place.bottom - place.top;
    // Only the size of place counts. If the tab area was 300 wide and place is 340, GrowX is 40
    // and the page area's right edge moves by 40, which keeps the margins without another
    // TCM_ADJUSTRECT.
    int GrowX = Width - (m_tabArea.right - m_tabArea.left), GrowY = Height - (m_tabArea.bottom - m_tabArea.top);
    m_tabArea.right = m_tabArea.left + Width;
    m_tabArea.bottom = m_tabArea.top + Height;
    m_pageArea.right += GrowX;
    m_pageArea.bottom += GrowY;
    // Hidden pages are resized as well, so they already fit when selected.
    for (int I = 0; I < GetCount(); I++)
        if (MyTabPage* Page = GetPage(I); Page != NULL && Page->Window() != NULL)
            SetWindowPos(Page->Window(), NULL, 0, 0, m_pageArea.right - m_pageArea.left,
                         m_pageArea.bottom - m_pageArea.top, SWP_NOMOVE | SWP_NOZORDER);
    if (m_tabControl != NULL)
        SetWindowPos(m_tabControl, NULL, 0, 0, Width, Height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

MyTabSheetWithTabIcons::~MyTabSheetWithTabIcons()
{
    // A tab control does not destroy the image list set on it, so the sheet has to.
    if (m_tabImages != NULL)
        ImageList_Destroy(m_tabImages);
}

HRESULT MyTabSheetWithTabIcons::InsertTab(int index, MyTabPage* page, const WCHAR* title)
{
    if (m_tabImages == NULL) {
        m_tabImages = ImageList_Create(16, 16, ILC_COLOR8 | ILC_MASK, 0, 1);
        if (m_tabImages == NULL)
            return E_FAIL;
        SendMessageW(m_tabControl, TCM_SETIMAGELIST, 0, (LPARAM)m_tabImages);
    }
    HICON Icon = page->GetTabIcon();
    if (Icon == NULL)
        return MyTabSheet::InsertTab(index, page, title);
    TCITEMW Item = {};
    Item.mask = TCIF_TEXT | TCIF_IMAGE;
    Item.pszText = (LPWSTR)title;
    // The image list stores a copy of the icon and returns its index; -1 on failure leaves the tab
    // without an image.
    Item.iImage = ImageList_AddIcon(m_tabImages, Icon);
    return SendMessageW(m_tabControl, TCM_INSERTITEMW, (WPARAM)index, (LPARAM)&Item) == -1 ? E_OUTOFMEMORY : S_OK;
}

void MyTabSheetWithTabIcons::RemoveAllPages(BOOL clearTabs)
{
    MyTabSheet::RemoveAllPages(clearTabs);
    if (m_tabImages != NULL) {
        ImageList_Destroy(m_tabImages);
        // NULL makes the next InsertTab create a new list and set it on the control.
        m_tabImages = NULL;
    }
}

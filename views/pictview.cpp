#include "views/pictview.h"

#include "views/messagepanel.h"
#include "views/picttabpage.h"
#include "views/pictureobject.h"
#include "views/viewtext.h"

#include "support/bstring.h"
#include "support/lvsupcore.h"
#include "support/regkey.h"

namespace {

const WCHAR* const PictWindowClass = u"LVKVTItemPanePictWnd";
const WCHAR* const PictWindowProperty = u"THISPICTTABPTR";
const WCHAR* const SettingsKey = u"LvKvt\\ItemPane\\PictVersionsBar";
const WCHAR* const FitSetting = u"FitToWnd";

enum : UINT {
    TextNoItem = 6978,
    TextNoImageData = 7005,
    TextDownloading = 7006,
    TextNotRendered = 7007,
    MenuPictView = 7054,
    CommandFitToWindow = 35731,
};
constexpr int LineStep = 10;
constexpr int Margin = 8;

BOOL ClassRegistered = FALSE;

BOOL IsWindows9x() { return (GetVersion() & 0x80000000u) != 0; }

void ShowCursor(const WCHAR* cursor) { SetCursor(LoadCursorW(NULL, cursor)); }

}  // namespace

BOOL ScrolledOffset(int code, int thumb, int pictureExtent, int clientExtent, int* offset)
{
    int Next;
    switch (code) {
    case SB_LINEUP:
        Next = *offset - LineStep;
        break;
    case SB_LINEDOWN:
        Next = *offset + LineStep;
        break;
    case SB_PAGEUP:
        Next = *offset - clientExtent;
        break;
    case SB_PAGEDOWN:
        Next = *offset + clientExtent;
        break;
    case SB_THUMBPOSITION:
        Next = thumb;
        break;
    case SB_TOP:
        Next = 0;
        break;
    case SB_BOTTOM:
        Next = pictureExtent - clientExtent;
        break;
    default:
        return FALSE;
    }
    int Limit = pictureExtent - clientExtent;
    *offset = Limit < 0 ? 0 : Next < 0 ? 0 : Next > Limit ? Limit : Next;
    return TRUE;
}

PictView::PictView(PictTabPage* page) : m_page(page)
{
    if (IsWindows9x())
        return;
    m_fitAvailable = TRUE;
    LVClientRegistryKey Key(SettingsKey);
    if (Key.Open(KEY_READ) == ERROR_SUCCESS)
        m_fitToWindow = Key.QueryDword(FitSetting, 0) != 0;
}

BOOL PictView::Create(const RECT& place)
{
    if (!ClassRegistered) {
        WNDCLASSW Class = {};
        Class.style = CS_HREDRAW | CS_VREDRAW;
        Class.lpfnWndProc = WindowProc;
        Class.hInstance = LvsupModuleCore.ModuleInstance;
        Class.hCursor = LoadCursorW(NULL, IDC_ARROW);
        Class.hbrBackground = (HBRUSH)(COLOR_WINDOW + 1);
        Class.lpszClassName = PictWindowClass;
        ClassRegistered = RegisterClassW(&Class) != 0;
    }
    DWORD Style = WS_CHILD | WS_VISIBLE | (m_fitToWindow ? 0 : WS_HSCROLL | WS_VSCROLL);
    CreateWindowExW(WS_EX_CLIENTEDGE, PictWindowClass, NULL, Style, place.left, place.top, place.right - place.left,
                    place.bottom - place.top, m_page->Window(), (HMENU)(INT_PTR)PictViewId,
                    LvsupModuleCore.ModuleInstance, this);
    return m_window != NULL;
}

LRESULT PictView::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_CREATE) {
        auto* View = (PictView*)((CREATESTRUCTW*)lParam)->lpCreateParams;
        SetPropW(window, PictWindowProperty, (HANDLE)View);
        View->m_window = window;
        return 0;
    }
    auto* View = (PictView*)GetPropW(window, PictWindowProperty);
    if (View == NULL)
        return message == WM_CONTEXTMENU ? 0 : DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_DESTROY:
        RemovePropW(window, PictWindowProperty);
        View->m_window = NULL;
        break;
    case WM_SIZE:
        View->m_clientWidth = LOWORD(lParam);
        View->m_clientHeight = HIWORD(lParam);
        View->UpdateScrollBars();
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT Paint;
        HDC Dc = BeginPaint(window, &Paint);
        View->Paint(Dc);
        EndPaint(window, &Paint);
        return 0;
    }
    case WM_CONTEXTMENU:
        View->ShowMenu((int)(short)LOWORD(lParam), (int)(short)HIWORD(lParam));
        return 0;
    case WM_HSCROLL:
    case WM_VSCROLL:
        View->Scroll(message == WM_VSCROLL, LOWORD(wParam), (int)(short)HIWORD(wParam));
        break;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void PictView::Paint(HDC dc)
{
    RECT Client = {};
    GetClientRect(m_window, &Client);
    m_clientWidth = Client.right - Client.left;
    m_clientHeight = Client.bottom - Client.top;
    LONG State = m_page->Worker().State();
    if (State == WorkerFailed)
        DrawMessagePanel(dc, Client, TextNoItem, TextNoImageData, m_page->Item(), m_errorText.GetWide(), 0);
    else if (State == WorkerCompleted)
        PaintPicture(dc, Client);
    else
        DrawMessagePanel(dc, Client, TextDownloading, 0, NULL, NULL, 0);
}

void PictView::PaintPicture(HDC dc, const RECT& client)
{
    int Saved = SaveDC(dc);
    if (m_fitToWindow) {
        if (m_pictureWidth > 0 && m_pictureHeight > 0) {
            int Width = m_clientWidth - 2 * Margin, Height = m_clientHeight - 2 * Margin;
            if (Width < 0)
                Width = 0;
            if (Height < 0)
                Height = 0;
            float Sx = m_pictureWidth > Width ? (float)Width / (float)m_pictureWidth : 1.0f;
            float Sy = m_pictureHeight > Height ? (float)Height / (float)m_pictureHeight : 1.0f;
            float Scale = (int)(m_pictureWidth * Sx) <= Width && (int)(m_pictureHeight * Sx) <= Height ? Sx : Sy;
            int ScaledWidth = (int)(m_pictureWidth * Scale), ScaledHeight = (int)(m_pictureHeight * Scale);
            int X = (Width - ScaledWidth) / 2 + Margin, Y = (Height - ScaledHeight) / 2 + Margin;
            SetGraphicsMode(dc, GM_ADVANCED);
            XFORM Scaled = {Scale, 0, 0, Scale, 0, 0};
            SetWorldTransform(dc, &Scaled);
            SetViewportOrgEx(dc, X, Y, NULL);
        }
    } else {
        SetViewportOrgEx(dc, -m_horizontalOffset, -m_verticalOffset, NULL);
        SetViewportExtEx(dc, m_clientWidth, m_clientHeight, NULL);
    }
    ShowCursor(IDC_WAIT);
    LvComPtr<IDispatch> ServerDispatch;
    LvComPtr<IServer> Server;
    if (SUCCEEDED(m_page->Item()->get_Server(ServerDispatch.Put())) && ServerDispatch)
        ServerDispatch->QueryInterface(IID_IServer, (void**)Server.Put());
    RECT Frame = client;
    HRESULT Drawn = DrawPicture(Server.Get(), m_page->Item(), &m_page->Worker(), dc, &Frame);
    RestoreDC(dc, Saved);
    if (Drawn != S_OK) {
        DrawMessagePanel(dc, client, TextNotRendered, 0, NULL, NULL, 0);
    } else {
        m_pictureWidth = Frame.right;
        m_pictureHeight = Frame.bottom;
    }
    UpdateScrollBars();
    ShowCursor(IDC_ARROW);
}

void PictView::UpdateScrollBars()
{
    if (m_fitToWindow) {
        m_horizontalOffset = m_verticalOffset = 0;
        return;
    }
    BOOL Horizontal = m_pictureWidth > m_clientWidth, Vertical = m_pictureHeight > m_clientHeight;
    EnableScrollBar(m_window, SB_HORZ, Horizontal ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
    EnableScrollBar(m_window, SB_VERT, Vertical ? ESB_ENABLE_BOTH : ESB_DISABLE_BOTH);
    if (!Horizontal)
        m_horizontalOffset = 0;
    if (!Vertical)
        m_verticalOffset = 0;
    if (Horizontal) {
        SCROLLINFO Bar = {sizeof Bar, SIF_RANGE | SIF_PAGE | SIF_POS, 0, m_pictureWidth, (UINT)m_clientWidth,
                          m_horizontalOffset, 0};
        SetScrollInfo(m_window, SB_HORZ, &Bar, TRUE);
    }
    if (Vertical) {
        SCROLLINFO Bar = {sizeof Bar, SIF_RANGE | SIF_PAGE | SIF_POS, 0, m_pictureHeight, (UINT)m_clientHeight,
                          m_verticalOffset, 0};
        SetScrollInfo(m_window, SB_VERT, &Bar, TRUE);
    }
}

void PictView::Scroll(BOOL vertical, int code, int thumb)
{
    int& Offset = vertical ? m_verticalOffset : m_horizontalOffset;
    if (!ScrolledOffset(code, thumb, vertical ? m_pictureHeight : m_pictureWidth,
                        vertical ? m_clientHeight : m_clientWidth, &Offset))
        return;
    SetScrollPos(m_window, vertical ? SB_VERT : SB_HORZ, Offset, TRUE);
    InvalidateRect(m_window, NULL, FALSE);
}

void PictView::ShowMenu(int x, int y)
{
    HMENU Menu = LoadMenuW(LvsupModuleCore.ResourceModule, MAKEINTRESOURCEW(MenuPictView));
    if (Menu == NULL)
        return;
    HMENU Popup = GetSubMenu(Menu, 0);
    if (m_fitAvailable)
        CheckMenuItem(Popup, CommandFitToWindow, MF_BYCOMMAND | (m_fitToWindow ? MF_CHECKED : MF_UNCHECKED));
    else
        EnableMenuItem(Popup, CommandFitToWindow, MF_BYCOMMAND | MF_GRAYED);
    UINT Chosen = (UINT)TrackPopupMenu(Popup, TPM_RETURNCMD | TPM_RIGHTBUTTON, x, y, 0, m_window, NULL);
    if (Chosen == CommandFitToWindow) {
        m_fitToWindow = !m_fitToWindow;
        LVClientRegistryKey Key(SettingsKey);
        if (Key.Create() == ERROR_SUCCESS)
            Key.SetDword(FitSetting, m_fitToWindow ? 1 : 0);
        ShowScrollBar(m_window, SB_BOTH, !m_fitToWindow);
        InvalidateRect(m_window, NULL, TRUE);
    }
    DestroyMenu(Menu);
}

void PictView::OnPictureReady(LONG status)
{
    m_errorText.Clear();
    if (status == 0) {
        if (m_fitToWindow) {
            ShowCursor(IDC_WAIT);
            SIZE Size = {};
            if (SUCCEEDED(GetPictureSize(m_page->Item(), &m_page->Worker(), &Size))) {
                m_pictureWidth = Size.cx;
                m_pictureHeight = Size.cy;
            }
        }
    } else {
        LvComPtr<IErrorReportObj> Report;
        LvBstr Phrase;
        if (m_page->Worker().TakeErrorReport(Report.Put()) == S_OK && SUCCEEDED(Report->get_ErrorPhrase(Phrase.Put())))
            SetWideText(m_errorText, Phrase.Get() != NULL ? Phrase.Get() : u"");
    }
    InvalidateRect(m_window, NULL, TRUE);
    ShowCursor(IDC_ARROW);
}

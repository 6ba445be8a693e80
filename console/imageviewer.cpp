// The screenshot preview and its pictures (imageviewer.h).
#include "console/imageviewer.h"

#include "outside.h"
#include "support/comerror.h"
#include "support/dispatch.h"

#include <algorithm>
#include <cstring>

namespace {
// PictureObject and PictureDraw have the same number but go to different objects: the first to the
// utility object, the second to the picture it returns.
constexpr DISPID PictureObject = 0x10005;
constexpr DISPID PictureLoad = 0x10002;
constexpr DISPID PictureDraw = 0x10005;
// The smallest window side; OnMouseMove also uses it to tell when a direction cannot be dragged.
constexpr LONG MinimumSide = 100;
const WCHAR ViewerClass[] = u"PlvImageViewer";

LONG LittleLong(const BYTE* At)
{
    // The bytes are widened to DWORD before shifting so that a high top byte does not shift into
    // the sign of an int. The bytes 00 01 00 00 give 256.
    return (LONG)((DWORD)At[0] | ((DWORD)At[1] << 8) | ((DWORD)At[2] << 16) | ((DWORD)At[3] << 24));
}

}  // namespace

HRESULT ReadBmpImageSize(const WCHAR* Path, LONG* Width, LONG* Height)
{
    // Share mode 0 makes the open fail while another handle has the file open for reading or
    // writing. That error goes back as it is, and ComputeSize treats it differently from bad data.
    HANDLE File = CreateFileW(Path, GENERIC_READ, 0, NULL, OPEN_EXISTING, 0, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    // The 14-byte file header followed by the 40-byte info header; a shorter file is refused.
    BYTE Header[54] = {};
    DWORD Read = 0;
    BOOL Ok = ReadFile(File, Header, sizeof Header, &Read, NULL) && Read == sizeof Header;
    DWORD FileSize = GetFileSize(File, NULL);
    CloseHandle(File);
    const HRESULT Bad = HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
    if (!Ok || Header[0] != 'B' || Header[1] != 'M' || FileSize == INVALID_FILE_SIZE)
        return Bad;
    LONG W = LittleLong(Header + 18), H = LittleLong(Header + 22);
    // A negative height, which marks a bitmap stored top row first, is refused here as well.
    if (W <= 0 || H <= 0 || W > BmpMaxSide || H > BmpMaxSide)
        return Bad;
    // Uncompressed rows (or bit fields) must lie within the file.
    DWORD PixelsAt = (DWORD)LittleLong(Header + 10);
    WORD BitCount = (WORD)(Header[28] | (Header[29] << 8));
    DWORD Compression = (DWORD)LittleLong(Header + 30);
    if (PixelsAt > FileSize)
        return Bad;
    // 0 is BI_RGB and 3 is BI_BITFIELDS, whose size follows from the sides. For other compressions
    // just the start of the pixels is checked.
    if (Compression == 0 || Compression == 3) {
        if (BitCount == 0 || BitCount > 32)
            return Bad;
        // Rows are padded to 4 bytes: 3 pixels of 24 bits are 72 bits, which round up to 12 bytes.
        // The 64-bit arithmetic matters at the limits, where 32768 rows of 131072 bytes make
        // exactly 2^32.
        ULONGLONG Stride = (((ULONGLONG)W * BitCount + 31) / 32) * 4;
        if (PixelsAt + Stride * (ULONGLONG)H > FileSize)
            return Bad;
    }
    *Width = W;
    *Height = H;
    return S_OK;
}

// Two calls are needed: the utility object makes an empty picture, then the picture loads the file
// and reports a status. The caller gets the reference and has to release it; on failure Picture
// stays NULL.
HRESULT LoadUtilityPicture(const WCHAR* Path, IDispatch** Picture)
{
    *Picture = NULL;
    LvComPtr<IUtilityObject> Utility;
    LV_RETURN_IF_FAILED(
        CoCreateInstance(CLSID_UtilityObject, NULL, CLSCTX_INPROC_SERVER, IID_IUtilityObject, Utility.PutVoid()));
    CDispatchHelper Make(PictureObject, DISPATCH_METHOD, 0);
    LV_RETURN_IF_FAILED(Make.Invoke(Utility.Get()));
    LvComPtr<IDispatch> Loaded;
    Loaded.Attach(Make.GetResultDispatch());
    LV_RETURN_HR_IF(E_NOINTERFACE, !Loaded);
    LvBstr File(Path);
    CDispatchHelper Load(PictureLoad, DISPATCH_METHOD, 1);
    Load.Parameters.rgvarg[0].vt = VT_BSTR;
    Load.Parameters.rgvarg[0].bstrVal = File.Get();
    LV_RETURN_IF_FAILED(Load.Invoke(Loaded.Get()));
    const VARIANT& Status = Load.GetResult();
    // The status may come as a 32-bit or 16-bit integer. A result of another type becomes -1 and
    // counts as a failed load.
    LONG Value = Status.vt == VT_I4 ? Status.lVal : Status.vt == VT_I2 ? Status.iVal : -1;
    LV_RETURN_HR_IF(E_FAIL, Value != 0);
    *Picture = Loaded.Detach();
    return S_OK;
}

HRESULT DrawUtilityPicture(IDispatch* Picture, HDC Dc, LONG X, LONG Y, LONG Width, LONG Height)
{
    // The arguments go last first: the device context's low 32 bits, x, y, width, height.
    CDispatchHelper Draw(PictureDraw, DISPATCH_METHOD, 5);
    // Windows keeps GDI handles within 32 bits, so the cut loses nothing in a 64-bit process.
    const LONG Values[5] = {(LONG)(ULONG)(ULONG_PTR)Dc, X, Y, Width, Height};
    for (int I = 0; I < 5; I++) {
        Draw.Parameters.rgvarg[4 - I].vt = VT_I4;
        Draw.Parameters.rgvarg[4 - I].lVal = Values[I];
    }
    return Draw.Invoke(Picture);
}

// Each bar runs in a track that leaves 2 pixels free at both ends. A window 400 wide on an image
// 800 wide at offset -200 gives start 200 / 800 * 396 + 2 = 101 and length 396 / 800 * 396 = 196.
// When the image overflows downwards only, the vertical bar is in Bars[0].
int ImageViewerScrollMarks(LONG WindowWidth, LONG WindowHeight, LONG ImageWidth, LONG ImageHeight, LONG OffsetX,
                           LONG OffsetY, RECT Bars[2])
{
    int Count = 0;
    float W = (float)WindowWidth, H = (float)WindowHeight;
    if (OffsetX <= 0 && WindowWidth < ImageWidth) {
        int Start = (int)(-OffsetX / (float)ImageWidth * (W - 4)) + 2;
        int Length = (int)((W - 4) / (float)ImageWidth * (W - 4));
        if (Length > 0)
            Bars[Count++] = {Start, WindowHeight - 6, Start + Length, WindowHeight - 2};
    }
    if (OffsetY <= 0 && WindowHeight < ImageHeight) {
        int Start = (int)(-OffsetY / (float)ImageHeight * (H - 4)) + 2;
        int Length = (int)((H - 4) / (float)ImageHeight * (H - 4));
        if (Length > 0)
            Bars[Count++] = {WindowWidth - 6, Start, WindowWidth - 2, Start + Length};
    }
    return Count;
}

MyImageViewer::~MyImageViewer() { Close(); }

void MyImageViewer::Close()
{
    // The window goes first because its paint and mouse handlers draw with m_picture.
    Destroy();
    m_picture.Reset();
    m_path.Assign(NULL);
}

BOOL MyImageViewer::ComputeSize()
{
    m_offsetX = m_offsetY = 0;
    m_lastX = m_lastY = 0;
    // The space right of Left limits the width. With a screen 1920 wide and Left at 1500, 420
    // remain: an image 800 wide gets 420 and one 50 wide gets 100.
    Width = std::max(GetSystemMetrics(SM_CXVIRTUALSCREEN) - Left, MinimumSide);
    Height = std::max(GetSystemMetrics(SM_CYVIRTUALSCREEN) - Top, MinimumSide);
    HRESULT Hr = ReadBmpImageSize(m_path.Get(), &m_imageWidth, &m_imageHeight);
    // Bad data refuses the preview, while a file that cannot be opened still returns TRUE and
    // keeps the full available size.
    if (Hr == HRESULT_FROM_WIN32(ERROR_INVALID_DATA)) {
        m_imageWidth = m_imageHeight = 0;
        return FALSE;
    }
    if (SUCCEEDED(Hr)) {
        Width = std::max(std::min(Width, m_imageWidth), MinimumSide);
        Height = std::max(std::min(Height, m_imageHeight), MinimumSide);
    }
    return TRUE;
}

BOOL MyImageViewer::CreateViewerWindow(const WCHAR* Path, const WCHAR* Title)
{
    Close();
    if (!m_path.Assign(Path) || !ComputeSize())
        return FALSE;
    WNDCLASSEXW Info = {};
    Info.cbSize = sizeof Info;
    Info.lpfnWndProc = ImageViewerWndProc;
    Info.hInstance = GetModuleHandleW(NULL);
    Info.hbrBackground = (HBRUSH)(INT_PTR)(COLOR_WINDOW + 1);
    Info.lpszClassName = ViewerClass;
    // The class stays registered after the first preview, so finding it already there is no
    // failure.
    if (RegisterClassExW(&Info) == 0 && GetLastError() != ERROR_CLASS_ALREADY_EXISTS)
        return FALSE;
    // The returned handle is not needed: the window procedure sets m_window from the object passed
    // as the last argument, and resets it to NULL when OnCreate refuses.
    CreateWindowExW(WS_EX_TOOLWINDOW | WS_EX_TOPMOST, ViewerClass, Title, WS_POPUP | WS_VISIBLE | WS_BORDER, Left,
                    Top, Width, Height, NULL, NULL, GetModuleHandleW(NULL), this);
    if (m_window == NULL)
        return FALSE;
    InvalidateRect(m_window, NULL, TRUE);
    return TRUE;
}

BOOL MyImageViewer::OnCreate()
{
    // Created just to learn whether the utility object is available; without it no window is made.
    // A picture that fails to load is tolerated and leaves an empty window.
    LvComPtr<IUtilityObject> Utility;
    if (FAILED(CoCreateInstance(CLSID_UtilityObject, NULL, CLSCTX_INPROC_SERVER, IID_IUtilityObject,
                                Utility.PutVoid())))
        return FALSE;
    LoadUtilityPicture(m_path.Get(), m_picture.Put());
    return TRUE;
}

void MyImageViewer::OnDestroy() { m_window = NULL; }

void MyImageViewer::OnKillFocus(HWND Gaining)
{
    // Gaining is NULL when another program's window takes the focus, which also asks for closing.
    // The command is posted, so the owner handles it after this focus message has finished.
    if (Gaining != Owner && !IsChild(Owner, Gaining))
        PostMessageW(Owner, WM_COMMAND, ImageViewerCloseCommand, 0);
}

BOOL MyImageViewer::OnPaint()
{
    // Returning before BeginPaint leaves the update region to DefWindowProcW, which validates it.
    // Otherwise WM_PAINT would keep coming.
    if (!m_picture)
        return FALSE;
    PAINTSTRUCT Paint;
    HDC Dc = BeginPaint(m_window, &Paint);
    DrawUtilityPicture(m_picture.Get(), Dc, m_offsetX, m_offsetY, Width, Height);
    EndPaint(m_window, &Paint);
    return TRUE;
}

void MyImageViewer::OnMouseMove(SHORT X, SHORT Y)
{
    // A last position of 0, 0 stands for no drag in progress.
    if (!m_picture || (m_lastX == 0 && m_lastY == 0))
        return;
    // At the minimum width the image may be narrower than the window, and the clamp below would
    // then push it right: 100 - 50 = 50.
    if (Width > MinimumSide) {
        m_offsetX = std::min<LONG>(m_offsetX + X - m_lastX, 0);
        // Stops at the image's right edge. With a window of 400, an image of 800 and a computed
        // offset of -430, 800 is less than 830, so the offset becomes -400.
        if (m_imageWidth < Width - m_offsetX)
            m_offsetX = Width - m_imageWidth;
    }
    if (Height > MinimumSide) {
        m_offsetY = std::min<LONG>(m_offsetY + Y - m_lastY, 0);
        if (m_imageHeight < Height - m_offsetY)
            m_offsetY = Height - m_imageHeight;
    }
    m_lastX = X;
    m_lastY = Y;
    HDC Dc = GetDC(m_window);
    DrawUtilityPicture(m_picture.Get(), Dc, m_offsetX, m_offsetY, Width, Height);
    // Once set, the flag stays set until the button is released, when the marks have to be painted
    // over.
    m_marksDrawn = DrawScrollMarks(Dc) || m_marksDrawn;
    ReleaseDC(m_window, Dc);
    SetCursor(HandCursor);
}

BOOL MyImageViewer::DrawScrollMarks(HDC Dc)
{
    RECT Client = {};
    GetClientRect(m_window, &Client);
    RECT Bars[2];
    int Count = ImageViewerScrollMarks(Client.right, Client.bottom, m_imageWidth, m_imageHeight, m_offsetX,
                                       m_offsetY, Bars);
    for (int I = 0; I < Count; I++) {
        int BarWidth = Bars[I].right - Bars[I].left, BarHeight = Bars[I].bottom - Bars[I].top;
        BITMAPINFO Info = {};
        // The negative height makes the rows run from the top, and 32-bit pixels need no row
        // padding, so the fill loop can treat the bits as one plain array.
        Info.bmiHeader = {sizeof(BITMAPINFOHEADER), BarWidth, -BarHeight, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
        void* Bits = NULL;
        HDC Memory = CreateCompatibleDC(Dc);
        HBITMAP Bar = CreateDIBSection(Memory, &Info, DIB_RGB_COLORS, &Bits, NULL, 0);
        if (Bar != NULL) {
            for (int P = 0; P < BarWidth * BarHeight; P++)
                ((DWORD*)Bits)[P] = 0x707070;
            HGDIOBJ Old = SelectObject(Memory, Bar);
            // 127 of 255 blends the bar at about half strength. The last 0 turns per-pixel alpha
            // off; the fill colour has zero alpha and would otherwise not cover the picture
            // properly.
            BLENDFUNCTION Blend = {AC_SRC_OVER, 0, 127, 0};
            AlphaBlend(Dc, Bars[I].left, Bars[I].top, BarWidth, BarHeight, Memory, 0, 0, BarWidth, BarHeight, Blend);
            // The bitmap has to be deselected before it can be deleted.
            SelectObject(Memory, Old);
            DeleteObject(Bar);
        }
        DeleteDC(Memory);
    }
    return Count > 0;
}

LRESULT MyImageViewer::ImageViewerWndProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message == WM_CREATE) {
        auto* Self = (MyImageViewer*)((CREATESTRUCTW*)lParam)->lpCreateParams;
        // m_window is set before OnCreate so that the object already knows its window there.
        Self->m_window = Window;
        SetWindowLongPtrW(Window, GWLP_USERDATA, (LONG_PTR)Self);
        if (!Self->OnCreate()) {
            Self->m_window = NULL;
            // Returning -1 makes Windows destroy the window. With the pointer cleared, its
            // WM_DESTROY no longer reaches the object.
            SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
            return -1;
        }
        return 0;
    }
    auto* Self = (MyImageViewer*)GetWindowLongPtrW(Window, GWLP_USERDATA);
    // Messages sent before WM_CREATE and after WM_DESTROY find no object and get the default
    // handling.
    if (Self == NULL)
        return DefWindowProcW(Window, Message, wParam, lParam);
    switch (Message) {
    case WM_DESTROY:
        Self->OnDestroy();
        SetWindowLongPtrW(Window, GWLP_USERDATA, 0);
        return 0;
    case WM_KILLFOCUS:
        Self->OnKillFocus((HWND)wParam);
        return 0;
    case WM_PAINT:
        if (Self->OnPaint())
            return 0;
        break;
    case WM_SETCURSOR:
        if ((Self->m_lastX != 0 || Self->m_lastY != 0) && Self->m_picture) {
            SetCursor(Self->HandCursor);
            return TRUE;
        }
        break;
    case WM_LBUTTONDOWN: {
        // The cast to SHORT keeps coordinates negative when the captured mouse is left of or above
        // the window.
        Self->m_lastX = (SHORT)LOWORD(lParam);
        Self->m_lastY = (SHORT)HIWORD(lParam);
        SetCursor(Self->HandCursor);
        // Capture keeps the moves and the button release coming when the pointer leaves the window
        // during a drag.
        SetCapture(Window);
        HDC Dc = GetDC(Window);
        Self->m_marksDrawn = Self->DrawScrollMarks(Dc);
        ReleaseDC(Window, Dc);
        return 0;
    }
    case WM_MOUSEMOVE:
        Self->OnMouseMove((SHORT)LOWORD(lParam), (SHORT)HIWORD(lParam));
        return 0;
    case WM_LBUTTONUP:
        Self->m_lastX = Self->m_lastY = 0;
        if (Self->m_marksDrawn) {
            Self->m_marksDrawn = FALSE;
            // Repaints the picture over the scroll marks; no background erase is asked for, which
            // avoids flicker.
            InvalidateRect(Window, NULL, FALSE);
        }
        ReleaseCapture();
        SetCursor(LoadCursorW(NULL, IDC_ARROW));
        return 0;
    }
    return DefWindowProcW(Window, Message, wParam, lParam);
}

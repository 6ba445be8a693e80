// The screenshots of go-to-URL addresses: their bitmap files' size, the
// outside utility object that loads and draws them, and the pop-up preview
// beside the go-to-URL dialog, which the user drags to see the rest of a
// large picture.
#pragma once

#include "support/bstring.h"
#include "support/comptr.h"
#include "support/mywnd.h"

#include "gdi/gdi.h"

// The largest image side a screenshot may have.
constexpr LONG BmpMaxSide = 32768;

// The image size from the bitmap file's first 54 bytes (width at byte 18,
// height at 22): S_OK only for a "BM" file whose sides are positive and at
// most BmpMaxSide and whose uncompressed pixels lie within the file; the
// open's error, or HRESULT_FROM_WIN32(ERROR_INVALID_DATA) for another file.
HRESULT ReadBmpImageSize(const WCHAR* Path, LONG* Width, LONG* Height);

// The utility object's picture of the file (its methods 0x10005 and
// 0x10002); failed when there is no object, no picture or the file does
// not load.
HRESULT LoadUtilityPicture(const WCHAR* Path, IDispatch** Picture);
// Draws the picture with its top left at X, Y within Width x Height (its
// method 0x10005).
HRESULT DrawUtilityPicture(IDispatch* Picture, HDC Dc, LONG X, LONG Y, LONG Width, LONG Height);

// The bars that show which part of the image a window of the size shows at
// the offsets (0 or negative): horizontal at the bottom, vertical at the
// right; a bar of no length or thickness is left out. The count in Bars.
int ImageViewerScrollMarks(LONG WindowWidth, LONG WindowHeight, LONG ImageWidth, LONG ImageHeight, LONG OffsetX,
                           LONG OffsetY, RECT Bars[2]);

// The preview window, owned by its dialog.
class MyImageViewer : public CMyWnd {
public:
    MyImageViewer() = default;
    // Destroys the window and lets go of the picture and the path.
    ~MyImageViewer() override;

    // Keeps the path, sizes the window after the image (at least 100 x 100,
    // at most the screen right of and below Left, Top) and shows it: 1 when
    // the window exists. A file that opens but is no sound bitmap makes no
    // window.
    BOOL CreateViewerWindow(const WCHAR* Path, const WCHAR* Title);
    // The window, its picture and its path go.
    void Close();

    BOOL OnCreate() override;
    void OnDestroy() override;
    // Focus going anywhere but the owner or one of its controls asks the
    // owner to close the preview.
    void OnKillFocus(HWND Gaining);
    BOOL OnPaint();

    LONG Left = 0;
    LONG Top = 0;
    LONG Width = 0;
    LONG Height = 0;
    HWND Owner = NULL;
    HCURSOR HandCursor = NULL;

    BOOL HasPicture() const { return m_picture ? TRUE : FALSE; }
    LONG OffsetX() const { return m_offsetX; }
    LONG OffsetY() const { return m_offsetY; }

private:
    static LRESULT ImageViewerWndProc(HWND Window, UINT Message, WPARAM wParam, LPARAM lParam);
    // The size from the file header; FALSE for a file that opens but is no
    // sound bitmap.
    BOOL ComputeSize();
    void OnMouseMove(SHORT X, SHORT Y);
    BOOL DrawScrollMarks(HDC Dc);

    LONG m_offsetX = 0;
    LONG m_offsetY = 0;
    LONG m_imageWidth = 0;
    LONG m_imageHeight = 0;
    LvBstr m_path;
    LvComPtr<IDispatch> m_picture;
    SHORT m_lastX = 0;
    SHORT m_lastY = 0;
    BOOL m_marksDrawn = FALSE;
};

// The close command the preview posts to its owner.
constexpr WORD ImageViewerCloseCommand = 0x1234;

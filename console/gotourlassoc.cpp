// The screenshot association (gotourlassoc.h) and the go-to-URL dialog's
// step that runs it.
#include "console/gotourlassoc.h"

#include "console/gotourldlg.h"
#include "console/gotourlmaps.h"
#include "console/imageviewer.h"

#include "gdi/picture.h"
#include "ole/clipboard.h"

#include "support/comerror.h"
#include "support/comptr.h"
#include "support/filenamestring.h"
#include "support/wstring.h"

#include <algorithm>

namespace {
constexpr UINT CaptionText = 1201;
}

GotoLVUrlImageAssocDlg::GotoLVUrlImageAssocDlg(const std::u16string& Address, const WCHAR* ScreenshotPath)
    : CMyDialog(GotoUrlAssocTemplate, GetModuleHandleW(NULL), NULL), m_address(Address), m_path(ScreenshotPath)
{
}

// Decides once, for the dialog's life, whether a usable screenshot is on file; DrawPreview and the
// state of OK follow from that.
BOOL GotoLVUrlImageAssocDlg::OnInitDialog()
{
    SetDlgItemTextW(m_window, GotoUrlAssocAddress, m_address.c_str());
    // The size serves only as a test of the file: a failed read, or a width or height of 0 or
    // less, counts as no screenshot.
    if (FAILED(ReadBmpImageSize(m_path.Get(), &m_savedWidth, &m_savedHeight)) || m_savedWidth <= 0 ||
        m_savedHeight <= 0)
        m_noSavedScreenshot = TRUE;
    // The first paint sets OK by what there is to keep.
    InvalidateRect(GetDlgItem(m_window, GotoUrlAssocPreview), NULL, TRUE);
    SetTimer(m_window, GotoUrlAssocTimer, 1000, NULL);
    return TRUE;
}

void GotoLVUrlImageAssocDlg::OnTimer(UINT_PTR Id)
{
    // OpenClipboard can fail while another window holds the clipboard; the next tick, a second
    // later, tries again.
    if (Id != GotoUrlAssocTimer || !IsClipboardFormatAvailable(CF_BITMAP) || !OpenClipboard(m_window))
        return;
    HBITMAP Bitmap = (HBITMAP)GetClipboardData(CF_BITMAP);
    // Only a changed handle causes a repaint, which avoids redrawing the same bitmap every second.
    // The handle belongs to the clipboard and is not deleted here.
    if (Bitmap != NULL && Bitmap != m_shown) {
        m_shown = Bitmap;
        InvalidateRect(GetDlgItem(m_window, GotoUrlAssocPreview), NULL, TRUE);
    }
    CloseClipboard();
}

INT_PTR GotoLVUrlImageAssocDlg::OnMessage(UINT Message, WPARAM wParam, LPARAM lParam)
{
    if (Message != WM_DRAWITEM || wParam != GotoUrlAssocPreview || lParam == 0)
        return FALSE;
    DrawPreview(*(const DRAWITEMSTRUCT*)lParam);
    return TRUE;
}

// Paints the preview and sets OK in the same pass: disabled for a saved screenshot or without a
// clipboard bitmap, enabled when the clipboard hands one out.
void GotoLVUrlImageAssocDlg::DrawPreview(const DRAWITEMSTRUCT& Item)
{
    HWND Ok = GetDlgItem(m_window, IDOK);
    if (!m_noSavedScreenshot) {
        DrawSavedScreenshot(Item.hDC, Item.rcItem);
        EnableWindow(Ok, FALSE);
        return;
    }
    if (!IsClipboardFormatAvailable(CF_BITMAP) || !OpenClipboard(m_window)) {
        DrawSavedScreenshot(Item.hDC, Item.rcItem);
        EnableWindow(Ok, FALSE);
        return;
    }
    HBITMAP Bitmap = (HBITMAP)GetClipboardData(CF_BITMAP);
    BITMAP Size = {};
    if (Bitmap != NULL && GetObjectW(Bitmap, sizeof Size, &Size)) {
        HDC Memory = CreateCompatibleDC(Item.hDC);
        HGDIOBJ Old = SelectObject(Memory, Bitmap);
        // Copied unscaled from the top left corner: a 1920 by 1080 bitmap in a 300 by 200 preview
        // shows its first 300 columns and 200 rows.
        int Width = std::min<int>(Size.bmWidth, Item.rcItem.right - Item.rcItem.left);
        int Height = std::min<int>(Size.bmHeight, Item.rcItem.bottom - Item.rcItem.top);
        BitBlt(Item.hDC, Item.rcItem.left, Item.rcItem.top, Width, Height, Memory, 0, 0, SRCCOPY);
        SelectObject(Memory, Old);
        DeleteDC(Memory);
        m_shown = Bitmap;
    }
    EnableWindow(Ok, Bitmap != NULL);
    CloseClipboard();
}

void GotoLVUrlImageAssocDlg::DrawSavedScreenshot(HDC Dc, const RECT& Area)
{
    LvComPtr<IDispatch> Picture;
    if (SUCCEEDED(LoadUtilityPicture(m_path.Get(), Picture.Put())))
        DrawUtilityPicture(Picture.Get(), Dc, 0, 0, Area.right - Area.left, Area.bottom - Area.top);
}

HRESULT GotoLVUrlImageAssocDlg::SaveBitmap()
{
    LV_RETURN_HR_IF(E_UNEXPECTED, m_shown == NULL);
    PICTDESC Description = {};
    Description.cbSizeofstruct = sizeof Description;
    Description.picType = PICTYPE_BITMAP;
    Description.bmp.hbitmap = m_shown;
    LvComPtr<IPicture> Picture;
    // FALSE leaves the bitmap with its owner, so releasing the picture does not destroy it.
    LV_RETURN_IF_FAILED(OleCreatePictureIndirect(&Description, IID_IPicture, FALSE, Picture.PutVoid()));
    LvComPtr<IStream> Stream;
    // TRUE ties the memory block to the stream: it is freed with the stream's last release, so
    // Block needs no GlobalFree and must be used while Stream lives.
    LV_RETURN_IF_FAILED(CreateStreamOnHGlobal(NULL, TRUE, Stream.Put()));
    LONG Size = 0;
    LV_RETURN_IF_FAILED(Picture->SaveAsFile(Stream.Get(), TRUE, &Size));
    LV_RETURN_IF_FAILED(Stream->Commit(0));
    HGLOBAL Block = NULL;
    LV_RETURN_IF_FAILED(GetHGlobalFromStream(Stream.Get(), &Block));
    // CREATE_NEW refuses an existing file, which keeps a saved screenshot from being overwritten.
    HANDLE File = CreateFileW(m_path.Get(), GENERIC_WRITE, 0, NULL, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, NULL);
    if (File == INVALID_HANDLE_VALUE)
        return HRESULT_FROM_WIN32(GetLastError());
    DWORD Written = 0;
    BOOL Ok = WriteFile(File, GlobalLock(Block), (DWORD)Size, &Written, NULL) && Written == (DWORD)Size;
    // Taken before GlobalUnlock and CloseHandle can change the last error.
    DWORD Error = Ok ? ERROR_SUCCESS : GetLastError();
    GlobalUnlock(Block);
    CloseHandle(File);
    // A short write may leave no error code; ERROR_WRITE_FAULT then keeps the result from turning
    // into S_OK.
    return Ok ? S_OK : HRESULT_FROM_WIN32(Error != ERROR_SUCCESS ? Error : ERROR_WRITE_FAULT);
}

// A failed save leaves the dialog open, so the user can copy another bitmap or cancel.
void GotoLVUrlImageAssocDlg::OnOK()
{
    HRESULT Hr = SaveBitmap();
    if (SUCCEEDED(Hr)) {
        EndDialog(IDOK);
        return;
    }
    WString Text, Caption;
    Text.Format(u"Screenshot could not be saved. An error (0x%X) was encountered.", Hr);
    Caption.FormatResource(CaptionText);
    MessageBoxW(m_window, Text.GetText(), Caption.GetText(), MB_OK | MB_ICONWARNING);
}

HRESULT GotoLVUrlDlg::RunImageAssociation()
{
    TFilenameString Folder(GotoUrlScreenshotFolder().c_str());
    // The tree is made while Folder holds only the folder; once the file name is appended, the
    // same call would make a directory of that name.
    if (!Folder.CreateDirectoryTree())
        return HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND);
    Folder.AppendPathPart(GotoUrlScreenshotName(Url).c_str());
    GotoLVUrlImageAssocDlg Dialog(Url, Folder.GetText());
    return Dialog.DoModal() == IDOK ? S_OK : E_ABORT;
}

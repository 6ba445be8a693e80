// The association of a screenshot with a go-to-URL address: the dialog shows
// the address and the bitmap the user copies to the clipboard (polled every
// second) and keeps it, once, as the address's screenshot file; an address
// that has one already shows it, and OK stays disabled.
#pragma once

#include "support/bstring.h"
#include "support/mywnd.h"

#include "gdi/gdi.h"

#include <string>

constexpr UINT GotoUrlAssocTemplate = 2319;
constexpr int GotoUrlAssocPreview = 2500;
constexpr int GotoUrlAssocAddress = 2502;
constexpr UINT_PTR GotoUrlAssocTimer = 1;

class GotoLVUrlImageAssocDlg : public CMyDialog {
public:
    // Address is borrowed and must outlive the dialog.
    GotoLVUrlImageAssocDlg(const std::u16string& Address, const WCHAR* ScreenshotPath);

    INT_PTR OnMessage(UINT Message, WPARAM wParam, LPARAM lParam) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnTimer(UINT_PTR Id) override;

    // The remembered clipboard bitmap as a bitmap file at the screenshot
    // path, made only when it is not there: 0, E_UNEXPECTED without a
    // bitmap, else the failure.
    HRESULT SaveBitmap();

private:
    void DrawPreview(const DRAWITEMSTRUCT& Item);
    void DrawSavedScreenshot(HDC Dc, const RECT& Area);

    const std::u16string& m_address;
    LvBstr m_path;
    BOOL m_noSavedScreenshot = FALSE;
    HBITMAP m_shown = NULL;
    LONG m_savedWidth = 0;
    LONG m_savedHeight = 0;
};

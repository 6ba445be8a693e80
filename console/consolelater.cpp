// What the later console layers will do (drive mapping and the user's
// driver set-up, search connector, menus, product events,
// certificates, edit sessions), gathered in one place that refuses
// plainly: each operation answers as a missing piece answers, so that
// start-up runs on.
#include "console/consolelater.h"

#include "console/defaultbrowser.h"
#include "console/drivewindow.h"
#include "console/mrxman.h"

DWORD PlainLaterPart::Refuse(const WCHAR* Name)
{
    m_frame->LogFormat(DRVUILOG_PROGRAM, u"%s: not available in this version", Name);
    return ERROR_NOT_SUPPORTED;
}

BOOL PlainLaterPart::OnCommand(HWND, WPARAM wParam, LPARAM)
{
    switch (LOWORD(wParam)) {
    case 165:
        Refuse(u"Redo startup and re-map drives");
        return TRUE;
    case 166:
        Refuse(u"Shared server map settings");
        return TRUE;
    case 171:
    case 172:
        Refuse(u"Allocation monitor");
        return TRUE;
    case 800:
    case 801:
        Refuse(u"Go-to-URL maps export and import");
        return TRUE;
    }
    return FALSE;
}

BOOL PlainLaterPart::IsDefaultBrowserIE() { return ::IsDefaultBrowserIE(); }

void PlainLaterPart::ReadSecureSessionOptions(DWORD Value) { SetSecureSessionOptions(Value); }

HRESULT DriveUiWindow::RefreshServerMapSettings(IServer*) { return E_NOTIMPL; }
